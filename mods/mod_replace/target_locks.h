#pragma once
// One task at a time per target root. Keys are the root's identity ("device:inode"), so every
// spelling of a folder (`.`/`..`, doubled slashes, a linked parent) shares one key. Waiting is not
// done on a thread: a queued task is resumed by posting its `on_acquired` to the worker pool when
// the holder releases the key, in first-come order.
//
// Calling sequence: `take_ticket` when the task is requested, `acquire` once its root is known;
// exactly one of the callbacks is posted later. The task that received `on_acquired` calls
// `release` exactly once when it is finished. Releasing a key that is not held is a bug.
//
// Queued tasks are ordered by ticket, not by arrival: roots are inspected on several pool threads,
// so a later request can reach `acquire` first, yet tasks waiting for a busy root still run in the
// order they were requested.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "mods/mod_replace/task_state.h"

namespace mod_replace {

class TargetLocks {
public:
    using Callback = std::function<void()>;

    static TargetLocks& instance();

    // The position of a new request in every queue it may join.
    std::uint64_t take_ticket();

    // Takes the key now (posting `on_acquired`) or queues the task behind the holder. While
    // queued, cancelling `state` withdraws it and posts `on_dropped` instead.
    void acquire(const std::string& key, std::uint64_t ticket, const std::shared_ptr<detail::TaskState>& state,
                 Callback on_acquired, Callback on_dropped);
    // Hands the key to the next queued task, or frees it.
    void release(const std::string& key);

    // Number of tasks queued behind the holder of `key` (for tests and diagnostics).
    std::size_t waiting(const std::string& key);

private:
    struct Waiter {
        std::uint64_t ticket = 0;
        std::weak_ptr<detail::TaskState> state;
        Callback on_acquired;
        Callback on_dropped;
    };
    struct Entry {
        bool busy = false;
        std::deque<Waiter> waiters;
    };

    void withdraw(const std::string& key, std::uint64_t ticket);

    std::mutex mutex_;
    std::uint64_t next_ticket_ = 0;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace mod_replace
