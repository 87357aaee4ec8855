// The progress line of a long conversion: brelko --format=lzma on a movie
// of about 8 MiB runs for several seconds (a second and more for each 2 MiB
// on this machine, idle); with stderr
// a pseudo-terminal the line is shown and erased, with stderr a file it is
// never written. Slow (seconds of LZMA), so kept with the slow cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "child_process.h"
#include "e2e_support.h"
#include "lzma_fixtures.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// Text keeps LZMA busy for half a second to a second per MiB: four seconds
// or more here, far from the one second after which the line is shown. A
// whole movie, of which -v tells nothing after its sizes.
const Bytes& SlowBody() {
    static const Bytes body = fixtures::MovieBody(fixtures::TextLikeBytes(8U << 20U, 41));
    return body;
}

ChildResult Compress(const fs::path& directory, const std::vector<std::string>& options,
                     bool errorsToTerminal) {
    fixtures::WriteFile(directory / "big.swf", fixtures::MakeFws(SlowBody(), 13));
    std::vector<std::string> argv{BRELKO_PROGRAM, "--format=lzma"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.emplace_back("big.swf");
    return RunChild(BRELKO_PROGRAM, argv,
                    {.workingDirectory = directory, .errorsToTerminal = errorsToTerminal});
}

TEST(ProgressLine, ShownOnATerminalThenErasedBeforeTheOutcome) {
    const fixtures::TempDir directory;
    const ChildResult result = Compress(directory.Path(), {"-v"}, true);
    ASSERT_TRUE(result.problems.empty());
    EXPECT_EQ(result.exitStatus, 0);
    // One or more updates in place, then the line erased, then the -v line.
    const std::regex shown(R"(^(\rbrelko: big\.swf: [0-9]{1,2}%\x1b\[K)+\r\x1b\[K)"
                           R"(brelko: big\.swf: [0-9]+ -> [0-9]+ bytes, ratio [0-9.]+%\n$)");
    EXPECT_TRUE(std::regex_search(result.errors, shown)) << Escaped(result.errors);
    EXPECT_EQ(fixtures::ReadFile(directory / "big.swf").at(0), 'Z');
}

TEST(ProgressLine, NeverWithQuietNorWithStderrAFile) {
    for (const bool terminal : {true, false}) {
        const fixtures::TempDir directory;
        const ChildResult result = Compress(
            directory.Path(),
            terminal ? std::vector<std::string>{"-q"} : std::vector<std::string>{}, terminal);
        ASSERT_TRUE(result.problems.empty());
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.errors, "") << (terminal ? "-q on a terminal" : "stderr a file");
    }
}

}  // namespace
}  // namespace e2e
