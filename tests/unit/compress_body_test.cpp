#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "brelko.h"
#include "recording_storage.h"
#include "swf_fixtures.h"

namespace {

using fixtures::Bytes;

Bytes Compress(const Bytes& body, std::int32_t hint = 0) {
    const MemoryBlock stream =
        brelko::CompressBody(body.data(), static_cast<std::int32_t>(body.size()), hint);
    return Bytes(stream.Data(), stream.Data() + stream.Size());
}

TEST(CompressBody, EmptyBodyGivesTheEightByteEmptyStream) {
    EXPECT_EQ(Compress({}), fixtures::Bytes8({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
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
             // Output over several of the stretches handed to deflate.
             Case{"random, several stretches", fixtures::RandomBytes(1'300'001, 6)},
             Case{"text, several stretches", fixtures::TextLikeBytes(6'000'000, 7)},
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

// The output is made ready a stretch at a time, just ahead of deflate: from
// its start, without gaps, and never much beyond the stream's end, since
// what is made ready counts against the process's memory.
TEST(CompressBody, MakesTheOutputReadyJustAheadOfTheStream) {
    constexpr std::size_t kAhead = std::size_t{512} << 10U;
    for (const Bytes& body : {fixtures::RandomBytes(1'300'001, 6),
                              fixtures::TextLikeBytes(6'000'000, 7), Bytes(3'000'000, 0)}) {
        const RecordingStorage storage;
        const Bytes stream = Compress(body);

        ASSERT_FALSE(storage.prepared.empty());
        std::size_t end = 0;
        for (const RecordingStorage::Range& range : storage.prepared) {
            EXPECT_EQ(range.offset, end);
            EXPECT_GT(range.length, 0U);
            EXPECT_LE(range.length, kAhead);
            end = range.offset + range.length;
        }
        EXPECT_GE(end, stream.size());
        EXPECT_LT(end - stream.size(), kAhead);
    }
}

}  // namespace
