// End-to-end runs on the names a user gives a file, one table of them for
// both builds: relative and absolute paths, blanks, accents, long paths, a
// leading dash, wildcards, bytes that are no UTF-8, and names outside the
// usual Windows ANSI code pages. Each name goes through a round trip:
// compressed, compressed again, decompressed, decompressed again. A row
// tells what each build does with the name on every run (converts it,
// finds no such file, takes it for an option, or is not given it at all);
// every message names the file exactly as it was given, and only the named
// file changes: a look-alike beside it keeps every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// --- the table of names ------------------------------------------------------

// How the user names the file.
enum class Given {
    AsItIs,  // its path below the working directory, as the row writes it
    // The same after "--", as a script names any file to the native
    // programs (for which "--" ends the options).
    AfterDoubleDash,
    // Its absolute path, as a dropped file is named: for the Windows
    // programs in Windows form, which Wine hands over as a Unicode command
    // line.
    Absolute,
};

// What a build does with the name, on every run of the round trip.
enum class Handling {
    // Silently; run again, the program finds the movie in the form it
    // makes (see OnConvertedAlready).
    Converts,
    DoesNotExist,   // tells that no such file exists
    UnknownOption,  // shows a usage error for the option, and touches no file
    NotRun,         // the row is not one of that build's cases
};

struct Expect {
    Handling handling;
    std::string option = {};  // for an unknown option: as the usage error names it
};

const Expect kConverts{Handling::Converts};
const Expect kDoesNotExist{Handling::DoesNotExist};
const Expect kNotRun{Handling::NotRun};

Expect IsUnknownOption(const std::string& option) {
    return {Handling::UnknownOption, option};
}

struct NameRow {
    std::string label;
    // The file's path below the case's directory, as bytes of the system's
    // names (UTF-8 unless the row says otherwise).
    std::string path;
    Given given = Given::AsItIs;
    // A file beside it whose name Windows' best-fit mapping makes of `path`
    // in code page 1252 (or 932 for "café"); empty when there is none.
    std::string lookAlike = {};
    bool exists = true;
    Expect native;
    Expect windows;
};

void PrintTo(const NameRow& row, std::ostream* stream) {
    *stream << row.label;
}

// Longer than the 259 characters a Windows path may have: out of reach of
// the Windows directory search, an ordinary path natively.
std::string LongPath() {
    std::string path;
    for (int level = 0; level < 4; ++level) {
        path += std::string(62, 'd') + "/";
    }
    return path + "long-name.swf";  // 265 characters
}

// A name that a script gives the native programs after "--", as it names
// any file; the Windows programs are not given it.
NameRow AfterDoubleDash(std::string label, std::string path) {
    return {.label = std::move(label),
            .path = std::move(path),
            .given = Given::AfterDoubleDash,
            .native = kConverts,
            .windows = kNotRun};
}

// A name given by its absolute path, as a dropped file is, which both
// builds convert; with the best-fit look-alike that must stay as it is.
NameRow Dropped(std::string label, std::string path, std::string lookAlike = {}) {
    return {.label = std::move(label),
            .path = std::move(path),
            .given = Given::Absolute,
            .lookAlike = std::move(lookAlike),
            .native = kConverts,
            .windows = kConverts};
}

