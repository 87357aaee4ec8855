// End-to-end runs of the native programs against real faults: damaged
// compressed files, a full filesystem, the largest sizes and hints, and
// the want of memory, and paths at the limits of the system. Every run must
// end in a correct conversion, or in exactly one message with the file as it
// was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"

namespace e2e::faults {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

constexpr std::size_t kKiB = 1024;

using programs::kFileReadError;
using programs::kFileWriteError;
using programs::ProgramFacts;

const std::string kDecompressionError = programs::Decompressor().transformMessage;

ino_t InodeOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return status.st_ino;
}

// --- damaged compressed files ----------------------------------------------

enum class Damage { Truncations, BitFlips };

struct Sweep {
    std::string name;
    fixtures::LazyBytes body;  // the uncompressed body whose stream is damaged
    Damage damage;
    // For bit flips: all bits of the first and last 16 bytes, and in between
    // one bit of every `stride`-th byte, walking through the bit positions;
    // 0 flips every bit.
    std::size_t stride = 0;
};

void PrintTo(const Sweep& sweep, std::ostream* stream) {
    *stream << sweep.name;
}

std::vector<Bytes> DamagedStreams(const Bytes& stream, const Sweep& sweep) {
    std::vector<Bytes> damaged;
    if (sweep.damage == Damage::Truncations) {
        for (std::size_t length = 0; length < stream.size(); ++length) {
            damaged.emplace_back(stream.begin(),
                                 stream.begin() + static_cast<std::ptrdiff_t>(length));
        }
        return damaged;
    }
    constexpr std::size_t kEdge = 16;
    for (std::size_t index = 0; index < stream.size(); ++index) {
        const bool edge = sweep.stride == 0 || index < kEdge || index + kEdge >= stream.size();
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (edge || (index % sweep.stride == 0 && bit == (index / sweep.stride) % 8)) {
                damaged.push_back(stream);
                damaged.back()[index] ^= static_cast<std::uint8_t>(1U << bit);
            }
        }
    }
    return damaged;
}

std::vector<Sweep> Sweeps() {
    using fixtures::Later;
    const auto tiny = Later([] { return fixtures::TextLikeBytes(40, 7); });  // a 40-byte stream
    // 760 bytes, Huffman coded
    const auto text = Later([] { return fixtures::TextLikeBytes(3000, 8); });
    // 611 bytes, stored
    const auto incompressible = Later([] { return fixtures::RandomBytes(600, 9); });
    return {
        {"Text40Truncated", tiny, Damage::Truncations},
        {"Text40EveryBitFlipped", tiny, Damage::BitFlips},
        {"Text3000Truncated", text, Damage::Truncations},
        {"Text3000BitsFlipped", text, Damage::BitFlips, 2},
        {"Random600Truncated", incompressible, Damage::Truncations},
        {"Random600BitsFlipped", incompressible, Damage::BitFlips, 4},
    };
}

// Counts of what the runs of one sweep did.
struct Tally {
    std::size_t runs = 0;
    std::size_t converted = 0;
    std::size_t refused = 0;
    std::size_t damagedFiles = 0;
    std::size_t bytesLost = 0;
};

class DamagedStreamTest : public testing::TestWithParam<Sweep> {};

