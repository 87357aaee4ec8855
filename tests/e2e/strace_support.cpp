/*
 * Builds the strace command line that delays one system call of a program, and watches strace's
 * log to learn when that call is reached. HoldAt and AwaitHeld must be given the same HeldCall,
 * since one writes its name, count and log path into the options and the other looks for them in
 * the log.
 */
#include "strace_support.h"

#include <fstream>
#include <thread>

#include "child_process.h"
#include "swf_fixtures.h"

namespace e2e {

std::optional<std::string> TracingUnavailable() {
    const fixtures::TempDir directory;
    // Traces a real child, because an installed strace may still be refused ptrace.
    const ChildResult probe = RunChild(kStrace, {kStrace, "-qq", "-o", "/dev/null", "/bin/true"},
                                       {.workingDirectory = directory.Path()});
    if (probe.exitStatus == 0) {
        return std::nullopt;
    }
    return "strace cannot trace here: " + probe.errors;
}

std::vector<std::string> WithoutLeakCheck() {
    return {"-E", WithoutLeakCheckEntry()};
}

std::vector<std::string> HoldAt(const HeldCall& held) {
    // strace reads a bare delay_enter number as microseconds: 1500 ms becomes 1500000.
    const auto microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(held.delay).count();
    std::vector<std::string> prefix{kStrace, "-qq"};
    const std::vector<std::string> environment = WithoutLeakCheck();
    prefix.insert(prefix.end(), environment.begin(), environment.end());
    // -P counts and logs only the calls that name the file or use a
    // descriptor open on it.
    const std::vector<std::string> options{"-o",
                                           held.log.string(),
                                           "-P",
                                           held.file.string(),
                                           "-e",
                                           "trace=" + held.name,
                                           "-e",
                                           "inject=" + held.name +
                                               ":delay_enter=" + std::to_string(microseconds) +
                                               ":when=" + std::to_string(held.occurrence)};
    prefix.insert(prefix.end(), options.begin(), options.end());
    return prefix;
}

namespace {

// How many calls the log shows entered: strace writes each call's name and
// arguments on entry, before the delay.
int CallsEntered(const HeldCall& held) {
    // Recounted from the start at each poll; a log not yet created gives 0.
    std::ifstream log(held.log);
    int entered = 0;
    for (std::string line; std::getline(log, line);) {
        // The parenthesis keeps "write" from matching "writev(". The name must open the line, so a
        // pid prefix, as -f adds, would defeat the count.
        entered += line.rfind(held.name + "(", 0) == 0 ? 1 : 0;
    }
    return entered;
}

}  // namespace

bool AwaitHeld(const HeldCall& held, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Still true after the delay has ended, so the delay must comfortably outlast the 5 ms poll.
    while (CallsEntered(held) < held.occurrence) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace e2e
