// End-to-end cases of both programs: each case makes its files in a fresh
// temporary directory, runs one program on them as a user would, and checks
// the messages shown, the exit status and every file afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "program_runner.h"
#include "program_texts.h"
#include "swf_fixtures.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Concat;

// What the user sees; pinned here rather than taken from the programs.
const std::string kCompressorUsage =
    "Compresses SWF version 6 (and above) files.\r"
    "\r"
    "Supply SWF file as a commandline parameter.\r"
    "You can also drag and drop a SWF file over Brelko.exe\r"
    "\r"
    "https://www.tarnwick.example/brelko\r"
    "\r"
    "Brelko is freeware by Tarnwick. Use it at your own risk.";

const std::string kDecompressorUsage =
    "Decompresses SWF version 6 (and above) files.\r"
    "\r"
    "Supply SWF file as a commandline parameter.\r"
    "You can also drag and drop a SWF file over Unbrelko.exe\r"
    "\r"
    "https://www.tarnwick.example/unbrelko\r"
    "\r"
    "Unbrelko is freeware by Tarnwick. Use it at your own risk.";

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// Stands for the case's temporary directory in arguments and message texts.
constexpr std::string_view kDirectory = "{dir}";

ProgramRunner& Runner() {
    static const std::unique_ptr<ProgramRunner> runner =
        MakeRunner({kCompressorCaption, kDecompressorCaption});
    return *runner;
}

const std::string& CaptionOf(Program program) {
    return program == Program::Compressor ? kCompressorCaption : kDecompressorCaption;
}

Message Warning(Program program, const std::string& text) {
    return {CaptionOf(program), text, false};
}

Message Usage(Program program) {
    return {CaptionOf(program),
            program == Program::Compressor ? kCompressorUsage : kDecompressorUsage, true};
}

