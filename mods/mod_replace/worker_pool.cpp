#include "mods/mod_replace/worker_pool.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace mod_replace::detail {

WorkerPool& WorkerPool::instance() {
    // A child forked after the pool started has none of its threads, so it gets a pool of its own
    // (crash tests run the engine in forked children). The pools are never destroyed: a process may
    // exit while a task is still running, and joining it then would hang the exit.
    static std::mutex mutex;
    static WorkerPool* pool = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(mutex);
    if (pool == nullptr || owner != ::getpid()) {
        pool = new WorkerPool(default_thread_count());
        owner = ::getpid();
    }
    return *pool;
}

std::size_t WorkerPool::default_thread_count() {
    // The per-file work mostly waits for the disk (each temporary file is fsync'ed), so the pool is
    // sized for the four files a caller copies at once rather than for the cores: with only two
    // threads on a two-core machine, half as many flushes are in flight and a large replacement takes
    // about twice as long.
    return std::max<std::size_t>(kMinimumThreads, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    cv_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(callback));
    }
    cv_.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> callback;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            callback = std::move(queue_.front());
            queue_.pop_front();
        }
        // Every engine callback records its own failures; this only keeps the thread alive.
        try {
            callback();
        } catch (...) {
        }
    }
}

}  // namespace mod_replace::detail
