// What the conversion driver needs from the operating system. Each build
// provides one implementation: a POSIX layer for the native programs and a
// Win32 layer for the Windows programs; tests substitute their own.
//
// File operations report failure only through their results and byte
// counts: the driver never looks at an error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "memory_block.h"

// When a file was last modified, as the platform layer counts time. Only
// ever handed back to the same layer, so the epoch is the layer's own.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    friend bool operator==(const FileTime&, const FileTime&) = default;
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

    // One request for `count` bytes. Returns how many bytes were delivered;
    // fewer than `count` means the read failed or the file ended early.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;

    // One request to write `count` bytes. Returns how many were written;
    // fewer than `count` means the write failed.
    virtual std::size_t Write(const std::uint8_t* data, std::size_t count) = 0;

    // True when the bytes of a file created anew beyond those written so far
    // are still its old ones: a layer that overwrites in place and cuts the
    // file only at Close() (and not after a write that fell short).
    [[nodiscard]] virtual bool KeepsUnwrittenContent() const { return false; }

    // Makes Close() give the file this modification time, after everything
    // else that writing and closing do to it: a file put back after a failed
    // rewrite looks unchanged to backup and sync tools.
    virtual void KeepModificationTime(const FileTime& time) = 0;

    // Ends the use of the file. False when the system reports that data
    // written may not have reached the file, or that a kept modification
    // time could not be set.
    virtual bool Close() = 0;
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

    // True when `path` names an existing file that may be converted.
    virtual bool FileExists(const char* path) = 0;

    // Opens an existing file for reading; nullptr when it cannot be opened.
    virtual std::unique_ptr<PlatformFile> OpenForReading(const char* path) = 0;

    // Creates the file anew for writing: once the writes and Close() have
    // succeeded, the file holds exactly the bytes written, keeping its
    // identity if it existed; a missing one is made. A layer may cut the
    // old content at once or only at Close(). nullptr on failure.
    virtual std::unique_ptr<PlatformFile> CreateAnew(const char* path) = 0;

    // Holds back the requests to end the process that can be held (on POSIX
    // SIGINT, SIGTERM, SIGHUP and SIGQUIT) until ReleaseInterruptions(),
    // which lets any that came meanwhile take effect. The driver holds them
    // while the file is being rewritten, so that none ends the process with
    // the file half written. Calls do not nest.
    virtual void HoldInterruptions() {}
    virtual void ReleaseInterruptions() {}

    // A block of raw memory; throws std::bad_alloc when none can be had.
    virtual MemoryBlock AllocateBlock(std::size_t size) { return MemoryBlock::Allocate(size); }

    // Shows `text` to the user under `caption` and returns once the user has
    // acknowledged it (or at once where nobody can).
    virtual void ShowMessage(const char* caption, const char* text, MessageIcon icon) = 0;
};
