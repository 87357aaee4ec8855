// What the conversion driver needs from the operating system. Each build
// provides one implementation: a Linux layer for the native programs and a
// Win32 layer for the Windows programs; tests substitute their own.
//
// File operations report failure through their results and byte counts:
// the driver never looks at an error code. A layer may word the cause of a
// failure ("Permission denied") for the driver to show after its message;
// one that does not leaves the messages as they are.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "memory_block.h"

// When a file was last modified, as the platform layer counts time. Only
// ever handed back to the same layer, so the epoch is the layer's own.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    friend bool operator==(const FileTime&, const FileTime&) = default;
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

// What became of a request to replace a file by a new one.
enum class ReplaceOutcome {
    Replaced,            // the path names the new file; the old one is gone
    ReplacedNotDurable,  // the same, but it may not survive a power cut
    Refused,             // nothing changed at the path: it may not be written, or a
                         // write failed, or it no longer names the file read
    RewriteInPlace,      // nothing changed at the path: the file is to be rewritten
                         // in place (OpenToRewrite) instead
};

// What the existence test found at a path.
enum class Existence {
    File,        // a file that may be converted
    Missing,     // nothing there, or something that is not a file
    Unreadable,  // the test itself failed (a folder that may not be searched),
                 // or a layer that words causes found no file it may convert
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

    // The file's size in bytes, or nothing when it cannot be determined.
    virtual std::optional<std::uint64_t> QuerySize() = 0;

    // When the file was last modified, or nothing when it cannot be told.
    virtual std::optional<FileTime> QueryModificationTime() = 0;

    // Takes the lock of `kind` on the file, waiting for another holder to
    // let go for at most `bound`.
    virtual LockOutcome Lock(LockKind kind, std::chrono::milliseconds bound) = 0;

    // Whether `path` still names this very file: after a wait for its lock,
    // the conversion waited for may have put another file in its place.
    virtual bool IsNamedBy(const char* /*path*/) { return true; }

    // One request for `count` bytes. Returns how many bytes were delivered;
    // fewer than `count` means the read failed or the file ended early.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;

    // After a read that delivered less than asked: true when it failed,
    // false when the file simply ended.
    [[nodiscard]] virtual bool ReadFailed() const = 0;

    // Puts a new file holding `header` followed by `body` in the place of
    // this one (the file read, under its exclusive lock) at `path`, in one
    // step that no reader and no end of the process can see half done.
    // A layer that cannot, or that finds this file better rewritten where
    // it lies, answers RewriteInPlace before it has changed anything.
    virtual ReplaceOutcome Replace(const char* /*path*/, std::span<const std::uint8_t> /*header*/,
                                   std::span<const std::uint8_t> /*body*/) {
        return ReplaceOutcome::RewriteInPlace;
    }

    // Opens the file for rewriting it from its start, provided that `path`
    // still names this very file (the one this object reads); nullptr when
    // it names another file or none, or when it cannot be opened. Nothing
    // is created. Once the writes and Close() have succeeded, the file
    // holds exactly the bytes written.
    virtual std::unique_ptr<PlatformFile> OpenToRewrite(const char* path) = 0;

    // One request to write `count` bytes. Returns how many were written;
    // fewer than `count` means the write failed.
    virtual std::size_t Write(const std::uint8_t* data, std::size_t count) = 0;

    // Makes the next write of a rewrite go to the file's start again: how
    // the original is put back after a rewrite failed half-way. False when
    // the file cannot be rewound.
    virtual bool StartOver() = 0;

    // Makes Close() give the file this modification time, after everything
    // else that writing and closing do to it: a file put back after a failed
    // rewrite looks unchanged to backup and sync tools.
    virtual void KeepModificationTime(const FileTime& time) = 0;

    // Ends the use of the file. False when the system reports that data
    // written may not have reached the file, or that a kept modification
    // time could not be set.
    virtual bool Close() = 0;

    // Why the last operation on this file that failed did fail, in the
    // system's words; empty where the layer does not tell.
    [[nodiscard]] virtual std::string FailureCause() const { return {}; }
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

    // Whether `path` names an existing file that may be converted.
    virtual Existence TestExistence(const char* path) = 0;

    // Opens an existing file for reading; nullptr when it cannot be opened.
    virtual std::unique_ptr<PlatformFile> OpenForReading(const char* path) = 0;

    // Holds back the requests to end the process that can be held (on POSIX
    // SIGINT, SIGTERM, SIGHUP and SIGQUIT) until ReleaseInterruptions(),
    // which lets any that came meanwhile take effect. The driver holds them
    // while the file is being rewritten, so that none ends the process with
    // the file half written. Calls do not nest.
    virtual void HoldInterruptions() {}
    virtual void ReleaseInterruptions() {}

    // Where every block of a conversion comes from: the file's, the
    // converted body's and the codec's output.
    virtual MemorySource& Memory() { return HeapMemory(); }

    // Shows `text` to the user under `caption` and returns once the user has
    // acknowledged it (or at once where nobody can).
    virtual void ShowMessage(const char* caption, const char* text, MessageIcon icon) = 0;

    // Why the last TestExistence or OpenForReading that failed did fail, in
    // the system's words; empty where the layer does not tell.
    [[nodiscard]] virtual std::string FailureCause() const { return {}; }

    // The words for a file too large to be a movie; empty where the layer
    // does not tell.
    [[nodiscard]] virtual std::string TooLargeCause() const { return {}; }
};
