// The conversion driver shared by both programs: read the whole file,
// check its header, convert the body in memory, then write the file back
// in place (or hand the converted movie on, or only check that it can be
// made).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "conversion_events.h"
#include "memory_block.h"
#include "platform.h"
#include "swf_header.h"
#include "swf_structure.h"

// What a body transform is given beside the body.
struct TransformSettings {
    MemorySource& memory;              // where the memory for its result comes from
    int level = 0;                     // the form's codec level; ignored by a decoder
    ProgressSink* progress = nullptr;  // hears how far the codec has come
    // Where a decoder tells how many of the body's bytes its data took, up
    // to their end as the decoder finds it; what follows is the trailer.
    std::uint64_t* inputUsed = nullptr;
};

// Converts a body. Receives the bytes after the header, their count and the
// size hint derived from the header; returns the converted body in a new
// block owned by the caller. Signals failure by throwing, after releasing
// whatever it allocated.
using BodyTransform = MemoryBlock (*)(const std::uint8_t* body, std::int32_t bodyLength,
                                      std::int32_t sizeHint, const TransformSettings& settings);

// One kind of movie that a direction converts: the signature it is known
// by, what turns its body into the other form, the lowest version it
// converts and the first byte written in place of the signature's.
struct ConversionForm {
    SwfSignature signature{};
    BodyTransform transform = nullptr;
    // Below the direction's lowest version, the direction's rule decides.
    std::uint8_t lowestVersion = 0;
    std::uint8_t firstByteWritten = 0;
    // What a movie below `lowestVersion` is older than ("LZMA"), for a
    // direction that leaves old versions as they are.
    const char* olderThan = nullptr;
    // The codec's level (zlib's 1 to 9, liblzma's preset 0 to 9) for a
    // transform that compresses.
    int level = 0;
};

// Everything that differs between compressing and decompressing.
struct ConversionDirection {
    std::span<const ConversionForm> forms;  // tried in order by signature
    const char* caption;
    const char* allocationFailureText;  // shown alone, without the path
    const char* signatureMessage;       // each prefix is followed by the path
    const char* versionMessage;         // below `lowestVersion`, where old versions are refused
    const char* transformFailureMessage;
    std::uint8_t lowestVersion = kLowestConvertibleVersion;
    // Signatures of movies already in the form this direction makes: such a
    // movie is left as it is, and no failure. None where a movie not in a
    // form it converts is refused with the signature message.
    std::span<const SwfSignature> convertedSignatures = {};
    // Whether the bytes after a compressed body's data (a signature,
    // appended data) are written after the decoded body; otherwise they
    // are dropped.
    bool keepsTrailer = false;
    // Whether the converted movie keeps the times the file had when it was
    // opened; otherwise it is dated anew.
    bool keepsTimes = false;
    // Where set, a movie older than the direction's or its form's lowest
    // version is no failure but left as it is (LeftAsOld), being older
    // than what this names ("compression"); where not, it is refused with
    // the version message.
    const char* olderThan = nullptr;
};

// Message prefixes shared by both directions.
inline constexpr const char* kFileDoesNotExistMessage = "File does not exist: ";
inline constexpr const char* kFileReadErrorMessage = "File read error: ";
inline constexpr const char* kFileWriteErrorMessage = "File write error: ";
// A movie converted whose folder could not be flushed (natively, --sync).
inline constexpr const char* kNotDurableMessage = "Converted, but may not survive a power cut: ";

// How long a conversion waits for another conversion of the same file to
// end before it gives up with "File read error": long enough for a movie
// of 2 GiB to be compressed meanwhile.
inline constexpr std::chrono::milliseconds kLockWaitBound = std::chrono::minutes(10);

// Shows `text` under `caption` with the warning icon.
void ShowWarning(const char* caption, const std::string& text, Platform& platform);

// Shows each failure in a warning under the caption given: the Windows
// programs' way.
class WarningBoxes final : public ConversionEvents {
public:
    WarningBoxes(const char* caption, Platform& platform)
        : caption_(caption), platform_(platform) {}
    void Failed(const FailureReport& failure) override {
        ShowWarning(caption_, FailureText(failure), platform_);
    }

private:
    const char* caption_;
    Platform& platform_;
};

