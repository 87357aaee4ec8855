// What one conversion tells while it runs, handed to an object that the
// front end gives it: the one message of a failure as a record, the wait
// for another conversion of the same file as an event, and how far the
// codec has come as numbers. Nothing here is text on a screen yet: the
// Windows programs show a failure in a message box, the native ones write
// it as a line.
#pragma once

#include <string>

#include "progress.h"

// A failure of one conversion: the message's fixed text ("File read error:
// "), the name of what failed and, where the system told one, its cause.
struct FailureReport {
    std::string prefix;
    std::string name;
    std::string cause;
    // The memory for the file could not be had: `prefix` is the whole
    // message, and whether the name follows is the front end's choice.
    bool wantOfMemory = false;
};

// The message of a failure as both builds word it: the prefix, the name and
// ": CAUSE" where a cause is told; the want of memory as its text alone.
std::string FailureText(const FailureReport& failure);

class ConversionEvents : public ProgressSink {
public:
    // Called at most once per conversion.
    virtual void Failed(const FailureReport& failure) = 0;

    // The file's lock is held by another conversion, and this one now
    // waits for it; told once per file.
    virtual void Waiting() {}

    void Fed(std::uint64_t /*fed*/, std::uint64_t /*total*/) override {}
};
