// End-to-end runs on files whose names lie outside the usual Windows ANSI
// code pages: other scripts, characters outside the Basic Multilingual Plane,
// and characters that Windows' best-fit mapping would turn into an ASCII
// look-alike. Each file is named by its absolute path, as a dropped file is
// (in Windows form for the Windows programs, which Wine hands over as a
// Unicode command line). The file converts and converts back, a refusal
// names it exactly as given, and a look-alike beside it keeps every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

struct NameRow {
    std::string name;
    // The file's path below the case's directory, in UTF-8.
    std::string path;
    // A file beside it whose name Windows' best-fit mapping makes of `path`
    // in code page 1252 (or 932 for "café"); empty when there is none.
    std::string lookAlike = {};
};

void PrintTo(const NameRow& row, std::ostream* stream) {
    *stream << row.name;
}

std::vector<NameRow> NameRows() {
    return {
        {.name = "GreekOmega", .path = "\u03A9mega.swf", .lookAlike = "Omega.swf"},
        {.name = "PolishLetters", .path = "\u0141\u00F3d\u017A.swf", .lookAlike = "L\u00F3dz.swf"},
        {.name = "DottedCapitalI", .path = "\u0130stanbul.swf", .lookAlike = "Istanbul.swf"},
        {.name = "FullWidthLatin", .path = "\uFF21\uFF22\uFF23.swf", .lookAlike = "ABC.swf"},
        {.name = "UnicodeHyphen", .path = "a\u2010b.swf", .lookAlike = "a-b.swf"},
        {.name = "AccentedLatin", .path = "caf\u00E9.swf", .lookAlike = "cafe.swf"},
        {.name = "JapaneseScript", .path = "\u6620\u753B\u306E\u30C6\u30B9\u30C8.swf"},
        {.name = "Cyrillic", .path = "\u0444\u0438\u043B\u044C\u043C.swf"},
        // Outside the Basic Multilingual Plane: a surrogate pair in UTF-16.
        {.name = "Emoji", .path = "\U0001F3AC.swf"},
        // Wine quotes an argument with blanks, as Windows quotes a dropped
        // file's path.
        {.name = "QuotedPathWithSpaces",
         .path = "d\u00EAj\u00E0 vu \u03A9/m\u00E9 \u6620\u753B \U0001F3AC.swf"},
    };
}

// `path` as a user of the build under test names it: for the Windows
// programs in Windows form, on the drive that Wine maps to the root.
std::string AsGiven(const fs::path& path) {
    std::string text = path.string();
    if (BuildUnderTest() == Build::Windows) {
        std::replace(text.begin(), text.end(), '/', '\\');
        text.insert(0, "Z:");
    }
    return text;
}

// Runs `program` on `argument` and checks that it converted silently, or
// showed exactly the warning `warning`.
void ExpectRun(Program program, const std::string& argument, const fs::path& workingDirectory,
               const std::optional<Message>& message = std::nullopt) {
    EXPECT_TRUE(RanAsExpected(
        Runner().Run(program, {argument}, {.workingDirectory = workingDirectory}), message));
}

class NamesTest : public testing::TestWithParam<NameRow> {};

TEST_P(NamesTest, ConvertsTheNamedFileOnlyAndShowsItsNameAsGiven) {
    const NameRow& row = GetParam();
    const fixtures::TempDir directory;
    const fs::path path = directory.Path() / row.path;
    fs::create_directories(path.parent_path());
    const std::string argument = AsGiven(path);

    const Bytes body = fixtures::TextLikeBytes(3000, 21);
    const Bytes original = fixtures::MakeFws(body);
    fixtures::WriteFile(path, original);
    // Another movie, so that converting it by mistake cannot pass unseen.
    const Bytes neighbour = fixtures::MakeFws(fixtures::TextLikeBytes(2000, 22));
    const fs::path lookAlike = directory.Path() / row.lookAlike;
    if (!row.lookAlike.empty()) {
        fixtures::WriteFile(lookAlike, neighbour);
    }
    const auto expectFiles = [&](const Bytes& expected) {
        EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(path), expected)) << "the named file";
        if (!row.lookAlike.empty()) {
            EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(lookAlike), neighbour)) << "the look-alike";
        }
    };

    {
        SCOPED_TRACE("compressed");
        ExpectRun(Program::Compressor, argument, directory.Path());
        expectFiles(fixtures::MakeCws(body));
    }
    {
        SCOPED_TRACE("compressed again: left as it is or refused, named as given");
        ExpectRun(Program::Compressor, argument, directory.Path(),
                  OnConvertedAlready(Program::Compressor, argument));
        expectFiles(fixtures::MakeCws(body));
    }
    {
        SCOPED_TRACE("decompressed");
        ExpectRun(Program::Decompressor, argument, directory.Path());
        expectFiles(original);
    }
    {
        SCOPED_TRACE("decompressed again: left as it is or refused, named as given");
        ExpectRun(Program::Decompressor, argument, directory.Path(),
                  OnConvertedAlready(Program::Decompressor, argument));
        expectFiles(original);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, NamesTest, testing::ValuesIn(NameRows()),
                         [](const testing::TestParamInfo<NameRow>& row) { return row.param.name; });

}  // namespace
}  // namespace e2e
