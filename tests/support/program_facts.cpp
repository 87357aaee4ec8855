/*
 * Holds the expected texts and file forms of the two programs, and composes from them the full
 * messages that tests look for. Each program's record is built once, on first use, and handed out
 * by reference; the two mirror each other, one's source form being the other's converted form. The
 * usage errors share one helper that adds the pointer to --help, and take the command name from
 * the record passed in. The other composers join their arguments into text and keep no state.
 */
#include "program_facts.h"

#include <array>
#include <cstdio>

#include <lzma.h>
#include <zlib.h>

namespace programs {

const ProgramFacts& Compressor() {
    // A function-local static is built at the first call, so another file's static initializer may
    // call this without depending on the order of initialization. The initializers must follow the
    // order in which ProgramFacts declares its fields. windowsOnlyForeignSignatures is left out
    // here and stays empty.
    static const ProgramFacts facts{
        .program = Program::Compressor,
        .tag = "Compress",
        .caption = "Tarnwick Brelko 1.0 (zlib 1.1.4)",
        .commandName = "brelko",
        .usageText =
            "Compresses SWF version 6 (and above) files.\r"
            "\r"
            "Supply SWF file as a commandline parameter.\r"
            "You can also drag and drop a SWF file over Brelko.exe\r"
            "\r"
            "https://www.tarnwick.example/brelko\r"
            "\r"
            "Brelko is freeware by Tarnwick. Use it at your own risk.",
        .allocationText = "Cannot allocate memory",
        .signatureMessage = "Uncompressed SWF sign not found: ",
        .versionMessage = "SWF version below 6 does not support compression: ",
        .transformMessage = "Compression error: ",
        .alreadyConvertedNotice = "Already compressed, left as it is: ",
        .reverseShortOption = "-d",
        .reverseLongOption = "--decompress",
        .signature = "FWS",
        .convertedSignature = "CWS",
        .foreignSignatures = {"CWS", "fws", "fWS", "FwS", "FWs", "FWT", "ZWS"},
        .nativeConvertedSignatures = {"CWS", "ZWS"},
        .source = fixtures::MakeFws,
        .converted = fixtures::MakeCws,
    };
    return facts;
}

// Mirrors Compressor(), with the signatures and the two file makers swapped. "ZWS" stands apart
// from foreignSignatures because only the Windows program refuses it; putting it in the common
// list would have the native program expected to refuse it too.
const ProgramFacts& Decompressor() {
    static const ProgramFacts facts{
        .program = Program::Decompressor,
        .tag = "Decompress",
        .caption = "Tarnwick Unbrelko 1.0 (zlib 1.1.4)",
        .commandName = "unbrelko",
        .usageText =
            "Decompresses SWF version 6 (and above) files.\r"
            "\r"
            "Supply SWF file as a commandline parameter.\r"
            "You can also drag and drop a SWF file over Unbrelko.exe\r"
            "\r"
            "https://www.tarnwick.example/unbrelko\r"
            "\r"
            "Unbrelko is freeware by Tarnwick. Use it at your own risk.",
        .allocationText = "Cannot allocate memory!",
        .signatureMessage = "Compressed SWF sign not found: ",
        .versionMessage = "SWF version below 6 cannot be decompressed: ",
        .transformMessage = "Decompression error: ",
        .alreadyConvertedNotice = "Already uncompressed, left as it is: ",
        .reverseShortOption = "-z",
        .reverseLongOption = "--compress",
        .signature = "CWS",
        .convertedSignature = "FWS",
        .foreignSignatures = {"FWS", "cws", "cWS", "CwS", "CWs", "CWT", "zWS"},
        .windowsOnlyForeignSignatures = {"ZWS"},
        .nativeConvertedSignatures = {"FWS"},
        .source = fixtures::MakeCws,
        .converted = fixtures::MakeFws,
    };
    return facts;
}

// Any value other than Compressor gives the decompressor's record.
const ProgramFacts& FactsOf(Program program) {
    return program == Program::Compressor ? Compressor() : Decompressor();
}

const std::vector<const ProgramFacts*>& BothPrograms() {
    // The pointers stay valid because they point to the static records, not to copies, so a record
    // reached through here is the same object that FactsOf() returns.
    static const std::vector<const ProgramFacts*> both{&Compressor(), &Decompressor()};
    return both;
}

const std::vector<std::string>& NativeLongOptions() {
    static const std::vector<std::string> options{"--stdout", "--test", "--verbose", "--quiet",
                                                  "--fast",   "--best", "--help",    "--version"};
    return options;
}

std::string NativeUsageLine(const ProgramFacts& facts) {
    return "Usage: " + facts.commandName + " [OPTION]... FILE...";
}

namespace {

// Joins the two lines with a lone carriage return, as in usageText: "unknown option '-k'" becomes
// "unknown option '-k'\rTry 'brelko --help' for more information."
std::string UsageError(const ProgramFacts& facts, const std::string& text) {
    return text + "\rTry '" + facts.commandName + " --help' for more information.";
}

}  // namespace

std::string NativeUsageText(const ProgramFacts& facts) {
    return UsageError(facts, NativeUsageLine(facts));
}

std::string UnknownOptionText(const ProgramFacts& facts, const std::string& option) {
    return UsageError(facts, "unknown option '" + option + "'");
}

std::string OptionValueText(const ProgramFacts& facts, const std::string& option) {
    return UsageError(facts, "option '" + option + "' doesn't allow an argument");
}

// Lists the possibilities in the order given, each quoted after a space: "--ver" with "--verbose"
// and "--version" gives "option '--ver' is ambiguous; possibilities: '--verbose' '--version'",
// then the line on --help.
std::string AmbiguousOptionText(const ProgramFacts& facts, const std::string& option,
                                const std::vector<std::string>& possibilities) {
    std::string text = "option '" + option + "' is ambiguous; possibilities:";
    for (const std::string& possibility : possibilities) {
        text += " '" + possibility + "'";
    }
    return UsageError(facts, text);
}

// The version is the project's, as the build gives it; zlib's and
// liblzma's are those of the libraries this process runs with, which the
// programs run with too.
std::string VersionOutput(const ProgramFacts& facts) {
    // Lines end in a newline here, the last one included, unlike the carriage returns of the usage
    // texts.
    return facts.commandName + " " + BRELKO_PROJECT_VERSION + "\nzlib " + zlibVersion() +
           "\nliblzma " + lzma_version_string() + "\n";
}

std::string VerboseText(const std::string& name, std::uint64_t sizeBefore, std::uint64_t sizeAfter,
                        bool compresses) {
    // The ratio is taken over the compressed and uncompressed sizes whichever way the conversion
    // went, so 1000 -> 250 when compressing and 250 -> 1000 when decompressing both give 75.0%. It
    // turns negative when the compressed form is the larger: 100 -> 110 gives -10.0%.
    const double compressed = static_cast<double>(compresses ? sizeAfter : sizeBefore);
    const double uncompressed = static_cast<double>(compresses ? sizeBefore : sizeAfter);
    std::array<char, 32> ratio{};
    static_cast<void>(std::snprintf(ratio.data(), ratio.size(), "%.1f%%",
                                    100.0 * (1.0 - compressed / uncompressed)));
    return name + ": " + std::to_string(sizeBefore) + " -> " + std::to_string(sizeAfter) +
           " bytes, ratio " + ratio.data();
}

std::string NoteText(const std::string& name, const std::string& note) {
    return name + ": " + note;
}

std::string BytesAfterEndTagNote(std::uint64_t count) {
    return std::to_string(count) + " bytes after the End tag";
}

std::string BytesAfterDataNote(std::uint64_t count, bool kept) {
    return std::to_string(count) + " bytes after the compressed data" + (kept ? ", kept" : "");
}

std::string LeftAsOldText(int version, const std::string& olderThan, const std::string& path) {
    return "Left as it is, version " + std::to_string(version) + " is older than " + olderThan +
           ": " + path;
}

}  // namespace programs
