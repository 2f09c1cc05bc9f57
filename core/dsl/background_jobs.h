#pragma once
// Keyed background jobs.
//
// Every slow operation of the program (network requests, directory scans, installing and applying
// mods, image decoding) runs on a small worker pool; its result is handed back to the UI thread,
// which runs the completion between frames (drainCompletions, once per loop pass).
//
// A job is named by a dotted key ("plexo.mods.toggle"). The facility remembers every key it has
// seen, which gives three guarantees callers build on:
//   - runJob(key, restart = false) runs a key at most once per process (per main loop, where a process
//     runs several, as the tests do), even if that run failed;
//   - runJob(key, restart = true) supersedes a running job: the old run's cancel flag is set and its
//     result is dropped, so only the newest run's onDone is ever called;
//   - cancelJob(key) drops the running job's result; its onDone is never called.
// onDone therefore runs on the UI thread, at most once per run, never after a cancellation, and it
// sees failures as well as successes.
//
// Per key: 0 never started -> 1 running -> 2 succeeded | 3 failed | 4 cancelled;
// 1 -(cancel)-> 4; any -(begin with restart)-> 1.
//
// Locking: one mutex guards all of it and is never held while a task or a completion runs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace core::dsl {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

enum JobState : int { kJobNeverStarted = 0, kJobRunning = 1, kJobSucceeded = 2, kJobFailed = 3, kJobCancelled = 4 };

// What a completion may have changed. Rebuild (the default): page state, so the main loop rebuilds
// and repaints everything. Repaint: only retained primitives that notice it themselves at the next
// frame update (image arrivals), so the loop only wakes up.
enum class CompletionEffect { Rebuild, Repaint };

struct JobTicket {
    bool valid = false;
    std::uint64_t generation = 0;
    CancelFlag cancelFlag;  // the run's flag, shared with the entry while the run is current
};

// Called after a completion has been queued so the UI thread wakes up; the main loop installs its
// requestRedraw here. Until then it does nothing.
void setRedrawRequestHook(std::function<void()> hook);
// Calls that hook (any thread): wakes the UI thread for something other than a completion.
void wakeUiThread();

// Whether a job result counts as success: results are records whose first member is a success
// bool, spelled `ok` throughout the program.
template <class Result>
bool jobResultSucceeded(const Result& result) {
    if constexpr (std::is_same_v<Result, bool>) {
        return result;
    } else {
        return static_cast<bool>(result.ok);
    }
}

class BackgroundJobs {
public:
    BackgroundJobs() = default;
    ~BackgroundJobs();  // shuts down: joins the workers, drops everything queued
    BackgroundJobs(const BackgroundJobs&) = delete;  // workers hold `this`
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Starts a run of `key`. Invalid ticket for an empty key, after shutdown, or when `restart` is
    // false and the key has ever been started.
    JobTicket beginJob(const std::string& key, bool restart);

    // Drops the current run of `key`, including a result that has already arrived but whose onDone
    // has not run yet. False only when the key has never been seen.
    bool cancelJob(const std::string& key);

    // Queues a task for a worker; destroyed unrun after shutdown. Starts the workers on first use
    // (2 when fewer than 3 hardware threads, else min(hardware threads - 1, 4)).
    void postTask(std::function<void()> task);

    // Records the end of a run. The completion is queued for the UI thread only when the run is
    // still the key's current one and was not cancelled. False when the run was superseded,
    // cancelled or the facility is shutting down (the completion is then destroyed unrun).
    bool finishJob(const std::string& key, std::uint64_t generation, int state, std::function<void()> completion,
                   CompletionEffect effect = CompletionEffect::Rebuild);

    // UI thread, once per loop pass: runs every queued completion in queue order. True if any
    // completion with CompletionEffect::Rebuild ran.
    bool drainCompletions();

    // At exit: cancels every run, drops queued tasks and completions, joins the workers.
    // Everything afterwards is refused, until resume.
    void shutdown();

    // After a shutdown: accepts jobs again, every key unseen, for the next main loop of the same
    // process. No run of the previous loop is left to deliver into it (shutdown joined the workers).
    void resume();

    // State of a key (kJobNeverStarted for unknown keys).
    int jobState(const std::string& key);

