/*
 * Holds back the termination signals by blocking them in the constructor and putting the earlier
 * mask back in the destructor.
 */
#include "linux_signals.h"

#include <initializer_list>

namespace {

sigset_t InterruptionSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&signals, signal);
    }
    return signals;
}

}  // namespace

TerminationSignalsBlocked::TerminationSignalsBlocked() {
    const sigset_t signals = InterruptionSignals();
    static_cast<void>(::sigprocmask(SIG_BLOCK, &signals, &maskBefore_));
}

// Putting the saved mask back, rather than unblocking the signals, lets holds nest.
TerminationSignalsBlocked::~TerminationSignalsBlocked() {
    static_cast<void>(::sigprocmask(SIG_SETMASK, &maskBefore_, nullptr));
}
