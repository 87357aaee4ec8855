// End-to-end cases of both programs: each case makes its files in a fresh
// temporary directory, runs one program on them as a user would, and checks
// the messages shown, the exit status, what reached standard output and
// every file afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Concat;
using fixtures::Later;
using fixtures::LazyBytes;
using fixtures::Text;
using programs::kFileDoesNotExist;
using programs::kFileReadError;
using programs::kFileWriteError;
using programs::ProgramFacts;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// Stands for the case's temporary directory in arguments and message texts.
constexpr std::string_view kDirectory = "{dir}";

std::string Expand(std::string text, const fs::path& directory) {
    const std::string replacement = directory.string();
    for (std::size_t at = text.find(kDirectory); at != std::string::npos;
         at = text.find(kDirectory, at + replacement.size())) {
        text.replace(at, kDirectory.size(), replacement);
    }
    return text;
}

// --- the table of cases ----------------------------------------------------

// A row holds recipes for its bytes, and for the texts that quote their
// sizes: they are made on first use, in the process that runs the row.

struct FileFixture {
    std::string name;
    LazyBytes before;
    LazyBytes converted;  // what the program makes of it
    // Unlike the mode a file made anew gets (0666 less the umask), so that a
    // new file that takes the name must have been given it.
    fs::perms mode = static_cast<fs::perms>(0640);
    // Zero bytes after `before`, made as a hole. Such a file is compared by
    // its size and its first bytes only.
    fixtures::Lazy<std::uint64_t> holeSize = std::uint64_t{0};
};

// What the programs of one build are to do in a case.
struct BuildExpects {
    fixtures::Lazy<Expected> run;
    std::vector<Left> files = {};  // for each of the case's files, in order
};

// A case's expectations for each build; a build without one does not run it.
struct Expects {
    std::optional<BuildExpects> native = std::nullopt;
    std::optional<BuildExpects> windows = std::nullopt;
};

constexpr std::nullopt_t kConverts = std::nullopt;

// A run that shows `message`, or nothing when it converts; its exit status
// follows from the message, and it writes nothing to stdout.
BuildExpects Shows(const std::optional<Message>& message, std::vector<Left> files = {}) {
    std::vector<Message> messages;
    if (message) {
        messages.push_back(*message);
    }
    const Outcome outcome = OutcomeOf(messages);
    return {Expected{std::move(messages), outcome}, std::move(files)};
}

// The same expectation for both builds: for cases that convert nothing.
Expects OnBoth(const BuildExpects& expects) {
    return {expects, expects};
}

// One file converted silently: a new file takes its name.
const Expects kConvertsOnBoth = OnBoth(Shows(kConverts, {Left::Replaced}));

// The file that the program of `facts` converts, and that file converted,
// for `body` and `version`.
LazyBytes SourceOf(const ProgramFacts& facts, const LazyBytes& body, std::uint8_t version) {
    return body.Then(
        [make = facts.source, version](const Bytes& bytes) { return make(bytes, version); });
}
LazyBytes ConvertedOf(const ProgramFacts& facts, const LazyBytes& body, std::uint8_t version) {
    return body.Then(
        [make = facts.converted, version](const Bytes& bytes) { return make(bytes, version); });
}

// A limit of the size of `file` plus `more` bytes (minus, when negative).
fixtures::Lazy<std::optional<std::uint64_t>> SizePlus(const LazyBytes& file, std::int64_t more) {
    return file.Then([more](const Bytes& bytes) {
        return std::optional<std::uint64_t>(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes.size()) + more));
    });
}

// What only a few cases need.
using SizeLimit = fixtures::Lazy<std::optional<std::uint64_t>>;

struct Conditions {
    SizeLimit fileSizeLimit = std::optional<std::uint64_t>{};  // RLIMIT_FSIZE of the run
    // Makes further files; throws CannotPrepare where the system lacks what
    // the case needs. `undo` then runs after the program, whatever happened.
    void (*prepare)(const fs::path& directory) = nullptr;
    void (*undo)(const fs::path& directory) = nullptr;
    bool unprivileged = false;  // file modes do not stop the superuser
    // The standard streams and the environment (native programs only).
    InputFrom inputFrom = InputFrom::Nothing;
    LazyBytes input = {};
    OutputTo outputTo = OutputTo::Capture;
    bool brokenPipeIgnored = false;
    std::vector<std::string> environment = {};
};

// A case: `program` runs with `arguments` (in the temporary directory, which
// holds `files`) and shows, writes, ends and leaves the files as `expects`
// says for the build under test.
struct Case {
    std::string name;
    Program program;
    std::vector<std::string> arguments;
    std::vector<FileFixture> files;
    Expects expects;
    Conditions conditions = {};

    [[nodiscard]] const std::optional<BuildExpects>& For(Build build) const {
        return build == Build::Native ? expects.native : expects.windows;
    }
};

// Test listings name a case instead of dumping its bytes.
void PrintTo(const Case& testCase, std::ostream* stream) {
    *stream << testCase.name;
}

void SetModificationTime(const fs::path& path, std::int64_t secondsSinceEpoch) {
    const timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the time of " + path.string());
    }
}

