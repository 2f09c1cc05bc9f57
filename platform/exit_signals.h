#pragma once
// SIGINT, SIGTERM and SIGHUP as a request to exit, so that a store operation that is running when
// the user logs out or presses Ctrl+C ends normally instead of being cut off half way.
//
// The signals are blocked in the calling thread and taken by sigwait on a watcher thread of their own,
// which calls `onSignal` there (never inside a signal handler, so it may lock and post events). Every
// thread started afterwards inherits the blocked mask, so call this first thing in main, before any
// other thread exists. Child processes get the default mask back (child_process.h).

#include <functional>
#include <memory>

namespace platform {

class ExitSignalWatcher {
public:
    // Blocks the signals and starts the watcher; `onSignal` runs on the watcher for each signal.
    explicit ExitSignalWatcher(std::function<void()> onSignal);
    // Stops the watcher and restores the previous signal mask of the constructing thread.
    ~ExitSignalWatcher();
    ExitSignalWatcher(const ExitSignalWatcher&) = delete;  // owns a thread
    ExitSignalWatcher& operator=(const ExitSignalWatcher&) = delete;

    bool active() const { return active_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool active_ = false;
};

}  // namespace platform
