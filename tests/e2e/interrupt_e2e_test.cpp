// A native program ended at any one of its system calls: by a request that
// it may hold (SIGINT, SIGTERM) or by SIGKILL, which nothing holds. strace
// delivers the signal at one call of a run at a time, every call of the run
// in turn (but those that only manage memory, which touch no file).
//
// A movie with one name is replaced by a new file renamed over it: a held
// signal before the hold ends the program with the file untouched, and from
// the hold (taken just before the new file is named) it takes effect once
// the rename is done; a SIGKILL before the naming leaves the old movie and
// nothing else, between the naming and the rename the old movie and beside
// it one .NAME.XXXXXX holding the whole converted movie, after the rename
// the converted movie. A movie with a second name is rewritten in place,
// where a SIGKILL during the writes into it or before the cut still tears
// it: the cases list those calls and check that no other tears. Files done
// before stay done; no further file is started.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "lazy.h"
#include "strace_support.h"
#include "swf_fixtures.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// Every call but those that only map, unmap or protect memory: an
// AddressSanitizer build makes thousands of them, and none touches a file.
constexpr const char* kTracedCalls = "trace=!%memory";

// Where the conversion of the file at hand is when a call is entered.
enum class Stage {
    Reading,    // not held: read, converted, the new file written
    Held,       // the interruptions are held, nothing named yet
    Named,      // the new file has its temporary name
    Replaced,   // renamed over the old one
    Rewriting,  // opened to be rewritten in place
};

struct TracedCall {
    std::string name;
    int occurrence = 0;  // 1 for the first call of that name in the run
    // The file at hand (the last one opened for reading), -1 before the
    // first.
    int file = -1;
    Stage stage = Stage::Reading;  // on entering the call
    bool heldAfter = false;        // the interruptions are held once it returns
};

// The files of a scenario, named a.swf, b.swf and so on, in the order the
// run is given them.
struct Files {
    std::vector<Bytes> before;
    std::vector<Bytes> after;  // once the run has finished undisturbed
    // RLIMIT_FSIZE: makes each write of a converted movie fail part-way.
    std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
};

struct Scenario {
    std::string name;
    const char* program;
    std::size_t count;            // of files
    fixtures::Lazy<Files> files;  // made on first use
    // Each file has a second name, a.swf.link and so on: rewritten in place.
    bool secondNames = false;
};

std::string FileName(std::size_t index) {
    return std::string(1, static_cast<char>('a' + index)) + ".swf";
}

std::string SecondName(std::size_t index) {
    return FileName(index) + ".link";
}

constexpr std::size_t kBodySize = 64 * 1024;

