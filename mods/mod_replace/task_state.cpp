#include "mods/mod_replace/task_state.h"

#include <utility>

namespace mod_replace::detail {

ReplaceResult TaskState::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    return result_;
}

bool TaskState::wait_for(Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return done_; });
}

bool TaskState::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

void TaskState::cancel() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        hook = std::move(cancel_hook_);
        cancel_hook_ = nullptr;
    }
    // Run outside our mutex: the hook takes the lock table's mutex.
    if (hook) hook();
}

bool TaskState::complete(ReplaceResult result) {
    // The hook may own the last reference to the runner; it is destroyed after the mutex is released.
    std::function<void()> old_hook;
    {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        result_ = std::move(result);
        done_ = true;
        old_hook = std::move(cancel_hook_);
        cancel_hook_ = nullptr;
    }
    cv_.notify_all();
    return true;
}

void TaskState::set_cancel_hook(std::function<void()> hook) {
    std::function<void()> old_hook;
    std::lock_guard lock(mutex_);
    old_hook = std::move(cancel_hook_);
    cancel_hook_ = done_ ? nullptr : std::move(hook);
}

}  // namespace mod_replace::detail