    // Starts `work` on a worker unless beginJob refuses. `work(const std::atomic<bool>& cancel)`
    // returns a result record; `onDone(result)` later runs on the UI thread for the current run.
    template <class Work, class Done>
    bool runJob(const std::string& key, bool restart, Work work, Done onDone);

private:
    struct JobEntry {
        int state = kJobNeverStarted;
        std::uint64_t generation = 0;
        CancelFlag cancelFlag;
    };

    void workerLoop();

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::unordered_map<std::string, JobEntry> jobs_;
    std::deque<std::function<void()>> workQueue_;
    struct Completion {
        std::function<void()> run;
        CompletionEffect effect = CompletionEffect::Rebuild;
        std::string key;
        std::uint64_t generation = 0;  // the run it belongs to; stale once the key moves on
    };
    std::deque<Completion> completionQueue_;
    std::vector<std::thread> workers_;
    bool shuttingDown_ = false;
};

template <class Work, class Done>
bool BackgroundJobs::runJob(const std::string& key, bool restart, Work work, Done onDone) {
    JobTicket ticket = beginJob(key, restart);
    if (!ticket.valid) return false;
    postTask([this, key, ticket, work = std::move(work), onDone = std::move(onDone)]() mutable {
        const std::atomic<bool>& cancel = *ticket.cancelFlag;
        if (cancel.load()) {
            finishJob(key, ticket.generation, kJobCancelled, {});
            return;
        }
        auto result = work(cancel);
        int state = jobResultSucceeded(result) ? kJobSucceeded : kJobFailed;
        if (cancel.load()) state = kJobCancelled;
        if (state == kJobCancelled) {
            finishJob(key, ticket.generation, state, {});
            return;
        }
        // The completion owns the result; std::function needs a copyable callable, so share it.
        auto shared = std::make_shared<decltype(result)>(std::move(result));
        finishJob(key, ticket.generation, state,
                  [onDone = std::move(onDone), shared]() mutable { onDone(std::move(*shared)); });
    });
    return true;
}

// The process-wide instance, created on first use.
BackgroundJobs& backgroundJobs();

inline JobTicket beginJob(const std::string& key, bool restart) { return backgroundJobs().beginJob(key, restart); }
inline void resumeJobs() { backgroundJobs().resume(); }
inline bool cancelJob(const std::string& key) { return backgroundJobs().cancelJob(key); }
inline void postTask(std::function<void()> task) { backgroundJobs().postTask(std::move(task)); }
inline bool finishJob(const std::string& key, std::uint64_t generation, int state, std::function<void()> completion) {
    return backgroundJobs().finishJob(key, generation, state, std::move(completion));
}
inline bool drainCompletions() { return backgroundJobs().drainCompletions(); }
inline void shutdownJobs() { backgroundJobs().shutdown(); }

template <class Work, class Done>
bool runJob(const std::string& key, bool restart, Work work, Done onDone) {
    return backgroundJobs().runJob(key, restart, std::move(work), std::move(onDone));
}

// runJob on a thread of the job's own instead of the pool, for work that can block for minutes (a
// file dialog the user leaves open, a scan stuck on a dead network mount): the pool may have a single
// worker, and every other job would wait behind it. The thread is detached; keys, cancellation and
// completions behave exactly as with runJob.
template <class Work, class Done>
bool runJobOnThread(const std::string& key, bool restart, Work work, Done onDone) {
    JobTicket ticket = beginJob(key, restart);
    if (!ticket.valid) return false;
    std::thread([key, ticket, work = std::move(work), onDone = std::move(onDone)]() mutable {
        const std::atomic<bool>& cancel = *ticket.cancelFlag;
        auto result = work(cancel);
        int state = jobResultSucceeded(result) ? kJobSucceeded : kJobFailed;
        if (cancel.load()) {
            finishJob(key, ticket.generation, kJobCancelled, {});
            return;
        }
        auto shared = std::make_shared<decltype(result)>(std::move(result));
        finishJob(key, ticket.generation, state,
                  [onDone = std::move(onDone), shared]() mutable { onDone(std::move(*shared)); });
    }).detach();
    return true;
}

}  // namespace core::dsl
