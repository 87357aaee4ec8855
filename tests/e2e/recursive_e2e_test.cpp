// End-to-end cases of -r/--recursive (native programs only): a small tree
// of movies, other files, symbolic links and a folder that cannot be read,
// walked by either program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// The tree, below the case's folder:
//   tree/Movie.SWF, tree/a.swf, tree/sub/b.swf   movies, converted
//   tree/notes.txt                                a movie by content, not by name
//   tree/link.swf -> a.swf                        a link to a file: not followed
//   tree/linked -> ../outside                     a link to a folder: not followed
//   tree/locked/d.swf                             in a folder that cannot be read
//   outside/c.swf                                 reached only through the link
//   treelink -> tree                              a link to the tree, as an operand
const std::vector<std::string> kMovies = {"tree/Movie.SWF", "tree/a.swf", "tree/sub/b.swf"};
const std::vector<std::string> kOthers = {"tree/notes.txt", "outside/c.swf", "tree/locked/d.swf"};

// A whole movie's body, which -t passes and -v tells nothing more of.
Bytes BodyOf(const std::string& name) {
    return fixtures::MovieBody(fixtures::TextLikeBytes(20'000 + name.size() * 100,
                                                       static_cast<std::uint32_t>(name.size())));
}

struct Tree {
    std::map<std::string, Bytes> before;
    std::map<std::string, Bytes> converted;
};

Tree MakeTree(const fs::path& directory, const programs::ProgramFacts& facts) {
    Tree tree;
    fs::create_directories(directory / "tree/sub");
    fs::create_directories(directory / "tree/locked");
    fs::create_directories(directory / "outside");
    for (const std::vector<std::string>& names : {kMovies, kOthers}) {
        for (const std::string& name : names) {
            tree.before[name] = facts.source(BodyOf(name), 10);
            tree.converted[name] = facts.converted(BodyOf(name), 10);
            fixtures::WriteFile(directory / name, tree.before[name]);
        }
    }
    fs::create_symlink("a.swf", directory / "tree/link.swf");
    fs::create_directory_symlink("../outside", directory / "tree/linked");
    fs::create_directory_symlink("tree", directory / "treelink");
    // The program runs as "nobody" when the tests run as root, who reads
    // every folder: the tree is then nobody's, but for the locked folder.
    if (::geteuid() == 0) {
        fs::permissions(directory, static_cast<fs::perms>(0755));
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
            static_cast<void>(::lchown(entry.path().c_str(), 65534, 65534));
        }
    }
    fs::permissions(directory / "tree/locked", fs::perms::none);
    return tree;
}

struct RecursiveCase {
    std::string name;
    Program program;
    std::vector<std::string> arguments;
    // Each message's text; "PATH: sizes" lines are made from the tree.
    std::vector<std::string> warnings;
    std::vector<std::string> converted;  // the files converted; all others are kept
    bool verbose = false;                // the size lines come before each warning's place
    bool toStdout = false;               // the converted movies go to stdout, in order
};

void PrintTo(const RecursiveCase& testCase, std::ostream* stream) {
    *stream << testCase.name;
}

std::vector<RecursiveCase> Cases() {
    const std::string locked = "File read error: tree/locked: Permission denied";
    std::vector<RecursiveCase> cases;
    for (const Program program : {Program::Compressor, Program::Decompressor}) {
        const std::string tag = FactsOf(program).tag;
        cases.push_back({tag + "WalksTheTree", program, {"-r", "tree"}, {locked}, kMovies});
        cases.push_back({tag + "LongOptionAndAFileOperand",
                         program,
                         {"tree/notes.txt", "--recursive", "tree/sub"},
                         {},
                         {"tree/notes.txt", "tree/sub/b.swf"}});
    }
    const Program brelko = Program::Compressor;
    cases.push_back({"OperandEndingWithASlash", brelko, {"-r", "tree/"}, {locked}, kMovies});
    cases.push_back({"LinkToTheTreeAsOperandIsWalked",
                     brelko,
                     {"-r", "treelink"},
                     {"File read error: treelink/locked: Permission denied"},
                     kMovies});
    cases.push_back({"FolderWithoutRecursiveIsNoFileToRead",
                     brelko,
                     {"tree"},
                     {programs::kFileReadError + "tree: " + programs::kIsADirectory},
                     {}});
    cases.push_back({"TestOnlyChecksEachMovie", brelko, {"-rt", "tree"}, {locked}, {}});
    cases.push_back(
        {"VerboseTellsEachMovieInOrder", brelko, {"-rv", "tree"}, {locked}, kMovies, true});
    cases.push_back(
        {"ToStdoutInOrder", brelko, {"-r", "-c", "tree/sub", "tree"}, {locked}, {}, false, true});
    return cases;
}

class RecursiveTest : public testing::TestWithParam<RecursiveCase> {};

TEST_P(RecursiveTest, ConvertsTheMoviesOfTheTree) {
    const RecursiveCase& testCase = GetParam();
    const programs::ProgramFacts& facts = FactsOf(testCase.program);
    const fixtures::TempDir directory;
    const Tree tree = MakeTree(directory.Path(), facts);
    const RunResult result =
        Runner().Run(testCase.program, testCase.arguments,
                     {.workingDirectory = directory.Path(), .unprivileged = true});
    fs::permissions(directory / "tree/locked", fs::perms::owner_all);

    // The order in which the walk meets the movies: sorted by name, each
    // folder before the next name.
    const std::vector<std::string> walkOrder = {"tree/Movie.SWF", "tree/a.swf"};
    Expected expected;
    std::string output;
    if (testCase.verbose) {
        for (const std::string& name : walkOrder) {
            expected.messages.push_back(SizesReport(testCase.program, name,
                                                    tree.before.at(name).size(),
                                                    tree.converted.at(name).size()));
        }
    }
    for (const std::string& warning : testCase.warnings) {
        expected.messages.push_back(Warning(testCase.program, warning));
    }
    if (testCase.verbose) {
        const std::string last = "tree/sub/b.swf";
        expected.messages.push_back(SizesReport(testCase.program, last, tree.before.at(last).size(),
                                                tree.converted.at(last).size()));
        // Then the run's summary: the folder that could not be read is no file.
        RunCounts counts{.converted = 3};
        for (const std::string& name : {walkOrder[0], walkOrder[1], last}) {
            counts.before += tree.before.at(name).size();
            counts.after += tree.converted.at(name).size();
        }
        expected.messages.push_back(SummaryReport(testCase.program, counts));
    }
    if (testCase.toStdout) {
        const std::vector<std::string> written = {"tree/sub/b.swf", "tree/Movie.SWF", "tree/a.swf",
                                                  "tree/sub/b.swf"};
        for (const std::string& name : written) {
            const Bytes& movie = tree.converted.at(name);
            output.append(movie.begin(), movie.end());
        }
    }
    expected.outcome = OutcomeOf(expected.messages);
    expected.output = {output};
    EXPECT_TRUE(RanAsExpected(result, expected));

    for (const auto& [name, before] : tree.before) {
        SCOPED_TRACE(name);
        const bool converted =
            std::ranges::find(testCase.converted, name) != testCase.converted.end();
        EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(directory / name),
                               converted ? tree.converted.at(name) : before));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecursiveTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<RecursiveCase>& row) {
                             return row.param.name;
                         });

}  // namespace
}  // namespace e2e
