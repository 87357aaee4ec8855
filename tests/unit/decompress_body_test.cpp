#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>

#include "swf_fixtures.h"
#include "unbrelko.h"

namespace {

using fixtures::Bytes;

struct Outcome {
    std::optional<Bytes> inflated;  // nothing when DecompressBody threw
    int zlibResult = Z_OK;          // the result the failure carries
};

Outcome Decompress(const Bytes& body, std::int32_t hint) {
    try {
        const MemoryBlock block =
            unbrelko::DecompressBody(body.data(), static_cast<std::int32_t>(body.size()), hint);
        return {Bytes(block.Data(), block.Data() + block.Size())};
    } catch (const unbrelko::EZDecompressionError& error) {
        return {std::nullopt, error.ZLibResult()};
    }
}

std::int32_t SizeOf(const Bytes& bytes) {
    return static_cast<std::int32_t>(bytes.size());
}

// A stream whose header announces a preset dictionary.
Bytes StreamWithDictionary(const Bytes& data) {
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, Z_DEFAULT_COMPRESSION), Z_OK);
    const Bytes dictionary = fixtures::TextLikeBytes(1000, 77);
    EXPECT_EQ(
        deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size())),
        Z_OK);
    Bytes output(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = data.data();
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return output;
}

// `bytes` with the bits of `mask` flipped in the byte at `index` (from the
// end when negative).
Bytes Flipped(Bytes bytes, std::ptrdiff_t index, std::uint8_t mask) {
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(bytes.size());
    bytes.at(static_cast<std::size_t>(index < 0 ? size + index : index)) ^= mask;
    return bytes;
}

const Bytes kText = fixtures::TextLikeBytes(200'000, 11);
const Bytes kTextStream = fixtures::ZLibCompress(kText);

TEST(DecompressBody, InflatesWholeWhateverTheHint) {
    const std::int32_t exact = SizeOf(kText);
    for (const std::int32_t hint :
         {exact, 0, 1, 255, exact - 1, exact / 3, exact + 1, exact * 10, -1, -8, -9, INT32_MIN}) {
        const Outcome outcome = Decompress(kTextStream, hint);
        ASSERT_TRUE(outcome.inflated) << "hint " << hint << ": " << outcome.zlibResult;
        EXPECT_EQ(*outcome.inflated, kText) << "hint " << hint;
    }
}

TEST(DecompressBody, GrowsFromNoHintThroughManySteps) {
    // 4 MiB of zeros deflate to about 4 KiB, so the output grows by about
    // 4 KiB a step, a thousand times over.
    const Bytes zeros(4 << 20, 0);
    const Outcome outcome = Decompress(fixtures::ZLibCompress(zeros), 0);
    ASSERT_TRUE(outcome.inflated);
    EXPECT_EQ(*outcome.inflated, zeros);
}

TEST(DecompressBody, BytesAfterTheStreamAreIgnored) {
    const Bytes body = fixtures::Concat(kTextStream, fixtures::RandomBytes(1000));
    for (const std::int32_t hint : {SizeOf(kText), 0}) {
        const Outcome outcome = Decompress(body, hint);
        ASSERT_TRUE(outcome.inflated) << hint;
        EXPECT_EQ(*outcome.inflated, kText) << hint;
    }
}

TEST(DecompressBody, EmptyStreamGivesNothing) {
    const Outcome outcome =
        Decompress(fixtures::Bytes8({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}), 0);
    ASSERT_TRUE(outcome.inflated);
    EXPECT_TRUE(outcome.inflated->empty());
}

TEST(DecompressBody, RefusesDamagedStreams) {
    const Bytes badAdler = Flipped(kTextStream, -1, 0x01);
    // The first block is a dynamic one (type 2); this makes it the reserved type 3.
    const Bytes badData = Flipped(kTextStream, 2, 0x02);
    Bytes notMultipleOf31 = kTextStream;
    notMultipleOf31[1] = 0x9D;
    Bytes wrongMethod = kTextStream;
    wrongMethod[0] = 0x77;  // method 7...
    wrongMethod[1] = 0x09;  // ...in a header that passes the multiple-of-31 test
    Bytes windowTooLarge = kTextStream;
    windowTooLarge[0] = 0x88;  // a 64 KiB window
    windowTooLarge[1] = 0x1C;  // 0x881C is a multiple of 31
    // A fixed-Huffman block holding a match of length 3 at distance 1 before
    // any output exists.
    Bytes farBackReference = fixtures::Bytes8({0x78, 0x9C, 0x03, 0x02, 0x00});

    struct Case {
        const char* name;
        Bytes body;
        int zlibResult;
    };
    for (const Case& c : {
             Case{"empty body", {}, Z_BUF_ERROR},
             Case{"header only", fixtures::Bytes8({0x78, 0x9C}), Z_BUF_ERROR},
             Case{"truncated in the data",
                  Bytes(kTextStream.begin(), kTextStream.begin() + SizeOf(kTextStream) / 2),
                  Z_BUF_ERROR},
             Case{"trailer cut short", Bytes(kTextStream.begin(), kTextStream.end() - 1),
                  Z_BUF_ERROR},
             Case{"wrong Adler-32", badAdler, Z_DATA_ERROR},
             Case{"bad block type", badData, Z_DATA_ERROR},
             Case{"header not a multiple of 31", notMultipleOf31, Z_DATA_ERROR},
             Case{"method not deflate", wrongMethod, Z_DATA_ERROR},
             Case{"window above 32 KiB", windowTooLarge, Z_DATA_ERROR},
             Case{"raw deflate without header", Bytes(kTextStream.begin() + 2, kTextStream.end()),
                  Z_DATA_ERROR},
             Case{"gzip", fixtures::Bytes8({0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0, 0x03,
                                            0x03, 0,    0,    0,    0, 0, 0, 0, 0, 0}),
                  Z_DATA_ERROR},
             Case{"preset dictionary", StreamWithDictionary(kText), Z_NEED_DICT},
             Case{"back-reference before the start", farBackReference, Z_DATA_ERROR},
         }) {
        for (const std::int32_t hint : {0, SizeOf(kText), -8}) {
            const Outcome outcome = Decompress(c.body, hint);
            EXPECT_FALSE(outcome.inflated) << c.name << ", hint " << hint;
            EXPECT_EQ(outcome.zlibResult, c.zlibResult) << c.name << ", hint " << hint;
        }
    }
}

TEST(DecompressBody, FailureCarriesZlibsMessage) {
    const Bytes badAdler = Flipped(kTextStream, -1, 0x01);
    try {
        unbrelko::DecompressBody(badAdler.data(), SizeOf(badAdler), 0);
        FAIL() << "a wrong checksum was accepted";
    } catch (const EZLibError& error) {
        EXPECT_STREQ(error.what(), zError(Z_DATA_ERROR));
    }
}

TEST(DecompressBody, EveryTruncationFails) {
    const Bytes body = fixtures::TextLikeBytes(3000, 5);
    const Bytes stream = fixtures::ZLibCompress(body);
    for (std::size_t length = 0; length < stream.size(); ++length) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(Decompress(cut, SizeOf(body)).inflated) << length;
        EXPECT_FALSE(Decompress(cut, 0).inflated) << length;
    }
}

}  // namespace
