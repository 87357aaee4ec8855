// What the conversion driver needs from the operating system. Each build
// provides one implementation: a Linux layer for the native programs and a
// Win32 layer for the Windows programs; tests substitute their own.
//
// Every operation that can fail returns its outcome together with the
// cause of a failure in the system's words ("Permission denied"), which
// the driver shows after its message; a layer that words no causes leaves
// them empty, and the messages are then as they are.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "conversion_events.h"
#include "memory_block.h"

// A moment in a file's life, as the platform layer counts time. Only ever
// handed back to the same layer, so the epoch is the layer's own.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    friend bool operator==(const FileTime&, const FileTime&) = default;
};

// When a file was last read and last modified.
struct FileTimes {
    FileTime accessed;
    FileTime modified;

    friend bool operator==(const FileTimes&, const FileTimes&) = default;
};

// What a file opened for reading is, asked of the system once, under its
// lock, and kept by the file for every later step.
struct FileStatus {
    std::uint64_t size = 0;
    std::optional<FileTimes> times;  // unknown where the system cannot tell
};

// Whether an operation on a file succeeded; when it did not, why.
struct FileResult {
    bool succeeded = true;
    std::string cause;

    static FileResult Success() { return {}; }
    static FileResult Failure(std::string cause = {}) { return {false, std::move(cause)}; }
};

// A lock on a whole file that only conversions and checks of movies take:
// shared while a file is only read, exclusive while it is read and then
// rewritten, so that no two conversions of one file overlap and no check
// sees a conversion half done. Readers that take no lock are not held up.
enum class LockKind { Shared, Exclusive };

enum class LockOutcome {
    Locked,
    Unsupported,  // the file system takes no locks: go on without
    Failed,       // not had within the bound, or the system refused it
};

struct LockResult {
    LockOutcome outcome = LockOutcome::Locked;
    std::string cause;
};

// What became of a converted movie that was to take the file's place.
enum class WriteOutcome {
    Written,            // the path names the converted movie
    WrittenNotDurable,  // the same, but it may not survive a power cut
    Refused,            // nothing changed at the path: it may not be written, a
                        // write failed, or it no longer names the file read
    RewriteInPlace,     // nothing changed at the path: the file is to be
                        // rewritten where it lies (OpenToRewrite) instead
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::Refused;
    std::string cause;
    // Whether the movie was given the times asked for; a movie written
    // whose times the system would not set is still written.
    bool timesSet = true;
};

// What closing a file gave: whether the data written reached it, and
// whether the times asked for were set.
struct CloseResult {
    FileResult data;
    bool timesSet = true;
};

// What is written in a movie's place: its parts, one after the other (an
// empty part writes nothing), and the times the file is to be given once
// written; none leaves the times to the system.
struct MovieToWrite {
    std::array<std::span<const std::uint8_t>, 3> parts;  // header, body, trailer
    std::optional<FileTimes> times;
};

// What reading part of a file gave: fewer bytes than asked for means that
// the file ended early or, when `failed`, that the read failed.
struct ReadResult {
    std::size_t delivered = 0;
    bool failed = false;
    std::string cause;
};

class PlatformFile;

// A file opened to be rewritten where it lies, or why it was not.
struct RewriteOpening {
    std::unique_ptr<PlatformFile> file;
    std::string cause;
};

class PlatformFile {
public:
    PlatformFile() = default;
    PlatformFile(const PlatformFile&) = delete;
    PlatformFile& operator=(const PlatformFile&) = delete;
    PlatformFile(PlatformFile&&) = delete;
    PlatformFile& operator=(PlatformFile&&) = delete;

    // Closes the file if Close() has not been called.
    virtual ~PlatformFile() = default;

    // Takes the lock of `kind` on the file, waiting for another holder to
    // let go for at most `bound`; `events` hears once that it waits.
    virtual LockResult Lock(LockKind kind, std::chrono::milliseconds bound,
                            ConversionEvents& events) = 0;

