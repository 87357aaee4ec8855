// The native programs' entry: options, then each file in turn.
//
// Exit status: 0 when every file was converted (or checked), 1 when any
// failed, 2 for a usage error. A failure is reported and the run goes on
// with the next file, except when standard output fails.
#pragma once

#include "program_entry.h"

int RunNativeProgram(int argc, char** argv, const ProgramDefinition& program);
