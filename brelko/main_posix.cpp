#include "brelko.h"
#include "posix_platform.h"

int main(int argc, char** argv) {
    return RunNativeProgram(argc, argv, brelko::Program());
}
