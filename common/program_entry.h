// The entry logic both programs share once their arguments are known. The
// Windows programs convert exactly one argument and show the usage text for
// any other count; the native programs take options and several files
// (platform/linux).
#pragma once

#include <span>
#include <string>

#include "convert_in_place.h"
#include "platform.h"

// A form of movie that a program can be told to make (--format=NAME).
struct OutputFormat {
    const char* name;
    std::span<const ConversionForm> forms;  // the direction's forms for it
    // The same forms made at a level from 1 (fastest) to 9 (smallest).
    std::span<const ConversionForm> (*formsAtLevel)(int level) = nullptr;
};

struct ProgramDefinition {
    const char* usageText;          // the Windows programs' usage box
    ConversionDirection direction;  // its caption is the program's caption
    const char* commandName;        // the native program's name: "brelko"
    const char* summary;            // one line on what the program does
    // The formats a native program can make, the default first; none for
    // a program that makes one only (and so takes no --format).
    std::span<const OutputFormat> formats = {};
    // How a native program tells of a movie already in the form it makes,
    // which it leaves as it is; the path follows.
    const char* alreadyConvertedNotice = nullptr;
    // The native option that does the other program's work instead:
    // 'd', "decompress" and what --help says of it.
    char reverseOption = 0;
    const char* reverseLongOption = nullptr;
    const char* reverseHelp = nullptr;
};

enum class RunOutcome { Converted, FailureReported, UsageShown };

// Shows `usageText` under `caption` with the information icon.
void ShowUsage(const char* caption, const char* usageText, Platform& platform);

// The Windows programs' rule: `arguments` are those after the program's own
// path; exactly one is converted in place.
RunOutcome RunProgram(std::span<const std::string> arguments, const ProgramDefinition& program,
                      Platform& platform);