std::string Expand(std::string text, const fs::path& directory) {
    const std::string replacement = directory.string();
    for (std::size_t at = text.find(kDirectory); at != std::string::npos;
         at = text.find(kDirectory, at + replacement.size())) {
        text.replace(at, kDirectory.size(), replacement);
    }
    return text;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// --- zlib streams beyond what compress2 makes ------------------------------

struct DeflateSettings {
    int level = Z_DEFAULT_COMPRESSION;
    int windowBits = 15;          // 9 to 15 for zlib, -15 for raw deflate, 31 for gzip
    std::string dictionary = {};  // preset before the data when not empty
    bool flushHalfway = false;    // a sync flush after the first half of the data
};

Bytes Deflate(const Bytes& data, const DeflateSettings& settings) {
    z_stream stream{};
    if (deflateInit2(&stream, settings.level, Z_DEFLATED, settings.windowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    if (!settings.dictionary.empty() &&
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(settings.dictionary.data()),
                             static_cast<uInt>(settings.dictionary.size())) != Z_OK) {
        throw std::runtime_error("deflateSetDictionary failed");
    }
    Bytes output(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
    const std::size_t firstPart = settings.flushHalfway ? data.size() / 2 : data.size();
    stream.next_in = data.data();
    stream.avail_in = static_cast<uInt>(firstPart);
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    if (settings.flushHalfway && deflate(&stream, Z_SYNC_FLUSH) != Z_OK) {
        throw std::runtime_error("deflate with Z_SYNC_FLUSH failed");
    }
    stream.avail_in += static_cast<uInt>(data.size() - firstPart);
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        throw std::runtime_error("deflate with Z_FINISH failed");
    }
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return output;
}

// `stream` with its 2-byte zlib header replaced by one of `methodByte` and
// `flagBits` (the low 5 bits clear), whose check bits are then set right.
Bytes WithZLibHeader(const Bytes& stream, std::uint8_t methodByte, std::uint8_t flagBits) {
    const unsigned remainder = (methodByte * 256U + flagBits) % 31U;
    Bytes changed = stream;
    changed[0] = methodByte;
    changed[1] = static_cast<std::uint8_t>(flagBits + (31U - remainder) % 31U);
    return changed;
}

Bytes WithByteFlipped(Bytes bytes, std::size_t position) {
    bytes.at(position) ^= 0x01;
    return bytes;
}

Bytes Prefix(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

Bytes WithSignature(Bytes file, const std::string& signature) {
    std::copy(signature.begin(), signature.end(), file.begin());
    return file;
}

// --- the table of cases ----------------------------------------------------

struct FileFixture {
    std::string name;
    Bytes before;
    Bytes after;
    // Unlike the mode a file made anew gets (0666 less the umask), so that a
    // program replacing the file instead of rewriting it is noticed.
    fs::perms mode = static_cast<fs::perms>(0640);
    // Zero bytes after `before`, made as a hole. Such a file is compared by
    // its size and its first bytes only.
    std::uint64_t holeSize = 0;
};

struct Case {
    std::string name;
    Program program;
    std::vector<FileFixture> files = {};
    std::vector<std::string> arguments = {};  // run in the temporary directory
    std::vector<Message> messages = {};
    Outcome outcome;
    std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
    // Makes further files; throws CannotPrepare where the system lacks what
    // the case needs. `undo` then runs after the program, whatever happened.
    void (*prepare)(const fs::path& directory) = nullptr;
    void (*undo)(const fs::path& directory) = nullptr;
    bool needsUnprivilegedUser = false;  // file modes do not stop the superuser
    // The build whose programs the case is for; both when unset.
    std::optional<Build> onlyFor = std::nullopt;
};

// Thrown by a case's preparation that this system cannot make; the case is
// then skipped with the reason.
struct CannotPrepare : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Test listings name a case instead of dumping its bytes.
void PrintTo(const Case& testCase, std::ostream* stream) {
    *stream << testCase.name;
}

FileFixture Unchanged(const std::string& name, const Bytes& contents) {
    return {name, contents, contents};
}

// Sets or clears the immutable attribute (chattr +i): even the superuser can
// then neither write nor truncate the file, while reading still works.
void SetImmutable(const fs::path& path, bool immutable) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    int flags = 0;
    bool changed = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (changed) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        changed = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const int error = errno;
    ::close(descriptor);
    if (!changed) {
        throw CannotPrepare("the immutable attribute cannot be " +
                            std::string(immutable ? "set" : "cleared") +
                            " here: " + std::strerror(error));
    }
}

void SetModificationTime(const fs::path& path, std::int64_t secondsSinceEpoch) {
    const timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the time of " + path.string());
    }
}

// What the rows that both programs share need to know of each.
struct ProgramFacts {
    Program program;
    std::string tag;
    Bytes (*source)(const Bytes& body, std::uint8_t version);  // a file it converts
    Bytes (*converted)(const Bytes& body, std::uint8_t version);
    std::vector<std::string> foreignSignatures;
    std::string signatureMessage;
    std::string versionMessage;
};

const ProgramFacts kCompressor{
    Program::Compressor,
    "Compress",
    fixtures::MakeFws,
    fixtures::MakeCws,
    {"CWS", "fws", "fWS", "FwS", "FWs", "FWT", "ZWS"},
    "Uncompressed SWF sign not found: ",
    "SWF version below 6 does not support compression: ",
};

const ProgramFacts kDecompressor{
    Program::Decompressor,
    "Decompress",
    fixtures::MakeCws,
    fixtures::MakeFws,
    {"FWS", "cws", "cWS", "CwS", "CWs", "CWT", "ZWS"},
    "Compressed SWF sign not found: ",
    "SWF version below 6 cannot be decompressed: ",
};

std::vector<Case> SharedCases(const ProgramFacts& facts) {
    std::vector<Case> cases;
    const Program program = facts.program;
    const Bytes body = fixtures::TextLikeBytes(3000);
    const Bytes source = facts.source(body, 10);
    const Bytes converted = facts.converted(body, 10);
    const auto name = [&facts](const std::string& what) { return facts.tag + "_" + what; };
    const auto warning = [program](const std::string& text) {
        return std::vector<Message>{Warning(program, text)};
    };
    const auto add = [&cases](Case added) { cases.push_back(std::move(added)); };

    // Paths that name no regular file.
    add({.name = name("MissingFile"),
         .program = program,
         .arguments = {"{dir}/none.swf"},
         .messages = warning("File does not exist: {dir}/none.swf"),
         .outcome = Outcome::FailureReported});
    add({.name = name("MissingFileNamedAsGiven"),
         .program = program,
         .arguments = {"./no dir/../-none.swf"},
         .messages = warning("File does not exist: ./no dir/../-none.swf"),
         .outcome = Outcome::FailureReported});
    add({.name = name("Directory"),
         .program = program,
         .arguments = {"{dir}"},
         .messages = warning("File does not exist: {dir}"),
         .outcome = Outcome::FailureReported});
    add({.name = name("Fifo"),
         .program = program,
         .arguments = {"p.swf"},
         .messages = warning("File does not exist: p.swf"),
         .outcome = Outcome::FailureReported,
         .prepare =
             [](const fs::path& directory) {
                 if (::mkfifo((directory / "p.swf").c_str(), 0640) != 0) {
                     throw std::runtime_error("mkfifo failed");
                 }
             },
         .onlyFor = Build::Native});

    // Wildcards: a pattern for the Windows directory search, plain
    // characters of a name elsewhere.
    add({.name = name("WildcardMatchingAFile"),
         .program = program,
         .files = {Unchanged("m.swf", source)},
         .arguments = {"m*.swf"},
         .messages = warning("File read error: m*.swf"),
         .outcome = Outcome::FailureReported,
         .onlyFor = Build::Windows});
    add({.name = name("QuestionMarkMatchingAFile"),
         .program = program,
         .files = {Unchanged("m.swf", source)},
         .arguments = {"{dir}/?.swf"},
         .messages = warning("File read error: {dir}/?.swf"),
         .outcome = Outcome::FailureReported,
         .onlyFor = Build::Windows});
    add({.name = name("WildcardMatchingNothing"),
         .program = program,
         .files = {Unchanged("m.swf", source)},
         .arguments = {"z*.swf"},
         .messages = warning("File does not exist: z*.swf"),
         .outcome = Outcome::FailureReported});
    add({.name = name("WildcardMatchingADirectoryFirst"),
         .program = program,
         .files = {Unchanged("d2.swf", source)},
         .arguments = {"d*"},
         .messages = warning("File does not exist: d*"),
         .outcome = Outcome::FailureReported,
         .prepare = [](const fs::path& directory) { fs::create_directory(directory / "d1"); },
         .onlyFor = Build::Windows});
    add({.name = name("WildcardIsAPlainCharacter"),
         .program = program,
         .files = {Unchanged("m.swf", source)},
         .arguments = {"m*.swf"},
         .messages = warning("File does not exist: m*.swf"),
         .outcome = Outcome::FailureReported,
         .onlyFor = Build::Native});
    add({.name = name("FileNamedWithAWildcard"),
         .program = program,
         .files = {{.name = "m*.swf", .before = source, .after = converted}},
         .arguments = {"m*.swf"},
         .messages = {},
         .outcome = Outcome::Converted,
         .onlyFor = Build::Native});

    // Files that cannot be read or written.
    add({.name = name("FileOf2GiB"),
         .program = program,
         .files = {{.name = "big.swf",
                    .before = source,
                    .after = source,
                    .holeSize = (std::uint64_t{1} << 31U) - source.size()}},
         .arguments = {"{dir}/big.swf"},
         .messages = warning("File read error: {dir}/big.swf"),
         .outcome = Outcome::FailureReported});
    add({.name = name("Unreadable"),
         .program = program,
         .files = {{.name = "m.swf", .before = source, .after = source, .mode = fs::perms::none}},
         .arguments = {"m.swf"},
         .messages = warning("File read error: m.swf"),
         .outcome = Outcome::FailureReported,
         .needsUnprivilegedUser = true,
         .onlyFor = Build::Native});
    add({.name = name("ReadOnly"),
         .program = program,
         .files = {{.name = "m.swf",
                    .before = source,
                    .after = source,
                    .mode = static_cast<fs::perms>(0444)}},
         .arguments = {"m.swf"},
         .messages = warning("File write error: m.swf"),
         .outcome = Outcome::FailureReported,
         .needsUnprivilegedUser = true,
         .onlyFor = Build::Native});
    // Read, converted, then refused at the rewrite: the file stays as it was.
    add({.name = name("Immutable"),
         .program = program,
         .files = {Unchanged("m.swf", source)},
         .arguments = {"m.swf"},
         .messages = warning("File write error: m.swf"),
         .outcome = Outcome::FailureReported,
         .prepare = [](const fs::path& directory) { SetImmutable(directory / "m.swf", true); },
         .undo = [](const fs::path& directory) { SetImmutable(directory / "m.swf", false); }});

    // Headers the program refuses.
    for (const std::string& signature : facts.foreignSignatures) {
        add({.name = name("Signature_" + signature),
             .program = program,
             .files = {Unchanged("m.swf", WithSignature(source, signature))},
             .arguments = {"{dir}/m.swf"},
             .messages = warning(facts.signatureMessage + "{dir}/m.swf"),
             .outcome = Outcome::FailureReported});
    }
    for (const std::size_t size : std::initializer_list<std::size_t>{0, 3, 7}) {
        add({.name = name("ShortFileOf" + std::to_string(size) + "Bytes"),
             .program = program,
             .files = {Unchanged("m.swf", Prefix(source, size))},
             .arguments = {"m.swf"},
             .messages = warning(facts.signatureMessage + "m.swf"),
             .outcome = Outcome::FailureReported});
    }
    for (const std::uint8_t version : std::initializer_list<std::uint8_t>{0, 1, 5}) {
        add({.name = name("Version" + std::to_string(version)),
             .program = program,
             .files = {Unchanged("m.swf", facts.source(body, version))},
             .arguments = {"{dir}/m.swf"},
             .messages = warning(facts.versionMessage + "{dir}/m.swf"),
             .outcome = Outcome::FailureReported});
    }
    add({.name = name("SignatureIsCheckedBeforeVersion"),
         .program = program,
         .files = {Unchanged("m.swf", facts.converted(body, 5))},
         .arguments = {"m.swf"},
         .messages = warning(facts.signatureMessage + "m.swf"),
         .outcome = Outcome::FailureReported});

    // Command lines.
    add({.name = name("NoArgument"),
         .program = program,
         .arguments = {},
         .messages = {Usage(program)},
         .outcome = Outcome::UsageShown});
    add({.name = name("OnlyEmptyArguments"),
         .program = program,
         .arguments = {"", ""},
         .messages = {Usage(program)},
         .outcome = Outcome::UsageShown});
    add({.name = name("TwoArguments"),
         .program = program,
         .files = {Unchanged("a.swf", source), Unchanged("b.swf", source)},
         .arguments = {"{dir}/a.swf", "{dir}/b.swf"},
         .messages = {Usage(program)},
         .outcome = Outcome::UsageShown});
    add({.name = name("TwoArgumentsAroundAnEmptyOne"),
         .program = program,
         .files = {Unchanged("a.swf", source), Unchanged("b.swf", source)},
         .arguments = {"a.swf", "", "b.swf"},
         .messages = {Usage(program)},
         .outcome = Outcome::UsageShown});
    add({.name = name("EmptyArgumentsAroundAMissingFile"),
         .program = program,
         .arguments = {"", "none.swf", ""},
         .messages = warning("File does not exist: none.swf"),
         .outcome = Outcome::FailureReported});
    for (const auto& [what, arguments, file] : {
             std::tuple<std::string, std::vector<std::string>, std::string>{
                 "AbsolutePath", {"{dir}/m.swf"}, "m.swf"},
             {"RelativePath", {"m.swf"}, "m.swf"},
             {"EmptyArgumentThenPath", {"", "{dir}/m.swf"}, "m.swf"},
             {"PathThenEmptyArgument", {"m.swf", ""}, "m.swf"},
             {"PathWithSpaces", {"{dir}/my movie .swf"}, "my movie .swf"},
             {"PathWithLeadingDash", {"-m.swf"}, "-m.swf"},
             {"PathWithAccents",
              {"\xC3\xA9t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich.swf"},
              "\xC3\xA9t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich.swf"},
         }) {
        add({.name = name(what),
             .program = program,
             .files = {{.name = file, .before = source, .after = converted}},
             .arguments = arguments,
             .messages = {},
             .outcome = Outcome::Converted});
    }
    // Longer than the 259 characters a Windows path may have: out of reach
    // of the Windows directory search, an ordinary path natively.
    const std::string longPath = [] {
        std::string path;
        for (int level = 0; level < 4; ++level) {
            path += std::string(62, 'd') + "/";
        }
        return path + "long-name.swf";  // 265 characters
    }();
    add({.name = name("PathOver259Characters"),
         .program = program,
         .files = {{.name = longPath, .before = source, .after = converted}},
         .arguments = {longPath},
         .messages = {},
         .outcome = Outcome::Converted,
         .onlyFor = Build::Native});
    add({.name = name("PathOver259Characters"),
         .program = program,
         .files = {Unchanged(longPath, source)},
         .arguments = {longPath},
         .messages = warning("File does not exist: " + longPath),
         .outcome = Outcome::FailureReported,
         .onlyFor = Build::Windows});
    // Bytes that are no UTF-8: a native name can hold them, a Windows
    // command line under a UTF-8 locale cannot.
    add({.name = name("PathWithNonUtf8Bytes"),
         .program = program,
         .files = {{.name = "\xC3\xA9t\xE9.swf", .before = source, .after = converted}},
         .arguments = {"\xC3\xA9t\xE9.swf"},
         .messages = {},
         .outcome = Outcome::Converted,
         .onlyFor = Build::Native});
    add({.name = name("MissingFileWithAccents"),
         .program = program,
         .arguments = {"\xC3\xA9t\xC3\xA9.swf"},
         .messages = warning("File does not exist: \xC3\xA9t\xC3\xA9.swf"),
         .outcome = Outcome::FailureReported});
    add({.name = name("ThroughSymbolicLink"),
         .program = program,
         .files = {{.name = "m.swf", .before = source, .after = converted}},
         .arguments = {"l.swf"},
         .messages = {},
         .outcome = Outcome::Converted,
         .prepare = [](const fs::path& directory) {
             fs::create_symlink("m.swf", directory / "l.swf");
         }});
    // The file's timestamps play no part, however far from today they lie.
    for (const auto& [what, setTime] : {
             std::pair<std::string, void (*)(const fs::path&)>{
                 "DatedBefore1980",
                 [](const fs::path& directory) { SetModificationTime(directory / "m.swf", 0); }},
             {"DatedAfter2107",
              [](const fs::path& directory) {
                  SetModificationTime(directory / "m.swf", 5'000'000'000);  // in 2128
              }},
         }) {
        add({.name = name(what),
             .program = program,
             .files = {{.name = "m.swf", .before = source, .after = converted}},
             .arguments = {"m.swf"},
             .messages = {},
             .outcome = Outcome::Converted,
             .prepare = setTime});
    }
    add({.name = name("OwnerOnlyMode"),
         .program = program,
         .files = {{.name = "m.swf",
                    .before = source,
                    .after = converted,
                    .mode = static_cast<fs::perms>(0600)}},
         .arguments = {"m.swf"},
         .messages = {},
         .outcome = Outcome::Converted});
    return cases;
}

// A write that fails part-way must leave the original behind. Each body
// converts to a larger file, so a limit between the two sizes stops the
// rewrite while the original still fits.
std::vector<Case> FileSizeLimitCases() {
    std::vector<Case> cases;
    struct Growth {
        const ProgramFacts& facts;
        Bytes body;  // one that grows when converted
    };
    for (const Growth& growth : {Growth{kCompressor, fixtures::RandomBytes(64 * kKiB)},
                                 Growth{kDecompressor, fixtures::TextLikeBytes(64 * kKiB)}}) {
        const Bytes source = growth.facts.source(growth.body, 10);
        const Bytes converted = growth.facts.converted(growth.body, 10);
        if (converted.size() <= source.size()) {
            throw std::logic_error("a file-size-limit body does not grow");
        }
        for (const auto& [what, limit] :
             {std::pair<std::string, std::uint64_t>{"LimitAtOriginalSize", source.size()},
              {"LimitOneBelowConvertedSize", converted.size() - 1}}) {
            cases.push_back(
                {.name = growth.facts.tag + "_" + what,
                 .program = growth.facts.program,
                 .files = {Unchanged("m.swf", source)},
                 .arguments = {"{dir}/m.swf"},
                 .messages = {Warning(growth.facts.program, "File write error: {dir}/m.swf")},
                 .outcome = Outcome::FailureReported,
                 .fileSizeLimit = limit});
        }
        cases.push_back({.name = growth.facts.tag + "_LimitAtConvertedSize",
                         .program = growth.facts.program,
                         .files = {{.name = "m.swf", .before = source, .after = converted}},
                         .arguments = {"{dir}/m.swf"},
                         .messages = {},
                         .outcome = Outcome::Converted,
                         .fileSizeLimit = converted.size()});
        // Under a limit below the original's own size the native programs
        // still lose nothing: the rewrite overwrites the file in place, so
        // the bytes beyond the limit are never cut. (The Windows programs
        // cut the file to length 0 first, as CREATE_ALWAYS does.)
        cases.push_back(
            {.name = growth.facts.tag + "_LimitAtHalfTheOriginalSize",
             .program = growth.facts.program,
             .files = {Unchanged("m.swf", source)},
             .arguments = {"{dir}/m.swf"},
             .messages = {Warning(growth.facts.program, "File write error: {dir}/m.swf")},
             .outcome = Outcome::FailureReported,
             .fileSizeLimit = source.size() / 2,
             .onlyFor = Build::Native});
    }
    // A file larger than the limit whose converted form fits under it.
    const Bytes body = fixtures::TextLikeBytes(64 * kKiB);
    const Bytes source = kCompressor.source(body, 10);
    const Bytes converted = kCompressor.converted(body, 10);
    cases.push_back({.name = "Compress_ShrinksBelowALimitTheOriginalExceeds",
                     .program = Program::Compressor,
                     .files = {{.name = "m.swf", .before = source, .after = converted}},
                     .arguments = {"{dir}/m.swf"},
                     .messages = {},
                     .outcome = Outcome::Converted,
                     .fileSizeLimit = converted.size() + 1,
                     .onlyFor = Build::Native});
    return cases;
}

std::vector<Case> EmptyBodyCases() {
    std::vector<Case> cases;
    // The stream of no bytes at all, as zlib's default level writes it.
    const Bytes emptyStream = fixtures::Bytes8({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    const Bytes fws = fixtures::Bytes8({'F', 'W', 'S', 7, 8, 0, 0, 0});
    const Bytes cws = Concat(fixtures::Bytes8({'C', 'W', 'S', 7, 8, 0, 0, 0}), emptyStream);
    cases.push_back({.name = "Compress_EmptyBody",
                     .program = Program::Compressor,
                     .files = {{.name = "m.swf", .before = fws, .after = cws}},
                     .arguments = {"m.swf"},
                     .messages = {},
                     .outcome = Outcome::Converted});
    cases.push_back({.name = "Decompress_EmptyStream",
                     .program = Program::Decompressor,
                     .files = {{.name = "m.swf", .before = cws, .after = fws}},
                     .arguments = {"m.swf"},
                     .messages = {},
                     .outcome = Outcome::Converted});
    return cases;
}

// Compressed files that other tools may have made: any complete zlib stream
// at the start of the body is inflated, whatever follows it and whatever the
// length field says.
std::vector<Case> DecompressionCases() {
    std::vector<Case> cases;
    const Bytes data = fixtures::TextLikeBytes(100000);
    const Bytes stream = fixtures::ZLibCompress(data);
    const auto decompressed = [&cases](const std::string& what, std::uint32_t lengthField,
                                       const Bytes& body, const Bytes& inflated) {
        cases.push_back({.name = "Decompress_" + what,
                         .program = Program::Decompressor,
                         .files = {{.name = "m.swf",
                                    .before = fixtures::MakeSwf("CWS", 9, lengthField, body),
                                    .after = fixtures::MakeSwf("FWS", 9, lengthField, inflated)}},
                         .arguments = {"m.swf"},
                         .messages = {},
                         .outcome = Outcome::Converted});
    };
    const auto rightLength = static_cast<std::uint32_t>(data.size() + 8);

    decompressed("TrailingBytesDropped", rightLength, Concat(stream, Text("trailing bytes")), data);
    decompressed("SecondStreamDropped", rightLength,
                 Concat(stream, fixtures::ZLibCompress(Text("x"))), data);
    decompressed("StoredStream", rightLength, fixtures::ZLibCompress(data, 0), data);
    decompressed("BestCompressionStream", rightLength, fixtures::ZLibCompress(data, 9), data);
    decompressed("SmallWindowStream", rightLength, Deflate(data, {.windowBits = 9}), data);
    decompressed("FlushedStream", rightLength, Deflate(data, {.flushHalfway = true}), data);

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
        decompressed(what, lengthField, stream, data);
    }
    // Many growth steps when there is no size to start from.
    const Bytes zeros(4 * kMiB, 0);
    decompressed("HighRatioWithoutLength", 8, fixtures::ZLibCompress(zeros, 9), zeros);
    return cases;
}

std::vector<Case> DamagedStreamCases() {
    std::vector<Case> cases;
    const Bytes data = fixtures::TextLikeBytes(4000);
    const Bytes stream = fixtures::ZLibCompress(data);
    const auto damaged = [&cases](const std::string& what, const Bytes& body) {
        cases.push_back({.name = "Decompress_" + what,
                         .program = Program::Decompressor,
                         .files = {Unchanged("m.swf", fixtures::MakeSwf("CWS", 10, 4008, body))},
                         .arguments = {"m.swf"},
                         .messages = {Warning(Program::Decompressor, "Decompression error: m.swf")},
                         .outcome = Outcome::FailureReported});
    };

    damaged("EmptyBody", {});
    damaged("OnlyStreamHeader", Prefix(stream, 2));
    damaged("StreamCutInHalf", Prefix(stream, stream.size() / 2));
    damaged("StreamWithoutLastByte", Prefix(stream, stream.size() - 1));
    damaged("StreamWithoutChecksum", Prefix(stream, stream.size() - 4));
    damaged("DataByteChanged", WithByteFlipped(stream, stream.size() / 2));
    damaged("ChecksumChanged", WithByteFlipped(stream, stream.size() - 1));
    damaged("HeaderCheckWrong", WithByteFlipped(stream, 1));
    damaged("UnknownMethod", WithZLibHeader(stream, 0x79, 0x80));
    damaged("WindowTooLarge", WithZLibHeader(stream, 0x88, 0x80));
    damaged("PresetDictionary", Deflate(data, {.dictionary = "frame sprite shape movie "}));
    damaged("RawDeflate", Deflate(data, {.windowBits = -15}));
    damaged("GzipStream", Deflate(data, {.windowBits = 31}));
    damaged("RandomBytes", fixtures::RandomBytes(4000));
    return cases;
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const std::vector<Case>& part :
         {SharedCases(kCompressor), SharedCases(kDecompressor), FileSizeLimitCases(),
          EmptyBodyCases(), DecompressionCases(), DamagedStreamCases()}) {
        std::copy_if(part.begin(), part.end(), std::back_inserter(cases), [](const Case& testCase) {
            return !testCase.onlyFor || *testCase.onlyFor == BuildUnderTest();
        });
    }
    return cases;
}

// --- running and checking --------------------------------------------------

testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    const auto difference =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure()
           << "the file has " << actual.size() << " bytes, " << expected.size()
           << " expected; they first differ at offset " << (difference.first - actual.begin());
}

Bytes ReadPrefix(const fs::path& path, std::size_t count) {
    std::ifstream stream(path, std::ios::binary);
    Bytes bytes(count);
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    return bytes;
}

void ExpectRun(const RunResult& result, Outcome outcome, const std::vector<Message>& expected) {
    for (const std::string& problem : result.problems) {
        ADD_FAILURE() << problem;
    }
    std::vector<Message> observable;
    std::transform(expected.begin(), expected.end(), std::back_inserter(observable),
                   [](const Message& message) { return Runner().AsObserved(message); });
    EXPECT_EQ(result.messages, observable);
    EXPECT_EQ(result.exitStatus, Runner().ExitStatusFor(outcome));
}

struct FileIdentity {
    dev_t device;
    ino_t inode;
    mode_t mode;
    fixtures::ModificationTime modified;
};

FileIdentity IdentityOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return {status.st_dev, status.st_ino, status.st_mode, fixtures::ModificationTimeOf(path)};
}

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
        if (!armed_ || testCase_.undo == nullptr) {
            return;
        }
        armed_ = false;
        try {
            testCase_.undo(directory_);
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
    if (testCase.needsUnprivilegedUser) {
        // The program runs as another user, who must reach the files.
        fs::permissions(directory.Path(), static_cast<fs::perms>(0755));
    }
    std::vector<FileIdentity> identities;
    for (const FileFixture& file : testCase.files) {
        const fs::path path = directory / file.name;
        fs::create_directories(path.parent_path());
        fixtures::WriteFile(path, file.before);
        if (file.holeSize > 0) {
            fs::resize_file(path, file.before.size() + file.holeSize);
        }
        fs::permissions(path, file.mode);
        fixtures::SetModificationTime(path, fixtures::kOldModificationTime);
        identities.push_back(IdentityOf(path));
    }
    UndoPreparation undo(testCase, directory.Path());
    if (testCase.prepare != nullptr) {
        try {
            testCase.prepare(directory.Path());
        } catch (const CannotPrepare& reason) {
            GTEST_SKIP() << reason.what();
        }
        undo.Arm();
    }
    std::vector<std::string> arguments;
    std::transform(
        testCase.arguments.begin(), testCase.arguments.end(), std::back_inserter(arguments),
        [&directory](const std::string& argument) { return Expand(argument, directory.Path()); });
    std::vector<Message> messages = testCase.messages;
    for (Message& message : messages) {
        message.text = Expand(message.text, directory.Path());
    }

    ExpectRun(Runner().Run(testCase.program, arguments,
                           {.workingDirectory = directory.Path(),
                            .fileSizeLimit = testCase.fileSizeLimit,
                            .unprivileged = testCase.needsUnprivilegedUser}),
              testCase.outcome, messages);
    undo.Run();

    for (std::size_t index = 0; index < testCase.files.size(); ++index) {
        const FileFixture& file = testCase.files[index];
        const fs::path path = directory / file.name;
        SCOPED_TRACE(file.name);
        const FileIdentity after = IdentityOf(path);
        EXPECT_EQ(after.device, identities[index].device);
        EXPECT_EQ(after.inode, identities[index].inode) << "the file was replaced";
        EXPECT_EQ(after.mode, identities[index].mode);
        // A file left as it was keeps its time, also after a restore; a
        // converted one has the time of its conversion.
        EXPECT_EQ(after.modified == identities[index].modified, file.after == file.before)
            << "modification time " << after.modified.seconds << "." << after.modified.nanoseconds;
        fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
        if (file.holeSize > 0) {
            EXPECT_EQ(fs::file_size(path), file.after.size() + file.holeSize);
            EXPECT_TRUE(SameBytes(ReadPrefix(path, file.after.size()), file.after));
        } else {
            EXPECT_TRUE(SameBytes(fixtures::ReadFile(path), file.after));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramsTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

// --- round trips -----------------------------------------------------------

struct RoundTrip {
    std::string name;
    Bytes body;
    std::uint8_t version = 10;
    std::optional<std::uint32_t> lengthField = std::nullopt;  // the right one if unset
};

std::vector<RoundTrip> RoundTrips() {
    return {
        {.name = "EmptyBody", .body = {}},
        {.name = "OneByte", .body = {0x2A}},
        {.name = "SmallText", .body = Text("frame sprite shape movie")},
        {.name = "TextLike1MiB", .body = fixtures::TextLikeBytes(kMiB)},
        {.name = "Random256KiB", .body = fixtures::RandomBytes(256 * kKiB)},
        {.name = "Zeros1MiB", .body = Bytes(kMiB, 0)},
        {.name = "Version6", .body = fixtures::TextLikeBytes(5000), .version = 6},
        {.name = "Version255", .body = fixtures::TextLikeBytes(5000), .version = 0xFF},
        {.name = "LengthField0", .body = fixtures::TextLikeBytes(5000), .lengthField = 0},
        {.name = "LengthFieldTooSmall", .body = fixtures::TextLikeBytes(5000), .lengthField = 20},
        {.name = "LengthFieldTooLarge",
         .body = fixtures::TextLikeBytes(5000),
         .lengthField = 1000000},
        {.name = "LengthFieldFFFFFFFF",
         .body = fixtures::TextLikeBytes(5000),
         .lengthField = 0xFFFFFFFF},
    };
}

void PrintTo(const RoundTrip& trip, std::ostream* stream) {
    *stream << trip.name;
}

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, CompressingThenDecompressingGivesTheFileBack) {
    const RoundTrip& trip = GetParam();
    const std::uint32_t lengthField =
        trip.lengthField.value_or(static_cast<std::uint32_t>(trip.body.size() + 8));
    const Bytes original = fixtures::MakeSwf("FWS", trip.version, lengthField, trip.body);
    const Bytes compressed =
        fixtures::MakeSwf("CWS", trip.version, lengthField, fixtures::ZLibCompress(trip.body));
    const fixtures::TempDir directory;
    const fs::path path = directory / "m.swf";
    fixtures::WriteFile(path, original);
    const RunOptions options{.workingDirectory = directory.Path()};

    ExpectRun(Runner().Run(Program::Compressor, {path.string()}, options), Outcome::Converted, {});
    EXPECT_TRUE(SameBytes(fixtures::ReadFile(path), compressed));

    ExpectRun(Runner().Run(Program::Decompressor, {path.string()}, options), Outcome::Converted,
              {});
    EXPECT_TRUE(SameBytes(fixtures::ReadFile(path), original));
}

INSTANTIATE_TEST_SUITE_P(Bodies, RoundTripTest, testing::ValuesIn(RoundTrips()),
                         [](const testing::TestParamInfo<RoundTrip>& row) {
                             return row.param.name;
                         });

}  // namespace
}  // namespace e2e
