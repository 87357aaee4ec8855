#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>

#include "recording_memory.h"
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
        const MemoryBlock block = unbrelko::DecompressBody(
            body.data(), static_cast<std::int32_t>(body.size()), hint, HeapMemory());
        return {Bytes(block.Data(), block.Data() + block.Size())};
    } catch (const unbrelko::EZDecompressionError& error) {
        return {std::nullopt, error.ZLibResult()};
    }
}

std::int32_t SizeOf(const Bytes& bytes) {
    return static_cast<std::int32_t>(bytes.size());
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

// With the size that the length field gives, the body is inflated into one
// block of exactly that size: the block never grows and is never cut. A hint too small makes it
// grow by the body's length rounded up to 256, and the end cuts it to what was inflated.
TEST(DecompressBody, SizesItsOutputFromTheHint) {
    using Request = RecordingMemory::Request;
    const std::size_t exact = kText.size();
    const std::size_t step = (kTextStream.size() + 255) / 256 * 256;
    struct Case {
        const char* name;
        std::int32_t hint;
        std::vector<Request> expected;
    };
    const std::vector<Case> cases{
        {"exact", SizeOf(kText), {{0, exact}}},
        {"one byte short",
         SizeOf(kText) - 1,
         {{0, exact - 1}, {exact - 1, exact - 1 + step}, {exact - 1 + step, exact}}},
        {"too large", SizeOf(kText) + 1000, {{0, exact + 1000}, {exact + 1000, exact}}},
    };
    for (const Case& c : cases) {
        RecordingMemory memory;
        {
            const MemoryBlock block =
                unbrelko::DecompressBody(kTextStream.data(), SizeOf(kTextStream), c.hint, memory);
            EXPECT_EQ(Bytes(block.Data(), block.Data() + block.Size()), kText) << c.name;
        }
        EXPECT_EQ(memory.requests, c.expected) << c.name;
        EXPECT_EQ(memory.released, 1) << c.name;
    }
}

// The stream is fed to inflate a piece at a time (for the progress line);
// with the right hint the output stays one block of exactly that size at
// every piece size, also when the stream's end falls into the last piece.
TEST(DecompressBody, FedInStepsKeepsOneBlockOfTheAnnouncedSize) {
    const Bytes text = fixtures::TextLikeBytes(20'000, 17);
    const Bytes random = fixtures::RandomBytes(20'000, 18);
    for (const Bytes* body : {&text, &random}) {
        const Bytes stream = fixtures::ZLibCompress(*body);
        for (const std::uint64_t step : {1U, 2U, 3U, 5U, 64U, 1000U, 4096U}) {
            RecordingMemory memory;
            {
                const MemoryBlock block = unbrelko::DecompressBodyInSteps(
                    stream.data(), SizeOf(stream), SizeOf(*body), memory, step);
                EXPECT_EQ(Bytes(block.Data(), block.Data() + block.Size()), *body) << step;
            }
            EXPECT_EQ(memory.requests, (std::vector<RecordingMemory::Request>{{0, body->size()}}))
                << "step " << step;
        }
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
    for (const fixtures::DamagedStream& damaged : fixtures::DamagedStreams(kText)) {
        for (const std::int32_t hint : {0, SizeOf(kText), -8}) {
            const Outcome outcome = Decompress(*damaged.stream, hint);
            EXPECT_FALSE(outcome.inflated) << damaged.name << ", hint " << hint;
            EXPECT_EQ(outcome.zlibResult, damaged.zlibResult) << damaged.name << ", hint " << hint;
        }
    }
}

TEST(DecompressBody, FailureCarriesZlibsMessage) {
    const Bytes badAdler = fixtures::WithBitsFlipped(kTextStream, -1, 0x01);
    try {
        unbrelko::DecompressBody(badAdler.data(), SizeOf(badAdler), 0, HeapMemory());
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
