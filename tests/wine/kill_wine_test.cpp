// The Windows programs under Wine never tear a movie: a program whose
// process is killed (SIGKILL, as Task Manager's End task or a crash would
// end it) at a random moment of its run leaves the old movie or the
// converted one at the path, and at most one temporary file beside it; a
// reader that takes no lock, reading the movie over and over while it is
// converted, reads the old movie or the new one, whole, every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "wine_runner.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using programs::ProgramFacts;

constexpr std::uint8_t kVersion = 10;
constexpr std::size_t kMiB = 1024 * 1024;

// The name the programs give the new file until it takes the movie's.
bool IsTemporaryName(const std::string& name) {
    static const std::regex pattern(R"(\.brelko-[A-Za-z0-9]{8}\.tmp)");
    return std::regex_match(name, pattern);
}

// The names in the folder but the movie's.
std::vector<std::string> OthersIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name != "m.swf") {
            names.push_back(name);
        }
    }
    return names;
}

// Whether the folder shows a conversion writing: a file beside the movie,
// or the movie no longer of its size and time.
bool WritingHasBegun(const fs::path& directory, std::size_t sourceSize) {
    std::error_code error;
    const fs::path movie = directory / "m.swf";
    if (!OthersIn(directory).empty()) {
        return true;
    }
    const std::uintmax_t size = fs::file_size(movie, error);
    return error || size != sourceSize ||
           fixtures::ModificationTimeOf(movie) != fixtures::kOldModificationTime;
}

// What a kill left at the path.
struct KillTally {
    int old = 0;
    int converted = 0;
    int torn = 0;
    int temporaryLeft = 0;
};

class KillTest : public testing::TestWithParam<const ProgramFacts*> {};

TEST_P(KillTest, KilledAtARandomMomentLeavesTheOldMovieOrTheConvertedOne) {
    constexpr int kRuns = 30;
    const ProgramFacts& program = *GetParam();
    const Bytes body = fixtures::TextLikeBytes(64 * kMiB, 11);
    const Bytes source = program.source(body, kVersion);
    const Bytes converted = program.converted(body, kVersion);
    const fixtures::TempDir directory;
    const fs::path movie = directory / "m.swf";

    // How long a whole run takes: the kills fall within it, or just past.
    fixtures::WriteFile(movie, source);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RanAsExpected(
        Runner().Run(program.program, {"m.swf"}, {.workingDirectory = directory.Path()}),
        program.program, std::nullopt));
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(fixtures::ReadFile(movie), converted);

    // Every other kill falls anywhere in the run. The others fall at a
    // random moment of the first 20 ms after the folder shows that the
    // writing has begun (a new file beside the movie, or the movie's size
    // or time changed): the moments that can tear a movie rewritten in
    // place.
    std::mt19937 random(20270102U);
    std::uniform_int_distribution<std::int64_t> anywhere(0, whole.count() * 11 / 10);
    std::uniform_int_distribution<std::int64_t> amidTheWrites(0, 20'000);
    KillTally tally;
    for (int run = 0; run < kRuns; ++run) {
        fs::remove(movie);
        fixtures::WriteFile(movie, source);
        fixtures::SetModificationTime(movie, fixtures::kOldModificationTime);
        const bool anyMoment = run % 2 == 0;
        const std::chrono::microseconds delay(anyMoment ? anywhere(random) : amidTheWrites(random));
        std::optional<std::chrono::microseconds> writingSince;
        const auto killWhen = [&](std::chrono::microseconds elapsed) {
            if (anyMoment) {
                return elapsed >= delay;
            }
            if (!writingSince && WritingHasBegun(directory.Path(), source.size())) {
                writingSince = elapsed;
            }
            return writingSince && elapsed >= *writingSince + delay;
        };
        const ChildResult child =
            RunKilledUnderWine(program.program, {"m.swf"}, directory.Path(), killWhen);
        const std::string when =
            anyMoment ? "killed after " + std::to_string(delay.count()) + " us"
                      : "killed " + std::to_string(delay.count()) + " us into the writes";
        ASSERT_TRUE(child.problems.empty()) << child.problems.front();
        const Bytes left = fixtures::ReadFile(movie);
        const std::vector<std::string> others = OthersIn(directory.Path());
        if (left == source) {
            ++tally.old;
        } else if (left == converted) {
            ++tally.converted;
        } else {
            ++tally.torn;
            ADD_FAILURE() << when << ": the movie is torn, "
                          << HoldsBytes(left, converted).message();
        }
        EXPECT_LE(others.size(), 1U) << when;
        for (const std::string& name : others) {
            EXPECT_TRUE(IsTemporaryName(name)) << name;
            ++tally.temporaryLeft;
            fs::remove(directory / name);
        }
    }
    std::cout << "[ kills    ] " << kRuns << " kills within " << whole.count() / 1000
              << " ms: " << tally.old << " old, " << tally.converted << " converted, " << tally.torn
              << " torn; " << tally.temporaryLeft << " temporary files left\n";
}

INSTANTIATE_TEST_SUITE_P(Programs, KillTest, testing::ValuesIn(programs::BothPrograms()),
                         [](const testing::TestParamInfo<const ProgramFacts*>& row) {
                             return row.param->tag;
                         });

// Reads the file whole, over and over, taking no lock, until told to stop;
// counts the reads that found each form and those that found neither.
class Reader {
public:
    Reader(fs::path path, const Bytes& first, const Bytes& second)
        : path_(std::move(path)), first_(first), second_(second) {}

    void Run() {
        while (!stop_) {
            const Bytes read = fixtures::ReadFile(path_);
            if (read == first_) {
                ++firsts_;
            } else if (read == second_) {
                ++seconds_;
            } else {
                ++torn_;
            }
        }
    }
    void Stop() { stop_ = true; }

    [[nodiscard]] int Firsts() const { return firsts_; }
    [[nodiscard]] int Seconds() const { return seconds_; }
    [[nodiscard]] int Torn() const { return torn_; }

private:
    fs::path path_;
    const Bytes& first_;
    const Bytes& second_;
    std::atomic<bool> stop_ = false;
    int firsts_ = 0;
    int seconds_ = 0;
    int torn_ = 0;
};

TEST(ReaderTest, ReadsTheOldMovieOrTheNewOneDuringConversions) {
    constexpr int kRoundTrips = 3;
    const Bytes body = fixtures::TextLikeBytes(32 * kMiB, 12);
    const Bytes fws = fixtures::MakeFws(body, kVersion);
    const Bytes cws = fixtures::MakeCws(body, kVersion);
    const fixtures::TempDir directory;
    const fs::path movie = directory / "m.swf";
    fixtures::WriteFile(movie, fws);

    Reader reader(movie, fws, cws);
    std::thread reading([&reader] { reader.Run(); });
    for (int trip = 0; trip < kRoundTrips; ++trip) {
        for (const Program program : {Program::Compressor, Program::Decompressor}) {
            EXPECT_TRUE(RanAsExpected(
                Runner().Run(program, {"m.swf"}, {.workingDirectory = directory.Path()}), program,
                std::nullopt));
        }
    }
    reader.Stop();
    reading.join();
    std::cout << "[ reads    ] " << reader.Firsts() << " uncompressed, " << reader.Seconds()
              << " compressed, " << reader.Torn() << " torn\n";
    EXPECT_EQ(reader.Torn(), 0);
    // The reads saw both forms: they ran while the movie changed.
    EXPECT_GT(reader.Firsts(), 0);
    EXPECT_GT(reader.Seconds(), 0);
    EXPECT_EQ(fixtures::ReadFile(movie), fws);
}

}  // namespace
}  // namespace e2e
