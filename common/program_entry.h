// The entry of the Windows programs once their arguments are known: exactly
// one argument is converted in place, and any other count shows the usage
// text. The native programs take options and several files (cli/).
#pragma once

#include <span>
#include <string>

#include "convert_in_place.h"
#include "platform.h"

// What the Windows entry needs of a program.
struct ProgramDefinition {
    const char* usageText = nullptr;  // its usage box
    ConversionDirection direction;    // its caption is the program's caption
};

enum class RunOutcome { Converted, FailureReported, UsageShown };

// Shows `usageText` under `caption` with the information icon.
void ShowUsage(const char* caption, const char* usageText, Platform& platform);

// `arguments` are those after the program's own path.
RunOutcome RunProgram(std::span<const std::string> arguments, const ProgramDefinition& program,
                      Platform& platform);
