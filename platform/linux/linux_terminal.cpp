/*
 * Tells whether a descriptor is a terminal and how wide standard error is, and writes text there
 * past stdio.
 */
#include "linux_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "linux_descriptor.h"

bool IsTerminal(int descriptor) {
    return ::isatty(descriptor) == 1;
}

std::size_t TerminalColumns() {
    constexpr std::size_t kUsualColumns = 80;
    winsize size{};
    // A terminal may report zero columns, which counts as unknown.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kUsualColumns;
}

void WriteToStandardError(std::string_view text) {
    static_cast<void>(WriteAll(STDERR_FILENO, text));
}
