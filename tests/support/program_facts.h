// What a user of each program sees and what each program converts, written
// out once here for every test layer (unit, end-to-end, fuzzing) rather
// than taken from the code under test.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "swf_fixtures.h"

namespace programs {

enum class Program { Compressor, Decompressor };

struct ProgramFacts {
    Program program;
    std::string tag;  // "Compress" or "Decompress": names test cases
    std::string caption;
    std::string commandName;  // the native program's name
    // Lines joined by a lone carriage return, as the programs compose it.
    std::string usageText;
    // Shown alone; each of the messages below is followed by the path.
    std::string allocationText;
    std::string signatureMessage;
    std::string versionMessage;
    std::string transformMessage;
    // The native program's notice on a movie in its converted form already.
    std::string alreadyConvertedNotice;
    // The native program's option that does the other program's work.
    std::string reverseShortOption;
    std::string reverseLongOption;
    std::string signature;           // of the files the program converts
    std::string convertedSignature;  // of the files it makes
    // Signatures it refuses: the other form and near misses of its own.
    std::vector<std::string> foreignSignatures;
    // Signatures only the Windows program refuses (the native one converts them).
    std::vector<std::string> windowsOnlyForeignSignatures = {};
    // Signatures of movies the native program leaves as they are, since it
    // would make that form (the Windows program refuses them).
    std::vector<std::string> nativeConvertedSignatures = {};
    // A file it converts, and that file converted, for `body` and `version`.
    fixtures::Bytes (*source)(const fixtures::Bytes& body, std::uint8_t version);
    fixtures::Bytes (*converted)(const fixtures::Bytes& body, std::uint8_t version);
};

// The messages both programs share; each is followed by the path.
inline const std::string kFileDoesNotExist = "File does not exist: ";
inline const std::string kFileReadError = "File read error: ";
inline const std::string kFileWriteError = "File write error: ";

// What only the native programs show. A usage error is its text, a line
// break, then the line that points to --help.
inline const std::string kStandardInputName = "stdin";  // how messages name "-"
inline const std::string kStandardOutputName = "stdout";
inline const std::string kWillNotWriteToTerminal = "will not write a movie to a terminal";
inline const std::string kWillNotReadFromTerminal = "will not read a movie from a terminal";
// The native programs' notice while a conversion waits for another one.
inline const std::string kWaitingNotice = "Waiting for another program that converts: ";

// What the native programs' -t says of a damaged movie, each followed by
// the path, and -v of a converted one, after its path.
inline const std::string kMovieCutShort = "Movie cut short";
inline const std::string kFrameHeaderCutShort = "Frame header cut short";
inline const std::string kTagRunsPastTheEnd = "Tag runs past the end of the movie";
inline const std::string kTagHeaderRunsPastTheEnd = "Tag header runs past the end of the movie";
// What -v tells after a conversion's sizes of a movie that is no damage.
inline const std::string kNoEndTagNote = "no End tag";
inline const std::string kLengthFieldDiffersNote = "the length field differs from the movie's size";
inline const std::string kTimesNotKeptNote = "times not kept";
std::string BytesAfterEndTagNote(std::uint64_t count);
// "K bytes after the compressed data", ", kept" where the program keeps them.
std::string BytesAfterDataNote(std::uint64_t count, bool kept);

// What a native brelko leaves as it is, by its version, is older than.
inline const std::string kOlderThanCompression = "compression";
inline const std::string kOlderThanLzma = "LZMA";
// "Left as it is, version 5 is older than compression: PATH".
std::string LeftAsOldText(int version, const std::string& olderThan, const std::string& path);

// The system's words for the causes the native programs tell.
inline const std::string kPermissionDenied = "Permission denied";
inline const std::string kNoSpaceLeft = "No space left on device";
inline const std::string kIsADirectory = "Is a directory";
inline const std::string kFileTooLarge = "File too large";
inline const std::string kNotARegularFile = "Not a regular file";
inline const std::string kOperationNotPermitted = "Operation not permitted";
inline const std::string kFileNameTooLong = "File name too long";
inline const std::string kSymbolicLinkLoop = "Too many levels of symbolic links";

// The native programs' long options, each of which --help tells of.
const std::vector<std::string>& NativeLongOptions();

// "Usage: brelko [OPTION]... FILE...": the first line of --help, and with
// the line that points to --help, what a run without files shows.
std::string NativeUsageLine(const ProgramFacts& facts);
std::string NativeUsageText(const ProgramFacts& facts);
// The usage error for `option` as written ("-k", "--bogus").
std::string UnknownOptionText(const ProgramFacts& facts, const std::string& option);
// The usage error for a long option given a value ("--stdout=1").
std::string OptionValueText(const ProgramFacts& facts, const std::string& option);
// The usage error for an abbreviation of several long options.
std::string AmbiguousOptionText(const ProgramFacts& facts, const std::string& option,
                                const std::vector<std::string>& possibilities);
// What --version prints: the name and version, then the zlib linked.
std::string VersionOutput(const ProgramFacts& facts);
// The -v line of a file done: its name, its size before and after, and
// gzip's ratio (the share that the compressed form saves) for a conversion
// that `compresses` or decompresses.
std::string VerboseText(const std::string& name, std::uint64_t sizeBefore, std::uint64_t sizeAfter,
                        bool compresses);
// A -v line after the sizes: the name, then what it tells of the movie.
std::string NoteText(const std::string& name, const std::string& note);

const ProgramFacts& Compressor();
const ProgramFacts& Decompressor();
const ProgramFacts& FactsOf(Program program);

// Both programs, the compressor first.
const std::vector<const ProgramFacts*>& BothPrograms();

// Test listings name a program's record by its tag.
inline void PrintTo(const ProgramFacts* facts, std::ostream* stream) {
    *stream << facts->tag;
}

}  // namespace programs
