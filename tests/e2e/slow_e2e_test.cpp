// End-to-end cases that take seconds and gigabytes: labelled "slow", so
// that `ctest -LE slow` leaves them out of a quick loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "e2e_support.h"

namespace e2e::faults {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// The file's size, blocks, inode and modification time: all equal before
// and after a run when the program never wrote to the file.
struct Footprint {
    ino_t inode;
    off_t size;
    blkcnt_t blocks;
    std::int64_t modifiedSeconds;
    std::int64_t modifiedNanoseconds;

    bool operator==(const Footprint&) const = default;
};

Footprint FootprintOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return {status.st_ino, status.st_size, status.st_blocks, status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec};
}

// A zlib stream of `size` zero bytes, made a mebibyte at a time. About 2 MB
// for 2 GiB: deflate cannot do better than about 1:1032.
Bytes StreamOfZeros(std::uint64_t size) {
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("deflateInit failed");
    }
    const Bytes zeros(std::size_t{1} << 20U, 0);
    Bytes output;
    Bytes chunk(std::size_t{64} << 10U);
    for (std::uint64_t left = size;;) {
        const auto part = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        left -= part;
        stream.next_in = zeros.data();
        stream.avail_in = part;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            result = deflate(&stream, flush);
            output.insert(output.end(), chunk.begin(), chunk.end() - stream.avail_out);
        } while (stream.avail_out == 0);
        if (result == Z_STREAM_END) {
            break;
        }
    }
    deflateEnd(&stream);
    return output;
}

// A small file that would inflate past 2^31 bytes, with a length field that
// gives no size hint: the output grows step by step up to the largest body
// and is then refused, with no overflow and the file untouched.
TEST(SlowTest, StreamInflatingPast2GiBWithoutHintIsRefused) {
    const Bytes stream = StreamOfZeros((std::uint64_t{1} << 31U) + (std::uint64_t{1} << 20U));
    ASSERT_LT(stream.size(), std::size_t{4} << 20U);
    const fixtures::TempDir directory;
    const Bytes before = fixtures::MakeSwf("CWS", 10, 0, stream);
    fixtures::WriteFile(directory / "m.swf", before);

    const RunResult result =
        Runner().Run(Program::Decompressor, {"m.swf"}, {.workingDirectory = directory.Path()});

    EXPECT_TRUE(RanAsExpected(result, Program::Decompressor,
                              programs::Decompressor().transformMessage + "m.swf"));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(directory / "m.swf"), before));
}

// A file one byte short of 2 GiB is read whole (about 2 GiB of memory),
// then left as it is by its header, which is the other program's, without
// being written to.
TEST(SlowTest, FileOneByteUnder2GiBIsReadAndLeftAsConvertedAlready) {
    const Bytes body = fixtures::TextLikeBytes(1000);
    const fixtures::TempDir directory;
    const fs::path path = directory / "big.swf";
    for (const programs::ProgramFacts* program : programs::BothPrograms()) {
        SCOPED_TRACE(program->tag);
        const Bytes start = program->converted(body, 10);  // then a hole up to the size
        fixtures::WriteFile(path, start);
        fs::resize_file(path, (std::uint64_t{1} << 31U) - 1);
        const Footprint before = FootprintOf(path);

        const RunResult result =
            Runner().Run(program->program, {path.string()}, {.workingDirectory = directory.Path()});

        EXPECT_TRUE(RanAsExpected(
            result, std::optional(AlreadyConverted(program->program, path.string()))));
        EXPECT_EQ(FootprintOf(path), before) << "the file was written to";
        EXPECT_TRUE(HoldsBytes(fixtures::ReadPrefix(path, start.size()), start));
    }
}

}  // namespace
}  // namespace e2e::faults
