// The platform layer of the native command-line programs (Linux).
//
//  - a path exists when it can be opened and names something; what it
//    names is asked once it is locked: a folder or a FIFO, a device or a
//    socket is no file that may be converted ("Is a directory", "Not a
//    regular file"), and neither is a path that cannot be opened for
//    another reason than a missing entry (a folder that may not be
//    searched, say): those are read errors, not missing files;
//  - the cause of a failure is the system's error, worded by strerror;
//  - files are LinuxFiles (linux_file.h), memory comes from LinuxMemory
//    (linux_memory.h);
//  - SIGINT, SIGTERM, SIGHUP and SIGQUIT are blocked while a file is being
//    rewritten in place, and take effect once it is whole again (the
//    replacement of a file blocks them itself, see linux_replace.h);
//  - messages go to stderr as "caption: text", one line per text line.
#pragma once

#include "linux_memory.h"
#include "platform.h"

class LinuxPlatform final : public Platform {
public:
    // Whether files converted are flushed to the disk (linux_file.h).
    explicit LinuxPlatform(bool synchronous = false) : synchronous_(synchronous) {}

    FileOpening OpenForReading(const char* path) override;
    std::unique_ptr<InterruptionHold> HoldInterruptions() override;
    MemorySource& Memory() override { return memory_; }
    void ShowMessage(const char* caption, const char* text, MessageIcon icon) override;
    [[nodiscard]] std::string TooLargeCause() const override;

private:
    bool synchronous_;
    LinuxMemory memory_;
};
