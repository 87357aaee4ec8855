// The product's own record of each program, for the test layers that link
// the product (the unit tests and the fuzzers).
#pragma once

#include "brelko.h"
#include "program_facts.h"
#include "unbrelko.h"

inline const ProgramDefinition& DefinitionOf(programs::Program program) {
    return program == programs::Program::Compressor ? brelko::Program() : unbrelko::Program();
}
