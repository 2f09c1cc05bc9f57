#pragma once
// Holds back Ctrl-C, a closed SSH session and kill's default signal while a command runs. The store's
// transactions roll the game folder back when they fail, but not when the process is killed half-way
// through replacing files; the window cannot be interrupted like that, a terminal can. Signals that
// arrive meanwhile stay pending and take effect, with their usual default action, once the command has
// finished and its output is flushed.

#include <signal.h>

namespace plexo::ctl {

class TerminationDeferral {
public:
    TerminationDeferral();   // blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT for this thread and the
                             // threads it starts (the file engine's workers inherit the mask)
    ~TerminationDeferral();  // restores the previous mask; a pending signal is delivered now
    TerminationDeferral(const TerminationDeferral&) = delete;
    TerminationDeferral& operator=(const TerminationDeferral&) = delete;

    // True when one of the held-back signals has arrived, so a batch can stop before its next item.
    static bool pending();

private:
    sigset_t previous_;  // the mask in force before
};

}  // namespace plexo::ctl