enum class ConversionOutcome {
    Converted,
    AlreadyConverted,  // in the form to be made already: left as it is, nothing reported
    LeftAsOld,         // older than the form to be made: left as it is, nothing reported
    Failed,            // reported; the file is as it was
    OutputFailed,      // the converted movie could not be handed on (reported)
    // Converted, but the folder could not be flushed: the new name may not
    // survive a power cut (reported).
    ConvertedNotDurable,
};

// What one conversion did.
struct ConversionResult {
    ConversionOutcome outcome = ConversionOutcome::Failed;
    std::uint64_t sizeBefore = 0;  // of the movie read
    std::uint64_t sizeAfter = 0;   // of the movie converted
    std::uint64_t trailer = 0;     // bytes after the compressed data, kept or dropped
    // What the movie's own structure says, where it was read: the body of
    // a movie converted or checked.
    std::optional<MovieVerdict> verdict = std::nullopt;
    std::uint8_t version = 0;
    const char* olderThan = nullptr;  // for LeftAsOld: what the version is older than
    bool timesKept = true;            // false where the system would not set them

    [[nodiscard]] bool Converted() const { return outcome == ConversionOutcome::Converted; }
};

// Converts the file at `path` and writes the result back to that same file.
// No other conversion of the file runs meanwhile. Every failure is reported
// to `events` exactly once, naming `path`, and leaves the file as it was;
// a movie converted but not made durable is reported too (its outcome
// says so).
ConversionResult ConvertInPlace(const char* path, const ConversionDirection& direction,
                                Platform& platform, ConversionEvents& events);

// The same, each failure shown in a warning under the direction's caption.
ConversionResult ConvertInPlace(const char* path, const ConversionDirection& direction,
                                Platform& platform);

// Where the movie of a conversion that leaves it as it is comes from: a
// file, opened and locked by its path and read with one request; or a
// stream already open (standard input), read to its end.
struct NamedFile {
    const char* path;
};
struct OpenStream {
    PlatformFile& stream;
    const char* name;  // how messages name it
};
using MovieSource = std::variant<NamedFile, OpenStream>;

// Hears what a check read and decoded, for a caller that tells more of the
// movie than whether it is whole (a listing).
class CheckObserver {
public:
    CheckObserver() = default;
    CheckObserver(const CheckObserver&) = delete;
    CheckObserver& operator=(const CheckObserver&) = delete;
    CheckObserver(CheckObserver&&) = delete;
    CheckObserver& operator=(CheckObserver&&) = delete;
    virtual ~CheckObserver() = default;

    // The whole file as read, before anything is checked.
    virtual void Read(std::span<const std::uint8_t> contents) = 0;

    // The movie uncompressed, as the decoding direction writes it: its
    // header with the uncompressed form's mark, its body, and the bytes
    // after the compressed data that it keeps (`trailer` of them in all,
    // kept or not); before the verdict is told.
    virtual void Decoded(const SwfHeader& header, std::span<const std::uint8_t> body,
                         std::span<const std::uint8_t> keptTrailer, std::uint64_t trailer,
                         const MovieVerdict& verdict) = 0;
};

// What becomes of its converted form: nothing, the movie itself is only
// checked, whatever its form (an FWS as it is, a CWS or ZWS decoded with
// the forms of `decoding`), and a damaged one is reported; or it is
// written to an open output.
struct CheckOnly {
    const ConversionDirection& decoding;
    CheckObserver* observer = nullptr;  // hears the movie read and decoded
};
struct SendTo {
    PlatformFile& output;
    const char* name;  // how messages name the output
};
using MovieDestination = std::variant<CheckOnly, SendTo>;

struct ReadOnlyConversion {
    MovieSource source;
    MovieDestination destination;
};

// Reads the movie under a shared lock and converts it as ConvertInPlace
// would, with the same checks, messages and output bytes, but never
// changes it. A movie already converted goes to the output as it was read.
ConversionResult ConvertReadOnly(const ReadOnlyConversion& conversion,
                                 const ConversionDirection& direction, Platform& platform,
                                 ConversionEvents& events);

// The same, each failure shown in a warning under the direction's caption.
ConversionResult ConvertReadOnly(const ReadOnlyConversion& conversion,
                                 const ConversionDirection& direction, Platform& platform);
