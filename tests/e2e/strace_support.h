// Runs a program under strace, which can stop it at one of its system
// calls: to deliver a signal there, or to hold it there while something
// else happens to its file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

inline constexpr const char* kStrace = "/usr/bin/strace";

// Why strace cannot trace here (it is missing, or ptrace is not allowed),
// or nothing when it can.
std::optional<std::string> TracingUnavailable();

// strace's options that start a traced program of an ASan build without
// its leak check: LeakSanitizer cannot work under ptrace, says so on stderr
// and ends the program with SIGABRT at its exit. Other builds ignore them.
std::vector<std::string> WithoutLeakCheck();

// A call of a run at which strace holds it.
struct HeldCall {
    std::string name;            // "write", "openat"
    int occurrence = 1;          // 1 for the first such call that concerns the file
    std::filesystem::path file;  // absolute, as the program is given it
    std::filesystem::path log;   // where the calls that concern the file are logged
    std::chrono::milliseconds delay;
};

// strace and its options, to be put before a program (RunOptions::runPrefix)
// so that its run waits for `held.delay` on entering the held call. Only
// calls that concern the file count, so that a write to stderr or the
// opening of a library is never the one held.
std::vector<std::string> HoldAt(const HeldCall& held);

// Waits for at most `bound` until the log of a run started with HoldAt
// shows it inside the held call. False when it never gets there.
bool AwaitHeld(const HeldCall& held, std::chrono::milliseconds bound);

}  // namespace e2e