// Bodies that grow when converted, so that a limit at the original's size
// stops the write while the original still fits.
std::vector<Scenario> Scenarios() {
    using fixtures::Later;
    const auto random = Later([] { return fixtures::RandomBytes(kBodySize, 5); });
    const auto text = Later([] { return fixtures::TextLikeBytes(kBodySize, 6); });
    // `count` files of `body`, the second of `second`.
    const auto converts = [](const fixtures::LazyBytes& body, bool compress, int count = 1,
                             const std::optional<fixtures::LazyBytes>& second = std::nullopt) {
        return fixtures::Lazy<Files>([=] {
            const auto source = [compress](const Bytes& bytes) {
                return compress ? fixtures::MakeFws(bytes) : fixtures::MakeCws(bytes);
            };
            const auto converted = [compress](const Bytes& bytes) {
                return compress ? fixtures::MakeCws(bytes) : fixtures::MakeFws(bytes);
            };
            Files files;
            for (int index = 0; index < count; ++index) {
                const Bytes& bytes = index == 1 && second ? **second : *body;
                files.before.push_back(source(bytes));
                files.after.push_back(converted(bytes));
            }
            return files;
        });
    };
    const auto failsToWrite = [](const fixtures::LazyBytes& body, bool compress) {
        return fixtures::Lazy<Files>([=] {
            const Bytes source = compress ? fixtures::MakeFws(*body) : fixtures::MakeCws(*body);
            const std::uint64_t size = source.size();
            return Files{{source}, {source}, size};
        });
    };
    std::vector<Scenario> scenarios{
        {"Compress_Converts", BRELKO_PROGRAM, 1, converts(random, true)},
        {"Decompress_Converts", UNBRELKO_PROGRAM, 1, converts(text, false)},
        {"Compress_FailsToWrite", BRELKO_PROGRAM, 1, failsToWrite(random, true)},
        {"Decompress_FailsToWrite", UNBRELKO_PROGRAM, 1, failsToWrite(text, false)},
        {"Compress_ConvertsThreeFiles", BRELKO_PROGRAM, 3, converts(random, true, 3, text)},
        {"Decompress_ConvertsThreeFiles", UNBRELKO_PROGRAM, 3, converts(text, false, 3, random)},
    };
    // The same runs on files with a second name.
    const std::size_t single = scenarios.size();
    for (std::size_t index = 0; index < single; ++index) {
        Scenario linked = scenarios[index];
        linked.name += "InPlace";
        linked.secondNames = true;
        scenarios.push_back(linked);
    }
    return scenarios;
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

bool Has(const std::string& line, const char* text) {
    return line.find(text) != std::string::npos;
}

bool Succeeded(const std::string& line) {
    return Has(line, ") = 0") || (Has(line, ") = ") && !Has(line, ") = -1"));
}

// Whether a line of strace's log opens the file to rewrite it in place:
// for writing, never creating or emptying it, and so that a FIFO put in
// its place could not block the opening.
bool OpensToRewrite(const std::string& line) {
    return line.rfind("openat(", 0) == 0 && Has(line, "O_WRONLY") && Has(line, "O_NONBLOCK") &&
           Has(line, "O_NOCTTY") && !Has(line, "O_CREAT") && !Has(line, "O_TRUNC");
}

// Whether a line gives the new file its temporary name: the link of an
// unnamed file, or the creation of a named one.
bool NamesNewFile(const std::string& line) {
    return Succeeded(line) &&
           (line.rfind("linkat(", 0) == 0 ||
            (line.rfind("openat(", 0) == 0 && Has(line, "O_CREAT") && Has(line, "O_EXCL")));
}

// The calls of an undisturbed run of `files` files, in order, from strace's
// log.
std::vector<TracedCall> ReadTrace(const fs::path& log, std::size_t files) {
    std::vector<TracedCall> calls;
    std::map<std::string, int> seen;
    int file = -1;
    Stage stage = Stage::Reading;
    bool held = false;
    std::ifstream input(log);
    for (std::string line; std::getline(input, line);) {
        const std::string name = CallName(line);
        // The start and the end of the program are no calls of its own.
        if (name.empty() || name == "execve" || name == "exit_group") {
            continue;
        }
        if (name == "openat" && file + 1 < static_cast<int>(files) &&
            Has(line,
                ("\"" + FileName(static_cast<std::size_t>(file + 1)) + "\", O_RDONLY").c_str())) {
            ++file;
            stage = Stage::Reading;
        }
        if (name == "rt_sigprocmask") {
            held =
                Has(line, "SIG_BLOCK, [HUP INT QUIT TERM]") || (held && !Has(line, "SIG_SETMASK"));
        }
        calls.push_back({name, ++seen[name], file, stage, held});
        if (held && stage == Stage::Reading) {
            stage = Stage::Held;
        }
        if (NamesNewFile(line)) {
            stage = Stage::Named;
        } else if (name == "renameat" && Succeeded(line)) {
            stage = Stage::Replaced;
        } else if (held && OpensToRewrite(line) && Succeeded(line)) {
            // (The same opening before the hold only asks whether the file
            // may be written.)
            stage = Stage::Rewriting;
        }
    }
    return calls;
}

void WriteFiles(const fs::path& directory, const Scenario& scenario) {
    for (std::size_t index = 0; index < scenario.count; ++index) {
        const fs::path path = directory / FileName(index);
        fs::remove(directory / SecondName(index));
        fixtures::WriteFile(path, scenario.files->before[index]);
        fs::permissions(path, static_cast<fs::perms>(0640));
        if (scenario.secondNames) {
            fs::create_hard_link(path, directory / SecondName(index));
        }
    }
}

ChildResult RunTraced(const Scenario& scenario, const fs::path& directory,
                      const std::vector<std::string>& straceOptions) {
    std::vector<std::string> argv{kStrace, "-qq", "-e", kTracedCalls};
    const std::vector<std::string> environment = WithoutLeakCheck();
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), straceOptions.begin(), straceOptions.end());
    argv.emplace_back(scenario.program);
    for (std::size_t index = 0; index < scenario.count; ++index) {
        argv.push_back(FileName(index));
    }
    return RunChild(
        kStrace, argv,
        {.workingDirectory = directory, .fileSizeLimit = scenario.files->fileSizeLimit});
}

