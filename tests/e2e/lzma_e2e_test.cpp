// End-to-end cases of what only the native programs do with LZMA movies
// (ZWS): unbrelko decompresses them as it does CWS ones, in place, to
// standard output, under -t and -v. Each case makes its files in a fresh
// temporary directory, runs one program and checks the messages, the exit
// status, standard output and every file afterwards.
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

struct LzmaFile {
    std::string name;
    Bytes before;
    Bytes after;
};

// The standard streams of a run, where they are not the defaults.
struct Streams {
    InputFrom inputFrom = InputFrom::Nothing;
    Bytes input = {};
    OutputTo outputTo = OutputTo::Capture;
};

struct LzmaCase {
    std::string name;
    Program program;
    std::vector<std::string> arguments;
    Expected expected;
    std::vector<LzmaFile> files;
    Streams streams = {};
};

void PrintTo(const LzmaCase& testCase, std::ostream* stream) {
    *stream << testCase.name;
}

Expected Fails(Program program, const std::string& text) {
    return {{Warning(program, text)}, Outcome::FailureReported};
}

const Bytes kBody = fixtures::TextLikeBytes(300'000, 24);

Bytes DamagedZws() {
    Bytes damaged = fixtures::MakeZws(kBody);
    damaged[damaged.size() / 2] ^= std::uint8_t{0x5A};
    return damaged;
}

std::vector<LzmaCase> DecompressCases() {
    const Program unbrelko = Program::Decompressor;
    const programs::ProgramFacts& facts = programs::Decompressor();
    const Bytes zws = fixtures::MakeZws(kBody);
    const Bytes unmarked = fixtures::MakeZws(kBody, 13, {.endMarker = false});
    const Bytes fws = fixtures::MakeFws(kBody, 13);
    const Bytes zws6 = fixtures::MakeZws(kBody, 6);
    const Bytes zws5 = fixtures::MakeZws(kBody, 5);
    const Bytes damaged = DamagedZws();
    const Bytes cwsAsZws = fixtures::WithSignature(fixtures::MakeCws(kBody, 13), "ZWS");
    const std::string decompressionError = facts.transformMessage;
    return {
        {"Decompresses", unbrelko, {"a.swf"}, {}, {{"a.swf", zws, fws}}},
        {"DecompressesDataWithoutEndMarker", unbrelko, {"a.swf"}, {}, {{"a.swf", unmarked, fws}}},
        {"DecompressesVersion6",
         unbrelko,
         {"a.swf"},
         {},
         {{"a.swf", zws6, fixtures::MakeFws(kBody, 6)}}},
        {"RefusesVersion5",
         unbrelko,
         {"a.swf"},
         Fails(unbrelko, facts.versionMessage + "a.swf"),
         {{"a.swf", zws5, zws5}}},
        {"RefusesDamagedData",
         unbrelko,
         {"a.swf"},
         Fails(unbrelko, decompressionError + "a.swf"),
         {{"a.swf", damaged, damaged}}},
        {"ZlibBodyUnderZwsSignature", unbrelko, {"a.swf"},
         Fails(unbrelko, decompressionError + "a.swf"), {{"a.swf", cwsAsZws, cwsAsZws}}},
        {"BesideCws",
         unbrelko,
         {"a.swf", "b.swf"},
         {},
         {{"a.swf", zws, fws}, {"b.swf", fixtures::MakeCws(kBody, 13), fws}}},
        {"TestsGoodAndDamaged",
         unbrelko,
         {"-t", "a.swf", "bad.swf"},
         Fails(unbrelko, decompressionError + "bad.swf"),
         {{"a.swf", zws, zws}, {"bad.swf", damaged, damaged}}},
        {"ToStdout",
         unbrelko,
         {"-c", "a.swf"},
         {{}, Outcome::Converted, OutputOf(fws)},
         {{"a.swf", zws, zws}}},
        {"FromStdin",
         unbrelko,
         {"-"},
         {{}, Outcome::Converted, OutputOf(fws)},
         {},
         {.inputFrom = InputFrom::Bytes, .input = zws}},
        {"Verbose",
         unbrelko,
         {"-v", "a.swf"},
         {{SizesReport(unbrelko, "a.swf", zws.size(), fws.size())}},
         {{"a.swf", zws, fws}}},
    };
}

std::vector<LzmaCase> AllCases() {
    if (BuildUnderTest() != Build::Native) {
        return {};
    }
    return DecompressCases();
}

class LzmaTest : public testing::TestWithParam<LzmaCase> {};

TEST_P(LzmaTest, ShowsTheMessagesAndLeavesTheFiles) {
    const LzmaCase& testCase = GetParam();
    const fixtures::TempDir directory;
    for (const LzmaFile& file : testCase.files) {
        fixtures::WriteFile(directory / file.name, file.before);
    }
    const Streams& streams = testCase.streams;
    const RunResult result = Runner().Run(testCase.program, testCase.arguments,
                                          {.workingDirectory = directory.Path(),
                                           .inputFrom = streams.inputFrom,
                                           .input = streams.input,
                                           .outputTo = streams.outputTo});
    EXPECT_TRUE(RanAsExpected(result, testCase.expected));
    for (const LzmaFile& file : testCase.files) {
        SCOPED_TRACE(file.name);
        EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(directory / file.name), file.after));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LzmaTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<LzmaCase>& row) {
                             return row.param.name;
                         });

}  // namespace
}  // namespace e2e
