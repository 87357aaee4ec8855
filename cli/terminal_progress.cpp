#include "terminal_progress.h"

#include <unistd.h>

#include "linux_terminal.h"
#include "listing_format.h"

namespace {

constexpr std::chrono::seconds kQuietStart{1};
constexpr std::chrono::milliseconds kRedrawInterval{100};

}  // namespace

TerminalProgress::TerminalProgress(bool enabled, const char* commandName)
    : enabled_(enabled && IsTerminal(STDERR_FILENO)), commandName_(commandName) {}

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
    const std::string before = std::string(commandName_) + ": ";
    const std::string after = ": " + std::to_string(fed * 100 / total) + "%";
    // One column short of the width, so that the cursor never wraps; the
    // program's name and the percentage are ASCII, a column a byte.
    const std::size_t room = TerminalColumns() - 1;
    const std::size_t fixed = before.size() + after.size();
    const std::string line = before + ClipFromLeft(name_, room > fixed ? room - fixed : 1) + after;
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
