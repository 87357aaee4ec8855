// The Windows programs where the manifest's UTF-8 code page is not honoured
// (as on Windows before 10 version 1903): the test-only twins without it,
// run in a prefix whose ANSI code page is 1252. A name that the code page
// can represent converts; a character it lacks reaches the program as '?'
// rather than as a look-alike, so the run can only fail, with one message,
// and neither the named file nor the look-alike beside it changes. (Built
// only against the Windows twins: see tests/wine.)
#include <gtest/gtest.h>

#include <cstdint>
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

struct Row {
    std::string name;
    std::string file;  // in UTF-8
    // A file beside it: what best-fit mapping would make of `file`, or one
    // that the received name matches as a pattern.
    std::string neighbour;
    // What reaches the program in code page 1252 (in UTF-8 here), when the
    // name has no exact form there; unset when it has.
    std::optional<std::string> received;
};

void PrintTo(const Row& row, std::ostream* stream) {
    *stream << row.name;
}

std::vector<Row> Rows() {
    return {
        {"GreekOmega", "\u03A9mega.swf", "Omega.swf", "?mega.swf"},
        {"PolishLetters", "\u0141\u00F3d\u017A.swf", "L\u00F3dz.swf", "?\u00F3d?.swf"},
        {"FullWidthLatin", "\uFF21\uFF22\uFF23.swf", "ABC.swf", "???.swf"},
        {"UnicodeHyphen", "a\u2010b.swf", "a-b.swf", "a?b.swf"},
        {"Cyrillic", "\u0444\u0438\u043B\u044C\u043C.swf", "films.swf", "?????.swf"},
        // In code page 1252 exactly: converted as named.
        {"AccentedLatin", "caf\u00E9.swf", "cafe.swf", std::nullopt},
    };
}

void ExpectOneRun(const programs::ProgramFacts& side, const std::string& argument,
                  const fs::path& directory, const std::optional<std::string>& warning) {
    EXPECT_TRUE(
        RanAsExpected(Runner().Run(side.program, {argument}, {.workingDirectory = directory}),
                      side.program, warning));
}

class SystemCodePageTest : public testing::TestWithParam<Row> {};

TEST_P(SystemCodePageTest, NeverConvertsALookAlike) {
    const Row& row = GetParam();
    const Bytes body = fixtures::TextLikeBytes(3000, 31);
    const Bytes neighbourBody = fixtures::TextLikeBytes(2000, 32);
    for (const programs::ProgramFacts* facts : programs::BothPrograms()) {
        const programs::ProgramFacts& side = *facts;
        SCOPED_TRACE(side.tag);
        const fixtures::TempDir directory;
        const fs::path path = directory / row.file;
        const fs::path neighbourPath = directory / row.neighbour;
        const Bytes source = side.source(body, 10);
        // A movie the same program would convert, had it been named.
        const Bytes neighbour = side.source(neighbourBody, 10);
        fixtures::WriteFile(path, source);
        fixtures::WriteFile(neighbourPath, neighbour);

        if (row.received) {
            // The '?' matches the file as a wildcard, which it then cannot
            // open: the read error, naming what the program received.
            ExpectOneRun(side, row.file, directory.Path(),
                         programs::kFileReadError + *row.received);
            EXPECT_EQ(fixtures::ReadFile(path), source) << "the named file";
        } else {
            ExpectOneRun(side, row.file, directory.Path(), std::nullopt);
            EXPECT_EQ(fixtures::ReadFile(path), side.converted(body, 10)) << "the named file";
            // The name shown in the code page's own byte (0xE9 for 'é').
            ExpectOneRun(side, row.file, directory.Path(), side.signatureMessage + row.file);
            EXPECT_EQ(fixtures::ReadFile(path), side.converted(body, 10)) << "the named file";
        }
        EXPECT_EQ(fixtures::ReadFile(neighbourPath), neighbour) << "the neighbour";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, SystemCodePageTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
}  // namespace e2e