// The names in `directory` that the scenario did not put there.
std::vector<std::string> Strays(const fs::path& directory, const Scenario& scenario) {
    std::set<std::string> known{"trace.log"};
    for (std::size_t index = 0; index < scenario.count; ++index) {
        known.insert(FileName(index));
        known.insert(SecondName(index));
    }
    std::vector<std::string> strays;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        if (!known.contains(entry.path().filename().string())) {
            strays.push_back(entry.path().filename().string());
        }
    }
    return strays;
}

// Whether `name` is a temporary name that the conversion of `file` gives.
bool IsTemporaryNameOf(const std::string& name, const std::string& file) {
    const std::string prefix = "." + file + ".";
    return name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0;
}

// What one run ended by `signal` at `call` is to leave, file by file.
struct Expectation {
    const Bytes* contents;
    // Rewritten in place: the original until the writes begin, the
    // converted movie once they are done and the file is cut.
    bool eitherWhole = false;
    bool tearable = false;         // and killed amid the writes
    bool leavesTemporary = false;  // killed between the naming and the rename
};

Expectation Expect(const Scenario& scenario, const TracedCall& call, int signal,
                   std::size_t index) {
    const auto file = static_cast<int>(index);
    const Bytes& before = scenario.files->before[index];
    const Bytes& after = scenario.files->after[index];
    if (file != call.file) {
        return {file < call.file ? &after : &before};
    }
    if (signal != SIGKILL) {
        // Taken by the hold from the call that starts it on.
        return {call.heldAfter || call.stage != Stage::Reading ? &after : &before};
    }
    switch (call.stage) {
        case Stage::Reading:
        case Stage::Held:
            return {&before};
        case Stage::Named:
            return {.contents = &before, .leavesTemporary = true};
        case Stage::Replaced:
            return {&after};
        case Stage::Rewriting:
            return {.contents = &after,
                    .eitherWhole = true,
                    .tearable =
                        call.name == "write" || call.name == "ftruncate" || call.name == "lseek"};
    }
    return {&before};
}

// A scenario and the signal that ends its runs.
struct Run {
    Scenario scenario;
    int signal;
};

// Each scenario with SIGKILL and SIGTERM; SIGINT, which the programs treat
// as SIGTERM, for the runs of one file.
std::vector<Run> Runs() {
    std::vector<Run> runs;
    for (const Scenario& scenario : Scenarios()) {
        for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
            if (signal != SIGINT || scenario.count == 1) {
                runs.push_back({scenario, signal});
            }
        }
    }
    return runs;
}

void PrintTo(const Run& run, std::ostream* stream) {
    *stream << run.scenario.name << " " << sigabbrev_np(run.signal);
}

class InterruptTest : public testing::TestWithParam<Run> {};

