// The platform layer of the native command-line programs (Linux).
//
//  - a path exists when it names a regular file, symbolic links followed;
//    a test that fails for another reason than a missing entry (a folder
//    that may not be searched, say) is a read error, not a missing file,
//    and so is a folder or another file that is not a regular one;
//  - the cause of a failure is the system's error, worded by strerror, or
//    "Not a regular file" for a FIFO, a device or a socket;
//  - files are LinuxFiles (linux_file.h), memory comes from LinuxMemory
//    (linux_memory.h);
//  - a file put back after a failed rewrite gets its old modification time;
//  - SIGINT, SIGTERM, SIGHUP and SIGQUIT are blocked while a file is being
//    rewritten in place, and take effect once it is whole again (the
//    replacement of a file holds them itself, see linux_replace.h);
//  - messages go to stderr as "caption: text", one line per text line,
//    after the progress line (if one is shown) has been erased.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "linux_memory.h"
#include "linux_signals.h"
#include "platform.h"
#include "terminal_progress.h"

class LinuxPlatform final : public Platform {
public:
    // Whether files converted are flushed to the disk (linux_file.h).
    explicit LinuxPlatform(bool synchronous = false) : synchronous_(synchronous) {}

    Existence TestExistence(const char* path) override;
    std::unique_ptr<PlatformFile> OpenForReading(const char* path) override;
    void HoldInterruptions() override;
    void ReleaseInterruptions() override;
    MemorySource& Memory() override { return memory_; }
    void ShowMessage(const char* caption, const char* text, MessageIcon icon) override;
    [[nodiscard]] std::string FailureCause() const override { return cause_; }
    [[nodiscard]] std::string TooLargeCause() const override;

    // The progress line that every message first erases; none by default.
    void EraseBeforeMessages(TerminalProgress* progress) { progress_ = progress; }

    // What is done, with the path, before a file opened for reading waits
    // for its lock (none by default).
    void BeforeWaiting(std::function<void(const char* path)> action) {
        beforeWaiting_ = std::move(action);
    }

private:
    bool synchronous_;
    std::string cause_;  // of the last failure
    std::function<void(const char* path)> beforeWaiting_;
    TerminalProgress* progress_ = nullptr;
    std::optional<HeldInterruptions> held_;
    LinuxMemory memory_;
};
