// What happens to a file while a native program converts it, with strace
// holding the program at a chosen system call of its run, so that what
// happens meanwhile comes at a known moment.
//
// A second conversion of the same movie, through the same name or through
// another hard link to it, waits until the first has finished, then judges
// the file as the first left it (random_start_e2e_test.cpp starts the
// second at random moments).
//
// A path that comes to name another file, or none, before the program
// opens it for writing, or before it renames the new movie over it: the
// program writes nothing at the path, leaves no new file, and reports the
// write error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "child_process.h"
#include "concurrency_support.h"
#include "strace_support.h"

namespace e2e::concurrency {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using programs::ProgramFacts;

// How long strace holds a program: far longer than the other program takes
// to start and reach the file, so that nothing here depends on timing.
constexpr auto kHold = std::chrono::seconds(3);
// How long the second program is watched while the first is held.
constexpr auto kWatch = std::chrono::seconds(1);
// Only there to end a test whose program never reaches the held call.
constexpr auto kHeldGuard = std::chrono::seconds(30);

bool Ended(const std::future<RunResult>& run, std::chrono::milliseconds within) {
    return run.wait_for(within) == std::future_status::ready;
}

// --- two conversions of one file -------------------------------------------

// How the two conversions reach the movie: through one name, which the
// first gives to its new file, or through two hard links, with which the
// movie is rewritten in place.
enum class Names { One, Two };

struct WaitRow {
    Pairing pairing;
    Names names;
};

std::vector<WaitRow> WaitRows() {
    const std::vector<Pairing> pairings = AllPairings();
    std::vector<WaitRow> rows;
    for (const Names names : {Names::One, Names::Two}) {
        std::transform(pairings.begin(), pairings.end(), std::back_inserter(rows),
                       [names](const Pairing& pairing) {
                           return WaitRow{pairing, names};
                       });
    }
    return rows;
}

void PrintTo(const WaitRow& row, std::ostream* stream) {
    *stream << row.pairing.Name() << (row.names == Names::One ? " one name" : " two names");
}

class WaitTest : public testing::TestWithParam<WaitRow> {};

TEST_P(WaitTest, SecondConversionWaitsForTheFirstAndJudgesWhatItLeft) {
    if (const std::optional<std::string> reason = TracingUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    const ProgramFacts& first = *GetParam().pairing.first;
    const ProgramFacts& second = *GetParam().pairing.second;
    const bool oneName = GetParam().names == Names::One;
    const Bytes body = fixtures::TextLikeBytes(256 * 1024, 3);
    const TwoLinks links;
    links.Make(first.source(body, kVersion));
    const fs::path secondPath = oneName ? links.first : links.second;
    if (oneName) {
        fs::remove(links.second);
    }
    const fixtures::TempDir logs;

    // Held with the new movie written under its temporary name, just
    // before the rename (a call on the folder); or amid the rewrite.
    const HeldCall held =
        oneName ? HeldCall{"renameat", 1, links.directory.Path(), logs / "first.log", kHold}
                : HeldCall{"write", 1, links.first, logs / "first.log", kHold};
    std::future<RunResult> firstRun =
        Start(first.program, links.first, links.directory.Path(), HoldAt(held));
    ASSERT_TRUE(AwaitHeld(held, kHeldGuard)) << "the first program never began to write";
    std::future<RunResult> secondRun = Start(second.program, secondPath, links.directory.Path());
    const bool secondEnded = Ended(secondRun, kWatch);
    ASSERT_FALSE(Ended(firstRun, std::chrono::milliseconds(0)))
        << "the first program was not held while the second was watched";
    EXPECT_FALSE(secondEnded) << "the second program did not wait for the first";

    // The second finds the first one's movie: the same program finds it
    // converted already, the other program converts it back.
    const bool same = first.program == second.program;
    EXPECT_TRUE(RanAsExpected(firstRun.get(), first.program, std::nullopt));
    EXPECT_TRUE(RanAsExpected(
        secondRun.get(), same ? std::optional(AlreadyConverted(second.program, secondPath.string()))
                              : std::nullopt));
    const Bytes expected =
        same ? first.converted(body, kVersion) : second.converted(body, kVersion);
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(links.first), expected));
}

