// The native file layer's lock, which keeps two conversions of one file
// apart, and its rewrite, which writes only to the file that was read.
#include "linux_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "swf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::unique_ptr<LinuxFile> OpenForReading(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return descriptor < 0 ? nullptr
                          : std::make_unique<LinuxFile>(descriptor, LinuxFile::Use::Reading);
}

// A conversion's events that nobody hears, beside the wait, which is counted.
class CountedWaits final : public ConversionEvents {
public:
    void Failed(const FailureReport& /*failure*/) override {}
    void Waiting() override { ++waits; }
    int waits = 0;
};

// An opening of the file of its own, as another process would have: flock
// sees two openings as two holders, even in one process.
class OtherOpening {
public:
    explicit OtherOpening(const fs::path& path)
        : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    OtherOpening(const OtherOpening&) = delete;
    OtherOpening& operator=(const OtherOpening&) = delete;
    OtherOpening(OtherOpening&&) = delete;
    OtherOpening& operator=(OtherOpening&&) = delete;
    ~OtherOpening() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }

    // flock(2) without waiting: LOCK_SH, LOCK_EX or LOCK_UN.
    bool Lock(int operation) {
        return descriptor_ >= 0 && ::flock(descriptor_, operation | LOCK_NB) == 0;
    }

private:
    int descriptor_;
};

// --- the lock ----------------------------------------------------------------

// The bound that the cases wait out: long enough to tell a wait from none.
constexpr milliseconds kBound{1000};

struct LockRow {
    std::string name;
    int held;  // LOCK_SH or LOCK_EX, held by the other opening
    LockKind asked;
    LockOutcome expected;
};

void PrintTo(const LockRow& row, std::ostream* stream) {
    *stream << row.name;
}

class LockTest : public testing::TestWithParam<LockRow> {};

