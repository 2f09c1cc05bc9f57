#pragma once
// The engine's own threads. One pool per process, created on first use (and again in a forked
// child), so replacement work never competes with the UI's background jobs for a thread. Callbacks must not block waiting for other
// callbacks (the root lock queue is callback-driven for that reason).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mod_replace::detail {

class WorkerPool {
public:
    static WorkerPool& instance();

    static constexpr std::size_t kMinimumThreads = 4;

    // The hardware concurrency, but at least kMinimumThreads.
    static std::size_t default_thread_count();

    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();  // finishes the running callbacks, drops the queued ones, joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> callback);
    std::size_t thread_count() const { return threads_.size(); }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace mod_replace::detail
