#include "core/dsl/background_jobs.h"

#include <algorithm>

namespace core::dsl {

namespace {

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

std::function<void()>& hookSlot() {
    static std::function<void()> hook;
    return hook;
}

void callRedrawHook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(hookMutex());
        hook = hookSlot();
    }
    if (hook) hook();
}

}  // namespace

void setRedrawRequestHook(std::function<void()> hook) {
    std::lock_guard lock(hookMutex());
    hookSlot() = std::move(hook);
}

void wakeUiThread() { callRedrawHook(); }

BackgroundJobs::~BackgroundJobs() { shutdown(); }

JobTicket BackgroundJobs::beginJob(const std::string& key, bool restart) {
    if (key.empty()) return {};
    std::lock_guard lock(mutex_);
    if (shuttingDown_) return {};
    JobEntry& entry = jobs_[key];
    if (!restart && entry.state != kJobNeverStarted) return {};
    if (entry.cancelFlag) entry.cancelFlag->exchange(true);  // tell the superseded run to stop
    entry.state = kJobRunning;
    entry.cancelFlag = std::make_shared<std::atomic<bool>>(false);
    ++entry.generation;
    return JobTicket{true, entry.generation, entry.cancelFlag};
}

bool BackgroundJobs::cancelJob(const std::string& key) {
    std::deque<Completion> dropped;  // destroyed outside the lock: they own arbitrary results
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(key);
    if (it == jobs_.end()) return false;
    JobEntry& entry = it->second;
    if (entry.cancelFlag) entry.cancelFlag->exchange(true);
    // A run that finished a moment ago has its completion queued already: the new generation makes
    // it stale, so drainCompletions skips it, and it is taken out of the queue here as well.
    ++entry.generation;
    bool delivered = true;
    for (auto c = completionQueue_.begin(); c != completionQueue_.end();) {
        if (c->key == key) {
            dropped.push_back(std::move(*c));
            c = completionQueue_.erase(c);
            delivered = false;
        } else {
            ++c;
        }
    }
    if (entry.state == kJobRunning || !delivered) {
        entry.state = kJobCancelled;
        entry.cancelFlag.reset();
    }
    return true;
}

void BackgroundJobs::postTask(std::function<void()> task) {
    if (!task) return;
    {
        std::unique_lock lock(mutex_);
        if (shuttingDown_) {
            lock.unlock();
            task = nullptr;  // destroyed outside the lock: it may own arbitrary state
            return;
        }
        if (workers_.empty()) {
            const unsigned h = std::thread::hardware_concurrency();
            // At least two: most jobs wait on the disk or the network, and with one worker a single
            // stalled download would hold every list reload, toggle and decode until its time-out.
            const unsigned count = h < 3 ? 2u : std::min(h - 1, 4u);
            for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { workerLoop(); });
        }
        workQueue_.push_back(std::move(task));
    }
    workAvailable_.notify_one();
}

bool BackgroundJobs::finishJob(const std::string& key, std::uint64_t generation, int state,
                               std::function<void()> completion, CompletionEffect effect) {
    bool queued = false;
    bool current = false;
    {
        std::lock_guard lock(mutex_);
        if (!shuttingDown_) {
            auto it = jobs_.find(key);
            if (it != jobs_.end() && it->second.generation == generation) {
                current = true;
                JobEntry& entry = it->second;
                if (entry.cancelFlag && entry.cancelFlag->load()) state = kJobCancelled;
                entry.state = state;
                if (state != kJobRunning) entry.cancelFlag.reset();
                if (completion && state != kJobCancelled) {
                    completionQueue_.push_back({std::move(completion), effect, key, generation});
                    queued = true;
                }
            }
        }
    }
    if (queued) callRedrawHook();
    return current;  // an unqueued completion is destroyed here, outside the lock
}

bool BackgroundJobs::drainCompletions() {
    std::deque<Completion> ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(completionQueue_);
    }
    bool rebuild = false;
    for (Completion& completion : ready) {
        // An earlier completion of this same pass may have cancelled or restarted this key.
        bool current = false;
        {
            std::lock_guard lock(mutex_);
            auto it = jobs_.find(completion.key);
            current = it != jobs_.end() && it->second.generation == completion.generation;
        }
        if (!current) {
            completion.run = nullptr;
            continue;
        }
        completion.run();
        completion.run = nullptr;
        rebuild = rebuild || completion.effect == CompletionEffect::Rebuild;
    }
    return rebuild;
}

void BackgroundJobs::shutdown() {
    std::deque<std::function<void()>> droppedTasks;
    std::deque<Completion> droppedCompletions;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
        for (auto& [key, entry] : jobs_) {
            if (entry.cancelFlag) entry.cancelFlag->exchange(true);
        }
        droppedTasks.swap(workQueue_);
        droppedCompletions.swap(completionQueue_);
    }
    droppedTasks.clear();
    droppedCompletions.clear();
    workAvailable_.notify_all();
    {
        std::lock_guard lock(mutex_);
        threads.swap(workers_);
    }
    for (std::thread& t : threads) {
        if (t.joinable()) t.join();
    }
    std::lock_guard lock(mutex_);
    jobs_.clear();
}

void BackgroundJobs::resume() {
    std::lock_guard lock(mutex_);
    shuttingDown_ = false;
}

int BackgroundJobs::jobState(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(key);
    return it == jobs_.end() ? kJobNeverStarted : it->second.state;
}

void BackgroundJobs::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            workAvailable_.wait(lock, [this] { return shuttingDown_ || !workQueue_.empty(); });
            if (workQueue_.empty()) return;  // shutting down with nothing left
            task = std::move(workQueue_.front());
            workQueue_.pop_front();
        }
        task();
    }
}

BackgroundJobs& backgroundJobs() {
    static BackgroundJobs instance;
    return instance;
}

}  // namespace core::dsl
