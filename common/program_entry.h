// The entry logic both programs share once their arguments are known:
// exactly one argument is converted, any other count gets the usage text.
#pragma once

#include <span>
#include <string>

#include "convert_in_place.h"
#include "platform.h"

struct ProgramDefinition {
    const char* usageText;
    ConversionDirection direction;  // its caption is the program's caption
};

enum class RunOutcome { Converted, FailureReported, UsageShown };

// Shows `usageText` under `caption` with the information icon.
void ShowUsage(const char* caption, const char* usageText, Platform& platform);

// `arguments` are the arguments after the program's own path.
RunOutcome RunProgram(std::span<const std::string> arguments, const ProgramDefinition& program,
                      Platform& platform);
