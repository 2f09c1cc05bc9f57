#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/exit_signals.h"

namespace {

// Each exit signal sent to the process reaches the callback on the watcher thread instead of ending
// the process.
TEST(ExitSignals, EachSignalBecomesARequest) {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    {
        platform::ExitSignalWatcher watcher([&] {
            std::lock_guard lock(mutex);
            ++count;
            arrived.notify_all();
        });
        ASSERT_TRUE(watcher.active());
        int expected = 0;
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            ::kill(::getpid(), signal);
            ++expected;
            std::unique_lock lock(mutex);
            EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return count == expected; }))
                << "signal " << signal;
        }
    }
    // The watcher is gone and the previous mask restored: the process still runs.
    sigset_t current;
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    EXPECT_EQ(sigismember(&current, SIGTERM), 0);
}

}  // namespace
