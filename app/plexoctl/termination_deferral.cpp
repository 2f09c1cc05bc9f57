/*
 * Blocks the four termination signals for the constructing thread, keeping the earlier mask, and
 * puts that mask back on destruction. Any of those signals that arrived meanwhile is then
 * delivered. pending() asks the kernel which signals are waiting, so a loop can check between
 * items while the mask is still in force.
 */
#include "app/plexoctl/termination_deferral.h"

namespace plexo::ctl {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

TerminationDeferral::TerminationDeferral() {
    const sigset_t set = termination_signals();
    sigemptyset(&previous_);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

TerminationDeferral::~TerminationDeferral() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool TerminationDeferral::pending() {
    sigset_t waiting;
    sigemptyset(&waiting);
    // If sigpending fails, the answer is "nothing pending" and the batch carries on.
    if (sigpending(&waiting) != 0) return false;
    for (const int signal : kSignals)
        if (sigismember(&waiting, signal) == 1) return true;
    return false;
}

}  // namespace plexo::ctl
