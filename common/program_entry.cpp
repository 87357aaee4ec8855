/*
 * Converts the file named by a single argument, or shows the usage text for any other count, zero
 * included.
 */
#include "program_entry.h"

void ShowUsage(const char* caption, const char* usageText, Platform& platform) {
    platform.ShowMessage(caption, usageText, MessageIcon::Information);
}

RunOutcome RunProgram(std::span<const std::string> arguments, const ProgramDefinition& program,
                      Platform& platform) {
    if (arguments.size() != 1) {
        ShowUsage(program.direction.caption, program.usageText, platform);
        return RunOutcome::UsageShown;
    }
    const char* path = arguments.front().c_str();
    // Every outcome but Converted, AlreadyConverted and OutputFailed included, is returned as
    // FailureReported.
    return ConvertInPlace(path, program.direction, platform).Converted()
               ? RunOutcome::Converted
               : RunOutcome::FailureReported;
}