// Each damaged file either converts to exactly what zlib's one-shot
// inflation makes of its stream, or is refused with the file untouched.
TEST_P(DamagedStreamTest, ConvertsAsZLibDoesOrRefusesUntouched) {
    const Sweep& sweep = GetParam();
    const auto lengthField = static_cast<std::uint32_t>(sweep.body->size() + 8);
    const fixtures::TempDir directory;
    const fs::path path = directory / "m.swf";
    Tally tally;
    constexpr std::size_t kReportedFailures = 5;
    std::size_t failures = 0;

    for (const Bytes& stream : DamagedStreams(fixtures::ZLibCompress(*sweep.body), sweep)) {
        const Bytes before = fixtures::MakeSwf("CWS", 10, lengthField, stream);
        bool inflates = false;
        const Bytes inflated = fixtures::ZLibInflate(stream, inflates);
        const Bytes expected =
            inflates ? fixtures::MakeSwf("FWS", 10, lengthField, inflated) : before;
        fixtures::WriteFile(path, before);

        // The first run that converts and the first that refuses are
        // leak-checked; the others, which take those paths again, skip the
        // check, which is most of a sanitizer build's run.
        const bool leakChecked = (inflates ? tally.converted : tally.refused) == 0;
        const RunResult result =
            Runner().Run(Program::Decompressor, {"m.swf"},
                         {.workingDirectory = directory.Path(),
                          .environment = leakChecked ? std::vector<std::string>{}
                                                     : std::vector{WithoutLeakCheckEntry()}});
        const Bytes after = fixtures::ReadFile(path);
        ++tally.runs;
        ++(inflates ? tally.converted : tally.refused);
        const std::optional<std::string> message =
            inflates ? std::nullopt : std::optional(kDecompressionError + "m.swf");
        const testing::AssertionResult ran = RanAsExpected(result, Program::Decompressor, message);
        const testing::AssertionResult held = HoldsBytes(after, expected);
        if (!held) {
            ++tally.damagedFiles;
            tally.bytesLost += BytesLost(after, expected);
        }
        if ((!ran || !held) && ++failures <= kReportedFailures) {
            ADD_FAILURE() << "stream of " << stream.size() << " bytes (run " << tally.runs
                          << "): " << (ran ? "" : ran.message()) << " "
                          << (held ? "" : held.message());
        }
    }
    EXPECT_EQ(failures, 0U) << "runs that went wrong";
    std::cout << "[  sweep   ] " << sweep.name << ": " << tally.runs << " runs, " << tally.converted
              << " converted, " << tally.refused << " refused, " << tally.damagedFiles
              << " files damaged, " << tally.bytesLost << " bytes lost\n";
    RecordProperty("runs", static_cast<int>(tally.runs));
    RecordProperty("damagedFiles", static_cast<int>(tally.damagedFiles));
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedStreamTest, testing::ValuesIn(Sweeps()),
                         [](const testing::TestParamInfo<Sweep>& row) { return row.param.name; });

// --- a full filesystem -----------------------------------------------------

