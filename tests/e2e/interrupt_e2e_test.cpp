// Requests to end a native program (SIGINT, SIGTERM) that arrive while it
// rewrites a file. strace delivers the signal at one system call of a run
// at a time, every call that the run makes on files in turn. Before a
// file's rewrite begins the program ends at once with that file untouched;
// from the moment the file is opened for rewriting the signal is held until
// the file is whole again, converted or restored, and then ends the
// program. Files done before stay done; no further file is started.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "strace_support.h"
#include "swf_fixtures.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// The calls through which a run locks, reads, rewrites and restores a file,
// and checks that the file it rewrites is the one it read.
constexpr const char* kTracedCalls =
    "trace=openat,flock,newfstatat,fcntl,write,lseek,ftruncate,close,utimensat";

struct TracedCall {
    std::string name;
    int occurrence = 0;  // 1 for the first call of that name in the run
    // The file at hand (the last one opened for reading), -1 before the
    // first; and whether it was already opened for rewriting.
    int file = -1;
    bool rewrites = false;
};

struct Scenario {
    std::string name;
    const char* program;
    // The files, named a.swf, b.swf and so on, in the order the run is
    // given them; made on first use.
    fixtures::Lazy<std::vector<Bytes>> before;
    // The files once the run has finished undisturbed.
    fixtures::Lazy<std::vector<Bytes>> after;
    // RLIMIT_FSIZE: makes each rewrite fail part-way, so that the original
    // is written back.
    fixtures::Lazy<std::optional<std::uint64_t>> fileSizeLimit;
};

std::string FileName(std::size_t index) {
    return std::string(1, static_cast<char>('a' + index)) + ".swf";
}

void PrintTo(const Scenario& scenario, std::ostream* stream) {
    *stream << scenario.name;
}

constexpr std::size_t kBodySize = 64 * 1024;

// Bodies that grow when converted, so that a limit at the original's size
// stops the rewrite while the original still fits.
std::vector<Scenario> Scenarios() {
    using fixtures::Later;
    using Files = fixtures::Lazy<std::vector<Bytes>>;
    const auto random = Later([] { return fixtures::RandomBytes(kBodySize, 5); });
    const auto text = Later([] { return fixtures::TextLikeBytes(kBodySize, 6); });
    // The files of `bodies`, uncompressed or compressed.
    const auto files = [](std::vector<fixtures::LazyBytes> bodies, bool compressed) {
        return Files([bodies = std::move(bodies), compressed] {
            std::vector<Bytes> made(bodies.size());
            std::transform(bodies.begin(), bodies.end(), made.begin(),
                           [compressed](const fixtures::LazyBytes& body) {
                               return compressed ? fixtures::MakeCws(*body)
                                                 : fixtures::MakeFws(*body);
                           });
            return made;
        });
    };
    const Files fws = files({random}, false);
    const Files cws = files({text}, true);
    const auto sizeOf = [](const Files& made) {
        return made.Then([](const std::vector<Bytes>& bytes) {
            return std::optional<std::uint64_t>(bytes.front().size());
        });
    };
    const std::optional<std::uint64_t> noLimit;
    return {
        {"Compress_Converts", BRELKO_PROGRAM, fws, files({random}, true), noLimit},
        {"Decompress_Converts", UNBRELKO_PROGRAM, cws, files({text}, false), noLimit},
        {"Compress_Restores", BRELKO_PROGRAM, fws, fws, sizeOf(fws)},
        {"Decompress_Restores", UNBRELKO_PROGRAM, cws, cws, sizeOf(cws)},
        {"Compress_ConvertsThreeFiles", BRELKO_PROGRAM, files({random, text, random}, false),
         files({random, text, random}, true), noLimit},
        {"Decompress_ConvertsThreeFiles", UNBRELKO_PROGRAM, files({text, random, text}, true),
         files({text, random, text}, false), noLimit},
    };
}

// The call's name from a line of strace's log ("write(3, ...) = 8"), or
// nothing for a line about something else ("+++ exited with 0 +++").
std::string CallName(const std::string& line) {
    const std::size_t parenthesis = line.find('(');
    if (parenthesis == std::string::npos || line.find_first_of("+-") == 0) {
        return {};
    }
    return line.substr(0, parenthesis);
}

