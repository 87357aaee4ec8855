// The requests to end the process that a process may hold back for a
// moment (SIGINT, SIGTERM, SIGHUP and SIGQUIT): blocked, not ignored, so
// that one that comes meanwhile stays pending and takes effect, as its
// disposition says, once it is let through.
#pragma once

#include <csignal>

#include "platform.h"

// Blocks the termination signals for as long as it lives.
class TerminationSignalsBlocked final : public InterruptionHold {
public:
    TerminationSignalsBlocked();
    ~TerminationSignalsBlocked() override;
    TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
    TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;
    TerminationSignalsBlocked(TerminationSignalsBlocked&&) = delete;
    TerminationSignalsBlocked& operator=(TerminationSignalsBlocked&&) = delete;

private:
    sigset_t maskBefore_{};
};
