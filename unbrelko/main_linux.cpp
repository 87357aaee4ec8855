/*
 * Runs the native unbrelko, handing over brelko's program as well.
 */
#include "brelko_native.h"
#include "native_program.h"
#include "unbrelko_native.h"

int main(int argc, char** argv) {
    return RunNativeProgram(argc, argv, unbrelko::NativeProgram(), brelko::NativeProgram());
}
