// The requests to end the process that a process may hold back for a
// moment (SIGINT, SIGTERM, SIGHUP and SIGQUIT): blocked, not ignored, so
// that one that comes meanwhile stays pending and takes effect, as its
// disposition says, once it is let through.
#pragma once

#include <csignal>

class HeldInterruptions {
public:
    HeldInterruptions();
    ~HeldInterruptions();
    HeldInterruptions(const HeldInterruptions&) = delete;
    HeldInterruptions& operator=(const HeldInterruptions&) = delete;
    HeldInterruptions(HeldInterruptions&&) = delete;
    HeldInterruptions& operator=(HeldInterruptions&&) = delete;

private:
    sigset_t maskBefore_{};
};
