// Starts a program as a child process with its output captured to files,
// waits for it (ending it if it hangs) and reports how it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "program_runner.h"

namespace e2e {

struct ChildOptions {
    std::filesystem::path workingDirectory;
    // RLIMIT_FSIZE for the child, in bytes.
    std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
    // RLIMIT_AS for the child, in bytes.
    std::optional<std::uint64_t> addressSpaceLimit = std::nullopt;
    // Signals ignored in the child (SIGXFSZ for a program that cannot
    // ignore it itself, SIGPIPE as some callers leave it); SIGXFSZ and
    // SIGPIPE are at their defaults otherwise.
    std::vector<int> ignoredSignals = {};
    // Run as the user and group "nobody" when started as root.
    bool unprivileged = false;
    // Address-space layout randomisation off (personality).
    bool fixedAddressLayout = false;
    // Changes to this process's environment for the child: "NAME=value"
    // sets a variable, a bare "NAME" removes it.
    std::vector<std::string> environment = {};
    InputFrom inputFrom = InputFrom::Nothing;
    std::vector<std::uint8_t> input = {};  // for InputFrom::Bytes
    OutputTo outputTo = OutputTo::Capture;
    // Asked every few milliseconds while the child runs, with the time since
    // its start: once it answers true, the child is ended with SIGKILL, a
    // kill at a chosen moment of its run.
    std::function<bool(std::chrono::microseconds)> killWhen = nullptr;
    // Standard error a pseudo-terminal (ChildResult::errors then holds its
    // screen) rather than a file; not with a terminal as stdin or stdout.
    bool errorsToTerminal = false;
    // The width of that terminal in columns; 0 leaves it as openpty makes it.
    unsigned short terminalColumns = 0;
};

struct ChildResult {
    // The exit status, or nothing when the child did not exit normally.
    std::optional<int> exitStatus;
    // The signal that ended the child, if one did.
    std::optional<int> endingSignal;
    std::string output;  // stdout, or what the terminal given as stdout received
    std::string errors;  // stderr, or what the terminal given as stderr received
    // A failure to start or a hang, in words.
    std::vector<std::string> problems;
};

// The environment entry ("ASAN_OPTIONS=...") that starts a child of an
// AddressSanitizer build without its leak check, keeping the other options
// this process has; other builds ignore it.
std::string WithoutLeakCheckEntry();

// Runs `executable` with `argv` (argv[0] included) and the standard streams
// that `options` ask for.
ChildResult RunChild(const std::string& executable, const std::vector<std::string>& argv,
                     const ChildOptions& options);

// Moves what a runner reports of `child` beside its messages into `result`:
// the problems of the start, how it ended, and its output. False when the
// child did not start or hung, so that there are no messages to read.
bool TakeExit(ChildResult& child, RunResult& result);

}  // namespace e2e
