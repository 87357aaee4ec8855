// The entry logic both programs share once their arguments are known. The
// Windows programs convert exactly one argument and show the usage text for
// any other count; the native programs take options and several files
// (platform/posix).
#pragma once

#include <span>
#include <string>

#include "convert_in_place.h"
#include "platform.h"

// A form of movie that a program can be told to make (--format=NAME).
struct OutputFormat {
    const char* name;
    std::span<const ConversionForm> forms;  // the direction's forms for it
};

struct ProgramDefinition {
    const char* usageText;          // the Windows programs' usage box
    ConversionDirection direction;  // its caption is the program's caption
    const char* commandName;        // the native program's name: "brelko"
    const char* summary;            // one line on what the program does
    // The formats a native program can make, the default first; none for
    // a program that makes one only (and so takes no --format).
    std::span<const OutputFormat> formats = {};
};

enum class RunOutcome { Converted, FailureReported, UsageShown };

// Shows `usageText` under `caption` with the information icon.
void ShowUsage(const char* caption, const char* usageText, Platform& platform);

// The Windows programs' rule: `arguments` are those after the program's own
// path; exactly one is converted in place.
RunOutcome RunProgram(std::span<const std::string> arguments, const ProgramDefinition& program,
                      Platform& platform);
