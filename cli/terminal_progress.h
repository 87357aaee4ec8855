// The progress line of a long conversion on a terminal: "PROGRAM: PATH: NN%"
// on standard error, shown once a file's conversion has run for a second,
// rewritten in place at most ten times a second and erased before anything
// else is written there. A path too long for the terminal's width loses its
// start ("PROGRAM: …banners/leaderboard.swf: 42%"), so that the percentage
// stays in sight.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class TerminalProgress {
public:
    // Shows nothing unless `enabled` and standard error is a terminal.
    TerminalProgress(bool enabled, const char* commandName);

    // The file whose conversion starts now.
    void Start(const std::string& name);

    // `fed` of the body's `total` bytes have been handed to the codec.
    void Fed(std::uint64_t fed, std::uint64_t total);

    // Erases the line, if one is shown: before a message, or the next file.
    void Erase();

private:
    using Clock = std::chrono::steady_clock;

    bool enabled_;
    const char* commandName_;
    std::string name_;
    Clock::time_point started_{};
    Clock::time_point drawn_{};
    bool shown_ = false;
};
