// Which movies each program's definition converts: the Windows programs
// CWS and FWS only, the native unbrelko ZWS as well; which ones the native
// programs leave as they are; and the native brelko's levels.
#include <gtest/gtest.h>

#include <string>

#include "brelko.h"
#include "brelko_native.h"
#include "lzma_fixtures.h"
#include "memory_platform.h"
#include "native_program.h"
#include "unbrelko.h"
#include "unbrelko_native.h"

namespace {

using fixtures::Bytes;

constexpr const char* kPath = "clip.swf";
// Text-like, so that deflate's levels give different streams for it;
// NativeBrelkoLevelsAreDeflatesLevels depends on that and checks it for levels 1 and 9.
const Bytes kBody = fixtures::TextLikeBytes(40'000, 6);

// What one run left behind, read off the platform after the conversion: the bytes now at kPath,
// the messages shown, and the outcome. An untouched file compares equal to the movie that went in.
struct Result {
    Bytes file;
    std::vector<ShownMessage> messages;
    ConversionOutcome outcome;
};

// Each call builds its own MemoryPlatform, so no file or message carries over from one run to the
// next within a test.
Result Convert(const ConversionDirection& direction, const Bytes& movie) {
    MemoryPlatform platform;
    platform.AddFile(kPath, movie, {});
    const ConversionResult result = ConvertInPlace(kPath, direction, platform);
    return {platform.files[kPath], platform.messages, result.outcome};
}

// This overload and the next only pick out the direction, so Windows and native programs go
// through the same ConvertInPlace and differ by their definitions alone.
Result Convert(const ProgramDefinition& program, const Bytes& movie) {
    return Convert(program.direction, movie);
}

Result Convert(const CommandLineProgram& program, const Bytes& movie) {
    return Convert(program.direction, movie);
}

TEST(ConversionForms, WindowsUnbrelkoRefusesLzmaMovies) {
    const Bytes zws = fixtures::MakeZws(kBody);
    const Result run = Convert(unbrelko::Program(), zws);
    EXPECT_EQ(run.file, zws);
    // ASSERT rather than EXPECT, because the next line indexes the first message and must not run
    // on an empty list.
    ASSERT_EQ(run.messages.size(), 1U);
    EXPECT_EQ(run.messages[0].text, std::string("Compressed SWF sign not found: ") + kPath);
}

TEST(ConversionForms, NativeUnbrelkoDecompressesBothForms) {
    // The third movie has no end marker in its LZMA data, so the end of the body cannot come from
    // the stream itself. Its version 6 also shows that a ZWS below 13 is decompressed.
    for (const Bytes& movie : {fixtures::MakeZws(kBody, 13), fixtures::MakeCws(kBody, 13),
                               fixtures::MakeZws(kBody, 6, {.endMarker = false})}) {
        const Result run = Convert(unbrelko::NativeProgram(), movie);
        EXPECT_TRUE(run.messages.empty());
        // Byte 3 is the version, right after the three signature bytes, so the expected FWS
        // carries the version of the movie that went in: 13, 13 and 6.
        EXPECT_EQ(run.file, fixtures::MakeFws(kBody, movie[3]));
    }
}

TEST(ConversionForms, NativeUnbrelkoKeepsItsMessageForAFileThatIsNoMovie) {
    const Bytes notAMovie = fixtures::Text("no movie at all");
    const Result plain = Convert(unbrelko::NativeProgram(), notAMovie);
    EXPECT_EQ(plain.file, notAMovie);
    ASSERT_EQ(plain.messages.size(), 1U);
    EXPECT_EQ(plain.messages[0].text, std::string("Compressed SWF sign not found: ") + kPath);
}

// Players play compressed movies below version 6: the native unbrelko
// decompresses them, the Windows one refuses a CWS of that age.
TEST(ConversionForms, NativeUnbrelkoDecompressesOldVersions) {
    // The edges of the range below 6: the lowest value the byte can hold, the one after it, and
    // the last version before the limit.
    for (const std::uint8_t version : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{5}}) {
        SCOPED_TRACE(static_cast<int>(version));
        for (const Bytes& movie :
             {fixtures::MakeZws(kBody, version), fixtures::MakeCws(kBody, version)}) {
            const Result native = Convert(unbrelko::NativeProgram(), movie);
            EXPECT_EQ(native.outcome, ConversionOutcome::Converted);
            EXPECT_TRUE(native.messages.empty());
            EXPECT_EQ(native.file, fixtures::MakeFws(kBody, version));
        }
        // Only the CWS goes to the Windows program, since a ZWS is refused there for its signature
        // and would not reach the version message.
        const Bytes cws = fixtures::MakeCws(kBody, version);
        const Result windows = Convert(unbrelko::Program(), cws);
        EXPECT_EQ(windows.file, cws);
        ASSERT_EQ(windows.messages.size(), 1U);
        EXPECT_EQ(windows.messages[0].text,
                  std::string("SWF version below 6 cannot be decompressed: ") + kPath);
    }
}

// A movie in the form a native program makes is left as it is, untold by
// the driver (the program tells it); the Windows programs refuse it.
TEST(ConversionForms, NativeProgramsLeaveMoviesConvertedAlready) {
    // The programs are held by reference, so the definitions have to outlive the rows.
    struct Row {
        const char* name;
        const CommandLineProgram& native;
        const ProgramDefinition& windows;
        Bytes movie;
        const char* windowsMessage;
    };
    // The CWS has version 5 on purpose: an FWS that old would be left as too old, so
    // AlreadyConverted shows that the signature is looked at first. The ZWS row shows that brelko
    // takes either compressed form as done, even though its default output is CWS.
    const std::vector<Row> rows{
        {"brelko, CWS", brelko::NativeProgram(), brelko::Program(), fixtures::MakeCws(kBody, 5),
         "Uncompressed SWF sign not found: "},
        {"brelko, ZWS", brelko::NativeProgram(), brelko::Program(), fixtures::MakeZws(kBody, 13),
         "Uncompressed SWF sign not found: "},
        {"unbrelko, FWS", unbrelko::NativeProgram(), unbrelko::Program(),
         fixtures::MakeFws(kBody, 13), "Compressed SWF sign not found: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result native = Convert(row.native, row.movie);
        EXPECT_EQ(native.outcome, ConversionOutcome::AlreadyConverted);
        EXPECT_TRUE(native.messages.empty());
        EXPECT_EQ(native.file, row.movie);
        const Result windows = Convert(row.windows, row.movie);
        EXPECT_EQ(windows.outcome, ConversionOutcome::Failed);
        ASSERT_EQ(windows.messages.size(), 1U);
        EXPECT_EQ(windows.messages[0].text, row.windowsMessage + std::string(kPath));
    }
}

// The forms of a format, at another level.
std::vector<ConversionForm> FormsAt(const OutputFormat& format, int level) {
    // A copy, so the program's shared definition keeps its own level. The caller has to keep the
    // returned vector alive while a direction's forms refer to it, which is why the tests below
    // store it in a local before assigning it.
    std::vector<ConversionForm> forms(format.forms.begin(), format.forms.end());
    for (ConversionForm& form : forms) {
        form.level = level;
    }
    return forms;
}

// Each level of the native brelko gives deflate's stream at that level;
// level 6 is the default stream.
TEST(ConversionForms, NativeBrelkoLevelsAreDeflatesLevels) {
    // The first format is the zlib one; the LZMA test below takes the second.
    const OutputFormat& zlib = brelko::NativeProgram().formats.front();
    const Bytes fws = fixtures::MakeFws(kBody, 10);
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        ConversionDirection direction = brelko::NativeProgram().direction;
        const std::vector<ConversionForm> forms = FormsAt(zlib, level);
        direction.forms = forms;
        // The expected file is put together by hand around zlib's one-shot stream at this level.
        // Its length field counts the uncompressed file: 40,000 bytes of body and 8 of header give
        // 40,008.
        const Bytes expected =
            fixtures::MakeSwf("CWS", 10, static_cast<std::uint32_t>(kBody.size() + 8),
                              fixtures::ZLibCompress(kBody, level));
        EXPECT_EQ(Convert(direction, fws).file, expected);
    }
    // Guards the loop above: if all levels gave the same stream, it would pass even when the level
    // was ignored.
    EXPECT_NE(fixtures::ZLibCompress(kBody, 1), fixtures::ZLibCompress(kBody, 9))
        << "the body does not tell the levels apart";
    // The definition as it stands, with no level set by the test, must give the default stream.
    EXPECT_EQ(Convert(brelko::NativeProgram(), fws).file, fixtures::MakeCws(kBody, 10));
}

// The LZMA presets: the fastest makes other data than the default, which
// liblzma decodes to the same body.
TEST(ConversionForms, NativeBrelkoLzmaPresets) {
    const OutputFormat& lzma = brelko::NativeProgram().formats[1];
    // Version 13 is the lowest that LZMA accepts; an older FWS would be left as it is and there
    // would be nothing to compare.
    const Bytes fws = fixtures::MakeFws(kBody, 13);
    ConversionDirection direction = brelko::NativeProgram().direction;
    direction.forms = lzma.forms;
    const Bytes byDefault = Convert(direction, fws).file;
    // Preset 6 spelled out must match the untouched forms, which pins it as the default.
    const std::vector<ConversionForm> preset6 = FormsAt(lzma, 6);
    direction.forms = preset6;
    EXPECT_EQ(Convert(direction, fws).file, byDefault);
    const std::vector<ConversionForm> preset1 = FormsAt(lzma, 1);
    direction.forms = preset1;
    const Bytes fastest = Convert(direction, fws).file;
    // Protects the index and the slice below, which need more than the 8 header bytes.
    ASSERT_GT(fastest.size(), 8U);
    // Rules out that the bytes differ merely because another format was written.
    EXPECT_EQ(fastest[0], 'Z');
    EXPECT_NE(fastest, byDefault);
    // The LZMA part starts after the 8-byte SWF header; the decoder is told the body's size and
    // must give back the same 40,000 bytes.
    EXPECT_EQ(fixtures::LzmaDecode(Bytes(fastest.begin() + 8, fastest.end()), kBody.size()), kBody);
}

}  // namespace