std::vector<NameRow> NameRows() {
    return {
        // Where the file lies, and how far.
        {.label = "RelativePath", .path = "m.swf", .native = kConverts, .windows = kConverts},
        Dropped("AbsolutePath", "m.swf"),
        Dropped("PathWithSpaces", "my movie .swf"),
        {.label = "PathWithAccents",
         .path = "\xC3\xA9t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich.swf",
         .native = kConverts,
         .windows = kConverts},
        {.label = "PathOver259Characters",
         .path = LongPath(),
         .native = kConverts,
         .windows = kDoesNotExist},
        // Bytes that are no UTF-8: a native name can hold them, a Windows
        // command line under a UTF-8 locale cannot.
        {.label = "PathWithNonUtf8Bytes",
         .path = "\xC3\xA9t\xE9.swf",
         .native = kConverts,
         .windows = kNotRun},
        // A wildcard is a plain character of a native name; for the Windows
        // programs it is a pattern (see ProgramsTest's wildcard cases).
        {.label = "FileNamedWithAWildcard",
         .path = "m*.swf",
         .native = kConverts,
         .windows = kNotRun},
        {.label = "MissingFileNamedAsGiven",
         .path = "./no dir/../-none.swf",
         .exists = false,
         .native = kDoesNotExist,
         .windows = kDoesNotExist},
        {.label = "MissingFileWithAccents",
         .path = "\xC3\xA9t\xC3\xA9.swf",
         .exists = false,
         .native = kDoesNotExist,
         .windows = kDoesNotExist},

        // A leading dash: part of the name for the Windows programs;
        // natively an option, so such a file is named after "--" or as
        // "./-m.swf".
        {.label = "PathWithLeadingDash",
         .path = "-m.swf",
         .native = IsUnknownOption("-m"),
         .windows = kConverts},
        AfterDoubleDash("PathWithLeadingDashAfterDoubleDash", "-m.swf"),
        {.label = "PathWithLeadingDashFromHere",
         .path = "./-m.swf",
         .native = kConverts,
         .windows = kNotRun},

        // Names a shell or a terminal would treat specially, given to the
        // native programs after "--" as a script names any file. "-" is
        // standard input wherever it stands, so a file of that name is
        // "./-".
        AfterDoubleDash("SpacesInside", "my movie .swf"),
        AfterDoubleDash("LeadingSpace", " leading space.swf"),
        AfterDoubleDash("TrailingSpace", "trailing space.swf "),
        AfterDoubleDash("Tab", "tab\tin name.swf"),
        AfterDoubleDash("LineFeed", "new\nline.swf"),
        AfterDoubleDash("DashFromHere", "./-"),
        AfterDoubleDash("DoubleDash", "--"),
        AfterDoubleDash("HelpOption", "--help"),
        AfterDoubleDash("BytesOfNoUtf8Character", "\xFF\xFE\x80.swf"),
        AfterDoubleDash("ZeroWidthSpace", "\xE2\x80\x8B\xC3\xA9\xE6\x98\xA0.swf"),
        AfterDoubleDash("ParentFolderStep", "sub dir/../-m.swf"),
        AfterDoubleDash("DoubledSlash", "./sub dir//m.swf"),
        AfterDoubleDash("ShellPatternCharacters", "*?[].swf"),

        // Outside the usual Windows ANSI code pages: other scripts,
        // characters outside the Basic Multilingual Plane, and characters
        // that best-fit mapping would turn into an ASCII look-alike.
        Dropped("GreekOmega", "\u03A9mega.swf", "Omega.swf"),
        Dropped("PolishLetters", "\u0141\u00F3d\u017A.swf", "L\u00F3dz.swf"),
        Dropped("DottedCapitalI", "\u0130stanbul.swf", "Istanbul.swf"),
        Dropped("FullWidthLatin", "\uFF21\uFF22\uFF23.swf", "ABC.swf"),
        Dropped("UnicodeHyphen", "a\u2010b.swf", "a-b.swf"),
        Dropped("AccentedLatin", "caf\u00E9.swf", "cafe.swf"),
        Dropped("JapaneseScript", "\u6620\u753B\u306E\u30C6\u30B9\u30C8.swf"),
        Dropped("Cyrillic", "\u0444\u0438\u043B\u044C\u043C.swf"),
        // A surrogate pair in UTF-16.
        Dropped("Emoji", "\U0001F3AC.swf"),
        // Wine quotes an argument with blanks, as Windows quotes a dropped
        // file's path.
        Dropped("QuotedPathWithSpaces",
                "d\u00EAj\u00E0 vu \u03A9/m\u00E9 \u6620\u753B \U0001F3AC.swf"),
    };
}

