// Starts a program as a child process with its output captured to files,
// waits for it (ending it if it hangs) and reports how it ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "program_runner.h"

namespace e2e {

struct ChildOptions {
    std::filesystem::path workingDirectory;
    // RLIMIT_FSIZE for the child, in bytes.
    std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
    // SIGXFSZ ignored in the child instead of left at its default, for a
    // program that cannot ignore it itself.
    bool ignoreFileSizeSignal = false;
    // Run as the user and group "nobody" when started as root.
    bool unprivileged = false;
    // Address-space layout randomisation off (personality).
    bool fixedAddressLayout = false;
    // Changes to this process's environment for the child: "NAME=value"
    // sets a variable, a bare "NAME" removes it.
    std::vector<std::string> environment = {};
};

struct ChildResult {
    // The exit status, or nothing when the child did not exit normally.
    std::optional<int> exitStatus;
    // The signal that ended the child, if one did.
    std::optional<int> endingSignal;
    std::string output;  // stdout
    std::string errors;  // stderr
    // A failure to start, a hang or a signal, in words.
    std::vector<std::string> problems;
};

// Runs `executable` with `argv` (argv[0] included) and stdin from /dev/null.
ChildResult RunChild(const std::string& executable, const std::vector<std::string>& argv,
                     const ChildOptions& options);

// Moves what a runner reports of `child` beside its messages into `result`:
// the problems of the start, the exit status, and any output on stdout,
// where the programs write nothing. False when the child did not run to
// its end, so that there are no messages to read.
bool TakeExit(ChildResult& child, RunResult& result);

}  // namespace e2e
