/*
 * Runs the CWS-only program, with no second program beside it.
 */
#include "native_program.h"
#include "unbrelko.h"

int main(int argc, char** argv) {
    return RunNativeProgram(argc, argv, unbrelko::Program());
}
