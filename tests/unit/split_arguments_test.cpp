/*
 * Checks how SplitArguments cuts a command line into a program path and a list of arguments. The
 * stepping function given as its second parameter says where the next character starts, so the
 * same rules for blanks and quotes can run over single-byte and double-byte text. A table of lines
 * goes through NextByte and has both results compared; a second test runs each of its lines
 * through both steppers and compares the arguments with what that reading gives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "split_arguments.h"

namespace {

using Arguments = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string line;
    std::string programPath;
    // Excludes the program path. An empty quoted pair adds no entry, so no row expects an empty
    // string here.
    Arguments arguments;
};

// Test listings name a case instead of dumping its bytes.
void PrintTo(const SplitCase& splitCase, std::ostream* stream) {
    *stream << splitCase.name;
}

class SplitArgumentsTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitArgumentsTable, SplitsAsTheShellBuildsCommandLines) {
    const SplitCase& c = GetParam();
    const SplitCommandLine split = SplitArguments(c.line.c_str(), NextByte);
    EXPECT_EQ(split.programPath, c.programPath);
    EXPECT_EQ(split.arguments, c.arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitArgumentsTable,
    testing::Values(
        SplitCase{"Empty", "", "", {}},
        SplitCase{"ProgramOnly", R"("C:\Tools\Brelko.exe")", R"(C:\Tools\Brelko.exe)", {}},
        SplitCase{"OnePath", R"(Brelko.exe movie.swf)", "Brelko.exe", {"movie.swf"}},
        SplitCase{"QuotedPathWithSpaces",
                  R"("C:\Tools\Brelko.exe" "C:\My Movies\intro.swf")",
                  R"(C:\Tools\Brelko.exe)",
                  {R"(C:\My Movies\intro.swf)"}},
        SplitCase{"UnquotedSpaceMakesTwo", "b.exe My Movie.swf", "b.exe", {"My", "Movie.swf"}},
        SplitCase{"TwoDroppedFiles", R"(b.exe "a b.swf" c.swf)", "b.exe", {"a b.swf", "c.swf"}},
        SplitCase{"PairBeforePathIsSkipped", R"(b.exe "" x.swf)", "b.exe", {"x.swf"}},
        SplitCase{"SeveralPairsAndBlanks", "b.exe \"\" \"\"\"\"  x.swf", "b.exe", {"x.swf"}},
        SplitCase{"PairGluedToPathIsSkipped", R"(b.exe ""x.swf)", "b.exe", {"x.swf"}},
        SplitCase{"TrailingPairEndsTheLine", R"(b.exe x.swf "")", "b.exe", {"x.swf"}},
        SplitCase{"PairInsideArgumentVanishes", R"(b.exe a""b)", "b.exe", {"ab"}},
        SplitCase{"QuotedStretchJoinsNeighbours",
                  R"(b.exe pre"fix mid"post next)",
                  "b.exe",
                  {"prefix midpost", "next"}},
        SplitCase{"UnclosedQuoteRunsToEnd", R"(b.exe "a b)", "b.exe", {"a b"}},
        SplitCase{"LoneQuoteAtEndIsEmpty", R"(b.exe x ")", "b.exe", {"x"}},
        SplitCase{"QuotedBlankIsAnArgument", R"(b.exe " ")", "b.exe", {" "}},
        SplitCase{"BackslashIsOrdinary", R"(b.exe a\"b c"\ d\\)", "b.exe", {R"(a\b c\)", R"(d\\)"}},
        SplitCase{"ControlBytesSeparate",
                  "b.exe\ta\x01"
                  "b\x1F"
                  "c\x20"
                  "d\r\n",
                  "b.exe",
                  {"a", "b", "c", "d"}},
        SplitCase{"ByteAboveBlankIsNotASeparator",
                  "b.exe a\x7F"
                  "b\xA0"
                  "c",
                  "b.exe",
                  {"a\x7F"
                   "b\xA0"
                   "c"}},
        SplitCase{"LeadingSeparatorsBeforeProgram", "  \t b.exe x", "b.exe", {"x"}},
        SplitCase{"LeadingDashIsOrdinary", "b.exe -x.swf", "b.exe", {"-x.swf"}}),
    [](const testing::TestParamInfo<SplitCase>& testInfo) {
        // GoogleTest builds the test's name from this, so each row's name must be unique and free
        // of blanks and punctuation.
        return std::string(testInfo.param.name);
    });

// A double-byte step in the manner of Shift-JIS: 0x81 to 0x9F and 0xE0 to
// 0xFC lead a two-byte character, whatever its second byte, except that it
// never steps over the terminating zero.
const char* NextDoubleByteCharacter(const char* position) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and miss
    // both ranges.
    const auto lead = static_cast<unsigned char>(*position);
    const bool isLead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    // With a\x81 at the end of a line, a step of two would land beyond the zero, and the splitter
    // would read on past the string.
    if (isLead && position[1] != '\0') {
        return position + 2;
    }
    // This steps past the zero too when called on it, so the caller must test for the end first.
    return position + 1;
}

TEST(SplitArgumentsDoubleByte, DoubleByteCharactersArePassedOverWhole) {
    struct Case {
        std::string line;
        Arguments doubleByte;
        Arguments singleByte;
    };
    for (const Case& c : {
             // The second byte of a character is no separator...
             Case{"b.exe \x81 x", {"\x81 x"}, {"\x81", "x"}},
             // ...and no quote...
             Case{"b.exe \x81\"a b",
                  {"\x81\"a", "b"},
                  {"\x81"
                   "a b"}},
             // ...and a quoted stretch may hold double-byte characters.
             Case{"b.exe \"\x93\x96 \xE0\x22\" y", {"\x93\x96 \xE0\x22", "y"}, {"\x93\x96 \xE0 y"}},
             // A lead byte at the end of the line is taken alone.
             Case{"b.exe a\x81", {"a\x81"}, {"a\x81"}},
         }) {
        EXPECT_EQ(SplitArguments(c.line.c_str(), NextDoubleByteCharacter).arguments, c.doubleByte)
            << c.line;
        EXPECT_EQ(SplitArguments(c.line.c_str(), NextByte).arguments, c.singleByte) << c.line;
    }
}

}  // namespace
