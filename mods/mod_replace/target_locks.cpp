/*
 * Serializes tasks per key with one mutex-guarded map. An entry exists only while its key is held;
 * it keeps a busy flag and a queue of waiters sorted by ticket. acquire either takes the key and
 * posts on_acquired, or queues the task and installs a cancel hook that calls withdraw. release
 * hands the key to the front waiter or erases the entry, and withdraw removes one waiter and posts
 * its on_dropped. Every callback is posted to the worker pool after the mutex is released.
 */
#include "mods/mod_replace/target_locks.h"

#include <algorithm>
#include <utility>

#include "mods/mod_replace/worker_pool.h"

namespace mod_replace {

TargetLocks& TargetLocks::instance() {
    // A function-local static: initialized once even with concurrent first calls, and alive until
    // program exit, which the cancel hooks' captured this relies on.
    static TargetLocks locks;
    return locks;
}

std::uint64_t TargetLocks::take_ticket() {
    std::lock_guard lock(mutex_);
    return next_ticket_++;
}

void TargetLocks::acquire(const std::string& key, std::uint64_t ticket,
                          const std::shared_ptr<detail::TaskState>& state, Callback on_acquired,
                          Callback on_dropped) {
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        // operator[] creates an entry that is not busy for an unknown key, so the first caller
        // takes the key at once.
        Entry& entry = entries_[key];
        if (entry.busy) {
            // Keeps the queue ascending by ticket: with waiters 3 and 7 queued, ticket 5 goes
            // between them.
            auto position = std::find_if(entry.waiters.begin(), entry.waiters.end(),
                                         [&](const Waiter& w) { return w.ticket > ticket; });
            entry.waiters.insert(position, Waiter{ticket, state, std::move(on_acquired), std::move(on_dropped)});
            queued = true;
        } else {
            entry.busy = true;
        }
    }
    // Callbacks and the task state's mutex are only touched after our mutex is released.
    if (!queued) {
        detail::WorkerPool::instance().post(std::move(on_acquired));
        return;
    }
    // If the waiter is no longer queued when the hook runs, withdraw finds no matching ticket and
    // posts nothing.
    state->set_cancel_hook([this, key, ticket] { withdraw(key, ticket); });
}

void TargetLocks::release(const std::string& key) {
    Waiter next;
    bool handed_on = false;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return;
        if (it->second.waiters.empty()) {
            // While waiters remain, busy stays true and the key passes straight to the next one,
            // so a new acquire cannot slip in between.
            entries_.erase(it);
        } else {
            next = std::move(it->second.waiters.front());
            it->second.waiters.pop_front();
            handed_on = true;
        }
    }
    if (!handed_on) return;
    // The task is no longer queued, so cancelling it must not withdraw anything now.
    if (auto state = next.state.lock()) state->set_cancel_hook(nullptr);
    detail::WorkerPool::instance().post(std::move(next.on_acquired));
}

std::size_t TargetLocks::waiting(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    // The holder itself is not counted.
    return it == entries_.end() ? 0 : it->second.waiters.size();
}

void TargetLocks::withdraw(const std::string& key, std::uint64_t ticket) {
    Callback on_dropped;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return;
        auto& waiters = it->second.waiters;
        for (auto w = waiters.begin(); w != waiters.end(); ++w) {
            if (w->ticket == ticket) {
                on_dropped = std::move(w->on_dropped);
                // A ticket that is not queued leaves on_dropped empty, so nothing is posted and
                // the entry stays unchanged.
                waiters.erase(w);
                break;
            }
        }
    }
    if (on_dropped) detail::WorkerPool::instance().post(std::move(on_dropped));
}

}  // namespace mod_replace
