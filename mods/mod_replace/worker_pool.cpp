#include "mods/mod_replace/worker_pool.h"

#include <algorithm>
#include <utility>

namespace mod_replace::detail {

WorkerPool& WorkerPool::instance() {
    static WorkerPool pool(default_thread_count());
    return pool;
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
