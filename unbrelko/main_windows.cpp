/*
 * Starts the CWS-only program through RunWindowsProgram; WinMain's own arguments go unused.
 */
#include <windows.h>

#include "unbrelko.h"
#include "windows_platform.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    RunWindowsProgram(unbrelko::Program());
}
