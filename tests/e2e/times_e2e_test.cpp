// A converted movie keeps the access and modification times its file had:
// the new file that takes the name gets them before it is named, a movie
// rewritten where it lies gets them after the cut. Where the system will
// not set them (a movie the user may write but does not own), the movie is
// converted all the same and -v says so. A failed conversion leaves the
// modification time as it was, unless a restore in place stopped as well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using programs::ProgramFacts;

constexpr std::uint8_t kVersion = 10;
constexpr gid_t kNogroup = 65534;

const Bytes& Body() {
    static const Bytes body = fixtures::MovieBody(fixtures::TextLikeBytes(64 * 1024, 11));
    return body;
}

struct Time {
    std::int64_t seconds;
    long nanoseconds;

    friend bool operator==(const Time&, const Time&) = default;
};

void PrintTo(const Time& time, std::ostream* stream) {
    *stream << time.seconds << "." << time.nanoseconds;
}

struct Times {
    Time accessed;
    Time modified;
    ino_t inode;
};

// Years apart, in the past, with nanoseconds that no clock tick rounds to.
constexpr Time kAccessed{1'234'567'890, 987'654'321};
constexpr Time kModified{981'173'106, 123'456'789};

Times TimesOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return {{status.st_atim.tv_sec, status.st_atim.tv_nsec},
            {status.st_mtim.tv_sec, status.st_mtim.tv_nsec},
            status.st_ino};
}

void SetTimes(const fs::path& path) {
    const std::array<timespec, 2> times{timespec{kAccessed.seconds, kAccessed.nanoseconds},
                                        timespec{kModified.seconds, kModified.nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times.data(), 0) != 0) {
        throw std::runtime_error("cannot set the times of " + path.string());
    }
}

struct TimesCase {
    std::string name;
    // Done to the movie `m.swf` in `folder` (and to the folder) before its
    // times are set.
    std::function<void(const fs::path& folder)> prepare;
    bool unprivileged = false;
    bool inPlace = false;                      // the file rewritten where it lies, not replaced
    bool timesKept = true;                     // otherwise the system refuses to set them
    std::vector<std::string> otherNames = {};  // names of the same movie
};

void PrintTo(const TimesCase& timesCase, std::ostream* stream) {
    *stream << timesCase.name;
}

std::vector<TimesCase> TimesCases() {
    return {
        {"PlainMovie", [](const fs::path&) {}},
        {"SecondHardLink",
         [](const fs::path& folder) { fs::create_hard_link(folder / "m.swf", folder / "n.swf"); },
         false,
         true,
         true,
         {"n.swf"}},
        // The new file could not be given the owner, so the movie is
        // rewritten where it lies; explicit times need the owner.
        {"GroupWritableMovieOfAnotherUser",
         [](const fs::path& folder) {
             if (::chown((folder / "m.swf").c_str(), 0, kNogroup) != 0) {
                 throw CannotPrepare("cannot change an owner here (needs root)");
             }
             fs::permissions(folder / "m.swf", static_cast<fs::perms>(0660));
             fs::permissions(folder, static_cast<fs::perms>(0777));
         },
         true, true, false},
    };
}

class TimesTest : public testing::TestWithParam<std::tuple<const ProgramFacts*, TimesCase, bool>> {
};

TEST_P(TimesTest, ConvertedMovieKeepsItsTimes) {
    const auto& [factsPointer, timesCase, verbose] = GetParam();
    const ProgramFacts& facts = *factsPointer;
    const fixtures::TempDir parent;
    fs::permissions(parent.Path(), static_cast<fs::perms>(0755));
    const fs::path folder = parent / "movies";
    fs::create_directory(folder);
    const fs::path movie = folder / "m.swf";
    const Bytes source = facts.source(Body(), kVersion);
    fixtures::WriteFile(movie, source);
    fs::permissions(movie, static_cast<fs::perms>(0644));
    try {
        timesCase.prepare(folder);
    } catch (const CannotPrepare& reason) {
        GTEST_SKIP() << reason.what();
    }
    SetTimes(movie);
    const ino_t inode = TimesOf(movie).inode;

    std::vector<std::string> arguments{movie.string()};
    if (verbose) {
        arguments.insert(arguments.begin(), "-v");
    }
    const RunResult result =
        Runner().Run(facts.program, arguments,
                     {.workingDirectory = parent.Path(), .unprivileged = timesCase.unprivileged});

    const Bytes converted = facts.converted(Body(), kVersion);
    std::vector<Message> messages;
    if (verbose) {
        messages.push_back(
            SizesReport(facts.program, movie.string(), source.size(), converted.size()));
        if (!timesCase.timesKept) {
            messages.push_back({facts.caption, movie.string() + ": times not kept", std::nullopt});
        }
    }
    // The times first: reading the movie may set its access time.
    const Times after = TimesOf(movie);
    EXPECT_TRUE(RanAsExpected(result, {messages}));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(movie), converted));
    EXPECT_EQ(after.inode == inode, timesCase.inPlace) << "not the way the case is for";
    if (timesCase.timesKept) {
        EXPECT_EQ(after.modified, kModified);
        EXPECT_EQ(after.accessed, kAccessed);
    } else {
        EXPECT_NE(after.modified, kModified) << "the times were kept after all";
    }
    for (const std::string& name : timesCase.otherNames) {
        EXPECT_EQ(TimesOf(folder / name).inode, after.inode) << name;
        EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(folder / name), converted)) << name;
    }
    fs::permissions(folder, static_cast<fs::perms>(0755));  // for the clean-up
}

