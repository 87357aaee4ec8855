// The native programs' entry: options, then each file in turn.
//
// Every message is one line on stderr, "PROGRAM: TEXT", with the program's
// own name. Exit status: 0 when every file was converted (or checked, or
// found converted already), 1 when any failed, 2 for a usage error. A
// failure is reported and the run goes on with the next file, except when
// standard output fails.
#pragma once

#include "program_entry.h"

// Runs `program`; its reverse option does the work of `other`, the program
// of the other direction.
int RunNativeProgram(int argc, char** argv, const ProgramDefinition& program,
                     const ProgramDefinition& other);