INSTANTIATE_TEST_SUITE_P(Pairings, WaitTest, testing::ValuesIn(WaitRows()),
                         [](const testing::TestParamInfo<WaitRow>& row) {
                             return row.param.pairing.Name() +
                                    (row.param.names == Names::One ? "_OneName" : "_TwoNames");
                         });

// --- the notice of a wait --------------------------------------------------

// Where the second conversion's stderr goes, and whether it is quiet.
struct NoticeRow {
    std::string name;
    bool terminal;
    bool quiet;
};

void PrintTo(const NoticeRow& row, std::ostream* stream) {
    *stream << row.name;
}

class WaitNoticeTest : public testing::TestWithParam<NoticeRow> {};

// A conversion that waits for another one says so, once, where someone
// watches stderr on a terminal; then its outcome follows as ever.
TEST_P(WaitNoticeTest, ToldOnceOnATerminalUnlessQuiet) {
    if (const std::optional<std::string> reason = TracingUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    const NoticeRow& row = GetParam();
    const ProgramFacts& brelko = programs::Compressor();
    const fixtures::TempDir directory;
    const fixtures::TempDir logs;
    const fs::path movie = directory / "m.swf";
    const Bytes body = fixtures::TextLikeBytes(256 * 1024, 6);
    fixtures::WriteFile(movie, brelko.source(body, kVersion));

    const HeldCall held{"renameat", 1, directory.Path(), logs / "first.log", kHold};
    std::future<RunResult> firstRun = Start(brelko.program, movie, directory.Path(), HoldAt(held));
    ASSERT_TRUE(AwaitHeld(held, kHeldGuard)) << "the first program never began to write";
    std::vector<std::string> argv{BRELKO_PROGRAM};
    if (row.quiet) {
        argv.emplace_back("-q");
    }
    argv.push_back(movie.string());
    const ChildResult second =
        RunChild(BRELKO_PROGRAM, argv,
                 {.workingDirectory = directory.Path(), .errorsToTerminal = row.terminal});

    EXPECT_TRUE(RanAsExpected(firstRun.get(), brelko.program, std::nullopt));
    ASSERT_TRUE(second.problems.empty());
    EXPECT_EQ(second.exitStatus, 0);
    const std::string waiting =
        brelko.commandName + ": " + programs::kWaitingNotice + movie.string() + "\n";
    const std::string leftAsItIs =
        brelko.commandName + ": " + brelko.alreadyConvertedNotice + movie.string() + "\n";
    const std::string expected =
        row.quiet ? "" : (row.terminal ? waiting : std::string()) + leftAsItIs;
    EXPECT_EQ(Escaped(second.errors), Escaped(expected));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(movie), brelko.converted(body, kVersion)));
}

INSTANTIATE_TEST_SUITE_P(Notices, WaitNoticeTest,
                         testing::Values(NoticeRow{"OnATerminal", true, false},
                                         NoticeRow{"StderrAFile", false, false},
                                         NoticeRow{"QuietOnATerminal", true, true}),
                         [](const testing::TestParamInfo<NoticeRow>& row) {
                             return row.param.name;
                         });

// --- a path that changes while a program works -------------------------------

// What a file of the folder holds: the movie as it was read, or another.
enum class Content { Movie, Other };

struct PathChange {
    std::string name;
    // Done to `movie`, in its folder, while the program is held between
    // reading the movie and opening it to rewrite it. `other` holds
    // another movie.
    void (*change)(const fs::path& movie, const fs::path& other);
    // Every entry of the folder afterwards, and what it holds (through a
    // symbolic link for a link).
    std::map<std::string, Content> entries;
    // Where no file is left at the path, the cause the write error tells.
    std::string cause = {};
};

const std::string kNoSuchFile = "No such file or directory";

