// The platform layer of the native command-line programs (POSIX).
//
//  - a path exists when it names a regular file, symbolic links followed;
//  - reads and writes move every requested byte, resuming after partial
//    transfers and interrupted calls, and stop at the first error;
//  - a file created anew keeps the mode and owner it had (a new one gets
//    0666 less the umask); it is overwritten in place and cut to its new
//    length when closed, so its old blocks stay its own until then;
//  - a file put back after a failed rewrite gets its old modification time;
//  - SIGINT, SIGTERM, SIGHUP and SIGQUIT are blocked while a file is being
//    rewritten, and take effect once it is whole again;
//  - messages go to stderr as "caption: text", one line per text line.
#pragma once

#include <csignal>

#include "program_entry.h"

class PosixPlatform final : public Platform {
public:
    bool FileExists(const char* path) override;
    std::unique_ptr<PlatformFile> OpenForReading(const char* path) override;
    std::unique_ptr<PlatformFile> CreateAnew(const char* path) override;
    void HoldInterruptions() override;
    void ReleaseInterruptions() override;
    void ShowMessage(const char* caption, const char* text, MessageIcon icon) override;

private:
    sigset_t maskBeforeHold_{};
};

// Runs a program with the process's arguments and returns the exit status:
// 0 after a conversion, 1 after a reported failure, 2 after the usage text.
int RunNativeProgram(int argc, char** argv, const ProgramDefinition& program);