void MakeFifo(const fs::path& directory) {
    if (::mkfifo((directory / "p.swf").c_str(), 0640) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
}

// A file of a case that one build runs, and what the run is to leave of it.
struct FileRow {
    FileFixture file;
    Left left;
};

// A file that the program is not to change.
FileRow Unchanged(const std::string& name, const LazyBytes& contents,
                  fs::perms mode = static_cast<fs::perms>(0640)) {
    return {{name, contents, contents, mode}, Left::AsItWas};
}

// Adds the cases of one program, named after it.
class CaseList {
public:
    CaseList(std::vector<Case>& cases, const ProgramFacts& facts) : cases_(cases), facts_(facts) {}

    // A case with what each build expects of it.
    void Add(const std::string& what, std::vector<std::string> arguments,
             std::vector<FileFixture> files, Expects expects, Conditions conditions = {}) {
        const auto lacksAFile = [&files](const std::optional<BuildExpects>& build) {
            return build && build->files.size() != files.size();
        };
        if (lacksAFile(expects.native) || lacksAFile(expects.windows)) {
            throw std::logic_error(what + ": each file needs what is left of it");
        }
        cases_.push_back({facts_.tag + "_" + what, facts_.program, std::move(arguments),
                          std::move(files), std::move(expects), std::move(conditions)});
    }

    // A case of one build only.
    void Only(Build build, const std::string& what, std::vector<std::string> arguments,
              fixtures::Lazy<Expected> expected, const std::vector<FileRow>& rows = {},
              Conditions conditions = {}) {
        std::vector<FileFixture> files;
        BuildExpects expects{std::move(expected)};
        for (const FileRow& row : rows) {
            files.push_back(row.file);
            expects.files.push_back(row.left);
        }
        Expects byBuild;
        (build == Build::Native ? byBuild.native : byBuild.windows) = std::move(expects);
        Add(what, std::move(arguments), std::move(files), std::move(byBuild),
            std::move(conditions));
    }

    // The native programs' cases: the run as `expected` says, or showing
    // `message` (nothing when it converts), with the exit status that
    // follows and nothing on stdout.
    void Native(const std::string& what, std::vector<std::string> arguments,
                fixtures::Lazy<Expected> expected, const std::vector<FileRow>& rows = {},
                Conditions conditions = {}) {
        Only(Build::Native, what, std::move(arguments), std::move(expected), rows,
             std::move(conditions));
    }
    void Native(const std::string& what, std::vector<std::string> arguments,
                const std::optional<Message>& message, const std::vector<FileRow>& rows = {},
                Conditions conditions = {}) {
        Native(what, std::move(arguments), Shows(message).run, rows, std::move(conditions));
    }
    void Windows(const std::string& what, std::vector<std::string> arguments,
                 const std::optional<Message>& message, const std::vector<FileRow>& rows = {},
                 Conditions conditions = {}) {
        Only(Build::Windows, what, std::move(arguments), Shows(message).run, rows,
             std::move(conditions));
    }

    // The one warning whose text is `text`.
    [[nodiscard]] Message Fails(const std::string& text) const {
        return Warning(facts_.program, text);
    }

private:
    std::vector<Case>& cases_;
    const ProgramFacts& facts_;
};

std::vector<Case> SharedCases(const ProgramFacts& facts) {
    std::vector<Case> cases;
    CaseList list(cases, facts);
    const LazyBytes body = Later([] { return fixtures::TextLikeBytes(3000); });
    const LazyBytes source = SourceOf(facts, body, 10);
    const LazyBytes converted = ConvertedOf(facts, body, 10);
    // The movie that the program converts, under `name`.
    const auto movie = [&](const std::string& name, fs::perms mode = fs::perms(0640)) {
        return FileFixture{name, source, converted, mode};
    };
    const auto file = [](const std::string& name, const LazyBytes& contents) {
        return Unchanged(name, contents).file;
    };
    const auto fails = [&list](const std::string& text) { return list.Fails(text); };
    const Message usage = Usage(facts.program);
    const std::vector<Left> kept{Left::AsItWas};
    const std::vector<Left> replaced{Left::Replaced};

    // Paths that name no regular file.
    list.Add("MissingFile", {"{dir}/none.swf"}, {},
             OnBoth(Shows(fails(kFileDoesNotExist + "{dir}/none.swf"))));
    // Natively, a folder or a FIFO is no file to read, and told so.
    list.Add("Directory", {"{dir}"}, {},
             {.native = Shows(fails(kFileReadError + "{dir}: " + programs::kIsADirectory)),
              .windows = Shows(fails(kFileDoesNotExist + "{dir}"))});
    list.Native("Fifo", {"p.swf"}, fails(kFileReadError + "p.swf: " + programs::kNotARegularFile),
                {}, {.prepare = MakeFifo});

    // Wildcards: a pattern for the Windows directory search, plain
    // characters of a name elsewhere.
    list.Add("WildcardMatchingAFile", {"m*.swf"}, {file("m.swf", source)},
             {.native = Shows(fails(kFileDoesNotExist + "m*.swf"), kept),
              .windows = Shows(fails(kFileReadError + "m*.swf"), kept)});
    list.Add("QuestionMarkMatchingAFile", {"{dir}/?.swf"}, {file("m.swf", source)},
             {.native = Shows(fails(kFileDoesNotExist + "{dir}/?.swf"), kept),
              .windows = Shows(fails(kFileReadError + "{dir}/?.swf"), kept)});
    list.Add("WildcardMatchingNothing", {"z*.swf"}, {file("m.swf", source)},
             OnBoth(Shows(fails(kFileDoesNotExist + "z*.swf"), kept)));
    list.Add("WildcardMatchingADirectoryFirst", {"d*"}, {file("d2.swf", source)},
             OnBoth(Shows(fails(kFileDoesNotExist + "d*"), kept)),
             {.prepare = [](const fs::path& dir) { fs::create_directory(dir / "d1"); }});

    // Files that cannot be read or written.
    list.Add(
        "FileOf2GiB", {"{dir}/big.swf"},
        {{"big.swf", source, source, fs::perms(0640), source.Then([](const Bytes& bytes) {
              return (std::uint64_t{1} << 31U) - bytes.size();
          })}},
        OnBoth(Shows(fails(WithCause(kFileReadError + "{dir}/big.swf", programs::kFileTooLarge)),
                     kept)));
    list.Native("Unreadable", {"m.swf"},
                fails(WithCause(kFileReadError + "m.swf", programs::kPermissionDenied)),
                {Unchanged("m.swf", source, fs::perms::none)}, {.unprivileged = true});
    list.Native("ReadOnly", {"m.swf"},
                fails(WithCause(kFileWriteError + "m.swf", programs::kPermissionDenied)),
                {Unchanged("m.swf", source, fs::perms(0444))}, {.unprivileged = true});
    // Read, converted, then refused at the rewrite: the file stays as it was.
    list.Add(
        "Immutable", {"m.swf"}, {file("m.swf", source)},
        OnBoth(Shows(fails(WithCause(kFileWriteError + "m.swf", programs::kOperationNotPermitted)),
                     kept)),
        {.prepare = [](const fs::path& dir) { SetImmutable(dir / "m.swf", true); },
         .undo = [](const fs::path& dir) { SetImmutable(dir / "m.swf", false); }});

    // Headers the program refuses; natively, a movie in the form the
    // program makes is left as it is, with a notice and no failure.
    const auto withSignature = [&source](const std::string& signature) {
        return source.Then(
            [signature](const Bytes& bytes) { return fixtures::WithSignature(bytes, signature); });
    };
    for (const std::string& signature : facts.foreignSignatures) {
        const bool leftNatively = std::ranges::find(facts.nativeConvertedSignatures, signature) !=
                                  facts.nativeConvertedSignatures.end();
        const Message refused = fails(facts.signatureMessage + "{dir}/m.swf");
        list.Add(
            "Signature_" + signature, {"{dir}/m.swf"}, {file("m.swf", withSignature(signature))},
            {.native = Shows(
                 leftNatively ? AlreadyConverted(facts.program, "{dir}/m.swf") : refused, kept),
             .windows = Shows(refused, kept)});
    }
    for (const std::string& signature : facts.windowsOnlyForeignSignatures) {
        list.Windows("Signature_" + signature, {"{dir}/m.swf"},
                     fails(facts.signatureMessage + "{dir}/m.swf"),
                     {Unchanged("m.swf", withSignature(signature))});
    }
    for (const std::size_t size : std::initializer_list<std::size_t>{0, 3, 7}) {
        list.Add("ShortFileOf" + std::to_string(size) + "Bytes", {"m.swf"},
                 {file("m.swf", source.Then([size](const Bytes& bytes) {
                     return fixtures::Prefix(bytes, size);
                 }))},
                 OnBoth(Shows(fails(facts.signatureMessage + "m.swf"), kept)));
    }
    // Versions below 6: the Windows programs refuse them. Natively brelko
    // leaves such a movie as it is with a notice and no failure, and
    // unbrelko decompresses it, as players play it.
    for (const std::uint8_t version : std::initializer_list<std::uint8_t>{0, 1, 5}) {
        const LazyBytes old = SourceOf(facts, body, version);
        const BuildExpects natively =
            facts.program == Program::Compressor
                ? Shows(LeftAsOld(version, programs::kOlderThanCompression, "{dir}/m.swf"), kept)
                : Shows(kConverts, replaced);
        list.Add("Version" + std::to_string(version), {"{dir}/m.swf"},
                 {{"m.swf", old, ConvertedOf(facts, body, version)}},
                 {.native = natively,
                  .windows = Shows(fails(facts.versionMessage + "{dir}/m.swf"), kept)});
    }
    // The form is judged before the version: natively such a movie is left
    // as it is, the Windows programs refuse its signature.
    list.Add("ConvertedFormOfAnOldVersion", {"m.swf"}, {file("m.swf", ConvertedOf(facts, body, 5))},
             {.native = Shows(AlreadyConverted(facts.program, "m.swf"), kept),
              .windows = Shows(fails(facts.signatureMessage + "m.swf"), kept)});

    // Command lines. The Windows programs convert exactly one argument;
    // the native ones take each argument as a file, an empty one too.
    const std::vector<FileFixture> twoMovies{movie("a.swf"), movie("b.swf")};
    const std::vector<Left> twoKept{Left::AsItWas, Left::AsItWas};
    const std::vector<Left> twoReplaced{Left::Replaced, Left::Replaced};
    const Message noFile = fails(kFileDoesNotExist);
    const auto failures = [](std::vector<Message> messages) {
        return BuildExpects{Expected{std::move(messages), Outcome::FailureReported}};
    };
    list.Add("NoArgument", {}, {}, OnBoth(Shows(usage)));
    list.Add("OnlyEmptyArguments", {"", ""}, {},
             {.native = failures({noFile, noFile}), .windows = Shows(usage)});
    list.Add("TwoArguments", {"{dir}/a.swf", "{dir}/b.swf"}, twoMovies,
             {.native = Shows(kConverts, twoReplaced), .windows = Shows(usage, twoKept)});
    list.Add("TwoArgumentsAroundAnEmptyOne", {"a.swf", "", "b.swf"}, twoMovies,
             {.native = Shows(noFile, twoReplaced), .windows = Shows(usage, twoKept)});
    list.Add("EmptyArgumentsAroundAMissingFile", {"", "none.swf", ""}, {},
             {.native = failures({noFile, fails(kFileDoesNotExist + "none.swf"), noFile}),
              .windows = Shows(fails(kFileDoesNotExist + "none.swf"))});
    list.Add("EmptyArgumentThenPath", {"", "{dir}/m.swf"}, {movie("m.swf")},
             {.native = Shows(noFile, replaced), .windows = Shows(kConverts, replaced)});
    list.Add("PathThenEmptyArgument", {"m.swf", ""}, {movie("m.swf")},
             {.native = Shows(noFile, replaced), .windows = Shows(kConverts, replaced)});
    list.Add("ThroughSymbolicLink", {"l.swf"}, {movie("m.swf")}, kConvertsOnBoth,
             {.prepare = [](const fs::path& dir) { fs::create_symlink("m.swf", dir / "l.swf"); }});
    // However far from today the file's times lie, the native programs keep
    // them and the Windows programs date the movie anew.
    list.Add("DatedBefore1980", {"m.swf"}, {movie("m.swf")}, kConvertsOnBoth,
             {.prepare = [](const fs::path& dir) { SetModificationTime(dir / "m.swf", 0); }});
    list.Add("DatedAfter2107", {"m.swf"}, {movie("m.swf")}, kConvertsOnBoth,
             {.prepare = [](const fs::path& dir) {
                 SetModificationTime(dir / "m.swf", 5'000'000'000);  // in 2128
             }});
    list.Add("OwnerOnlyMode", {"m.swf"}, {movie("m.swf", fs::perms(0600))}, kConvertsOnBoth);
    return cases;
}

// A write that fails part-way must leave the original behind. Each body
// converts to a larger file, so a limit between the two sizes stops the
// rewrite while the original still fits.
std::vector<Case> FileSizeLimitCases(const ProgramFacts& facts, const LazyBytes& growingBody) {
    std::vector<Case> cases;
    CaseList list(cases, facts);
    const LazyBytes source = SourceOf(facts, growingBody, 10);
    const LazyBytes converted =
        growingBody.Then([make = facts.converted, source](const Bytes& body) {
            Bytes made = make(body, 10);
            if (made.size() <= source->size()) {
                throw std::logic_error("a file-size-limit body does not grow");
            }
            return made;
        });
    const std::vector<FileFixture> movie{{"m.swf", source, converted}};
    const BuildExpects refused =
        Shows(list.Fails(WithCause(kFileWriteError + "{dir}/m.swf", programs::kFileTooLarge)),
              {Left::AsItWas});

    list.Add("LimitAtOriginalSize", {"{dir}/m.swf"}, movie, OnBoth(refused),
             {.fileSizeLimit = SizePlus(source, 0)});
    list.Add("LimitOneBelowConvertedSize", {"{dir}/m.swf"}, movie, OnBoth(refused),
             {.fileSizeLimit = SizePlus(converted, -1)});
    list.Add("LimitAtConvertedSize", {"{dir}/m.swf"}, movie, kConvertsOnBoth,
             {.fileSizeLimit = SizePlus(converted, 0)});
    // Under a limit below the original's own size neither build loses
    // anything: the limit stops the new file, and the old one is never
    // written. (A rewrite in place would cut the file to length 0 first, as
    // CREATE_ALWAYS does, and could not write it back whole.)
    list.Add("LimitAtHalfTheOriginalSize", {"{dir}/m.swf"}, movie, OnBoth(refused),
             {.fileSizeLimit = source.Then([](const Bytes& bytes) {
                 return std::optional<std::uint64_t>(bytes.size() / 2);
             })});
    return cases;
}

std::vector<Case> CompressorOnlyCases() {
    std::vector<Case> cases;
    CaseList list(cases, programs::Compressor());
    // A file larger than the limit whose converted form fits under it.
    const LazyBytes body = Later([] { return fixtures::TextLikeBytes(64 * kKiB); });
    const LazyBytes converted =
        body.Then([](const Bytes& bytes) { return fixtures::MakeCws(bytes); });
    list.Native("ShrinksBelowALimitTheOriginalExceeds", {"{dir}/m.swf"}, kConverts,
                {{{"m.swf", body.Then([](const Bytes& bytes) { return fixtures::MakeFws(bytes); }),
                   converted},
                  Left::Replaced}},
                {.fileSizeLimit = SizePlus(converted, 1)});
    const LazyBytes fws = Later([] { return fixtures::MakeSwf("FWS", 7, 8, {}); });
    const LazyBytes cws =
        Later([] { return fixtures::MakeSwf("CWS", 7, 8, fixtures::EmptyStream()); });
    list.Add("EmptyBody", {"m.swf"}, {{"m.swf", fws, cws}}, kConvertsOnBoth);
    return cases;
}

// Compressed files that other tools may have made: any complete zlib stream
// at the start of the body is inflated, whatever follows it and whatever the
// length field says; and streams that must be refused.
std::vector<Case> DecompressorOnlyCases() {
    std::vector<Case> cases;
    CaseList list(cases, programs::Decompressor());
    // The file holds `body` after a header with `lengthField`; it inflates to
    // `inflated`.
    const auto inflates = [&list](const std::string& what, std::uint32_t lengthField,
                                  const LazyBytes& body, const LazyBytes& inflated) {
        const auto swf = [lengthField](const char* signature, const LazyBytes& contents) {
            return contents.Then([signature, lengthField](const Bytes& bytes) {
                return fixtures::MakeSwf(signature, 9, lengthField, bytes);
            });
        };
        list.Add(what, {"m.swf"}, {{"m.swf", swf("CWS", body), swf("FWS", inflated)}},
                 kConvertsOnBoth);
    };
    inflates("EmptyStream", 8, Later(fixtures::EmptyStream), Bytes{});

    constexpr std::size_t kDataSize = 100000;
    const LazyBytes data = Later([] { return fixtures::TextLikeBytes(kDataSize); });
    const LazyBytes stream =
        data.Then([](const Bytes& bytes) { return fixtures::ZLibCompress(bytes); });
    const auto deflated = [&data](auto deflate) { return data.Then(std::move(deflate)); };
    const auto rightLength = static_cast<std::uint32_t>(kDataSize + 8);
    // What follows the stream (a signature, appended data, a second stream)
    // the native unbrelko keeps after the inflated body, and the Windows one
    // drops.
    const auto afterTheStream = [&list, &stream, &data, rightLength](const std::string& what,
                                                                     const Bytes& after) {
        const LazyBytes cws = stream.Then([rightLength, after](const Bytes& bytes) {
            return fixtures::MakeSwf("CWS", 9, rightLength, Concat(bytes, after));
        });
        const auto fws = [&data, rightLength](const Bytes& trailer) {
            return data.Then([rightLength, trailer](const Bytes& bytes) {
                return fixtures::MakeSwf("FWS", 9, rightLength, Concat(bytes, trailer));
            });
        };
        list.Only(Build::Native, what + "Kept", {"m.swf"}, Shows(kConverts).run,
                  {{{"m.swf", cws, fws(after)}, Left::Replaced}});
        list.Only(Build::Windows, what + "Dropped", {"m.swf"}, Shows(kConverts).run,
                  {{{"m.swf", cws, fws({})}, Left::Replaced}});
    };
    afterTheStream("TrailingBytes", Text("trailing bytes"));
    afterTheStream("SecondStream", fixtures::ZLibCompress(Text("x")));
    inflates("StoredStream", rightLength,
             deflated([](const Bytes& bytes) { return fixtures::ZLibCompress(bytes, 0); }), data);
    inflates("BestCompressionStream", rightLength,
             deflated([](const Bytes& bytes) { return fixtures::ZLibCompress(bytes, 9); }), data);
    inflates("SmallWindowStream", rightLength, deflated([](const Bytes& bytes) {
                 return fixtures::Deflate(bytes, {.windowBits = 9});
             }),
             data);
    inflates("FlushedStream", rightLength, deflated([](const Bytes& bytes) {
                 return fixtures::Deflate(bytes, {.flushHalfway = true});
             }),
             data);
    for (const auto& [what, lengthField] : {
             std::pair<std::string, std::uint32_t>{"LengthField0", 0},
             {"LengthField7", 7},
             {"LengthField8", 8},
             {"LengthFieldFarTooSmall", 100},
             {"LengthFieldOneTooSmall", rightLength - 1},
             {"LengthFieldOneTooLarge", rightLength + 1},
             {"LengthFieldFarTooLarge", rightLength * 20},
             {"LengthFieldAbove2GiB", 0x80000008},
             {"LengthFieldFFFFFFFF", 0xFFFFFFFF},
         }) {
        inflates(what, lengthField, stream, data);
    }
    // Many growth steps when there is no size to start from.
    const LazyBytes zeros = Later([] { return Bytes(4 * kMiB, 0); });
    inflates("HighRatioWithoutLength", 8,
             zeros.Then([](const Bytes& bytes) { return fixtures::ZLibCompress(bytes, 9); }),
             zeros);

    const Message refused = list.Fails(programs::Decompressor().transformMessage + "m.swf");
    for (const fixtures::DamagedStream& damaged :
         fixtures::DamagedStreams(Later([] { return fixtures::TextLikeBytes(4000); }))) {
        list.Add(damaged.name, {"m.swf"},
                 {Unchanged("m.swf", damaged.stream.Then([](const Bytes& bytes) {
                      return fixtures::MakeSwf("CWS", 10, 4008, bytes);
                  })).file},
                 OnBoth(Shows(refused, {Left::AsItWas})));
    }
    return cases;
}

// --- the native command line ----------------------------------------------

// A movie the program converts, and its converted form.
struct Movie {
    LazyBytes source;
    LazyBytes converted;

    // Converted, natively into a new file that takes the name.
    [[nodiscard]] FileRow ReplacedAs(const std::string& name) const {
        return {{name, source, converted}, Left::Replaced};
    }
    [[nodiscard]] FileRow KeptAs(const std::string& name) const { return Unchanged(name, source); }
};

// A whole movie around `content`, in both forms.
Movie MovieOf(const ProgramFacts& facts, const LazyBytes& content) {
    const LazyBytes body = content.Then(fixtures::MovieBody);
    return {SourceOf(facts, body, 10), ConvertedOf(facts, body, 10)};
}

// A movie the program refuses only once it has converted the body, or
// tried to: a version too old to compress, a stream too damaged to inflate.
struct RefusedMovie {
    LazyBytes bytes;
    std::string message;  // followed by the path
};

// The native brelko compresses movies of every version and structure, so
// what it refuses is a file that is no movie.
RefusedMovie RefusedMovieOf(const ProgramFacts& facts) {
    if (facts.program == Program::Compressor) {
        return {Later([] { return Concat(Text("GIF89a"), fixtures::TextLikeBytes(2000, 3)); }),
                facts.signatureMessage};
    }
    return {Later([] {
                const Bytes stream = fixtures::ZLibCompress(fixtures::TextLikeBytes(4000, 3));
                return fixtures::MakeSwf("CWS", 10, 4008,
                                         fixtures::Prefix(stream, stream.size() / 2));
            }),
            facts.transformMessage};
}

// A movie in the form the program makes, damaged: for brelko a CWS whose
// stream is cut, for unbrelko an FWS whose last tag is cut.
RefusedMovie DamagedConvertedOf(const ProgramFacts& facts) {
    if (facts.program == Program::Compressor) {
        return RefusedMovieOf(programs::Decompressor());
    }
    return {Later([] {
                const Bytes fws =
                    fixtures::MakeFws(fixtures::MovieBody(fixtures::TextLikeBytes(2000, 3)));
                return fixtures::Prefix(fws, fws.size() / 2);
            }),
            programs::kTagRunsPastTheEnd + ": "};
}

// What --help is to print: the usage line first, and every long option.
ExpectedOutput HelpOf(const ProgramFacts& facts) {
    std::vector<std::string> options = programs::NativeLongOptions();
    options.push_back(facts.reverseLongOption);
    return {programs::NativeUsageLine(facts) + "\n", true, std::move(options)};
}

void MakeUnsearchableFolder(const fs::path& directory) {
    fs::permissions(directory / "locked", static_cast<fs::perms>(0700));
}

// Several files, options, the read-only modes, the standard streams and
// the existence test of the native programs.
std::vector<Case> NativeCases(const ProgramFacts& facts) {
    std::vector<Case> cases;
    CaseList list(cases, facts);
    const Movie a = MovieOf(facts, Later([] { return fixtures::TextLikeBytes(3000, 1); }));
    const Movie b = MovieOf(facts, Later([] { return fixtures::RandomBytes(2500, 2); }));
    const RefusedMovie bad = RefusedMovieOf(facts);
    const FileRow badFile = Unchanged("bad.swf", bad.bytes);
    const Message badMessage = list.Fails(bad.message + "bad.swf");
    const auto fails = [&list](const std::string& text) { return list.Fails(text); };
    // The -v line, and the texts of stdout, come from the bytes: they are
    // made with them, in the rows' recipes.
    const auto verbose = [program = facts.program](const std::string& name, const Movie& movie) {
        return SizesReport(program, name, movie.source->size(), movie.converted->size());
    };
    const auto converts = [](std::vector<Message> messages = {}, ExpectedOutput output = {}) {
        const Outcome outcome = OutcomeOf(messages);
        return Expected{std::move(messages), outcome, std::move(output)};
    };
    const auto failure = [](std::vector<Message> messages, ExpectedOutput output = {}) {
        return Expected{std::move(messages), Outcome::FailureReported, std::move(output)};
    };
    const auto convertsTo = [converts](const LazyBytes& output) {
        return output.Then(
            [converts](const Bytes& bytes) { return converts({}, OutputOf(bytes)); });
    };
    const auto usageError = [&facts](const std::string& option) {
        return Expected{{UnknownOption(facts.program, option)}, Outcome::UsageShown};
    };
    const auto stdinOf = [](const LazyBytes& bytes) {
        return Conditions{.inputFrom = InputFrom::Bytes, .input = bytes};
    };
    const std::string& stdinName = programs::kStandardInputName;

    // Each file in turn; a failure is told and the run goes on.
    list.Native("SeveralFilesConvertEach", {"a.swf", "b.swf", "{dir}/c.swf"}, kConverts,
                {a.ReplacedAs("a.swf"), b.ReplacedAs("b.swf"), a.ReplacedAs("c.swf")});
    list.Native("FailureAmongGoodFiles", {"a.swf", "bad.swf", "b.swf"}, badMessage,
                {a.ReplacedAs("a.swf"), badFile, b.ReplacedAs("b.swf")});
    list.Native("FailuresAmongGoodFiles", {"none.swf", "a.swf", "bad.swf"},
                failure({fails(kFileDoesNotExist + "none.swf"), badMessage}),
                {a.ReplacedAs("a.swf"), badFile});
    // The second run finds the file converted by the first, and leaves it.
    list.Native("SameFileTwice", {"a.swf", "a.swf"}, AlreadyConverted(facts.program, "a.swf"),
                {a.ReplacedAs("a.swf")});
    // Movies converted already: one notice each, no failure; none with -q.
    const FileRow convertedFile = Unchanged("c.swf", a.converted);
    list.Native("ConvertedAlreadyAmongOthers", {"a.swf", "c.swf", "b.swf", "{dir}/d.swf"},
                converts({AlreadyConverted(facts.program, "c.swf"),
                          AlreadyConverted(facts.program, "{dir}/d.swf")}),
                {a.ReplacedAs("a.swf"), convertedFile, b.ReplacedAs("b.swf"),
                 Unchanged("d.swf", b.converted)});
    list.Native("ConvertedAlreadyAmongFailures", {"c.swf", "bad.swf"},
                failure({AlreadyConverted(facts.program, "c.swf"), badMessage}),
                {convertedFile, badFile});
    list.Native("ConvertedAlreadyQuiet", {"-q", "c.swf", "a.swf"}, kConverts,
                {convertedFile, a.ReplacedAs("a.swf")});
    list.Native("ConvertedAlreadyQuietLong", {"a.swf", "--quiet", "c.swf"}, kConverts,
                {a.ReplacedAs("a.swf"), convertedFile});
    list.Native(
        "ConvertedAlreadyToStdout", {"-c", "c.swf"},
        a.converted.Then([=, notice = AlreadyConverted(facts.program, "c.swf")](
                             const Bytes& bytes) { return converts({notice}, OutputOf(bytes)); }),
        {convertedFile});

    // Help and version: on stdout, and nothing converted.
    const ExpectedOutput help = HelpOf(facts);
    const ExpectedOutput version{programs::VersionOutput(facts)};
    for (const auto& [what, arguments, output] : {
             std::tuple<std::string, std::vector<std::string>, ExpectedOutput>{
                 "Help", {"--help"}, help},
             {"HelpShort", {"-h"}, help},
             {"HelpAbbreviated", {"--he"}, help},
             {"HelpAfterAFile", {"a.swf", "--help"}, help},
             {"Version", {"--version"}, version},
             {"VersionShort", {"-V"}, version},
             {"VersionAbbreviated", {"--vers"}, version},
             {"VersionBeforeAFile", {"-V", "a.swf"}, version},
         }) {
        list.Native(what, arguments, converts({}, output), {a.KeptAs("a.swf")});
    }

    // "--" ends the options; "-" stays standard input after it.
    list.Native("DoubleDashThenHelpIsAFile", {"--", "--help"}, kConverts, {a.ReplacedAs("--help")});
    list.Native("DoubleDashThenMissingOption", {"--", "-v"}, fails(kFileDoesNotExist + "-v"));
    list.Native("DoubleDashThenDash", {"--", "-"}, convertsTo(a.converted), {}, stdinOf(a.source));

    // Unknown options: one usage error, and no file touched.
    list.Native("UnknownShortOption", {"-x"}, usageError("-x"));
    list.Native("UnknownLongOption", {"--bogus"}, usageError("--bogus"));
    list.Native("UnknownLongOptionWithAValue", {"--bogus=1", "a.swf"}, usageError("--bogus"),
                {a.KeptAs("a.swf")});
    list.Native("UnknownOptionBeforeAFile", {"-x", "a.swf"}, usageError("-x"), {a.KeptAs("a.swf")});
    list.Native("UnknownOptionAfterFiles", {"a.swf", "b.swf", "-x"}, usageError("-x"),
                {a.KeptAs("a.swf"), b.KeptAs("b.swf")});
    list.Native("UnknownOptionBundled", {"-cx", "a.swf"}, usageError("-x"), {a.KeptAs("a.swf")});
    list.Native("UnknownKeepOption", {"-f", "a.swf"}, usageError("-f"), {a.KeptAs("a.swf")});
    list.Native(
        "AmbiguousAbbreviation", {"--ver", "a.swf"},
        Expected{
            {{facts.caption,
              programs::AmbiguousOptionText(facts, "--ver", {"--verbose", "--version"}), true}},
            Outcome::UsageShown},
        {a.KeptAs("a.swf")});
    // A known long option given a value that it does not take, named as written.
    const auto valueRefused = [&facts](const std::string& option) {
        return Expected{{{facts.caption, programs::OptionValueText(facts, option), true}},
                        Outcome::UsageShown};
    };
    list.Native("ValueForAnOptionWithout", {"--stdout=1", "a.swf"}, valueRefused("--stdout"),
                {a.KeptAs("a.swf")});
    list.Native("ValueForAnAbbreviatedOption", {"--std=", "a.swf"}, valueRefused("--std"),
                {a.KeptAs("a.swf")});

    // Options anywhere before "--", shortened, bundled, whatever the
    // environment says.
    list.Native("VerboseAbbreviated", {"--verb", "a.swf"},
                Later([=] { return converts({verbose("a.swf", a)}); }), {a.ReplacedAs("a.swf")});
    list.Native("StdoutAbbreviated", {"--std", "a.swf"}, convertsTo(a.converted),
                {a.KeptAs("a.swf")});
    list.Native("OptionsBundled", {"-cv", "a.swf"},
                Later([=] { return converts({verbose("a.swf", a)}, OutputOf(*a.converted)); }),
                {a.KeptAs("a.swf")});
    list.Native("OptionAfterAFile", {"a.swf", "-c"}, convertsTo(a.converted), {a.KeptAs("a.swf")});
    list.Native("OptionAfterAFileWhenPosixlyCorrect", {"a.swf", "-c"}, convertsTo(a.converted),
                {a.KeptAs("a.swf")}, {.environment = {"POSIXLY_CORRECT=1"}});

    // -c: the converted movies on stdout, one after another; the files kept.
    list.Native("ToStdout", {"-c", "a.swf"}, convertsTo(a.converted), {a.KeptAs("a.swf")});
    list.Native("ToStdoutTwoFiles", {"-c", "a.swf", "b.swf"},
                Later([=] { return converts({}, OutputOf(Concat(*a.converted, *b.converted))); }),
                {a.KeptAs("a.swf"), b.KeptAs("b.swf")});
    list.Native(
        "ToStdoutFailureAmongGoodFiles", {"--stdout", "a.swf", "bad.swf", "b.swf"},
        Later([=] { return failure({badMessage}, OutputOf(Concat(*a.converted, *b.converted))); }),
        {a.KeptAs("a.swf"), badFile, b.KeptAs("b.swf")});
    list.Native("ToStdoutFromAReadOnlyFile", {"-c", "a.swf"}, convertsTo(a.converted),
                {Unchanged("a.swf", a.source, fs::perms(0444))}, {.unprivileged = true});

    // "-": the movie from stdin to stdout, named "stdin" in messages. The
    // large one outgrows the first room for a stream of unknown length.
    const Movie large = MovieOf(facts, Later([] { return fixtures::RandomBytes(3 * kMiB, 4); }));
    list.Native("StandardInput", {"-"}, convertsTo(a.converted), {}, stdinOf(a.source));
    list.Native("LargeStandardInput", {"-"}, convertsTo(large.converted), {},
                stdinOf(large.source));
    list.Native("StandardInputRefused", {"-"}, fails(bad.message + stdinName), {},
                stdinOf(bad.bytes));
    list.Native("StandardInputEmpty", {"-"}, fails(facts.signatureMessage + stdinName), {},
                stdinOf(Bytes{}));
    list.Native(
        "StandardInputOfTheOtherForm", {"-"},
        a.converted.Then([=, notice = AlreadyConverted(facts.program, stdinName)](
                             const Bytes& bytes) { return converts({notice}, OutputOf(bytes)); }),
        {}, stdinOf(a.converted));
    list.Native("StandardInputAmongFiles", {"a.swf", "-", "b.swf"}, convertsTo(a.converted),
                {a.ReplacedAs("a.swf"), b.ReplacedAs("b.swf")}, stdinOf(a.source));

    // -t: each movie read as a conversion would and judged by its own
    // structure; nothing written.
    list.Native("TestGoodFile", {"-t", "a.swf"}, kConverts, {a.KeptAs("a.swf")});
    list.Native("TestDamagedFile", {"--test", "bad.swf"}, badMessage, {badFile});
    // Every damaged movie is found, not only the first.
    list.Native("TestSeveralFiles", {"-t", "a.swf", "bad.swf", "b.swf", "bad2.swf"},
                failure({badMessage, fails(bad.message + "bad2.swf")}),
                {a.KeptAs("a.swf"), badFile, b.KeptAs("b.swf"), Unchanged("bad2.swf", bad.bytes)});
    list.Native("TestWinsOverStdout", {"-c", "-t", "a.swf"}, kConverts, {a.KeptAs("a.swf")});
    list.Native("TestStandardInput", {"-t", "-"}, kConverts, {}, stdinOf(a.source));
    list.Native("TestDamagedStandardInput", {"-t", "-"}, fails(bad.message + stdinName), {},
                stdinOf(bad.bytes));

    // A movie converted already is judged as any other: nothing is told of
    // a whole one, nor that it is in the form the program makes.
    const RefusedMovie otherBad = DamagedConvertedOf(facts);
    list.Native("TestConvertedAlready", {"-t", "c.swf"}, kConverts, {convertedFile});
    list.Native("TestConvertedAlreadyQuiet", {"-tq", "c.swf"}, kConverts, {convertedFile});
    list.Native("TestDamagedConvertedAlready", {"-t", "bad.swf"},
                fails(otherBad.message + "bad.swf"), {Unchanged("bad.swf", otherBad.bytes)});
    list.Native("TestDamagedConvertedAlreadyFromStdin", {"-t", "-"},
                fails(otherBad.message + stdinName), {}, stdinOf(otherBad.bytes));

    // -v: a line for each file done, with the run's usual status.
    list.Native(
        "Verbose", {"-v", "a.swf", "{dir}/b.swf"}, Later([=] {
            return converts({verbose("a.swf", a), verbose("{dir}/b.swf", b),
                             SummaryReport(facts.program,
                                           {.converted = 2,
                                            .before = a.source->size() + b.source->size(),
                                            .after = a.converted->size() + b.converted->size()})});
        }),
        {a.ReplacedAs("a.swf"), b.ReplacedAs("b.swf")});
    list.Native("VerboseWithAFailure", {"-v", "a.swf", "bad.swf"}, Later([=] {
                    return failure({verbose("a.swf", a), badMessage,
                                    SummaryReport(facts.program, {.converted = 1,
                                                                  .failed = 1,
                                                                  .before = a.source->size(),
                                                                  .after = a.converted->size()})});
                }),
                {a.ReplacedAs("a.swf"), badFile});
    // A check tells no sizes: nothing of a whole movie, and what its
    // structure shows of one that is no damage.
    const LazyBytes oddBody = Later(
        [] { return Concat(fixtures::MovieBody(fixtures::TextLikeBytes(3000, 1)), Text("tail")); });
    const Movie odd{SourceOf(facts, oddBody, 10), ConvertedOf(facts, oddBody, 10)};
    const auto note = [program = facts.program](const std::string& name, const std::string& text) {
        return NoteReport(program, name, text);
    };
    list.Native("VerboseTest", {"-tv", "a.swf", "bad.swf", "odd.swf"}, Later([=] {
                    return failure({badMessage, note("odd.swf", programs::kLengthFieldDiffersNote),
                                    note("odd.swf", programs::BytesAfterEndTagNote(4)),
                                    CheckSummaryReport(facts.program, 2, 1)});
                }),
                {a.KeptAs("a.swf"), badFile, odd.KeptAs("odd.swf")});
    // After its sizes, a conversion tells what the structure shows.
    list.Native("VerboseTellsWhatTheMovieShows", {"-v", "odd.swf"}, Later([=] {
                    return converts({verbose("odd.swf", odd),
                                     note("odd.swf", programs::kLengthFieldDiffersNote),
                                     note("odd.swf", programs::BytesAfterEndTagNote(4))});
                }),
                {odd.ReplacedAs("odd.swf")});
    list.Native("VerboseStandardInput", {"-v", "-"},
                Later([=] { return converts({verbose(stdinName, a)}, OutputOf(*a.converted)); }),
                {}, stdinOf(a.source));

    // Terminals: a movie is neither written to one nor read from one.
    const Message noTerminalOutput = fails(programs::kWillNotWriteToTerminal);
    const Message noTerminalInput = fails(programs::kWillNotReadFromTerminal);
    list.Native("ToStdoutOnATerminal", {"-c", "a.swf", "b.swf"}, noTerminalOutput,
                {a.KeptAs("a.swf"), b.KeptAs("b.swf")}, {.outputTo = OutputTo::Terminal});
    list.Native("StandardInputToATerminal", {"-"}, noTerminalOutput, {},
                {.inputFrom = InputFrom::Bytes, .input = a.source, .outputTo = OutputTo::Terminal});
    list.Native("StandardInputFromATerminal", {"-"}, noTerminalInput, {},
                {.inputFrom = InputFrom::Terminal});
    list.Native("TestStandardInputFromATerminal", {"-t", "-"}, noTerminalInput, {},
                {.inputFrom = InputFrom::Terminal});
    list.Native("StandardInputBetweenTerminals", {"-"}, noTerminalOutput, {},
                {.inputFrom = InputFrom::Terminal, .outputTo = OutputTo::Terminal});
    // Where nothing would be written to or read from it, a terminal is fine.
    list.Native("InPlaceBetweenTerminals", {"a.swf"}, kConverts, {a.ReplacedAs("a.swf")},
                {.inputFrom = InputFrom::Terminal, .outputTo = OutputTo::Terminal});
    list.Native("TestOnATerminal", {"-t", "a.swf"}, kConverts, {a.KeptAs("a.swf")},
                {.outputTo = OutputTo::Terminal});
    list.Native("ToStdoutFromATerminal", {"-c", "a.swf"}, convertsTo(a.converted),
                {a.KeptAs("a.swf")}, {.inputFrom = InputFrom::Terminal});

    // A failing stdout ends the run: no further file is tried. A reader
    // that went away ends it silently, even where the caller ignored SIGPIPE.
    // A failing stdout is named as such, with the cause.
    const Message fullStdout =
        fails(kFileWriteError + programs::kStandardOutputName + ": " + programs::kNoSpaceLeft);
    list.Native("ToAFullStdout", {"-c", "a.swf", "bad.swf"}, fullStdout,
                {a.KeptAs("a.swf"), badFile}, {.outputTo = OutputTo::FullDevice});
    list.Native(
        "StandardInputToAFullStdout", {"-", "bad.swf"}, fullStdout, {badFile},
        {.inputFrom = InputFrom::Bytes, .input = a.source, .outputTo = OutputTo::FullDevice});
    list.Native("ConvertedAlreadyToAFullStdout", {"-c", "c.swf"}, fullStdout, {convertedFile},
                {.outputTo = OutputTo::FullDevice});
    list.Native("InPlaceWithAFullStdout", {"a.swf"}, kConverts, {a.ReplacedAs("a.swf")},
                {.outputTo = OutputTo::FullDevice});
    for (const std::string_view option : {"--help", "--version"}) {
        list.Native("FullStdoutFor" + std::string(option.substr(2)), {std::string(option)},
                    failure({fullStdout}), {}, {.outputTo = OutputTo::FullDevice});
    }
    list.Native("ToAClosedPipe", {"-c", "a.swf", "bad.swf"},
                Expected{.messages = {}, .endingSignal = SIGPIPE}, {a.KeptAs("a.swf"), badFile},
                {.outputTo = OutputTo::ClosedPipe, .brokenPipeIgnored = true});

    // "Does not exist" only where nothing is there: an entry that cannot be
    // looked at is a read error.
    const Conditions unprivilegedLocked{.prepare = MakeUnsearchableFolder, .unprivileged = true};
    const std::string denied = std::string(": ") + programs::kPermissionDenied;
    list.Native("FileInAnUnsearchableFolder", {"locked/a.swf"},
                fails(kFileReadError + "locked/a.swf" + denied), {a.KeptAs("locked/a.swf")},
                unprivilegedLocked);
    list.Native("MissingFileInAnUnsearchableFolder", {"locked/none.swf"},
                fails(kFileReadError + "locked/none.swf" + denied), {a.KeptAs("locked/a.swf")},
                unprivilegedLocked);
    list.Native("ToStdoutFromAnUnsearchableFolder", {"-c", "locked/a.swf", "b.swf"},
                Later([=, unreadable = fails(kFileReadError + "locked/a.swf" + denied)] {
                    return failure({unreadable}, OutputOf(*b.converted));
                }),
                {a.KeptAs("locked/a.swf"), Unchanged("b.swf", b.source, fs::perms(0644))},
                unprivilegedLocked);
    list.Native("MissingFileInASearchableFolder", {"open/none.swf"},
                fails(kFileDoesNotExist + "open/none.swf"), {a.KeptAs("open/a.swf")},
                {.unprivileged = true});
    list.Native("PathThroughAFile", {"a.swf/m.swf"}, fails(kFileDoesNotExist + "a.swf/m.swf"),
                {a.KeptAs("a.swf")});
    list.Native(
        "DanglingSymbolicLink", {"l.swf"}, fails(kFileDoesNotExist + "l.swf"), {},
        {.prepare = [](const fs::path& dir) { fs::create_symlink("none.swf", dir / "l.swf"); }});
    list.Native(
        "SymbolicLinkLoop", {"l.swf"},
        fails(kFileReadError + "l.swf: " + programs::kSymbolicLinkLoop), {},
        {.prepare = [](const fs::path& dir) { fs::create_symlink("l.swf", dir / "l.swf"); }});
    return cases;
}

// The option that does the other program's work (-d, -z), with the
// options of that work; and brelko's levels.
std::vector<Case> OtherDirectionCases(const ProgramFacts& facts) {
    std::vector<Case> cases;
    CaseList list(cases, facts);
    const ProgramFacts& other =
        FactsOf(facts.program == Program::Compressor ? Program::Decompressor : Program::Compressor);
    const LazyBytes body = Later([] { return fixtures::TextLikeBytes(3000, 5); });
    const Movie mine = MovieOf(facts, body);
    const Movie theirs = MovieOf(other, body);
    const std::string& shortOption = facts.reverseShortOption;
    const std::string& longOption = facts.reverseLongOption;

    list.Native("OtherDirection", {shortOption, "a.swf"}, kConverts, {theirs.ReplacedAs("a.swf")});
    list.Native("OtherDirectionLong", {"a.swf", longOption}, kConverts,
                {theirs.ReplacedAs("a.swf")});
    list.Native("OtherDirectionAbbreviated", {longOption.substr(0, 5), "a.swf"}, kConverts,
                {theirs.ReplacedAs("a.swf")});
    // The other program's messages and notices, under this program's name.
    list.Native("OtherDirectionConvertedAlready", {shortOption, "a.swf"},
                Message{facts.caption, other.alreadyConvertedNotice + "a.swf", std::nullopt},
                {mine.KeptAs("a.swf")});
    list.Native("OtherDirectionRefuses", {shortOption, "a.swf"},
                Warning(facts.program, other.signatureMessage + "a.swf"),
                {Unchanged("a.swf", Later([] { return fixtures::Text("no movie at all"); }))});
    list.Native("OtherDirectionToStdout", {shortOption + "c", "a.swf"},
                theirs.converted.Then([](const Bytes& bytes) {
                    return Expected{{}, Outcome::Converted, OutputOf(bytes)};
                }),
                {theirs.KeptAs("a.swf")});
    list.Native("OtherDirectionVerbose", {"-v" + shortOption.substr(1), "a.swf"}, Later([=] {
                    return Expected{{SizesReport(facts.program, "a.swf", theirs.source->size(),
                                                 theirs.converted->size(),
                                                 facts.program != Program::Compressor)}};
                }),
                {theirs.ReplacedAs("a.swf")});

    // Levels: the stream deflate makes at that level, which zlib inflates.
    // Without one, or with -6, zlib's default stream.
    const auto compressedAt = [movieBody = body.Then(fixtures::MovieBody)](int level) {
        return movieBody.Then([level](const Bytes& bytes) {
            return fixtures::MakeSwf("CWS", 10, static_cast<std::uint32_t>(bytes.size() + 8),
                                     fixtures::ZLibCompress(bytes, level));
        });
    };
    const LazyBytes fws = facts.program == Program::Compressor ? mine.source : theirs.source;
    const std::vector<std::string> compressing = facts.program == Program::Compressor
                                                     ? std::vector<std::string>{}
                                                     : std::vector<std::string>{shortOption};
    const auto withOptions = [&compressing](std::vector<std::string> options) {
        options.insert(options.begin(), compressing.begin(), compressing.end());
        options.emplace_back("a.swf");
        return options;
    };
    for (const auto& [what, options, level] : {
             std::tuple<std::string, std::vector<std::string>, int>{"Level1", {"-1"}, 1},
             {"Level9", {"-9"}, 9},
             {"Level6", {"-6"}, 6},
             {"LevelFast", {"--fast"}, 1},
             {"LevelBest", {"--best"}, 9},
             {"LevelLastWins", {"-9", "-3"}, 3},
             {"LevelBundled", {"-v1"}, 1},
         }) {
        const bool verbose = what == "LevelBundled";
        const LazyBytes after = compressedAt(level);
        list.Native(
            what, withOptions(options), Later([=, program = facts.program] {
                // Both programs compress here (unbrelko with -z).
                return Expected{verbose ? std::vector<Message>{SizesReport(
                                              program, "a.swf", fws->size(), after->size(), true)}
                                        : std::vector<Message>{}};
            }),
            {{{"a.swf", fws, after}, Left::Replaced}});
    }
    return cases;
}

// A level differs from zlib's default only where it is asked for, and a
// decompression takes one and ignores it.
std::vector<Case> LevelCases() {
    std::vector<Case> cases;
    CaseList list(cases, programs::Decompressor());
    const Movie movie =
        MovieOf(programs::Decompressor(), Later([] { return fixtures::TextLikeBytes(3000, 6); }));
    list.Native("LevelIgnoredWhenDecompressing", {"-1", "a.swf"}, kConverts,
                {movie.ReplacedAs("a.swf")});
    return cases;
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const std::vector<Case>& part : {
             SharedCases(programs::Compressor()),
             SharedCases(programs::Decompressor()),
             FileSizeLimitCases(programs::Compressor(),
                                Later([] { return fixtures::RandomBytes(64 * kKiB); })),
             FileSizeLimitCases(programs::Decompressor(),
                                Later([] { return fixtures::TextLikeBytes(64 * kKiB); })),
             CompressorOnlyCases(),
             DecompressorOnlyCases(),
             NativeCases(programs::Compressor()),
             NativeCases(programs::Decompressor()),
             OtherDirectionCases(programs::Compressor()),
             OtherDirectionCases(programs::Decompressor()),
             LevelCases(),
         }) {
        std::copy_if(part.begin(), part.end(), std::back_inserter(cases), [](const Case& testCase) {
            return testCase.For(BuildUnderTest()).has_value();
        });
    }
    return cases;
}

// --- running and checking --------------------------------------------------

// Undoes a case's preparation once the program has run, or when the case
// ends early, before its directory goes.
class UndoPreparation {
public:
    UndoPreparation(const Case& testCase, fs::path directory)
        : testCase_(testCase), directory_(std::move(directory)) {}
    UndoPreparation(const UndoPreparation&) = delete;
    UndoPreparation& operator=(const UndoPreparation&) = delete;
    UndoPreparation(UndoPreparation&&) = delete;
    UndoPreparation& operator=(UndoPreparation&&) = delete;
    ~UndoPreparation() { Run(); }

    void Arm() { armed_ = true; }

    void Run() noexcept {
        if (!armed_ || testCase_.conditions.undo == nullptr) {
            return;
        }
        armed_ = false;
        try {
            testCase_.conditions.undo(directory_);
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what();
        }
    }

private:
    const Case& testCase_;
    fs::path directory_;
    bool armed_ = false;
};

class ProgramsTest : public testing::TestWithParam<Case> {};

TEST_P(ProgramsTest, ShowsTheMessagesAndLeavesTheFiles) {
    const Case& testCase = GetParam();
    const fixtures::TempDir directory;
    if (testCase.conditions.unprivileged) {
        // The program runs as another user, who must reach the files.
        fs::permissions(directory.Path(), static_cast<fs::perms>(0755));
    }
    std::vector<FileIdentity> identities;
    for (const FileFixture& file : testCase.files) {
        const fs::path path = directory / file.name;
        fs::create_directories(path.parent_path());
        fixtures::WriteFile(path, *file.before);
        if (*file.holeSize > 0) {
            fs::resize_file(path, file.before->size() + *file.holeSize);
        }
        fs::permissions(path, file.mode);
        fixtures::SetModificationTime(path, fixtures::kOldModificationTime);
    }
    UndoPreparation undo(testCase, directory.Path());
    if (testCase.conditions.prepare != nullptr) {
        try {
            testCase.conditions.prepare(directory.Path());
        } catch (const CannotPrepare& reason) {
            GTEST_SKIP() << reason.what();
        }
        undo.Arm();
    }
    // After the preparation, which may set a file's time.
    std::transform(
        testCase.files.begin(), testCase.files.end(), std::back_inserter(identities),
        [&directory](const FileFixture& file) { return IdentityOf(directory / file.name); });
    std::vector<std::string> arguments;
    std::transform(
        testCase.arguments.begin(), testCase.arguments.end(), std::back_inserter(arguments),
        [&directory](const std::string& argument) { return Expand(argument, directory.Path()); });
    const BuildExpects& expects = *testCase.For(BuildUnderTest());
    Expected expected = *expects.run;
    for (Message& message : expected.messages) {
        message.text = Expand(message.text, directory.Path());
    }
    const Conditions& conditions = testCase.conditions;

    const RunResult result = Runner().Run(testCase.program, arguments,
                                          {.workingDirectory = directory.Path(),
                                           .fileSizeLimit = *conditions.fileSizeLimit,
                                           .unprivileged = conditions.unprivileged,
                                           .inputFrom = conditions.inputFrom,
                                           .input = *conditions.input,
                                           .outputTo = conditions.outputTo,
                                           .brokenPipeIgnored = conditions.brokenPipeIgnored,
                                           .environment = conditions.environment});
    EXPECT_TRUE(RanAsExpected(result, expected));
    undo.Run();

    for (std::size_t index = 0; index < testCase.files.size(); ++index) {
        const FileFixture& file = testCase.files[index];
        const fs::path path = directory / file.name;
        SCOPED_TRACE(file.name);
        const Left left = expects.files[index];
        const Bytes& bytes = left == Left::AsItWas ? *file.before : *file.converted;
        // A file left as it was keeps its time, also after a restore; a
        // converted one keeps it natively, and has the time of its
        // conversion on Windows.
        EXPECT_TRUE(IdentityAsExpected(identities[index], IdentityOf(path), left));
        fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
        if (*file.holeSize > 0) {
            EXPECT_EQ(fs::file_size(path), bytes.size() + *file.holeSize);
            EXPECT_TRUE(HoldsBytes(fixtures::ReadPrefix(path, bytes.size()), bytes));
        } else {
            EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(path), bytes));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramsTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

// --- round trips -----------------------------------------------------------

struct RoundTrip {
    std::string name;
    LazyBytes body;
    std::uint8_t version = 10;
    std::optional<std::uint32_t> lengthField = std::nullopt;  // the right one if unset
};

std::vector<RoundTrip> RoundTrips() {
    const LazyBytes text5000 = Later([] { return fixtures::TextLikeBytes(5000); });
    return {
        {.name = "EmptyBody", .body = {}},
        {.name = "OneByte", .body = Bytes{0x2A}},
        {.name = "SmallText", .body = Text("frame sprite shape movie")},
        {.name = "TextLike1MiB", .body = Later([] { return fixtures::TextLikeBytes(kMiB); })},
        {.name = "Random256KiB", .body = Later([] { return fixtures::RandomBytes(256 * kKiB); })},
        {.name = "Zeros1MiB", .body = Later([] { return Bytes(kMiB, 0); })},
        {.name = "Version6", .body = text5000, .version = 6},
        {.name = "Version255", .body = text5000, .version = 0xFF},
        {.name = "LengthField0", .body = text5000, .lengthField = 0},
        {.name = "LengthFieldTooSmall", .body = text5000, .lengthField = 20},
        {.name = "LengthFieldTooLarge", .body = text5000, .lengthField = 1000000},
        {.name = "LengthFieldFFFFFFFF", .body = text5000, .lengthField = 0xFFFFFFFF},
    };
}

void PrintTo(const RoundTrip& trip, std::ostream* stream) {
    *stream << trip.name;
}

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, CompressingThenDecompressingGivesTheFileBack) {
    const RoundTrip& trip = GetParam();
    const Bytes& body = *trip.body;
    const std::uint32_t lengthField =
        trip.lengthField.value_or(static_cast<std::uint32_t>(body.size() + 8));
    const Bytes original = fixtures::MakeSwf("FWS", trip.version, lengthField, body);
    const Bytes compressed =
        fixtures::MakeSwf("CWS", trip.version, lengthField, fixtures::ZLibCompress(body));
    const fixtures::TempDir directory;
    const fs::path path = directory / "m.swf";
    fixtures::WriteFile(path, original);
    const RunOptions options{.workingDirectory = directory.Path()};

    EXPECT_TRUE(
        RanAsExpected(Runner().Run(Program::Compressor, {path.string()}, options), kConverts));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(path), compressed));

    EXPECT_TRUE(
        RanAsExpected(Runner().Run(Program::Decompressor, {path.string()}, options), kConverts));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(path), original));
}

INSTANTIATE_TEST_SUITE_P(Bodies, RoundTripTest, testing::ValuesIn(RoundTrips()),
                         [](const testing::TestParamInfo<RoundTrip>& row) {
                             return row.param.name;
                         });

}  // namespace
}  // namespace e2e
