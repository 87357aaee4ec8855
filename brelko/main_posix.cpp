/*
 * Runs the native brelko and hands its result back as exit status.
 */
#include "brelko_native.h"
#include "native_program.h"

int main(int argc, char** argv) {
    return RunNativeProgram(argc, argv, brelko::NativeProgram());
}
