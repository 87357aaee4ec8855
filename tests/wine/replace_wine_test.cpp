// What the Windows programs under Wine leave of a movie they convert: a new
// file that takes the movie's name, with its attributes; and the movies
// that are rewritten in place instead, with the same file index, where the
// replacement cannot keep everything (several hard links, a hidden or
// system movie, a folder where no file can be created, a disk without room
// for a second copy). A read-only movie is refused. (Wine keeps neither a
// creation time nor the not-content-indexed attribute: no row can show
// that these are kept.) A helper run under Wine
// (tests/windows/lock_holder.cpp) sets and tells the attributes, makes hard
// links and tells a file's index as the programs see them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_support.h"
#include "wine_runner.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using programs::ProgramFacts;

constexpr std::uint8_t kVersion = 10;

// What the helper prints for `arguments`, run in `directory`.
std::string Helper(const fs::path& directory, const std::vector<std::string>& arguments) {
    return RunUnderWine(LOCK_HOLDER_PROGRAM, arguments, directory).output;
}

std::string AttributesOf(const fs::path& directory, const std::string& name) {
    return Helper(directory, {"attributes", name});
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

// A folder of the case: the temporary directory itself, or a file system
// of its own mounted inside it for the case.
class CaseFolder {
public:
    CaseFolder() = default;
    CaseFolder(const CaseFolder&) = delete;
    CaseFolder& operator=(const CaseFolder&) = delete;
    CaseFolder(CaseFolder&&) = delete;
    CaseFolder& operator=(CaseFolder&&) = delete;
    ~CaseFolder() {
        if (immutable_) {
            SetImmutable(Path(), false);
        }
        if (mounted_) {
            ::umount2(Path().c_str(), MNT_DETACH);
        }
    }

    [[nodiscard]] fs::path Path() const {
        return mounted_ ? directory_ / "small" : directory_.Path();
    }

    // A file system of `bytes` for the folder alone.
    void MountSmall(std::size_t bytes) {
        fs::create_directory(directory_ / "small");
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", (directory_ / "small").c_str(), "tmpfs", 0, options.c_str()) != 0) {
            throw CannotPrepare("cannot mount a small file system: " +
                                std::string(std::strerror(errno)));
        }
        mounted_ = true;
    }

    // No file can be created in the folder once its files are there.
    void MakeImmutable() {
        SetImmutable(Path(), true);
        immutable_ = true;
    }

private:
    fixtures::TempDir directory_;
    bool mounted_ = false;
    bool immutable_ = false;
};

struct KeepRow {
    std::string name;
    // Makes the case's files beside m.swf (already written) in `folder`.
    std::function<void(CaseFolder& folder)> prepare;
    Left left;                           // what the run leaves of m.swf
    std::optional<std::string> warning;  // followed by "m.swf"
    // The helper's words on m.swf's attributes before and after the run;
    // empty where the row does not set them.
    std::string attributes = {};
    // Further names in the folder that are to hold what m.swf holds.
    std::vector<std::string> sameFile = {};
    // A body that does not shrink when compressed, for a disk that is to be
    // too small for two copies.
    bool incompressible = false;
    // RLIMIT_FSIZE of the run, as a fraction of the converted movie's size.
    std::optional<double> fileSizeLimit = std::nullopt;
};

void SetAttributes(const CaseFolder& folder, const std::string& hex) {
    if (Helper(folder.Path(), {"set-attributes", "m.swf", hex}) != "set") {
        throw CannotPrepare("the helper cannot set the attributes " + hex);
    }
}

// A disk of its own for a movie of three-fifths of its size: one copy
// fits, two do not.
constexpr std::size_t kSmallDisk = 1024 * 1024;
constexpr std::size_t kBodyOnTheSmallDisk = kSmallDisk * 3 / 5;

