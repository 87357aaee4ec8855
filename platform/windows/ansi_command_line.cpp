#include "ansi_command_line.h"

#include <windows.h>

#include <cstddef>

namespace {

// What a character with no exact form in the code page becomes: a wildcard
// to the directory search, and a character that no file name contains.
constexpr const char* kNoExactForm = "?";

std::string WithoutBestFit(const wchar_t* wide) {
    // The length includes the terminating zero, as the line is passed whole.
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0,
                                           kNoExactForm, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string line(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, line.data(), length,
                            kNoExactForm, nullptr) != length) {
        return {};
    }
    line.pop_back();  // the terminating zero
    return line;
}

}  // namespace

std::string AnsiCommandLine() {
    // WideCharToMultiByte takes neither flags nor a default character for
    // CP_UTF8, and the UTF-8 line needs no conversion anyway.
    if (GetACP() == CP_UTF8) {
        return GetCommandLineA();
    }
    return WithoutBestFit(GetCommandLineW());
}
