#include "terminal_progress.h"

#include <unistd.h>

#include "linux_terminal.h"

namespace {

constexpr std::chrono::seconds kQuietStart{1};
constexpr std::chrono::milliseconds kRedrawInterval{100};

}  // namespace

TerminalProgress::TerminalProgress(bool enabled) : enabled_(enabled && IsTerminal(STDERR_FILENO)) {}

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
    const std::size_t room = TerminalColumns() - 1;
    if (line.size() > room) {
        line.resize(room);
    }
    // Back to the line's start, the new text, the rest of the line cleared.
    WriteToStandardError("\r" + line + "\x1b[K");
    shown_ = true;
}

void TerminalProgress::Erase() {
    if (shown_) {
        WriteToStandardError("\r\x1b[K");
        shown_ = false;
    }
}