INSTANTIATE_TEST_SUITE_P(Cases, TimesTest,
                         testing::Combine(testing::ValuesIn(programs::BothPrograms()),
                                          testing::ValuesIn(TimesCases()), testing::Bool()),
                         [](const auto& row) {
                             return std::get<0>(row.param)->tag + "_" +
                                    std::get<1>(row.param).name +
                                    (std::get<2>(row.param) ? "_Verbose" : "");
                         });

// A conversion stopped part-way by a limit on the file size.
struct FailureCase {
    std::string name;
    const ProgramFacts* facts;
    bool secondLink;  // so that the movie is rewritten where it lies
    // The limit, between 0 (nothing) and 1 (the larger of the movie and its
    // converted form), as a share of the way from the smaller to the larger.
    double limitShare;
    // Whether the movie keeps its time: it does unless a rewrite in place
    // stopped and the restore after it stopped as well, which leaves the
    // new time so that backup tools see the file changed.
    bool timeKept;
};

void PrintTo(const FailureCase& failureCase, std::ostream* stream) {
    *stream << failureCase.name;
}

std::vector<FailureCase> FailureCases() {
    const ProgramFacts* compressor = &programs::Compressor();
    const ProgramFacts* decompressor = &programs::Decompressor();
    return {
        // The new file stops at half the smaller size; the movie is untouched.
        {"Compress_NewFileStopped", compressor, false, -0.5, true},
        {"Decompress_NewFileStopped", decompressor, false, -0.5, true},
        // The FWS stops above the CWS's size: the restore writes it whole.
        {"Decompress_RewriteStoppedAndRestored", decompressor, true, 0.5, true},
        {"Compress_RewriteAndRestoreStopped", compressor, true, -0.5, false},
        {"Decompress_RewriteAndRestoreStopped", decompressor, true, -0.5, false},
    };
}

class FailedConversionTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailedConversionTest, LeavesTheModificationTime) {
    const FailureCase& failureCase = GetParam();
    const ProgramFacts& facts = *failureCase.facts;
    const fixtures::TempDir directory;
    const fs::path movie = directory / "m.swf";
    const Bytes source = facts.source(Body(), kVersion);
    fixtures::WriteFile(movie, source);
    if (failureCase.secondLink) {
        fs::create_hard_link(movie, directory / "n.swf");
    }
    SetTimes(movie);
    const std::size_t convertedSize = facts.converted(Body(), kVersion).size();
    const std::size_t smaller = std::min(source.size(), convertedSize);
    const std::size_t larger = std::max(source.size(), convertedSize);
    const double share = failureCase.limitShare;
    const auto limit = static_cast<std::uint64_t>(
        share < 0 ? static_cast<double>(smaller) * -share
                  : static_cast<double>(smaller) + static_cast<double>(larger - smaller) * share);

    const RunResult result =
        Runner().Run(facts.program, {movie.string()},
                     {.workingDirectory = directory.Path(), .fileSizeLimit = limit});
    EXPECT_EQ(TimesOf(movie).modified == kModified, failureCase.timeKept)
        << TimesOf(movie).modified.seconds;
    EXPECT_TRUE(
        RanAsExpected(result, facts.program,
                      programs::kFileWriteError + movie.string() + ": " + programs::kFileTooLarge));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(movie), source));
}

INSTANTIATE_TEST_SUITE_P(Limits, FailedConversionTest, testing::ValuesIn(FailureCases()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace e2e
