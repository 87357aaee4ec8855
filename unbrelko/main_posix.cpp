#include "unbrelko.h"
#include "posix_platform.h"

int main(int argc, char** argv) { return RunNativeProgram(argc, argv, unbrelko::Program()); }
