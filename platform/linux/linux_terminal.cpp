#include "linux_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

bool IsTerminal(int descriptor) {
    return ::isatty(descriptor) == 1;
}

std::size_t TerminalColumns() {
    constexpr std::size_t kUsualColumns = 80;
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kUsualColumns;
}

void WriteToStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}
