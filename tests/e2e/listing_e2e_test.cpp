// -l and a lock that another conversion holds: without -t the listing does
// not wait, and marks the movie busy; with -t it waits for the lock, as -t
// does, and then judges the movie. The lock is taken here with flock(2),
// as the programs take theirs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "child_process.h"
#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// How long the lock is held while -l -t runs: far longer than the program
// takes to start and reach the file.
constexpr auto kHeld = std::chrono::milliseconds(1500);

// An exclusive lock on a file for as long as it lives; the programs
// started meanwhile do not inherit it.
class HeldLock {
public:
    explicit HeldLock(const fs::path& path)
        : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        locked_ = descriptor_ >= 0 && ::flock(descriptor_, LOCK_EX) == 0;
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    HeldLock(HeldLock&&) = delete;
    HeldLock& operator=(HeldLock&&) = delete;
    ~HeldLock() { Release(); }

    [[nodiscard]] bool Locked() const { return locked_; }
    void Release() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }

private:
    int descriptor_;
    bool locked_ = false;
};

ChildResult List(const fs::path& directory, const std::vector<std::string>& options) {
    std::vector<std::string> argv{UNBRELKO_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.emplace_back("a.swf");
    return RunChild(UNBRELKO_PROGRAM, argv, {.workingDirectory = directory});
}

TEST(ListingLock, WithoutACheckTheMovieIsNotWaitedForButMarkedBusy) {
    const fixtures::TempDir directory;
    fixtures::WriteFile(directory / "a.swf",
                        fixtures::MakeCws(fixtures::MovieBody(fixtures::TextLikeBytes(5000, 3))));
    const HeldLock lock(directory / "a.swf");
    ASSERT_TRUE(lock.Locked());
    const auto started = std::chrono::steady_clock::now();
    const ChildResult result = List(directory.Path(), {"-l"});
    ASSERT_TRUE(result.problems.empty());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kHeld);
    EXPECT_NE(result.output.find(" CWS  10"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("a.swf\n    busy: another conversion holds it"), std::string::npos)
        << result.output;
}

TEST(ListingLock, WithACheckTheListingWaitsForTheLockThenJudges) {
    const fixtures::TempDir directory;
    fixtures::WriteFile(directory / "a.swf",
                        fixtures::MakeCws(fixtures::MovieBody(fixtures::TextLikeBytes(5000, 3))));
    HeldLock lock(directory / "a.swf");
    ASSERT_TRUE(lock.Locked());
    auto run = std::async(std::launch::async, [&directory] {
        return List(directory.Path(), {"-l", "-t"});
    });
    // Still waiting while the lock is held.
    EXPECT_EQ(run.wait_for(kHeld), std::future_status::timeout);
    lock.Release();
    const ChildResult result = run.get();
    ASSERT_TRUE(result.problems.empty());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.output.find("whole  a.swf\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("busy"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace e2e
