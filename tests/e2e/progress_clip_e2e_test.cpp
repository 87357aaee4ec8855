// The progress line of a path too long for the terminal: on a terminal of
// 40 columns the path loses its start, never the program's name nor the
// percentage; a UTF-8 name is cut between characters, one that is no
// UTF-8 between bytes. Slow (seconds of LZMA), so kept with the slow cases.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"
#include "lzma_fixtures.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr unsigned short kColumns = 40;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// Text keeps LZMA busy for several seconds, past the one second after
// which the line is shown.
const fixtures::Bytes& SlowMovie() {
    static const fixtures::Bytes movie =
        fixtures::MakeFws(fixtures::TextLikeBytes(8U << 20U, 41), 13);
    return movie;
}

// Each text the line showed: what lies between a "\r" and the "\x1b[K" that
// ends a drawing, the erasures left out.
std::vector<std::string> DrawnLines(const std::string& screen) {
    std::vector<std::string> lines;
    const std::regex drawn("\r([^\r\x1b]+)\x1b\\[K");
    for (auto match = std::sregex_iterator(screen.begin(), screen.end(), drawn);
         match != std::sregex_iterator(); ++match) {
        lines.push_back((*match)[1].str());
    }
    return lines;
}

// The columns of `text`: a column a UTF-8 character, or a byte in a text
// that is no UTF-8 (where every continuation byte would count too).
std::size_t ColumnsOf(const std::string& text, bool utf8) {
    std::size_t columns = 0;
    for (const char each : text) {
        const auto byte = static_cast<unsigned char>(each);
        columns += !utf8 || (byte & 0xC0U) != 0x80U ? 1 : 0;
    }
    return columns;
}

// Whether every character of `text` is whole: each lead byte followed by
// as many continuation bytes as it announces, and none astray.
bool WholeCharacters(const std::string& text) {
    std::size_t expected = 0;
    for (const char each : text) {
        const auto byte = static_cast<unsigned char>(each);
        const bool continuation = (byte & 0xC0U) == 0x80U;
        if (expected > 0) {
            if (!continuation) {
                return false;
            }
            --expected;
            continue;
        }
        if (continuation) {
            return false;
        }
        expected = byte >= 0xF0U ? 3 : byte >= 0xE0U ? 2 : byte >= 0xC0U ? 1 : 0;
    }
    return expected == 0;
}

struct ClipCase {
    const char* name;
    std::string folder;  // under the temporary folder
    std::string file;
    bool utf8;
};

class ProgressClipTest : public testing::TestWithParam<ClipCase> {};

TEST_P(ProgressClipTest, KeepsTheNameOfTheProgramAndThePercentage) {
    const ClipCase& clip = GetParam();
    const fixtures::TempDir directory;
    fs::create_directories(directory / clip.folder);
    const std::string path = clip.folder + "/" + clip.file;
    fixtures::WriteFile(directory / path, SlowMovie());
    const ChildResult result = RunChild(BRELKO_PROGRAM, {BRELKO_PROGRAM, "--format=lzma", path},
                                        {.workingDirectory = directory.Path(),
                                         .errorsToTerminal = true,
                                         .terminalColumns = kColumns});
    ASSERT_TRUE(result.problems.empty());
    EXPECT_EQ(result.exitStatus, 0);
    const std::vector<std::string> lines = DrawnLines(result.errors);
    ASSERT_FALSE(lines.empty()) << Escaped(result.errors);
    const std::string tail = path.substr(path.size() - 12);
    const std::regex form("^brelko: " + std::string(kEllipsis) + ".*: [0-9]{1,2}%$");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, form)) << Escaped(line);
        EXPECT_NE(line.find(tail + ": "), std::string::npos) << Escaped(line);
        // The ellipsis is one column, whatever the name's bytes.
        const std::string clipped = line.substr(line.find(kEllipsis) + std::strlen(kEllipsis));
        EXPECT_LT(std::strlen("brelko: ") + 1 + ColumnsOf(clipped, clip.utf8), kColumns)
            << Escaped(line);
        // A UTF-8 path is cut between characters: what is left is UTF-8.
        if (clip.utf8) {
            EXPECT_TRUE(WholeCharacters(line)) << Escaped(line);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProgressClipTest,
    testing::Values(ClipCase{"Utf8",
                             "archive/2009/clients/caf\xC3\xA9-r\xC3\xA9gie/banni\xC3\xA8res",
                             "leaderboard.swf", true},
                    ClipCase{"NoUtf8", "archive/2009/clients/caf\xE9-r\xE9gie/banni\xE8res",
                             "leaderboard.swf", false}),
    [](const testing::TestParamInfo<ClipCase>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace e2e
