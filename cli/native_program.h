// The native programs' entry: options, then each file in turn.
//
// Every message is one line on stderr, "PROGRAM: TEXT", with the program's
// own name. Exit status: 0 when every file was converted (or checked, or
// found converted already), 1 when any failed, 2 for a usage error. A
// failure is reported and the run goes on with the next file, except when
// standard output fails.
#pragma once

#include <span>

#include "convert_in_place.h"

// A form of movie that a program can be told to make (--format=NAME).
struct OutputFormat {
    const char* name;
    std::span<const ConversionForm> forms;  // the direction's forms for it
};

// What a native program is, beside the direction it shares with the
// Windows program of its name.
struct CommandLineProgram {
    const char* commandName;  // "brelko"
    const char* summary;      // one line on what the program does
    // Its direction; the caption is not used, since every message starts
    // with the command's name.
    ConversionDirection direction;
    // The formats it can make, the default first; none for a program that
    // makes one only (and so takes no --format).
    std::span<const OutputFormat> formats;
    // How it tells of a movie already in the form it makes, which it
    // leaves as it is; the path follows.
    const char* alreadyConvertedNotice;
    // The option that does the other program's work instead: 'd',
    // "decompress" and what --help says of it.
    char reverseOption;
    const char* reverseLongOption;
    const char* reverseHelp;
};

// Runs `program`; its reverse option does the work of `other`, the program
// of the other direction.
int RunNativeProgram(int argc, char** argv, const CommandLineProgram& program,
                     const CommandLineProgram& other);
