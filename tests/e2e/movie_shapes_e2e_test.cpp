// Compressed movies that only the native unbrelko takes as they are: bytes
// after the compressed data (kept, after the decoded body), LZMA data with
// and without an end marker, a length field that does not fit the data,
// versions below 6. Each one decompresses to the FWS of its header, its
// body and its trailer; compressing that FWS and decompressing it again
// gives it back byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "lzma_fixtures.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

enum class Form { Cws, ZwsWithEndMarker, ZwsWithoutEndMarker };

struct ShapeCase {
    std::string name;
    Form form;
    std::uint8_t version;
    std::size_t trailerSize = 0;
    // Otherwise the size of the uncompressed movie.
    std::optional<std::uint32_t> lengthField = std::nullopt;
};

void PrintTo(const ShapeCase& shapeCase, std::ostream* stream) {
    *stream << shapeCase.name;
}

const Bytes& Body() {
    static const Bytes body = fixtures::MovieBody(fixtures::TextLikeBytes(20 * 1024, 5));
    return body;
}

std::uint32_t LengthFieldOf(const ShapeCase& shapeCase) {
    return shapeCase.lengthField.value_or(static_cast<std::uint32_t>(8 + Body().size()));
}

Bytes Trailer(const ShapeCase& shapeCase) {
    return fixtures::RandomBytes(shapeCase.trailerSize, 273);
}

// The compressed movie of the case, its trailer after the data.
Bytes Source(const ShapeCase& shapeCase) {
    Bytes data;
    if (shapeCase.form == Form::Cws) {
        data = fixtures::ZLibCompress(Body());
    } else {
        data = fixtures::MakeZwsBody(fixtures::LzmaCompress(
            Body(), {.endMarker = shapeCase.form == Form::ZwsWithEndMarker}));
    }
    return fixtures::MakeSwf(shapeCase.form == Form::Cws ? "CWS" : "ZWS", shapeCase.version,
                             LengthFieldOf(shapeCase), fixtures::Concat(data, Trailer(shapeCase)));
}

// What unbrelko is to make of it: the header as it was, the decoded body,
// the trailer.
Bytes Decompressed(const ShapeCase& shapeCase) {
    return fixtures::MakeSwf("FWS", shapeCase.version, LengthFieldOf(shapeCase),
                             fixtures::Concat(Body(), Trailer(shapeCase)));
}

std::vector<ShapeCase> ShapeCases() {
    return {
        {"CwsWith273BytesAfterTheStream", Form::Cws, 10, 273},
        {"ZwsWithAnEndMarkerAnd273BytesAfterIt", Form::ZwsWithEndMarker, 13, 273},
        // The length field's size tells where the data end.
        {"ZwsWithoutAnEndMarkerAnd273BytesAfterTheData", Form::ZwsWithoutEndMarker, 13, 273},
        // The end marker tells where the data end, whatever the length
        // field says.
        {"ZwsWithAnEndMarkerALengthFieldOf1AndBytesAfterIt", Form::ZwsWithEndMarker, 17, 40, 1},
        {"ZwsWithAnEndMarkerALengthFieldTooLarge", Form::ZwsWithEndMarker, 15, 0, 0xFFFFFFFF},
        {"CwsOfVersion5", Form::Cws, 5},
        {"CwsOfVersion1", Form::Cws, 1},
        {"ZwsOfVersion5", Form::ZwsWithEndMarker, 5},
    };
}

class ShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTest, DecompressesToHeaderBodyAndTrailer) {
    const ShapeCase& shapeCase = GetParam();
    const fixtures::TempDir directory;
    const fs::path movie = directory / "m.swf";
    const Bytes source = Source(shapeCase);
    fixtures::WriteFile(movie, source);
    const RunOptions here{.workingDirectory = directory.Path()};

    EXPECT_TRUE(RanAsExpected(Runner().Run(Program::Decompressor, {"-t", "m.swf"}, here),
                              Program::Decompressor, std::nullopt))
        << "-t";

    const Bytes fws = Decompressed(shapeCase);
    std::vector<Message> messages{
        SizesReport(Program::Decompressor, "m.swf", source.size(), fws.size())};
    const auto note = [](const std::string& text) {
        return Message{programs::Decompressor().caption, "m.swf: " + text, std::nullopt};
    };
    if (shapeCase.lengthField) {
        messages.push_back(note("the length field differs from the movie's size"));
    }
    if (shapeCase.trailerSize > 0) {
        messages.push_back(
            note(std::to_string(shapeCase.trailerSize) + " bytes after the compressed data, kept"));
    }
    EXPECT_TRUE(
        RanAsExpected(Runner().Run(Program::Decompressor, {"-v", "m.swf"}, here), {messages}));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(movie), fws));

    // Compressed again (where the version lets it: below 6 the movie stays
    // an FWS), then decompressed: the same FWS, trailer included.
    const bool compressible = shapeCase.version >= 6;
    const std::vector<std::string> compress =
        shapeCase.version >= 13 ? std::vector<std::string>{"--format=lzma", "m.swf"}
                                : std::vector<std::string>{"m.swf"};
    const RunResult compressed = Runner().Run(Program::Compressor, compress, here);
    if (compressible) {
        EXPECT_TRUE(RanAsExpected(compressed, Program::Compressor, std::nullopt));
    } else {
        EXPECT_TRUE(RanAsExpected(compressed,
                                  {{{programs::Compressor().caption,
                                     "Left as it is, version " + std::to_string(shapeCase.version) +
                                         " is older than compression: m.swf",
                                     std::nullopt}}}));
        EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(movie), fws));
    }
    const RunResult decompressed = Runner().Run(Program::Decompressor, {"m.swf"}, here);
    EXPECT_TRUE(RanAsExpected(
        decompressed,
        compressible ? Expected{} : Expected{{AlreadyConverted(Program::Decompressor, "m.swf")}}));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(movie), fws)) << "after the round trip";
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest, testing::ValuesIn(ShapeCases()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace e2e