std::vector<KeepRow> KeepRows() {
    return {
        {"Archive", [](CaseFolder& folder) { SetAttributes(folder, "20"); }, Left::Replaced,
         std::nullopt, "attributes 0x20"},
        {"Hidden", [](CaseFolder& folder) { SetAttributes(folder, "22"); }, Left::Rewritten,
         std::nullopt, "attributes 0x22"},
        {"System", [](CaseFolder& folder) { SetAttributes(folder, "24"); }, Left::Rewritten,
         std::nullopt, "attributes 0x24"},
        {"ReadOnly", [](CaseFolder& folder) { SetAttributes(folder, "21"); }, Left::AsItWas,
         programs::kFileWriteError, "attributes 0x21"},
        {"SecondHardLink",
         [](CaseFolder& folder) {
             if (Helper(folder.Path(), {"link", "m.swf", "second.swf"}) != "linked") {
                 throw CannotPrepare("the helper cannot make a hard link");
             }
         },
         Left::Rewritten,
         std::nullopt,
         "",
         {"second.swf"}},
        {"FolderWhereNoFileCanBeCreated", [](CaseFolder& folder) { folder.MakeImmutable(); },
         Left::Rewritten, std::nullopt},
        {"NoRoomForASecondCopy",
         [](CaseFolder&) {
             // The folder is a file system of its own, made before the movie.
         },
         Left::Rewritten,
         std::nullopt,
         "",
         {},
         true},
        // The new file's writes fail: it goes again, and the movie stays.
        {"WriteStoppedByAFileSizeLimit",
         [](CaseFolder&) {},
         Left::AsItWas,
         programs::kFileWriteError,
         "",
         {},
         false,
         0.5},
    };
}

// Test listings name a row instead of dumping its bytes.
void PrintTo(const KeepRow& row, std::ostream* stream) {
    *stream << row.name;
}

class KeepTest : public testing::TestWithParam<std::tuple<const ProgramFacts*, KeepRow>> {};

TEST_P(KeepTest, ReplacesOrRewritesInPlaceKeepingWhatTheMovieHas) {
    const ProgramFacts& program = *std::get<0>(GetParam());
    const KeepRow& row = std::get<1>(GetParam());
    const Bytes body = row.incompressible ? fixtures::RandomBytes(kBodyOnTheSmallDisk, 3)
                                          : fixtures::TextLikeBytes(96 * 1024, 3);
    const Bytes source = program.source(body, kVersion);
    const Bytes converted = program.converted(body, kVersion);
    CaseFolder folder;
    try {
        if (row.incompressible) {
            folder.MountSmall(kSmallDisk);
        }
        fixtures::WriteFile(folder.Path() / "m.swf", source);
        fixtures::SetModificationTime(folder.Path() / "m.swf", fixtures::kOldModificationTime);
        row.prepare(folder);
    } catch (const CannotPrepare& reason) {
        GTEST_SKIP() << reason.what();
    }
    const fs::path movie = folder.Path() / "m.swf";
    if (!row.attributes.empty()) {
        ASSERT_EQ(AttributesOf(folder.Path(), "m.swf"), row.attributes);
    }
    const std::string indexBefore = Helper(folder.Path(), {"identity", "m.swf"});
    const FileIdentity before = IdentityOf(movie);
    const std::vector<std::string> namesBefore = NamesIn(folder.Path());

    const std::optional<std::uint64_t> limit =
        row.fileSizeLimit ? std::optional(static_cast<std::uint64_t>(
                                *row.fileSizeLimit * static_cast<double>(converted.size())))
                          : std::nullopt;
    const RunResult run = Runner().Run(program.program, {"m.swf"},
                                       {.workingDirectory = folder.Path(), .fileSizeLimit = limit});
    EXPECT_TRUE(RanAsExpected(run, program.program,
                              row.warning ? std::optional(*row.warning + "m.swf") : std::nullopt));

    const Bytes& expected = row.left == Left::AsItWas ? source : converted;
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(movie), expected));
    EXPECT_TRUE(IdentityAsExpected(before, IdentityOf(movie), row.left));
    // The file index as the programs see it: another file only when replaced.
    const std::string indexAfter = Helper(folder.Path(), {"identity", "m.swf"});
    EXPECT_EQ(indexAfter != indexBefore, row.left == Left::Replaced) << indexAfter;
    if (!row.attributes.empty()) {
        EXPECT_EQ(AttributesOf(folder.Path(), "m.swf"), row.attributes);
    }
    for (const std::string& name : row.sameFile) {
        EXPECT_EQ(Helper(folder.Path(), {"identity", name}), indexAfter) << name;
        EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(folder.Path() / name), expected)) << name;
    }
    // No new file is left beside it.
    EXPECT_EQ(NamesIn(folder.Path()), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KeepTest,
    testing::Combine(testing::ValuesIn(programs::BothPrograms()), testing::ValuesIn(KeepRows())),
    [](const testing::TestParamInfo<std::tuple<const ProgramFacts*, KeepRow>>& row) {
        return std::get<0>(row.param)->tag + "_" + std::get<1>(row.param).name;
    });

}  // namespace
}  // namespace e2e