TEST_P(LockTest, WaitsForTheBoundOnlyWhenTheHeldLockConflicts) {
    const LockRow& row = GetParam();
    const fixtures::TempDir directory;
    const fs::path path = directory / "m.swf";
    fixtures::WriteFile(path, fixtures::Text("FWS"));
    OtherOpening holder(path);
    ASSERT_TRUE(holder.Lock(row.held));

    const std::unique_ptr<LinuxFile> file = OpenForReading(path);
    ASSERT_NE(file, nullptr);
    const auto start = Clock::now();
    CountedWaits events;
    EXPECT_EQ(file->Lock(row.asked, kBound, events).outcome, row.expected);
    const auto waited = Clock::now() - start;
    if (row.expected == LockOutcome::Failed) {
        EXPECT_GE(waited, kBound * 9 / 10) << "gave up before the bound";
        EXPECT_LT(waited, kBound * 10) << "waited far beyond the bound";
    } else {
        EXPECT_LT(waited, kBound) << "waited although nothing conflicted";
        // Held indeed: a conflicting lock cannot be had beside it.
        OtherOpening third(path);
        EXPECT_FALSE(third.Lock(row.asked == LockKind::Exclusive ? LOCK_SH : LOCK_EX));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LockTest,
    testing::Values(
        LockRow{"SharedBesideShared", LOCK_SH, LockKind::Shared, LockOutcome::Locked},
        LockRow{"ExclusiveBesideShared", LOCK_SH, LockKind::Exclusive, LockOutcome::Failed},
        LockRow{"SharedBesideExclusive", LOCK_EX, LockKind::Shared, LockOutcome::Failed},
        LockRow{"ExclusiveBesideExclusive", LOCK_EX, LockKind::Exclusive, LockOutcome::Failed}),
    [](const testing::TestParamInfo<LockRow>& row) { return row.param.name; });

// How long the other opening holds the lock before it lets go.
constexpr milliseconds kHeldFor{300};

TEST(LockWaitTest, TakesTheLockOnceTheHolderLetsGoWithinTheBound) {
    const fixtures::TempDir directory;
    const fs::path path = directory / "m.swf";
    fixtures::WriteFile(path, fixtures::Text("FWS"));
    OtherOpening holder(path);
    ASSERT_TRUE(holder.Lock(LOCK_EX));
    std::thread letGo([&holder] {
        std::this_thread::sleep_for(kHeldFor);
        holder.Lock(LOCK_UN);
    });

    const std::unique_ptr<LinuxFile> file = OpenForReading(path);
    ASSERT_NE(file, nullptr);
    const auto start = Clock::now();
    CountedWaits events;
    const LockOutcome outcome =
        file->Lock(LockKind::Exclusive, milliseconds(10'000), events).outcome;
    EXPECT_EQ(events.waits, 1) << "the wait is told once";
    const auto waited = Clock::now() - start;
    letGo.join();
    EXPECT_EQ(outcome, LockOutcome::Locked);
    EXPECT_GE(waited, kHeldFor / 2) << "did not wait for the holder";
    EXPECT_LT(waited, milliseconds(5'000)) << "waited long after the holder let go";

    // Given back when the file is closed.
    OtherOpening next(path);
    EXPECT_FALSE(next.Lock(LOCK_SH));
    static_cast<void>(file->Close());
    EXPECT_TRUE(next.Lock(LOCK_EX));
}

// --- the rewrite -----------------------------------------------------------

const Bytes kMovie = fixtures::Text("the movie that was read");
const Bytes kOther = fixtures::Text("another file");
const Bytes kRewritten = fixtures::Text("rewritten");

struct RewriteRow {
    std::string name;
    const char* read;     // the name the file is opened by for reading
    const char* rewrite;  // the name handed to OpenToRewrite
    // Done in the folder before the file is opened for reading, and after.
    void (*before)(const fs::path& directory);
    void (*after)(const fs::path& directory);
    bool accepted;
};

void PrintTo(const RewriteRow& row, std::ostream* stream) {
    *stream << row.name;
}

void Nothing(const fs::path& /*directory*/) {}

// Every entry of the folder and what it is: a file's bytes, a link's
// target, or a FIFO.
std::map<std::string, std::string> Snapshot(const fs::path& directory) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const fs::path& path = entry.path();
        std::string& what = entries[path.filename().string()];
        if (entry.is_symlink()) {
            what = "link to " + fs::read_symlink(path).string();
        } else if (entry.is_fifo()) {
            what = "FIFO";
        } else {
            const Bytes bytes = fixtures::ReadFile(path);
            what.assign(bytes.begin(), bytes.end());
        }
    }
    return entries;
}

std::vector<RewriteRow> RewriteRows() {
    return {
        {"SamePath", "m.swf", "m.swf", Nothing, Nothing, true},
        {"HardLink", "m.swf", "link.swf",
         [](const fs::path& directory) {
             fs::create_hard_link(directory / "m.swf", directory / "link.swf");
         },
         Nothing, true},
        {"SymbolicLinkNamedOriginally", "link.swf", "link.swf",
         [](const fs::path& directory) { fs::create_symlink("m.swf", directory / "link.swf"); },
         Nothing, true},
        {"NowAnotherFile", "m.swf", "m.swf", Nothing,
         [](const fs::path& directory) { fs::rename(directory / "other", directory / "m.swf"); },
         false},
        {"NowSymbolicLinkToAnotherFile", "m.swf", "m.swf", Nothing,
         [](const fs::path& directory) {
             fs::remove(directory / "m.swf");
             fs::create_symlink("other", directory / "m.swf");
         },
         false},
        {"NowSymbolicLinkToADevice", "m.swf", "m.swf", Nothing,
         [](const fs::path& directory) {
             fs::remove(directory / "m.swf");
             fs::create_symlink("/dev/null", directory / "m.swf");
         },
         false},
        {"NowMissing", "m.swf", "m.swf", Nothing,
         [](const fs::path& directory) { fs::rename(directory / "m.swf", directory / "moved"); },
         false},
        {"NowAFifo", "m.swf", "m.swf", Nothing,
         [](const fs::path& directory) {
             fs::remove(directory / "m.swf");
             ASSERT_EQ(::mkfifo((directory / "m.swf").c_str(), 0600), 0);
         },
         false},
    };
}

class RewriteTest : public testing::TestWithParam<RewriteRow> {};

TEST_P(RewriteTest, OpensOnlyTheFileThatWasRead) {
    const RewriteRow& row = GetParam();
    const fixtures::TempDir directory;
    fixtures::WriteFile(directory / "m.swf", kMovie);
    fixtures::WriteFile(directory / "other", kOther);
    row.before(directory.Path());
    const std::unique_ptr<LinuxFile> reader = OpenForReading(directory / row.read);
    ASSERT_NE(reader, nullptr);
    row.after(directory.Path());
    const std::map<std::string, std::string> before = Snapshot(directory.Path());

    // Apart, so that an opening that blocks (a FIFO without a reader) ends
    // the case rather than hanging it.
    const fs::path named = directory / row.rewrite;
    std::future<RewriteOpening> opening = std::async(
        std::launch::async, [&reader, &named] { return reader->OpenToRewrite(named.c_str()); });
    if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        const int unblock = ::open(named.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        opening.wait();
        ::close(unblock);
        FAIL() << "the opening blocked";
    }
    const std::unique_ptr<PlatformFile> rewrite = opening.get().file;
    if (!row.accepted) {
        EXPECT_EQ(rewrite, nullptr);
        EXPECT_EQ(Snapshot(directory.Path()), before) << "the folder changed";
        return;
    }
    ASSERT_NE(rewrite, nullptr);
    EXPECT_TRUE(rewrite->Write(kRewritten).succeeded);
    EXPECT_TRUE(rewrite->Close().data.succeeded);
    EXPECT_EQ(fixtures::ReadFile(directory / "m.swf"), kRewritten);
}

INSTANTIATE_TEST_SUITE_P(Rows, RewriteTest, testing::ValuesIn(RewriteRows()),
                         [](const testing::TestParamInfo<RewriteRow>& row) {
                             return row.param.name;
                         });

}  // namespace
