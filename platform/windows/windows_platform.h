// The platform layer of the Windows programs (Win32, ANSI calls).
//
//  - a path exists when a directory search finds an entry for it that is
//    not a directory; wildcards in the last component match as a pattern;
//  - every read and write is one request, judged by its byte count;
//  - a conversion locks one byte far past the file's end and keeps the
//    file open until the converted movie has taken its name (see
//    windows_replace.h) or it has been rewritten in place; every handle
//    shares delete, and a rewrite in place first pins the path to the file
//    read with a handle that does not;
//  - messages are modal message boxes with no owner window.
#pragma once

#include "program_entry.h"

class WindowsPlatform final : public Platform {
public:
    FileOpening OpenForReading(const char* path) override;
    void ShowMessage(const char* caption, const char* text, MessageIcon icon) override;
};

// Splits the process command line, runs the program and ends the process
// with exit code 0, whatever happened.
[[noreturn]] void RunWindowsProgram(const ProgramDefinition& program);
