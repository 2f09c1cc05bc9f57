/*
 * Runs xdg-open on the target without a shell. A time-out leaves it running and counts as success,
 * just like exit status 0.
 */
#include "platform/shell_open.h"

#include "platform/child_process.h"

namespace platform {

bool openWithShell(const std::string& target, std::chrono::milliseconds wait) {
    if (target.empty()) return false;
    const ChildResult child = runChild({{"xdg-open", target}, wait, OnTimeout::LeaveRunning});
    if (child.outcome == ChildOutcome::TimedOut) return true;
    return child.outcome == ChildOutcome::Exited && child.exitStatus == 0;
}

}  // namespace platform
