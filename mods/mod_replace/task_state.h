#pragma once
// The result of a replacement task and the shared record through which it reaches the caller.
// The caller keeps a shared pointer to the state and blocks in `wait`; the engine's workers
// complete it exactly once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "mods/mod_replace/replace_failure.h"

namespace mod_replace {

struct ReplaceResult {
    std::uint64_t replaced = 0;              // files swapped in
    std::vector<ReplaceFailure> failures;    // in the order the workers finished
    std::uint64_t bytes_copied = 0;          // bytes written to temporary files
    std::chrono::steady_clock::duration elapsed{};  // from task creation to completion
};

namespace detail {

class TaskState {
public:
    using Clock = std::chrono::steady_clock;

    TaskState() = default;
    TaskState(const TaskState&) = delete;  // shared by reference between the caller and the workers
    TaskState& operator=(const TaskState&) = delete;

    // Blocks until the task is complete, then returns a copy of its result.
    ReplaceResult wait();
    // Waits at most `timeout`; true when the task is complete.
    bool wait_for(Clock::duration timeout);
    bool done() const;

    // Withdraws the task while it is still queued behind another task on the same root: it then
    // completes with one `dropped` failure. Has no effect once the task holds its root.
    void cancel();

    Clock::time_point created() const { return created_; }

    // Engine side. The first completion wins; later ones are discarded (false).
    bool complete(ReplaceResult result);
    // The action `cancel` runs; set while the task waits in a root's queue and cleared when it leaves it.
    void set_cancel_hook(std::function<void()> hook);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    ReplaceResult result_;
    std::function<void()> cancel_hook_;
    const Clock::time_point created_ = Clock::now();
};

}  // namespace detail
}  // namespace mod_replace