// Whether a line of strace's log opens the file to rewrite it: for writing,
// never creating or emptying it, and so that a FIFO put in its place could
// not block the opening.
bool OpensToRewrite(const std::string& line) {
    const auto has = [&line](const char* flag) { return line.find(flag) != std::string::npos; };
    return line.rfind("openat(", 0) == 0 && has("O_WRONLY") && has("O_NONBLOCK") &&
           has("O_NOCTTY") && !has("O_CREAT") && !has("O_TRUNC");
}

// The file calls of an undisturbed run of `files` files, in order, from
// strace's log.
std::vector<TracedCall> ReadTrace(const fs::path& log, std::size_t files) {
    std::vector<TracedCall> calls;
    std::map<std::string, int> seen;
    int file = -1;
    bool rewrites = false;
    std::ifstream input(log);
    for (std::string line; std::getline(input, line);) {
        const std::string name = CallName(line);
        if (name.empty()) {
            continue;
        }
        if (name == "openat" && file + 1 < static_cast<int>(files) &&
            line.find("\"" + FileName(static_cast<std::size_t>(file + 1)) + "\", O_RDONLY") !=
                std::string::npos) {
            ++file;
            rewrites = false;
        }
        rewrites = rewrites || OpensToRewrite(line);
        calls.push_back({name, ++seen[name], file, rewrites});
    }
    return calls;
}

void WriteFiles(const fs::path& directory, const std::vector<Bytes>& contents) {
    for (std::size_t index = 0; index < contents.size(); ++index) {
        fixtures::WriteFile(directory / FileName(index), contents[index]);
    }
}

ChildResult RunTraced(const Scenario& scenario, const fs::path& directory,
                      const std::vector<std::string>& straceOptions) {
    std::vector<std::string> argv{kStrace, "-qq", "-e", kTracedCalls};
    argv.insert(argv.end(), straceOptions.begin(), straceOptions.end());
    argv.emplace_back(scenario.program);
    for (std::size_t index = 0; index < scenario.before->size(); ++index) {
        argv.push_back(FileName(index));
    }
    return RunChild(kStrace, argv,
                    {.workingDirectory = directory, .fileSizeLimit = *scenario.fileSizeLimit});
}

class InterruptTest : public testing::TestWithParam<Scenario> {};

TEST_P(InterruptTest, SignalAtAnyFileCallLeavesEveryFileWhole) {
    if (const std::optional<std::string> reason = TracingUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    const Scenario& scenario = GetParam();
    const std::vector<Bytes>& before = *scenario.before;
    const std::vector<Bytes>& after = *scenario.after;
    const fixtures::TempDir directory;
    const std::size_t files = before.size();

    WriteFiles(directory.Path(), before);
    const fs::path log = directory / "trace.log";
    const ChildResult undisturbed = RunTraced(scenario, directory.Path(), {"-o", log.string()});
    for (std::size_t index = 0; index < files; ++index) {
        ASSERT_EQ(fixtures::ReadFile(directory / FileName(index)), after[index])
            << FileName(index) << ": " << undisturbed.errors;
    }
    const std::vector<TracedCall> calls = ReadTrace(log, files);
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls.back().file, static_cast<int>(files) - 1) << "the run did not reach every file";
    ASSERT_TRUE(calls.back().rewrites) << "the run never opened the last file for rewriting";

    for (const int signal : {SIGINT, SIGTERM}) {
        for (const TracedCall& call : calls) {
            SCOPED_TRACE(std::string(sigabbrev_np(signal)) + " at " + call.name + " #" +
                         std::to_string(call.occurrence));
            WriteFiles(directory.Path(), before);
            const ChildResult run =
                RunTraced(scenario, directory.Path(),
                          {"-o", "/dev/null", "-e",
                           "inject=" + call.name + ":signal=" + sigabbrev_np(signal) +
                               ":when=" + std::to_string(call.occurrence)});
            EXPECT_EQ(run.endingSignal, signal) << "the signal did not end the program";
            for (std::size_t index = 0; index < files; ++index) {
                const auto file = static_cast<int>(index);
                const bool done = file < call.file || (file == call.file && call.rewrites);
                const Bytes& expected = done ? after[index] : before[index];
                EXPECT_TRUE(fixtures::ReadFile(directory / FileName(index)) == expected)
                    << FileName(index) << " is not "
                    << (expected == after[index] ? "the converted one" : "the original");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptTest, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& row) {
                             return row.param.name;
                         });

}  // namespace
}  // namespace e2e
