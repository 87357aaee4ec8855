#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "brelko.h"
#include "recording_memory.h"
#include "swf_fixtures.h"

namespace {

using fixtures::Bytes;

Bytes Compress(const Bytes& body, std::int32_t hint = 0) {
    const MemoryBlock stream = brelko::CompressBody(
        body.data(), static_cast<std::int32_t>(body.size()), hint, HeapMemory());
    return Bytes(stream.Data(), stream.Data() + stream.Size());
}

TEST(CompressBody, EmptyBodyGivesTheEightByteEmptyStream) {
    EXPECT_EQ(Compress({}), fixtures::Bytes8({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

// Records as vector data look: a tag code from a few, a small length, two
// coordinates whose high bytes vary little, a colour from a small palette.
Bytes BinaryLikeBytes(std::size_t count) {
    const Bytes noise = fixtures::RandomBytes(count, 12);
    Bytes bytes(count);
    for (std::size_t index = 0; index < count; ++index) {
        const auto low = static_cast<std::uint8_t>(noise[index] & 0x0FU);
        bytes[index] = index % 4 == 0 ? noise[index] : low;
    }
    return bytes;
}

// The body is fed to deflate a step at a time (for the progress line);
// without a flush the stream stays zlib's one-shot stream whatever the
// step, also when a step leaves deflate's output between two blocks.
TEST(CompressBody, FedInStepsEqualsTheOneShotStream) {
    struct Case {
        const char* name;
        Bytes body;
    };
    const std::vector<Case> cases{
        {"text", fixtures::TextLikeBytes(300'000, 13)},
        {"binary", BinaryLikeBytes(300'000)},
        {"random", fixtures::RandomBytes(200'001, 14)},
        {"zeros", Bytes(300'000, 0)},
    };
    for (const Case& c : cases) {
        const Bytes oneShot = fixtures::ZLibCompress(c.body, 6);
        for (const std::uint64_t step : {1U, 7U, 4096U, 65'536U, 99'999U, 1U << 20U}) {
            const MemoryBlock stream = brelko::CompressBodyInSteps(
                c.body.data(), static_cast<std::int32_t>(c.body.size()), HeapMemory(), step);
            EXPECT_EQ(Bytes(stream.Data(), stream.Data() + stream.Size()), oneShot)
                << c.name << ", step " << step;
        }
    }
}

TEST(CompressBody, EqualsZlibsOneShotStreamAtTheDefaultLevel) {
    struct Case {
        const char* name;
        Bytes body;
    };
    for (const Case& c : {
             Case{"one byte", {0x42}},
             Case{"zeros", Bytes(300'000, 0)},
             Case{"text", fixtures::TextLikeBytes(700'000, 3)},
             Case{"random", fixtures::RandomBytes(200'000, 4)},
             Case{"random, odd size", fixtures::RandomBytes(65'537, 5)},
             Case{"random, over a megabyte", fixtures::RandomBytes(1'300'001, 6)},
             Case{"text, several megabytes", fixtures::TextLikeBytes(6'000'000, 7)},
         }) {
        const Bytes stream = Compress(c.body);
        EXPECT_EQ(stream, fixtures::ZLibCompress(c.body, 6)) << c.name;
        ASSERT_GE(stream.size(), 6U) << c.name;
        // zlib header for deflate, 32 KiB window, default level.
        EXPECT_EQ(stream[0], 0x78) << c.name;
        EXPECT_EQ(stream[1], 0x9C) << c.name;
        // Adler-32 of the body, most significant byte first.
        const auto adler = static_cast<std::uint32_t>(
            adler32(adler32(0, nullptr, 0), c.body.data(), static_cast<uInt>(c.body.size())));
        const std::size_t end = stream.size();
        EXPECT_EQ((std::uint32_t{stream[end - 4]} << 24U) |
                      (std::uint32_t{stream[end - 3]} << 16U) |
                      (std::uint32_t{stream[end - 2]} << 8U) | std::uint32_t{stream[end - 1]},
                  adler)
            << c.name;
        bool inflated = false;
        EXPECT_EQ(fixtures::ZLibInflate(stream, inflated), c.body) << c.name;
        EXPECT_TRUE(inflated) << c.name;
    }
}

TEST(CompressBody, IgnoresTheSizeHint) {
    const Bytes body = fixtures::TextLikeBytes(10'000);
    for (const std::int32_t hint : {0, 1, -8, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(Compress(body, hint), Compress(body, 0)) << hint;
    }
}

TEST(CompressBody, IncompressibleBodyGrowsOnlySlightly) {
    const Bytes body = fixtures::RandomBytes(1 << 20, 9);
    const Bytes stream = Compress(body);
    EXPECT_GT(stream.size(), body.size());
    EXPECT_LT(stream.size(), body.size() + body.size() / 1000 + 64);
}

// The output is reserved once, at deflate's own bound for the body, so
// that one deflate call writes the whole stream; it is then cut to the
// stream. It never grows, not even for a body that does not compress.
TEST(CompressBody, ReservesDeflatesBoundOnceThenCutsToTheStream) {
    for (const Bytes& body : {Bytes{}, fixtures::RandomBytes(1'300'001, 6),
                              fixtures::TextLikeBytes(600'000, 7), Bytes(3'000'000, 0)}) {
        RecordingMemory memory;
        const auto length = static_cast<std::int32_t>(body.size());
        std::size_t streamSize = 0;
        {
            const MemoryBlock stream = brelko::CompressBody(body.data(), length, 0, memory);
            streamSize = stream.Size();
        }
        z_stream bounds{};
        ASSERT_EQ(deflateInit(&bounds, Z_DEFAULT_COMPRESSION), Z_OK);
        const std::size_t bound = deflateBound(&bounds, static_cast<uLong>(body.size()));
        deflateEnd(&bounds);
        const std::vector<RecordingMemory::Request> expected{{0, bound}, {bound, streamSize}};
        EXPECT_EQ(memory.requests, expected) << body.size() << " bytes";
        EXPECT_EQ(memory.released, 1);
    }
}

}  // namespace
