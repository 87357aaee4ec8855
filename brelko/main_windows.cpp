/*
 * Starts the zlib-only brelko from the Windows entry point, whose parameters go unused.
 */
#include <windows.h>

#include "brelko.h"
#include "windows_platform.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    RunWindowsProgram(brelko::Program());
}