// The rows whose names the build under test is given.
std::vector<NameRow> RowsOfThisBuild() {
    std::vector<NameRow> rows;
    std::ranges::copy_if(NameRows(), std::back_inserter(rows), [](const NameRow& row) {
        return (BuildUnderTest() == Build::Native ? row.native : row.windows).handling !=
               Handling::NotRun;
    });
    return rows;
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

// A file that the round trip watches: the bytes it is to hold, and what it
// was before each run, to tell what the run did to it.
class WatchedFile {
public:
    WatchedFile(fs::path path, Bytes contents)
        : path_(std::move(path)), contents_(std::move(contents)) {
        fixtures::WriteFile(path_, contents_);
        // Unlike the mode a file made anew gets, so that a replacement that
        // does not take the old file's mode is seen.
        fs::permissions(path_, static_cast<fs::perms>(0640));
    }

    // Gives the file a time in the past, so that a rewrite shows in its time.
    void BeforeRun() {
        fixtures::SetModificationTime(path_, fixtures::kOldModificationTime);
        before_ = IdentityOf(path_);
    }

    // Checks that the run left it holding `expected`: rewritten when that
    // differs from what it held, untouched otherwise.
    void AfterRun(const Bytes& expected, const std::string& what) {
        EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(path_), expected)) << what;
        EXPECT_TRUE(IdentityAsExpected(before_, IdentityOf(path_),
                                       expected != contents_ ? ConvertedHere() : Left::AsItWas))
            << what;
        contents_ = expected;
    }

private:
    fs::path path_;
    Bytes contents_;
    FileIdentity before_{};
};

// One run of the round trip: `program` converts the file, or finds it in
// the form it makes `again`.
struct Step {
    const char* trace;
    Program program;
    bool again;
};

constexpr Step kRoundTrip[] = {
    {"compressed", Program::Compressor, false},
    {"compressed again: left as it is or refused, named as given", Program::Compressor, true},
    {"decompressed", Program::Decompressor, false},
    {"decompressed again: left as it is or refused, named as given", Program::Decompressor, true},
};

// What `step` is to show for the file named `name`, as `expect` says.
std::optional<Message> MessageOf(const Expect& expect, const Step& step, const std::string& name) {
    switch (expect.handling) {
        case Handling::Converts:
            return step.again ? std::optional(OnConvertedAlready(step.program, name))
                              : std::nullopt;
        case Handling::DoesNotExist:
            return Warning(step.program, programs::kFileDoesNotExist + name);
        case Handling::UnknownOption:
            return UnknownOption(step.program, expect.option);
        case Handling::NotRun:
            break;
    }
    throw std::logic_error("a row that this build does not run was run");
}

class NamesTest : public testing::TestWithParam<NameRow> {};

TEST_P(NamesTest, ChangesOnlyTheNamedFileAndNamesItAsGiven) {
    const NameRow& row = GetParam();
    const Expect& expect = BuildUnderTest() == Build::Native ? row.native : row.windows;
    const fixtures::TempDir directory;
    const fs::path path = directory.Path() / row.path;
    const std::string name = row.given == Given::Absolute ? AsGiven(path) : row.path;
    const std::vector<std::string> arguments = row.given == Given::AfterDoubleDash
                                                   ? std::vector<std::string>{"--", name}
                                                   : std::vector<std::string>{name};

    const Bytes body = fixtures::TextLikeBytes(3000, 21);
    const Bytes original = fixtures::MakeFws(body);
    const Bytes compressed = fixtures::MakeCws(body);
    std::optional<WatchedFile> file;
    if (row.exists) {
        fs::create_directories(path.parent_path());
        file.emplace(path, original);
    }
    // Another movie, so that converting it by mistake cannot pass unseen.
    const Bytes neighbour = fixtures::MakeFws(fixtures::TextLikeBytes(2000, 22));
    std::optional<WatchedFile> lookAlike;
    if (!row.lookAlike.empty()) {
        lookAlike.emplace(directory.Path() / row.lookAlike, neighbour);
    }

    Bytes held = original;  // what the named file is to hold
    for (const Step& step : kRoundTrip) {
        SCOPED_TRACE(step.trace);
        for (std::optional<WatchedFile>* watched : {&file, &lookAlike}) {
            if (*watched) {
                (*watched)->BeforeRun();
            }
        }
        EXPECT_TRUE(RanAsExpected(
            Runner().Run(step.program, arguments, {.workingDirectory = directory.Path()}),
            MessageOf(expect, step, name)));
        if (expect.handling == Handling::Converts && !step.again) {
            held = step.program == Program::Compressor ? compressed : original;
        }
        if (file) {
            file->AfterRun(held, "the named file");
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "a file made under the name";
        }
        if (lookAlike) {
            lookAlike->AfterRun(neighbour, "the look-alike");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Names, NamesTest, testing::ValuesIn(RowsOfThisBuild()),
                         [](const testing::TestParamInfo<NameRow>& row) {
                             return row.param.label;
                         });

}  // namespace
}  // namespace e2e