TEST_P(InterruptTest, EndAtAnyCallLeavesEveryMovieWhole) {
    if (const std::optional<std::string> reason = TracingUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    const Scenario& scenario = GetParam().scenario;
    const int signal = GetParam().signal;
    const fixtures::TempDir directory;
    const std::size_t files = scenario.count;

    WriteFiles(directory.Path(), scenario);
    const fs::path log = directory / "trace.log";
    const ChildResult undisturbed = RunTraced(scenario, directory.Path(), {"-o", log.string()});
    for (std::size_t index = 0; index < files; ++index) {
        ASSERT_EQ(fixtures::ReadFile(directory / FileName(index)), scenario.files->after[index])
            << FileName(index) << ": " << undisturbed.errors;
    }
    const std::vector<TracedCall> calls = ReadTrace(log, files);
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls.back().file, static_cast<int>(files) - 1) << "the run did not reach every file";
    const bool writes = scenario.files->before != scenario.files->after;
    const Stage last = scenario.secondNames ? Stage::Rewriting : Stage::Replaced;
    ASSERT_TRUE(!writes || std::any_of(calls.begin(), calls.end(), [last](const TracedCall& call) {
        return call.stage == last;
    })) << "the run never reached the stage it was meant to";

    std::set<std::string> tornAt;
    {
        for (const TracedCall& call : calls) {
            const std::string where = std::string(sigabbrev_np(signal)) + " at " + call.name +
                                      " #" + std::to_string(call.occurrence);
            SCOPED_TRACE(where);
            WriteFiles(directory.Path(), scenario);
            const ChildResult run =
                RunTraced(scenario, directory.Path(),
                          {"-o", "/dev/null", "-e",
                           "inject=" + call.name + ":signal=" + sigabbrev_np(signal) +
                               ":when=" + std::to_string(call.occurrence)});
            EXPECT_EQ(run.endingSignal, signal) << "the signal did not end the program";
            std::vector<std::string> strays = Strays(directory.Path(), scenario);
            for (std::size_t index = 0; index < files; ++index) {
                const Expectation expected = Expect(scenario, call, signal, index);
                const fs::path path = directory / FileName(index);
                const Bytes now = fixtures::ReadFile(path);
                const bool whole =
                    now == scenario.files->before[index] || now == scenario.files->after[index];
                if (expected.tearable && !whole) {
                    tornAt.insert(call.name);
                } else if (!expected.eitherWhole || !whole) {
                    EXPECT_TRUE(now == *expected.contents)
                        << FileName(index) << " is not "
                        << (expected.contents == &scenario.files->after[index] ? "the converted one"
                                                                               : "the original");
                }
                EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0640));
                if (scenario.secondNames) {
                    EXPECT_TRUE(fs::equivalent(path, directory / SecondName(index)));
                }
                const auto temporary =
                    std::find_if(strays.begin(), strays.end(), [&index](const std::string& name) {
                        return IsTemporaryNameOf(name, FileName(index));
                    });
                if (expected.leavesTemporary) {
                    ASSERT_NE(temporary, strays.end()) << "no new file beside " << FileName(index);
                    EXPECT_TRUE(fixtures::ReadFile(directory / *temporary) ==
                                scenario.files->after[index])
                        << *temporary << " does not hold the whole converted movie";
                    fs::remove(directory / *temporary);
                    strays.erase(temporary);
                }
            }
            EXPECT_TRUE(strays.empty()) << "left behind: " << strays.front();
        }
    }
    // Only a movie rewritten in place can be torn, and only by a kill amid
    // the writes into it.
    if (signal == SIGKILL && scenario.secondNames && writes) {
        EXPECT_FALSE(tornAt.empty()) << "no kill tore the movie rewritten in place";
    }
    for (const std::string& call : tornAt) {
        std::cout << "[ torn     ] a kill at " << call << " tears the movie rewritten in place\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptTest, testing::ValuesIn(Runs()),
                         [](const testing::TestParamInfo<Run>& row) {
                             return row.param.scenario.name + "_SIG" +
                                    sigabbrev_np(row.param.signal);
                         });

}  // namespace
}  // namespace e2e
