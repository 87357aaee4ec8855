// The Windows programs under Wine beside another conversion of the same
// file: a helper (tests/windows/lock_holder.cpp) holds the lock that
// conversions take. The program waits for it, with its handle open on the
// file; once the helper lets go, it converts what the path still names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "wine_runner.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using programs::ProgramFacts;

// How long the program is watched while the helper holds the lock: far
// longer than a warm Wine takes to start it and convert the movie.
constexpr auto kWatch = std::chrono::seconds(3);
// Only there to end a case whose helper never takes the lock.
constexpr auto kGuard = std::chrono::seconds(60);

bool AwaitFile(const fs::path& path, const std::future<ChildResult>& helper) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline ||
            helper.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
            return false;
        }
    }
    return true;
}

// Creates the file that lets the helper go when it goes, so that neither
// the helper nor a program waiting for it is left waiting when a case ends
// early.
class Release {
public:
    explicit Release(fs::path path) : path_(std::move(path)) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    Release(Release&&) = delete;
    Release& operator=(Release&&) = delete;
    ~Release() { std::ofstream created(path_); }

private:
    fs::path path_;
};

ChildResult Move(const fs::path& directory, const std::string& from, const std::string& to) {
    return RunUnderWine(LOCK_HOLDER_PROGRAM, {"move", from, to}, directory);
}

// The names in the folder, sorted.
std::vector<std::string> NamesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class WineLockTest : public testing::TestWithParam<const ProgramFacts*> {
protected:
    // Runs the program on m.swf while the helper holds its lock, watches it
    // wait, does `meanwhile` (in the folder), then lets the helper go and
    // returns the program's run.
    RunResult RunWhileHeld(const fixtures::TempDir& directory,
                           const std::function<void()>& meanwhile) {
        std::future<ChildResult> holder;
        std::future<RunResult> run;
        {
            // The helper lets go at the end of this block, however it ends.
            const Release release(directory / "release");
            holder = std::async(std::launch::async, [&directory] {
                return RunUnderWine(LOCK_HOLDER_PROGRAM, {"hold", "m.swf", "ready", "release"},
                                    directory.Path());
            });
            if (!AwaitFile(directory / "ready", holder)) {
                ADD_FAILURE() << "the helper took no lock";
                return {};
            }
            fs::remove(directory / "ready");
            const Program program = GetParam()->program;
            run = std::async(std::launch::async, [program, &directory] {
                return Runner().Run(program, {"m.swf"}, {.workingDirectory = directory.Path()});
            });
            EXPECT_NE(run.wait_for(kWatch), std::future_status::ready)
                << "the program did not wait for the lock";
            meanwhile();
        }
        EXPECT_EQ(holder.get().output, "held");
        fs::remove(directory / "release");
        return run.get();
    }
};

TEST_P(WineLockTest, WaitsForTheLockThenConverts) {
    const ProgramFacts& program = *GetParam();
    const Bytes body = fixtures::TextLikeBytes(64 * 1024, 9);
    const fixtures::TempDir directory;
    fixtures::WriteFile(directory / "m.swf", program.source(body, 10));

    const RunResult run = RunWhileHeld(directory, [&directory, &program, &body] {
        EXPECT_EQ(fixtures::ReadFile(directory / "m.swf"), program.source(body, 10));
    });
    EXPECT_TRUE(RanAsExpected(run, program.program, std::nullopt));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(directory / "m.swf"), program.converted(body, 10)));
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"m.swf"});
}

// Every handle of the programs shares delete, so that the converted movie
// can take the name: the file may be renamed while a program waits for it,
// and the program then writes nothing at the old name.
TEST_P(WineLockTest, FileRenamedWhileWaitingIsNotWrittenAtTheOldName) {
    const ProgramFacts& program = *GetParam();
    const Bytes body = fixtures::TextLikeBytes(64 * 1024, 9);
    const Bytes movie = program.source(body, 10);
    const fixtures::TempDir directory;
    fixtures::WriteFile(directory / "m.swf", movie);

    const RunResult run = RunWhileHeld(directory, [&directory] {
        EXPECT_EQ(Move(directory.Path(), "m.swf", "moved.swf").output, "moved");
    });
    EXPECT_TRUE(RanAsExpected(run, program.program, programs::kFileWriteError + "m.swf"));
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"moved.swf"});
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(directory / "moved.swf"), movie));
}

// As when the conversion waited for put its new file at the path: the
// program opens the path again and converts what it names now.
TEST_P(WineLockTest, PathGivenToAnotherFileWhileWaitingConvertsThatFile) {
    const ProgramFacts& program = *GetParam();
    const Bytes body = fixtures::TextLikeBytes(64 * 1024, 9);
    const Bytes otherBody = fixtures::TextLikeBytes(48 * 1024, 4);
    const fixtures::TempDir directory;
    fixtures::WriteFile(directory / "m.swf", program.source(body, 10));
    fixtures::WriteFile(directory / "other.swf", program.source(otherBody, 10));

    const RunResult run = RunWhileHeld(
        directory, [&directory] { fs::rename(directory / "other.swf", directory / "m.swf"); });
    EXPECT_TRUE(RanAsExpected(run, program.program, std::nullopt));
    EXPECT_TRUE(
        HoldsBytes(fixtures::ReadFile(directory / "m.swf"), program.converted(otherBody, 10)));
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"m.swf"});
}

// Another program that has the movie open (sharing it, taking no lock)
// keeps Wine from renaming the new file over it: the movie is then
// rewritten where it lies, as before files were replaced, and the program
// that has it open reads the converted movie through its handle.
TEST_P(WineLockTest, MovieOpenInAnotherProgramIsRewrittenInPlace) {
    const ProgramFacts& program = *GetParam();
    const Bytes body = fixtures::TextLikeBytes(64 * 1024, 9);
    const fixtures::TempDir directory;
    const fs::path movie = directory / "m.swf";
    fixtures::WriteFile(movie, program.source(body, 10));
    fixtures::SetModificationTime(movie, fixtures::kOldModificationTime);
    const FileIdentity before = IdentityOf(movie);

    std::future<ChildResult> opener;
    RunResult run;
    {
        const Release release(directory / "release");
        opener = std::async(std::launch::async, [&directory] {
            return RunUnderWine(LOCK_HOLDER_PROGRAM, {"open", "m.swf", "ready", "release"},
                                directory.Path());
        });
        ASSERT_TRUE(AwaitFile(directory / "ready", opener)) << "the helper did not open the movie";
        fs::remove(directory / "ready");
        run = Runner().Run(program.program, {"m.swf"}, {.workingDirectory = directory.Path()});
    }
    EXPECT_EQ(opener.get().output, "held");
    fs::remove(directory / "release");
    EXPECT_TRUE(RanAsExpected(run, program.program, std::nullopt));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(movie), program.converted(body, 10)));
    EXPECT_TRUE(IdentityAsExpected(before, IdentityOf(movie), Left::Rewritten));
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"m.swf"});
}

INSTANTIATE_TEST_SUITE_P(Programs, WineLockTest, testing::ValuesIn(programs::BothPrograms()),
                         [](const testing::TestParamInfo<const ProgramFacts*>& row) {
                             return row.param->tag;
                         });

}  // namespace
}  // namespace e2e
