// End-to-end cases of what only the native programs do with LZMA movies
// (ZWS): unbrelko decompresses them as it does CWS ones, in place, to
// standard output, under -t and -v; brelko makes them with --format=lzma. Each case makes its files
// in a fresh temporary directory, runs one program and checks the messages, the exit status,
// standard output and every file afterwards. The rows hold recipes: their
// movies, the LZMA encoder's work among them, are made on first use, in the
// process that runs the row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "lzma_fixtures.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Later;
using fixtures::LazyBytes;

// Checks conversions to and from LZMA movies by running the two programs on files made for each
// row and comparing what they leave. DecompressCases and CompressCases build rows from the recipes
// in one Movies, AllCases joins them, and LzmaTest writes each row's files, runs the command and
// compares messages, output and files. The encoder's exact bytes are not fixed in advance, so a
// file with an empty `after` goes to IsLzmaFormOf, which decodes it and compares the result with
// the FWS original. LzmaCompressTest applies the same check to several spellings of the --format
// option, all on one movie of kBody.
struct LzmaFile {
    std::string name;
    LazyBytes before;
    LazyBytes after;  // empty: brelko --format=lzma's form of `before` (IsLzmaFormOf)
};

// The standard streams of a run, where they are not the defaults.
struct Streams {
    InputFrom inputFrom = InputFrom::Nothing;
    // Dereferenced for every row, even one that reads nothing from standard input, so the default
    // has to yield bytes too.
    LazyBytes input = {};
    OutputTo outputTo = OutputTo::Capture;
};

// `files` lists what exists before the run, and each entry is checked again afterwards. It is
// separate from `arguments`, so a row that reads standard input can have no files at all.
struct LzmaCase {
    std::string name;
    Program program;
    std::vector<std::string> arguments;
    fixtures::Lazy<Expected> expected;
    std::vector<LzmaFile> files;
    Streams streams = {};
};

// gtest finds this by argument-dependent lookup. Without it, a failing row would be shown as a
// dump of the object's raw bytes.
void PrintTo(const LzmaCase& testCase, std::ostream* stream) {
    *stream << testCase.name;
}

// The failure of exactly one file: one warning, whose text the callers build as a message followed
// by the file's name. A row with a second, good file thereby also checks that nothing is said
// about that one.
Expected Fails(Program program, const std::string& text) {
    return {{Warning(program, text)}, Outcome::FailureReported};
}

