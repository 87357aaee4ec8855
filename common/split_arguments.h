// Splitting of a process command line (an ANSI byte string) into the
// program's own path and the arguments after it, with the rules of the
// Windows shell's drag-and-drop command lines:
//
//  - bytes 0x01 to 0x20 separate arguments, byte 0 ends the line;
//  - where an argument would begin, separators and every "" pair are skipped;
//  - inside an argument a double quote opens a stretch that runs to the next
//    double quote (or the end of the line); blanks in it belong to the
//    argument, both quotes are dropped, and the stretch joins whatever
//    stands directly before and after it;
//  - there is no escape character: a backslash is an ordinary byte;
//  - the line is walked one character at a time through `nextCharacter`, so
//    a double-byte character is passed over whole (CharNextA on Windows).
#pragma once

#include <string>
#include <vector>

// Returns the position of the character after the one at `position`. It is
// never called at the terminating zero.
using NextCharacterStep = const char* (*)(const char* position);

// A step for single-byte code pages: every character is one byte.
const char* NextByte(const char* position);

struct SplitCommandLine {
    std::string programPath;
    // The arguments after the program path, up to the first one that comes
    // out empty (which can only be the last thing on the line).
    std::vector<std::string> arguments;
};

SplitCommandLine SplitArguments(const char* commandLine, NextCharacterStep nextCharacter);