    // The file's size and times, asked once the file is locked; nothing,
    // with the cause, when the size cannot be told or the file is not one
    // that may be converted (a folder, a device).
    virtual std::optional<FileStatus> QueryStatus(std::string& cause) = 0;

    // Whether `path` still names this very file: after a wait for its lock,
    // the conversion waited for may have put another file in its place.
    virtual bool IsNamedBy(const char* /*path*/) { return true; }

    // One request for `count` bytes.
    virtual ReadResult Read(std::uint8_t* buffer, std::size_t count) = 0;

    // Puts a new file holding the movie in the place of this one (the file
    // read, under its exclusive lock) at `path`, in one step that no reader
    // and no end of the process can see half done. A layer that cannot, or
    // that finds this file better rewritten where it lies, answers
    // RewriteInPlace before it has changed anything.
    virtual WriteResult Replace(const char* /*path*/, const MovieToWrite& /*movie*/) {
        return {WriteOutcome::RewriteInPlace, {}};
    }

    // Opens the file for rewriting it from its start, provided that `path`
    // still names this very file (the one this object reads); no file when
    // it names another file or none, or when it cannot be opened. Nothing
    // is created. Once the writes and Close() have succeeded, the file
    // holds exactly the bytes written.
    virtual RewriteOpening OpenToRewrite(const char* path) = 0;

    // Writes all of `data`; a failure may have written part of it.
    virtual FileResult Write(std::span<const std::uint8_t> data) = 0;

    // Makes the next write of a rewrite go to the file's start again: how
    // the original is put back after a rewrite failed half-way.
    virtual FileResult StartOver() = 0;

    // Makes Close() give the file these times, after everything else that
    // writing and closing do to it (a layer that keeps only one sets the
    // modification time).
    virtual void SetTimesAtClose(const FileTimes& times) = 0;

    // Ends the use of the file. Its data fail when the system reports that
    // data written may not have reached the file.
    virtual CloseResult Close() = 0;
};

// What the existence test found at a path.
enum class Existence {
    File,        // a file that may be converted
    Missing,     // nothing there, or something that is not a file
    Unreadable,  // the test itself failed (a folder that may not be searched),
                 // or a layer that words causes found no file it may convert
};

// A file opened for reading, or what was found in its stead.
struct FileOpening {
    std::unique_ptr<PlatformFile> file;  // set exactly when `found` is File
    Existence found = Existence::Missing;
    std::string cause;  // of a file not opened
};

// Holds back the requests to end the process that can be held (on POSIX
// SIGINT, SIGTERM, SIGHUP and SIGQUIT) for as long as it lives; any that
// came meanwhile take effect when it goes.
class InterruptionHold {
public:
    InterruptionHold() = default;
    InterruptionHold(const InterruptionHold&) = delete;
    InterruptionHold& operator=(const InterruptionHold&) = delete;
    InterruptionHold(InterruptionHold&&) = delete;
    InterruptionHold& operator=(InterruptionHold&&) = delete;
    virtual ~InterruptionHold() = default;
};

enum class MessageIcon { Warning, Information };

class Platform {
public:
    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    Platform(Platform&&) = delete;
    Platform& operator=(Platform&&) = delete;
    virtual ~Platform() = default;

    // Tests whether `path` names an existing file that may be converted
    // and, if it does, opens it for reading.
    virtual FileOpening OpenForReading(const char* path) = 0;

    // The driver holds interruptions while a file is being rewritten in
    // place, so that none ends the process with the file half written.
    // Holds do not nest. Nothing is held where the layer cannot hold them.
    virtual std::unique_ptr<InterruptionHold> HoldInterruptions() { return nullptr; }

    // Where every block of a conversion comes from: the file's, the
    // converted body's and the codec's output.
    virtual MemorySource& Memory() { return HeapMemory(); }

    // Shows `text` to the user under `caption` and returns once the user has
    // acknowledged it (or at once where nobody can).
    virtual void ShowMessage(const char* caption, const char* text, MessageIcon icon) = 0;

    // The words for a file too large to be a movie; empty where the layer
    // does not tell.
    [[nodiscard]] virtual std::string TooLargeCause() const { return {}; }
};