// A small tmpfs mounted for the life of the object, where this process may
// mount one (as root in CI).
class SmallFilesystem {
public:
    SmallFilesystem(fs::path mountPoint, std::size_t bytes) : mountPoint_(std::move(mountPoint)) {
        fs::create_directory(mountPoint_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    options.c_str()) != 0) {
            failure_ =
                std::string("cannot mount a tmpfs here (needs root): ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    SmallFilesystem(SmallFilesystem&&) = delete;
    SmallFilesystem& operator=(SmallFilesystem&&) = delete;
    ~SmallFilesystem() {
        if (mounted_ && ::umount2(mountPoint_.c_str(), 0) != 0) {
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        }
    }

    [[nodiscard]] bool Mounted() const { return mounted_; }
    [[nodiscard]] const std::string& Failure() const { return failure_; }

private:
    fs::path mountPoint_;
    bool mounted_ = false;
    std::string failure_;
};

// Writes `path` until the filesystem has no byte left.
void FillUp(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        throw std::runtime_error("cannot make " + path.string());
    }
    const Bytes block(4 * kKiB, 0x5A);
    for (std::size_t size = block.size(); size > 0;) {
        if (::write(descriptor, block.data(), size) <= 0) {
            size /= 2;  // ENOSPC: try the rest of the last page in smaller steps
        }
    }
    ::close(descriptor);
}

struct FullDiskCase {
    std::string name;
    const ProgramFacts* side;
    fixtures::LazyBytes body;
    bool fits;  // whether the converted file needs no more pages than the original
};

void PrintTo(const FullDiskCase& testCase, std::ostream* stream) {
    *stream << testCase.name;
}

std::vector<FullDiskCase> FullDiskCases() {
    // An uncompressed file of exactly 16 pages whose compressed form, being
    // a little larger, needs a 17th.
    const auto sixteenPages =
        fixtures::Later([] { return fixtures::RandomBytes(64 * kKiB - 8, 11); });
    const auto text = fixtures::Later([] { return fixtures::TextLikeBytes(64 * kKiB, 12); });
    return {
        {"Compress_GrowsByAPage", &programs::Compressor(), sixteenPages, false},
        {"Decompress_GrowsManyPages", &programs::Decompressor(), text, false},
        {"Compress_Shrinks", &programs::Compressor(), text, true},
    };
}

class FullFilesystemTest : public testing::TestWithParam<FullDiskCase> {};

// The rewrite runs out of space part-way through overwriting the file in
// place: the original, which fitted before, is written back over it.
TEST_P(FullFilesystemTest, RestoresTheOriginalOrConverts) {
    const FullDiskCase& testCase = GetParam();
    const fixtures::TempDir directory;
    fs::permissions(directory.Path(), static_cast<fs::perms>(0755));
    const fs::path mountPoint = directory / "small";
    const SmallFilesystem filesystem(mountPoint, 256 * kKiB);
    if (!filesystem.Mounted()) {
        GTEST_SKIP() << filesystem.Failure();
    }
    const fs::path path = mountPoint / "m.swf";
    const Bytes before = testCase.side->source(*testCase.body, 10);
    const Bytes converted = testCase.side->converted(*testCase.body, 10);
    fixtures::WriteFile(path, before);
    fixtures::SetModificationTime(path, fixtures::kOldModificationTime);
    FillUp(mountPoint / "filler");
    struct statvfs space {};
    ASSERT_EQ(::statvfs(mountPoint.c_str(), &space), 0);
    ASSERT_EQ(space.f_bavail, 0U) << "the filesystem is not full";
    const ino_t inode = InodeOf(path);

    const RunResult result = Runner().Run(testCase.side->program, {path.string()},
                                          {.workingDirectory = directory.Path()});

    const std::optional<std::string> message =
        testCase.fits
            ? std::nullopt
            : std::optional(kFileWriteError + path.string() + ": " + programs::kNoSpaceLeft);
    EXPECT_TRUE(RanAsExpected(result, testCase.side->program, message));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(path), testCase.fits ? converted : before));
    EXPECT_EQ(InodeOf(path), inode) << "the file was replaced";
    const bool timeKept = !testCase.fits || BuildUnderTest() == Build::Native;
    EXPECT_EQ(fixtures::ModificationTimeOf(path) == fixtures::kOldModificationTime, timeKept)
        << "a restored file must keep its time, a converted one keep it natively and get a new "
           "one on Windows";
    std::vector<std::string> names;
    std::transform(
        fs::directory_iterator(mountPoint), fs::directory_iterator(), std::back_inserter(names),
        [](const fs::directory_entry& entry) { return entry.path().filename().string(); });
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "m.swf"})) << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, FullFilesystemTest, testing::ValuesIn(FullDiskCases()),
                         [](const testing::TestParamInfo<FullDiskCase>& row) {
                             return row.param.name;
                         });

// --- the largest sizes and hints --------------------------------------------

// A length field of 2^31 + 7 is the largest size hint: the first buffer is
// then 2^31 - 1 bytes. The file converts (or, without the memory, is refused
// with the usual message); a damaged stream is still refused.
TEST(LargestHintTest, LengthField2GiBPlus7ConvertsOrIsRefusedUntouched) {
    constexpr std::uint32_t kLengthField = 0x80000007U;
    const Bytes body = fixtures::TextLikeBytes(20000, 13);
    const Bytes stream = fixtures::ZLibCompress(body);
    struct Row {
        const char* name;
        Bytes stream;
        bool inflates;
    };
    const std::vector<Row> rows{
        {"whole stream", stream, true},
        {"stream cut in half",
         Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2)),
         false},
    };
    const fixtures::TempDir directory;
    const fs::path path = directory / "m.swf";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes before = fixtures::MakeSwf("CWS", 10, kLengthField, row.stream);
        fixtures::WriteFile(path, before);

        const RunResult result =
            Runner().Run(Program::Decompressor, {"m.swf"}, {.workingDirectory = directory.Path()});

        const bool converted = result.exitStatus == Runner().ExitStatusFor(Outcome::Converted);
        EXPECT_TRUE(
            RanAsExpected(result, Program::Decompressor,
                          converted ? std::nullopt : std::optional(kDecompressionError + "m.swf")));
        EXPECT_TRUE(
            HoldsBytes(fixtures::ReadFile(path),
                       converted ? fixtures::MakeSwf("FWS", 10, kLengthField, body) : before));
        EXPECT_FALSE(converted && !row.inflates) << "a damaged stream was converted";
    }
}

