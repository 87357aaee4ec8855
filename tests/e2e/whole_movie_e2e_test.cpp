// A large movie seen from outside while a native program converts it: by a
// reader that takes no lock, and after a SIGKILL at a random moment. The
// name holds the old movie or the converted one at every moment; a kill
// between the naming of the new file and the rename leaves that file
// beside the old movie, whole. Labelled "slow": tens of conversions of
// tens of megabytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using programs::ProgramFacts;

constexpr std::uint8_t kVersion = 10;
constexpr std::size_t kMiB = 1024 * 1024;

const char* ExecutableOf(Program program) {
    return program == Program::Compressor ? BRELKO_PROGRAM : UNBRELKO_PROGRAM;
}

// Starts `program` on `file` without waiting for it.
pid_t Spawn(Program program, const fs::path& file) {
    const std::string executable = ExecutableOf(program);
    const std::string argument = file.string();
    std::vector<char*> argv{const_cast<char*>(executable.c_str()),
                            const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + executable);
    }
    return pid;
}

// Waits for `pid`; how it ended, as waitpid tells.
int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::vector<std::string> OtherNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "m.swf") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// Reads the whole file as a plain reader does: one opening, then reads of
// large blocks to the end.
Bytes ReadAsAReader(const fs::path& path) {
    Bytes bytes;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    constexpr std::size_t kBlock = 4 * kMiB;
    for (;;) {
        const std::size_t filled = bytes.size();
        bytes.resize(filled + kBlock);
        const ssize_t got = ::read(descriptor, bytes.data() + filled, kBlock);
        bytes.resize(filled + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got <= 0) {
            break;
        }
    }
    ::close(descriptor);
    return bytes;
}

TEST(ReaderWithoutLockTest, EveryReadIsTheOldMovieOrTheNewOne) {
    const Bytes body = fixtures::TextLikeBytes(32 * kMiB, 17);
    const Bytes plain = fixtures::MakeFws(body);
    const Bytes compressed = fixtures::MakeCws(body);
    const fixtures::TempDir directory;
    const fs::path movie = directory / "m.swf";
    fixtures::WriteFile(movie, plain);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    int torn = 0;
    std::thread reader([&] {
        while (!done) {
            const Bytes seen = ReadAsAReader(movie);
            torn += seen == plain || seen == compressed ? 0 : 1;
            ++reads;
        }
    });
    // Round trips until the reader has read often enough to tell, and at
    // least a few of them.
    constexpr int kLeastRoundTrips = 3;
    constexpr int kMostRoundTrips = 30;
    constexpr int kEnoughReads = 20;
    int trips = 0;
    while (trips < kMostRoundTrips && (trips < kLeastRoundTrips || reads < kEnoughReads)) {
        for (const ProgramFacts* facts : programs::BothPrograms()) {
            const int status = Reap(Spawn(facts->program, movie));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << facts->tag;
        }
        ++trips;
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GE(reads, kEnoughReads) << "too few reads to tell, in " << trips << " round trips";
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(movie), plain));
}

TEST(RandomKillTest, KilledConversionLeavesAWholeMovie) {
    constexpr int kTrials = 24;
    const Bytes body = fixtures::TextLikeBytes(64 * kMiB, 19);
    std::mt19937 random(20261216);
    for (const ProgramFacts* facts : programs::BothPrograms()) {
        SCOPED_TRACE(facts->tag);
        const Bytes before = facts->source(body, kVersion);
        const Bytes after = facts->converted(body, kVersion);
        const fixtures::TempDir directory;
        const fs::path movie = directory / "m.swf";

        // How long an undisturbed run takes: the kills fall within it.
        fixtures::WriteFile(movie, before);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Reap(Spawn(facts->program, movie)), 0);
        const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        std::uniform_int_distribution<std::int64_t> moment(0, runTime.count());

        int old = 0;
        int converted = 0;
        int leftBeside = 0;
        for (int trial = 0; trial < kTrials; ++trial) {
            fixtures::WriteFile(movie, before);
            const pid_t pid = Spawn(facts->program, movie);
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            ::kill(pid, SIGKILL);
            Reap(pid);
            const Bytes now = fixtures::ReadFile(movie);
            EXPECT_TRUE(now == before || now == after) << "trial " << trial << ": torn";
            (now == before ? old : converted) += 1;
            for (const std::string& name : OtherNames(directory.Path())) {
                EXPECT_EQ(name.rfind(".m.swf.", 0), 0U) << "trial " << trial << ": " << name;
                EXPECT_TRUE(now == before) << "a new file beside the converted movie";
                EXPECT_TRUE(fixtures::ReadFile(directory / name) == after)
                    << "trial " << trial << ": " << name << " is not the whole converted movie";
                fs::remove(directory / name);
                ++leftBeside;
            }
        }
        std::cout << "[ kills    ] " << facts->tag << ": " << old << " old, " << converted
                  << " converted, " << leftBeside << " with the new file beside\n";
    }
}

}  // namespace
}  // namespace e2e