// A whole movie's body, so that -t passes it and -v tells nothing of it.
const LazyBytes kBody =
    Later([] { return fixtures::MovieBody(fixtures::TextLikeBytes(300'000, 24)); });

// The movies of kBody, made on first use.
LazyBytes Fws(std::uint8_t version) {
    // `version` is captured by value because the recipe runs long after Fws has returned.
    return kBody.Then([version](const Bytes& body) { return fixtures::MakeFws(body, version); });
}
LazyBytes Cws(std::uint8_t version) {
    return kBody.Then([version](const Bytes& body) { return fixtures::MakeCws(body, version); });
}
LazyBytes Zws(std::uint8_t version, const fixtures::LzmaSettings& settings = {}) {
    // Capturing `settings` by value copies the object behind the reference. The default argument
    // is a temporary that is gone by the time the recipe runs.
    return kBody.Then([version, settings](const Bytes& body) {
        return fixtures::MakeZws(body, version, settings);
    });
}

// The movies that rows of both tables hold, each made once.
struct Movies {
    // Version 13 is the lowest that --format=lzma accepts, so these movies can serve rows in both
    // directions.
    LazyBytes fws = Fws(13);
    LazyBytes cws = Cws(13);
    LazyBytes zws = Zws(13);
};

// What a run shows that writes `output` on stdout and nothing else.
fixtures::Lazy<Expected> Writes(const LazyBytes& output) {
    // Chained to `output`, so the expected bytes are not made until a test asks for them.
    return output.Then([](const Bytes& bytes) {
        return Expected{{}, Outcome::Converted, OutputOf(bytes)};
    });
}

// Whether `zws` is the ZWS form of the movie `fws`: the same header but for
// its first byte, the size field right, the data decoding to the body.
testing::AssertionResult IsLzmaFormOf(const Bytes& zws, const Bytes& fws) {
    // The SWF header: three bytes of signature, one of version and four of the uncompressed
    // length. It stays uncompressed in every form.
    constexpr std::size_t kHeader = 8;
    // What lies between the header and the LZMA data: four bytes of size field and five of LZMA
    // properties. The size field counts neither.
    constexpr std::size_t kPrefix = 9;
    // The length test has to come first: it keeps the indexing and iterators below in range and
    // stops `body.size() - kPrefix` from wrapping around. The comparison then covers bytes 1 to 7,
    // which are "WS", the version and the uncompressed length. `fws` itself must hold at least a
    // header.
    if (zws.size() < kHeader + kPrefix || zws[0] != 'Z' ||
        !std::equal(zws.begin() + 1, zws.begin() + kHeader, fws.begin() + 1)) {
        return testing::AssertionFailure() << "no ZWS header of this movie";
    }
    const Bytes body(zws.begin() + kHeader, zws.end());
    // Little-endian: the bytes 10 27 00 00 give 0x2710, or 10000. The casts come before the shifts
    // so that a high top byte is not shifted into the sign bit of an int.
    const std::uint32_t sizeField =
        static_cast<std::uint32_t>(body[0]) | (static_cast<std::uint32_t>(body[1]) << 8U) |
        (static_cast<std::uint32_t>(body[2]) << 16U) | (static_cast<std::uint32_t>(body[3]) << 24U);
    // For a ZWS file of 10017 bytes, `body` has 10009, and the field must say 10000.
    if (sizeField != body.size() - kPrefix) {
        return testing::AssertionFailure()
               << "size field " << sizeField << ", data of " << body.size() - kPrefix << " bytes";
    }
    // `body` still begins with the size field and the properties. The decoder is also told how
    // many bytes to expect, because the data need not carry an end marker.
    const std::optional<Bytes> decoded = fixtures::LzmaDecode(body, fws.size() - kHeader);
    if (!decoded || !std::equal(decoded->begin(), decoded->end(), fws.begin() + kHeader)) {
        return testing::AssertionFailure() << "the data does not decode to the body";
    }
    return testing::AssertionSuccess();
}

LazyBytes Damaged(const LazyBytes& zws) {
    // Taken by value, so the damage is done to a copy and the movie shared with other rows stays
    // whole.
    return zws.Then([](Bytes damaged) {
        // XOR with a nonzero value is sure to change the byte. The middle of a movie this large
        // lies well inside the compressed data, and the length stays the same, so header and size
        // field remain right and only the decoding can fail.
        damaged[damaged.size() / 2] ^= std::uint8_t{0x5A};
        return damaged;
    });
}

std::vector<LzmaCase> DecompressCases(const Movies& movies) {
    const Program unbrelko = Program::Decompressor;
    const programs::ProgramFacts& facts = programs::Decompressor();
    const LazyBytes& zws = movies.zws;
    const LazyBytes& fws = movies.fws;
    const LazyBytes unmarked = Zws(13, {.endMarker = false});
    const LazyBytes zws6 = Zws(6);
    const LazyBytes zws5 = Zws(5);
    const LazyBytes damaged = Damaged(zws);
    const LazyBytes cwsAsZws =
        movies.cws.Then([](const Bytes& cws) { return fixtures::WithSignature(cws, "ZWS"); });
    const std::string decompressionError = facts.transformMessage;
    return {
        {"Decompresses", unbrelko, {"a.swf"}, {}, {{"a.swf", zws, fws}}},
        {"DecompressesDataWithoutEndMarker", unbrelko, {"a.swf"}, {}, {{"a.swf", unmarked, fws}}},
        {"DecompressesVersion6", unbrelko, {"a.swf"}, {}, {{"a.swf", zws6, Fws(6)}}},
        // Players play compressed movies below version 6 too.
        {"DecompressesVersion5", unbrelko, {"a.swf"}, {}, {{"a.swf", zws5, Fws(5)}}},
        {"RefusesDamagedData",
         unbrelko,
         {"a.swf"},
         Fails(unbrelko, decompressionError + "a.swf"),
         {{"a.swf", damaged, damaged}}},
        {"ZlibBodyUnderZwsSignature",
         unbrelko,
         {"a.swf"},
         Fails(unbrelko, decompressionError + "a.swf"),
         {{"a.swf", cwsAsZws, cwsAsZws}}},
        {"BesideCws",
         unbrelko,
         {"a.swf", "b.swf"},
         {},
         {{"a.swf", zws, fws}, {"b.swf", movies.cws, fws}}},
        {"TestsGoodAndDamaged",
         unbrelko,
         {"-t", "a.swf", "bad.swf"},
         Fails(unbrelko, decompressionError + "bad.swf"),
         {{"a.swf", zws, zws}, {"bad.swf", damaged, damaged}}},
        {"ToStdout", unbrelko, {"-c", "a.swf"}, Writes(fws), {{"a.swf", zws, zws}}},
        {"FromStdin",
         unbrelko,
         {"-"},
         Writes(fws),
         {},
         {.inputFrom = InputFrom::Bytes, .input = zws}},
        {"Verbose",
         unbrelko,
         {"-v", "a.swf"},
         Later([zws, fws] {
             return Expected{
                 {SizesReport(Program::Decompressor, "a.swf", zws->size(), fws->size())}};
         }),
         {{"a.swf", zws, fws}}},
    };
}

// A usage error is one message of two lines, joined by a carriage return, under the program's
// caption. Rows that expect it also expect their files unchanged, since the command line is
// refused before any file is touched.
Expected UsageFails(Program program, const std::string& text) {
    const std::string tryLine =
        "Try '" + FactsOf(program).commandName + " --help' for more information.";
    return {{{FactsOf(program).caption, text + "\r" + tryLine, true}}, Outcome::UsageShown};
}

std::vector<LzmaCase> CompressCases(const Movies& movies) {
    const Program brelko = Program::Compressor;
    const LazyBytes& fws = movies.fws;
    const LazyBytes& cws = movies.cws;
    const LazyBytes& zws = movies.zws;
    const LazyBytes fws12 = Fws(12);
    const LazyBytes fws5 = Fws(5);
    const Expected missing = UsageFails(brelko, "option '--format' requires an argument");
    const Expected invalid = UsageFails(brelko, "invalid argument 'foo' for '--format'");
    const Expected invalidLzmaCase = UsageFails(brelko, "invalid argument 'LZMA' for '--format'");
    return {
        {"FormatZlibIsTheDefault", brelko, {"--format=zlib", "a.swf"}, {}, {{"a.swf", fws, cws}}},
        {"FormatLzmaThenZlibLastWins",
         brelko,
         {"--format=lzma", "--format", "zlib", "a.swf"},
         {},
         {{"a.swf", fws, cws}}},
        // A movie too old for LZMA, or for compression at all, is left as
        // it is with a notice that -q silences, and fails no run.
        {"FormatLzmaLeavesVersion12WithANotice",
         brelko,
         {"--format=lzma", "a.swf", "b.swf"},
         Expected{{LeftAsOld(12, programs::kOlderThanLzma, "a.swf")}},
         {{"a.swf", fws12, fws12}, {"b.swf", fws, {}}}},
        {"FormatLzmaQuietLeavesVersion12Silently",
         brelko,
         {"-q", "--format=lzma", "a.swf"},
         {},
         {{"a.swf", fws12, fws12}}},
        {"FormatLzmaLeavesVersion5AsOlderThanCompression",
         brelko,
         {"--format=lzma", "a.swf"},
         Expected{{LeftAsOld(5, programs::kOlderThanCompression, "a.swf")}},
         {{"a.swf", fws5, fws5}}},
        {"FormatLzmaOnZwsLeavesItAsItIs",
         brelko,
         {"--format=lzma", "a.swf", "b.swf"},
         Expected{{AlreadyConverted(brelko, "a.swf"), AlreadyConverted(brelko, "b.swf")}},
         {{"a.swf", zws, zws}, {"b.swf", cws, cws}}},
        {"FormatZlibOnZwsLeavesItAsItIs",
         brelko,
         {"a.swf"},
         Expected{{AlreadyConverted(brelko, "a.swf")}},
         {{"a.swf", zws, zws}}},
        {"TestZwsReadsItAsUnbrelkoDoes",
         brelko,
         {"-t", "a.swf", "bad.swf"},
         Fails(brelko, programs::Decompressor().transformMessage + "bad.swf"),
         {{"a.swf", zws, zws}, {"bad.swf", Damaged(zws), Damaged(zws)}}},
        {"FormatMissingValue", brelko, {"a.swf", "--format"}, missing, {{"a.swf", fws, fws}}},
        {"FormatInvalidValue", brelko, {"--format=foo", "a.swf"}, invalid, {{"a.swf", fws, fws}}},
        {"FormatValueIsCaseSensitive",
         brelko,
         {"--format", "LZMA", "a.swf"},
         invalidLzmaCase,
         {{"a.swf", fws, fws}}},
        // unbrelko takes --format for -z, and ignores it when decompressing.
        {"UnbrelkoCompressesWithFormat",
         Program::Decompressor,
         {"-z", "--format=lzma", "a.swf"},
         {},
         {{"a.swf", fws, {}}}},
        {"UnbrelkoDecompressesWhateverTheFormat",
         Program::Decompressor,
         {"--format=lzma", "a.swf"},
         {},
         {{"a.swf", cws, fws}}},
        {"UnbrelkoFormatInvalidValue",
         Program::Decompressor,
         {"--format=foo", "a.swf"},
         UsageFails(Program::Decompressor, "invalid argument 'foo' for '--format'"),
         {{"a.swf", cws, cws}}},
        {"DecompressOptionReadsZws", brelko, {"-d", "a.swf"}, {}, {{"a.swf", zws, fws}}},
    };
}

// Runs of brelko --format=lzma whose result is checked by liblzma's own
// decoder: the header kept but for its first byte, the size field right,
// the body decoding to the original.
struct LzmaRun {
    std::string name;
    std::vector<std::string> arguments;
    // Chooses where the ZWS movie is looked for: in the captured output, with a.swf unchanged, or
    // in a.swf itself.
    bool toStdout;
};

std::vector<LzmaCase> AllCases() {
    if (BuildUnderTest() != Build::Native) {
        return {};
    }
    // A local is enough, because the rows keep copies of its recipes and not references to it.
    const Movies movies;
    std::vector<LzmaCase> cases = DecompressCases(movies);
    const std::vector<LzmaCase> compress = CompressCases(movies);
    cases.insert(cases.end(), compress.begin(), compress.end());
    return cases;
}

class LzmaTest : public testing::TestWithParam<LzmaCase> {};

TEST_P(LzmaTest, ShowsTheMessagesAndLeavesTheFiles) {
    const LzmaCase& testCase = GetParam();
    const fixtures::TempDir directory;
    // Every file is written before the program starts, as one run may take several of them.
    for (const LzmaFile& file : testCase.files) {
        fixtures::WriteFile(directory / file.name, *file.before);
    }
    const Streams& streams = testCase.streams;
    // The arguments name files without a directory, so the run has to start in the temporary one.
    const RunResult result = Runner().Run(testCase.program, testCase.arguments,
                                          {.workingDirectory = directory.Path(),
                                           .inputFrom = streams.inputFrom,
                                           .input = *streams.input,
                                           .outputTo = streams.outputTo});
    // EXPECT and not ASSERT, so that the files are still compared when the messages differ.
    EXPECT_TRUE(RanAsExpected(result, *testCase.expected));
    for (const LzmaFile& file : testCase.files) {
        SCOPED_TRACE(file.name);
        const Bytes after = fixtures::ReadFile(directory / file.name);
        // No movie is empty, so an empty `after` cannot be mistaken for real contents. `before`
        // must then be an FWS movie, since the result is compared with its header and body.
        if (file.after->empty()) {
            EXPECT_TRUE(IsLzmaFormOf(after, *file.before));
        } else {
            EXPECT_TRUE(HoldsBytes(after, *file.after));
        }
    }
}

void PrintTo(const LzmaRun& run, std::ostream* stream) {
    *stream << run.name;
}

class LzmaCompressTest : public testing::TestWithParam<LzmaRun> {};

// The movie that brelko --format=lzma writes, in place or to stdout, is
// checked with liblzma's own decoder.
TEST_P(LzmaCompressTest, MakesAZwsMovieThatLiblzmaDecodes) {
    const LzmaRun& run = GetParam();
    const fixtures::TempDir directory;
    const Bytes fws = fixtures::MakeFws(*kBody, 13);
    fixtures::WriteFile(directory / "a.swf", fws);
    const RunResult result =
        Runner().Run(Program::Compressor, run.arguments, {.workingDirectory = directory.Path()});
    // A successful conversion without -v is silent, so any message at all is a failure here.
    EXPECT_TRUE(result.problems.empty());
    EXPECT_TRUE(result.messages.empty());
    EXPECT_EQ(result.exitStatus, 0);
    const Bytes file = fixtures::ReadFile(directory / "a.swf");
    if (run.toStdout) {
        // With -c the original has to survive byte for byte.
        EXPECT_EQ(file, fws);
        EXPECT_TRUE(IsLzmaFormOf(Bytes(result.output.begin(), result.output.end()), fws));
    } else {
        EXPECT_TRUE(IsLzmaFormOf(file, fws));
    }
}

// The rows cover the value given with "=" or as the next argument, shortened option names, an
// option after the file, the last of two formats winning, and both ends of the preset range.
INSTANTIATE_TEST_SUITE_P(
    Runs, LzmaCompressTest,
    testing::Values(LzmaRun{"Format", {"--format=lzma", "a.swf"}, false},
                    LzmaRun{"FormatSeparateValue", {"--format", "lzma", "a.swf"}, false},
                    LzmaRun{"FormatAbbreviated", {"--form=lzma", "a.swf"}, false},
                    LzmaRun{"FormatAfterTheFile", {"a.swf", "--fo", "lzma"}, false},
                    LzmaRun{
                        "ZlibThenLzmaLastWins", {"--format=zlib", "--format=lzma", "a.swf"}, false},
                    LzmaRun{"ToStdout", {"-c", "--format=lzma", "a.swf"}, true},
                    LzmaRun{"FastestPreset", {"--format=lzma", "-1", "a.swf"}, false},
                    LzmaRun{"BestPreset", {"--best", "--format=lzma", "a.swf"}, false}),
    [](const testing::TestParamInfo<LzmaRun>& row) { return row.param.name; });

INSTANTIATE_TEST_SUITE_P(Cases, LzmaTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<LzmaCase>& row) {
                             // The name becomes part of the test's name, so it may hold only
                             // letters, digits and underscores, and must be unique across both
                             // tables, which share this suite.
                             return row.param.name;
                         });

}  // namespace
}  // namespace e2e
