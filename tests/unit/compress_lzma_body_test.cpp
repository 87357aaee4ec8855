#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "brelko_native.h"
#include "lzma_codec.h"
#include "lzma_fixtures.h"
#include "memory_platform.h"
#include "native_program.h"
#include "unbrelko_native.h"

namespace {

using fixtures::Bytes;

Bytes Compress(const Bytes& body) {
    const MemoryBlock block = brelko::CompressLzmaBody(
        body.data(), static_cast<std::int32_t>(body.size()), 0, HeapMemory());
    return {block.Data(), block.Data() + block.Size()};
}

std::uint32_t DictionaryOf(const Bytes& zwsBody) {
    return ReadLittleEndian32(zwsBody.data() + kLzmaSizeFieldSize + 1);
}

struct Body {
    const char* name;
    Bytes bytes;
};

const std::vector<Body>& Bodies() {
    static const std::vector<Body> bodies{
        {"empty", {}},
        {"one byte", {0x17}},
        {"text", fixtures::TextLikeBytes(200'000, 31)},
        {"random", fixtures::RandomBytes(70'000, 32)},
        {"zeros", Bytes(300'000, 0)},
    };
    return bodies;
}

// What brelko writes reads back with liblzma's own ".lzma" decoder, given
// the size from the header or none (to the end marker), and the size field
// holds the data's real size.
TEST(CompressLzmaBody, WritesWhatLiblzmaReadsBack) {
    for (const Body& body : Bodies()) {
        const Bytes zws = Compress(body.bytes);
        ASSERT_GE(zws.size(), kLzmaPrefixSize) << body.name;
        EXPECT_EQ(ReadLittleEndian32(zws.data()), zws.size() - kLzmaPrefixSize) << body.name;
        EXPECT_EQ(fixtures::LzmaDecode(zws, body.bytes.size()), body.bytes) << body.name;
        EXPECT_EQ(fixtures::LzmaDecodeToEndMarker(zws), body.bytes) << body.name;
    }
}

// Fed to the encoder a step at a time (for the progress line), the body
// still makes the very bytes of the one-shot encoding.
TEST(CompressLzmaBody, FedInStepsEqualsTheOneShotEncoding) {
    for (const Body& body : Bodies()) {
        const Bytes oneShot = Compress(body.bytes);
        for (const std::uint64_t step : {1U, 4096U, 65'537U}) {
            if (step == 1 && body.bytes.size() > 100'000) {
                continue;  // a call per byte of a large body only takes time
            }
            const MemoryBlock stepped = brelko::CompressLzmaBodyInSteps(
                body.bytes.data(), static_cast<std::int32_t>(body.bytes.size()), HeapMemory(),
                step);
            EXPECT_EQ(Bytes(stepped.Data(), stepped.Data() + stepped.Size()), oneShot)
                << body.name << ", step " << step;
        }
    }
}

// The dictionary is never larger than the body (nor smaller than liblzma
// allows), so that a decoder trusting the header allocates no more.
TEST(CompressLzmaBody, DictionaryNoLargerThanTheBody) {
    EXPECT_EQ(DictionaryOf(Compress({})), 4096U);
    EXPECT_EQ(DictionaryOf(Compress(Bytes(5000, 1))), 5000U);
    EXPECT_EQ(DictionaryOf(Compress(fixtures::RandomBytes(300'000, 2))), 300'000U);
    EXPECT_EQ(DictionaryOf(Compress(Bytes(9U << 20U, 3))), 8U << 20U);  // the preset's own
}

// A movie compressed to ZWS by the native brelko and decompressed by the
// native unbrelko is the original, byte for byte.
TEST(CompressLzmaBody, RoundTripGivesTheMovieBack) {
    const CommandLineProgram& brelko = brelko::NativeProgram();
    ASSERT_EQ(brelko.formats.size(), 2U);
    ConversionDirection toLzma = brelko.direction;
    toLzma.forms = brelko.formats[1].forms;
    for (const Body& body : Bodies()) {
        for (const int version : {13, 40, 255}) {
            const Bytes fws = fixtures::MakeFws(body.bytes, static_cast<std::uint8_t>(version));
            MemoryPlatform platform;
            platform.AddFile("m.swf", fws);
            EXPECT_TRUE(ConvertInPlace("m.swf", toLzma, platform).Converted()) << body.name;
            const Bytes zws = platform.files["m.swf"];
            EXPECT_EQ(Bytes(zws.begin(), zws.begin() + 8),
                      fixtures::WithSignature(Bytes(fws.begin(), fws.begin() + 8), "ZWS"));
            EXPECT_TRUE(
                ConvertInPlace("m.swf", unbrelko::NativeProgram().direction, platform).Converted());
            EXPECT_EQ(platform.files["m.swf"], fws) << body.name << ", version " << version;
            EXPECT_TRUE(platform.messages.empty());
        }
    }
}

// Below version 13 an FWS is left as it is for LZMA, and below 6 for any
// compression: no failure, the driver tells nothing (the program tells
// the notice), and the result says what the version is older than.
TEST(CompressLzmaBody, VersionsBelow13AreLeftAsTheyAre) {
    const CommandLineProgram& brelko = brelko::NativeProgram();
    ConversionDirection toLzma = brelko.direction;
    toLzma.forms = brelko.formats[1].forms;
    const Bytes body = fixtures::TextLikeBytes(1000, 4);
    struct Case {
        std::uint8_t version;
        std::string olderThan;
    };
    for (const Case& c :
         {Case{12, "LZMA"}, Case{6, "LZMA"}, Case{5, "compression"}, Case{0, "compression"}}) {
        SCOPED_TRACE(static_cast<int>(c.version));
        MemoryPlatform platform;
        const Bytes fws = fixtures::MakeFws(body, c.version);
        platform.AddFile("m.swf", fws);
        const ConversionResult result = ConvertInPlace("m.swf", toLzma, platform);
        EXPECT_EQ(result.outcome, ConversionOutcome::LeftAsOld);
        EXPECT_EQ(result.version, c.version);
        ASSERT_NE(result.olderThan, nullptr);
        EXPECT_EQ(result.olderThan, c.olderThan);
        EXPECT_EQ(platform.files["m.swf"], fws);
        EXPECT_TRUE(platform.messages.empty());
    }
}

}  // namespace