// --- the want of memory -----------------------------------------------------

// A movie of 128 MiB (sparse, after its header) where the address space
// holds less: the file cannot be read into memory, and it stays as it was.
// Named alone, it gets the text alone; among several files, or found by
// -r, the text names it, and the other file still converts.
TEST(WantOfMemoryTest, NamesTheFileWhenSeveralAreConverted) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build cannot start in a limited address space";
#endif
    constexpr std::uint64_t kAddressSpace = std::uint64_t{96} << 20U;
    constexpr std::uint64_t kHungrySize = std::uint64_t{128} << 20U;
    const std::string& text = programs::Decompressor().allocationText;
    const Bytes body = fixtures::TextLikeBytes(20000, 14);
    const auto lengthField = static_cast<std::uint32_t>(body.size() + 8);
    const Bytes modest = fixtures::MakeSwf("CWS", 10, lengthField, fixtures::ZLibCompress(body));
    const Bytes modestConverted = fixtures::MakeSwf("FWS", 10, lengthField, body);
    const Bytes hungryHeader = fixtures::MakeSwf("CWS", 10, 0x10000000U, {});
    struct Row {
        const char* name;
        std::string folder;  // where the files are, below the working directory
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Row> rows{
        {"one file", ".", {"big.swf"}, text},
        {"two files", ".", {"big.swf", "ok.swf"}, text + ": big.swf"},
        {"a folder walked", "movies", {"-r", "movies"}, text + ": movies/big.swf"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fixtures::TempDir directory;
        const fs::path folder = directory / row.folder;
        fs::create_directories(folder);
        fixtures::WriteFile(folder / "big.swf", hungryHeader);
        fs::resize_file(folder / "big.swf", kHungrySize);
        fixtures::WriteFile(folder / "ok.swf", modest);
        const bool okNamed = row.arguments.size() > 1;

        const RunResult result = Runner().Run(
            Program::Decompressor, row.arguments,
            {.workingDirectory = directory.Path(), .addressSpaceLimit = kAddressSpace});

        EXPECT_TRUE(RanAsExpected(result, Program::Decompressor, row.message));
        EXPECT_EQ(fs::file_size(folder / "big.swf"), kHungrySize);
        Bytes start(hungryHeader.size());
        std::ifstream(folder / "big.swf", std::ios::binary)
            .read(reinterpret_cast<char*>(start.data()),
                  static_cast<std::streamsize>(start.size()));
        EXPECT_EQ(start, hungryHeader);
        EXPECT_TRUE(
            HoldsBytes(fixtures::ReadFile(folder / "ok.swf"), okNamed ? modestConverted : modest));
    }
}

// --- paths ----------------------------------------------------------------

// A chain of directories deep enough for a path of any length, made, used
// and removed one level at a time: past PATH_MAX no single call can name it.
class DeepDirectory {
public:
    // Makes directories under `base` so that base/d1/d2/.../name has exactly
    // `length` characters, the file's name taking what is left.
    DeepDirectory(const fs::path& base, std::size_t length) : base_(base) {
        constexpr std::size_t kLongestStep = 200;  // '/' and a name, below NAME_MAX
        std::string path = base.string();
        while (length - path.size() > kLongestStep + 8) {
            const std::size_t step = std::min(kLongestStep, length - path.size() - kLongestStep);
            components_.emplace_back(step - 1, static_cast<char>('a' + components_.size() % 26));
            path += '/' + components_.back();
        }
        fileName_ = std::string(length - path.size() - 5, 'f') + ".swf";
        path_ = path + '/' + fileName_;
        const int deepest = OpenLevel(components_.size(), true);
        if (deepest < 0) {
            throw std::runtime_error("cannot make the deep directory");
        }
        ::close(deepest);
    }
    DeepDirectory(const DeepDirectory&) = delete;
    DeepDirectory& operator=(const DeepDirectory&) = delete;
    DeepDirectory(DeepDirectory&&) = delete;
    DeepDirectory& operator=(DeepDirectory&&) = delete;

    // Removes the file, then each directory from the one above it.
    ~DeepDirectory() {
        for (std::size_t level = components_.size() + 1; level > 0; --level) {
            const bool file = level > components_.size();
            const int parent = OpenLevel(level - 1, false);
            if (parent >= 0) {
                ::unlinkat(parent, file ? fileName_.c_str() : components_[level - 1].c_str(),
                           file ? 0 : AT_REMOVEDIR);
                ::close(parent);
            }
        }
    }

    [[nodiscard]] const std::string& Path() const { return path_; }

    void Write(const Bytes& contents) const {
        const int file = OpenFile(O_WRONLY | O_CREAT | O_TRUNC);
        const bool written = ::write(file, contents.data(), contents.size()) ==
                             static_cast<ssize_t>(contents.size());
        ::close(file);
        if (!written) {
            throw std::runtime_error("cannot write the file at the bottom");
        }
    }

    [[nodiscard]] Bytes Read() const {
        const int file = OpenFile(O_RDONLY);
        Bytes contents;
        std::vector<std::uint8_t> buffer(64 * kKiB);
        for (ssize_t count = 0; (count = ::read(file, buffer.data(), buffer.size())) > 0;) {
            contents.insert(contents.end(), buffer.begin(), buffer.begin() + count);
        }
        ::close(file);
        return contents;
    }

private:
    // The directory `levels` below the base, opened; missing ones are made
    // when `make`. -1 when one cannot be opened.
    [[nodiscard]] int OpenLevel(std::size_t levels, bool make) const {
        int current = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t level = 0; current >= 0 && level < levels; ++level) {
            if (make) {
                ::mkdirat(current, components_[level].c_str(), 0755);
            }
            const int next =
                ::openat(current, components_[level].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(current);
            current = next;
        }
        return current;
    }

    [[nodiscard]] int OpenFile(int flags) const {
        const int directory = OpenLevel(components_.size(), false);
        const int file =
            directory < 0 ? -1 : ::openat(directory, fileName_.c_str(), flags | O_CLOEXEC, 0644);
        ::close(directory);
        if (file < 0) {
            throw std::runtime_error("cannot open the file at the bottom");
        }
        return file;
    }

    fs::path base_;
    std::vector<std::string> components_;
    std::string fileName_;
    std::string path_;
};

// Paths past the 259 characters of old Windows programs convert; so does
// one of 4095, the longest Linux resolves. From 4096 characters on the
// system cannot look the file up (ENAMETOOLONG): that is no proof that
// nothing is there, so the program tells a read error with the whole path.
TEST(PathTest, LongPathsConvertUpToTheSystemLimit) {
    struct Row {
        std::size_t length;
        bool reachable;
    };
    const Bytes body = fixtures::TextLikeBytes(2000, 15);
    for (const ProgramFacts* side : programs::BothPrograms()) {
        for (const Row row : {Row{260, true}, Row{1000, true}, Row{4095, true}, Row{4096, false},
                              Row{5000, false}}) {
            SCOPED_TRACE(side->tag + " " + std::to_string(row.length));
            const fixtures::TempDir directory;
            const DeepDirectory deep(directory.Path(), row.length);
            ASSERT_EQ(deep.Path().size(), row.length);
            const Bytes before = side->source(body, 10);
            deep.Write(before);

            const RunResult result =
                Runner().Run(side->program, {deep.Path()}, {.workingDirectory = directory.Path()});

            EXPECT_TRUE(RanAsExpected(result, side->program,
                                      row.reachable
                                          ? std::nullopt
                                          : std::optional(kFileReadError + deep.Path() + ": " +
                                                          programs::kFileNameTooLong)));
            EXPECT_TRUE(
                HoldsBytes(deep.Read(), row.reachable ? side->converted(body, 10) : before));
        }
    }
}

}  // namespace
}  // namespace e2e::faults
