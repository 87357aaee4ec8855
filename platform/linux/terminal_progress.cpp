#include "terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr std::chrono::seconds kQuietStart{1};
constexpr std::chrono::milliseconds kRedrawInterval{100};

// The terminal's width, or 80 where it does not tell.
std::size_t TerminalWidth() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

void WriteToTerminal(const std::string& text) {
    static_cast<void>(::write(STDERR_FILENO, text.data(), text.size()));
}

}  // namespace

TerminalProgress::TerminalProgress(bool enabled)
    : enabled_(enabled && ::isatty(STDERR_FILENO) == 1) {}

void TerminalProgress::Start(const std::string& name) {
    Erase();
    name_ = name;
    started_ = Clock::now();
}

void TerminalProgress::Fed(std::uint64_t fed, std::uint64_t total) {
    if (!enabled_ || total == 0) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now - started_ < kQuietStart || (shown_ && now - drawn_ < kRedrawInterval)) {
        return;
    }
    drawn_ = now;
    std::string line = name_ + ": " + std::to_string(fed * 100 / total) + "%";
    // One column short of the width, so that the cursor never wraps.
    const std::size_t room = TerminalWidth() - 1;
    if (line.size() > room) {
        line.resize(room);
    }
    // Back to the line's start, the new text, the rest of the line cleared.
    WriteToTerminal("\r" + line + "\x1b[K");
    shown_ = true;
}

void TerminalProgress::Erase() {
    if (shown_) {
        WriteToTerminal("\r\x1b[K");
        shown_ = false;
    }
}