std::vector<PathChange> PathChanges() {
    return {
        {"Moved",
         [](const fs::path& movie, const fs::path&) {
             fs::rename(movie, movie.parent_path() / "moved.swf");
         },
         {{"moved.swf", Content::Movie}, {"other.swf", Content::Other}},
         kNoSuchFile},
        {"Deleted",
         [](const fs::path& movie, const fs::path&) { fs::remove(movie); },
         {{"other.swf", Content::Other}},
         kNoSuchFile},
        {"Replaced",
         [](const fs::path& movie, const fs::path& other) {
             fs::copy_file(other, movie.parent_path() / "saved.swf");
             fs::rename(movie.parent_path() / "saved.swf", movie);
         },
         {{"m.swf", Content::Other}, {"other.swf", Content::Other}}},
        {"SymbolicLinkToAnotherFile",
         [](const fs::path& movie, const fs::path& other) {
             fs::remove(movie);
             fs::create_symlink(other.filename(), movie);
         },
         {{"m.swf", Content::Other}, {"other.swf", Content::Other}}},
    };
}

// Where the program is held while the path changes: at the opening that
// asks whether the movie may be written, or at the naming of the new file
// (a call on the folder), when the new movie is whole and the last checks
// of the path and the rename are still to come.
enum class HeldAt { Opening, Naming };

struct PathRow {
    const ProgramFacts* program;
    PathChange change;
    HeldAt heldAt;
};

std::vector<PathRow> PathRows() {
    const std::vector<PathChange> changes = PathChanges();
    std::vector<PathRow> rows;
    for (const HeldAt heldAt : {HeldAt::Opening, HeldAt::Naming}) {
        for (const ProgramFacts* program : programs::BothPrograms()) {
            std::transform(changes.begin(), changes.end(), std::back_inserter(rows),
                           [program, heldAt](const PathChange& change) {
                               return PathRow{program, change, heldAt};
                           });
        }
    }
    return rows;
}

void PrintTo(const PathRow& row, std::ostream* stream) {
    *stream << row.program->tag << " " << row.change.name
            << (row.heldAt == HeldAt::Naming ? " at the naming" : "");
}

class PathChangeTest : public testing::TestWithParam<PathRow> {};

TEST_P(PathChangeTest, NothingIsWrittenOrCreated) {
    if (const std::optional<std::string> reason = TracingUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    const ProgramFacts& program = *GetParam().program;
    const PathChange& change = GetParam().change;
    const fixtures::TempDir directory;
    const fixtures::TempDir logs;
    const fs::path movie = directory / "m.swf";
    const fs::path other = directory / "other.swf";
    const std::map<Content, Bytes> contents{
        {Content::Movie, program.source(fixtures::TextLikeBytes(64 * 1024, 4), kVersion)},
        {Content::Other, program.source(fixtures::TextLikeBytes(48 * 1024, 5), kVersion)},
    };
    fixtures::WriteFile(movie, contents.at(Content::Movie));
    fixtures::WriteFile(other, contents.at(Content::Other));

    // Held where the program asks whether the movie may be written, the
    // first step of its replacement.
    const HeldCall held =
        GetParam().heldAt == HeldAt::Opening
            ? HeldCall{"faccessat2", 1, movie, logs / "run.log", std::chrono::seconds(1)}
            : HeldCall{"linkat", 1, directory.Path(), logs / "run.log", std::chrono::seconds(1)};
    std::future<RunResult> run = Start(program.program, movie, directory.Path(), HoldAt(held));
    ASSERT_TRUE(AwaitHeld(held, kHeldGuard)) << "the program never reached the held call";
    change.change(movie, other);
    const std::string error = programs::kFileWriteError + movie.string();
    EXPECT_TRUE(RanAsExpected(run.get(), program.program,
                              change.cause.empty() ? error : error + ": " + change.cause));

    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory.Path())) {
        names.insert(entry.path().filename().string());
    }
    std::set<std::string> expectedNames;
    for (const auto& [name, content] : change.entries) {
        expectedNames.insert(name);
        if (names.count(name) != 0) {
            EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(directory / name), contents.at(content)))
                << name;
        }
    }
    EXPECT_EQ(names, expectedNames);
}

INSTANTIATE_TEST_SUITE_P(Changes, PathChangeTest, testing::ValuesIn(PathRows()),
                         [](const testing::TestParamInfo<PathRow>& row) {
                             return row.param.program->tag + "_" + row.param.change.name +
                                    (row.param.heldAt == HeldAt::Naming ? "AtTheNaming" : "");
                         });

}  // namespace
}  // namespace e2e::concurrency
