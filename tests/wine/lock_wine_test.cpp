// The Windows programs under Wine beside another conversion of the same
// file: a helper (tests/windows/lock_holder.cpp) holds the lock that
// conversions take. The program waits for it, with its handle open on the
// file, so that nobody can rename the file meanwhile; once the helper lets
// go, it converts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <utility>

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

class WineLockTest : public testing::TestWithParam<const ProgramFacts*> {};

TEST_P(WineLockTest, WaitsForTheLockWithTheFileKeptFromRenamingThenConverts) {
    const ProgramFacts& program = *GetParam();
    const Bytes body = fixtures::TextLikeBytes(64 * 1024, 9);
    const Bytes movie = program.source(body, 10);
    const fixtures::TempDir directory;
    fixtures::WriteFile(directory / "m.swf", movie);

    std::future<ChildResult> holder;
    std::future<RunResult> run;
    {
        // The helper lets go at the end of this block, however it ends.
        const Release release(directory / "release");
        holder = std::async(std::launch::async, [&directory] {
            return RunUnderWine(LOCK_HOLDER_PROGRAM, {"hold", "m.swf", "ready", "release"},
                                directory.Path());
        });
        ASSERT_TRUE(AwaitFile(directory / "ready", holder)) << "the helper took no lock";
        run = std::async(std::launch::async, [&program, &directory] {
            return Runner().Run(program.program, {"m.swf"}, {.workingDirectory = directory.Path()});
        });
        EXPECT_NE(run.wait_for(kWatch), std::future_status::ready)
            << "the program did not wait for the lock";
        // ERROR_SHARING_VIOLATION: the program's handle grants no delete sharing.
        ASSERT_EQ(Move(directory.Path(), "m.swf", "moved.swf").output, "move: error 32");
        EXPECT_EQ(fixtures::ReadFile(directory / "m.swf"), movie);
    }
    EXPECT_EQ(holder.get().output, "held");
    EXPECT_TRUE(RanAsExpected(run.get(), program.program, std::nullopt));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(directory / "m.swf"), program.converted(body, 10)));
    // Refused only while the file was open.
    EXPECT_EQ(Move(directory.Path(), "m.swf", "moved.swf").output, "moved");
}

INSTANTIATE_TEST_SUITE_P(Programs, WineLockTest, testing::ValuesIn(programs::BothPrograms()),
                         [](const testing::TestParamInfo<const ProgramFacts*>& row) {
                             return row.param->tag;
                         });

}  // namespace
}  // namespace e2e
