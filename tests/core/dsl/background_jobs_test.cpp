/*
 * Exercises BackgroundJobs, which runs string-keyed jobs on worker threads and queues each job's
 * completion for the thread that calls drainCompletions. runJob bundles beginJob, which yields a
 * ticket with a validity flag and a generation, postTask for the work, and finishJob, which queues
 * the completion for that generation. Each key moves from running to succeeded, failed or
 * cancelled. A restart or a cancel makes an older run's queued completion stale. shutdown drops
 * queued work until resume, and each queued completion calls the redraw hook.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dsl/background_jobs.h"

namespace {

using namespace std::chrono_literals;
using core::dsl::BackgroundJobs;

// The ok flag decides the key's end state: a run returning ok false leaves the key kJobFailed
// while still calling onDone. The value field lets a test tell which run's result reached onDone.
struct Result {
    bool ok = true;
    int value = 0;
};

// Drains completions on this thread (standing in for the UI thread) until `done` or a deadline.
template <class Pred>
bool drainUntil(BackgroundJobs& jobs, Pred done, std::chrono::milliseconds limit = 5000ms) {
    // If done already holds, this returns true without draining once. Otherwise it returns false
    // only after a drain made past the deadline still left done false.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        jobs.drainCompletions();
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits until a key has left the running state, then drains once more.
void settle(BackgroundJobs& jobs, const std::string& key) {
    // A key leaves the running state when its completion is queued, and done is tested before each
    // drain, so that completion can still be waiting; the drain after this line runs it. On
    // timeout the fatal assertion ends only this helper, not the calling test.
    ASSERT_TRUE(drainUntil(jobs, [&] { return jobs.jobState(key) != core::dsl::kJobRunning; }));
    jobs.drainCompletions();
}

TEST(BackgroundJobs, EmptyKeyRunsNothing) {
    BackgroundJobs jobs;
    std::atomic<bool> ran{false};
    // Both entry points refuse an empty key. The sleep gives a wrongly started worker time to set
    // ran.
    EXPECT_FALSE(jobs.runJob("", false, [&](const std::atomic<bool>&) { ran = true; return Result{}; },
                             [](Result) {}));
    EXPECT_FALSE(jobs.beginJob("", true).valid);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);
}

TEST(BackgroundJobs, WithoutRestartAKeyRunsOnlyOnceEvenAfterFailure) {
    BackgroundJobs jobs;
    std::promise<void> release;
    // A shared_future can be copied into the task lambda. It holds the first run in the running
    // state so that the second runJob meets a running key.
    auto gate = release.get_future().share();
    int done = 0;
    ASSERT_TRUE(jobs.runJob("k", false, [gate](const std::atomic<bool>&) { gate.wait(); return Result{false, 1}; },
                            [&](Result r) { EXPECT_FALSE(r.ok); ++done; }));
    EXPECT_FALSE(jobs.runJob("k", false, [](const std::atomic<bool>&) { return Result{}; }, [&](Result) { ++done; }))
        << "refused while running";
    release.set_value();
    settle(jobs, "k");
    EXPECT_EQ(jobs.jobState("k"), core::dsl::kJobFailed);
    EXPECT_EQ(done, 1) << "onDone sees failures too";
    EXPECT_FALSE(jobs.runJob("k", false, [](const std::atomic<bool>&) { return Result{}; }, [&](Result) { ++done; }))
        << "refused after it has finished";
}

TEST(BackgroundJobs, RestartSupersedesTheRunningJob) {
    BackgroundJobs jobs;
    std::promise<void> firstStarted;
    std::atomic<bool> firstSawCancel{false};
    std::vector<int> seen;
    ASSERT_TRUE(jobs.runJob(
        "k", true,
        [&](const std::atomic<bool>& cancel) {
            firstStarted.set_value();
            while (!cancel.load()) std::this_thread::sleep_for(1ms);
            firstSawCancel = true;
            return Result{true, 1};  // finishes "successfully" anyway: its result must be dropped
        },
        [&](Result r) { seen.push_back(r.value); }));
    // This waits until the first task is really executing, so the restart below supersedes a live
    // run and its cancel flag is observed, not a run that never started.
    firstStarted.get_future().wait();
    ASSERT_TRUE(jobs.runJob("k", true, [](const std::atomic<bool>&) { return Result{true, 2}; },
                            [&](Result r) { seen.push_back(r.value); }));
    // After both are seen, the sleep and extra drain catch any late completion from the superseded
    // run; seen must still be exactly {2}.
    ASSERT_TRUE(drainUntil(jobs, [&] { return !seen.empty() && firstSawCancel; }));
    std::this_thread::sleep_for(20ms);
    jobs.drainCompletions();
    EXPECT_TRUE(firstSawCancel);
    EXPECT_EQ(seen, std::vector<int>{2});
}

TEST(BackgroundJobs, CancelDropsTheResult) {
    BackgroundJobs jobs;
    std::promise<void> release;
    auto gate = release.get_future().share();
    bool called = false;
    ASSERT_TRUE(jobs.runJob("k", false, [gate](const std::atomic<bool>&) { gate.wait(); return Result{}; },
                            [&](Result) { called = true; }));
    // Cancelling a running key returns true and sets the state at once, before the worker has
    // returned; the worker's later result must never reach onDone.
    EXPECT_TRUE(jobs.cancelJob("k"));
    EXPECT_EQ(jobs.jobState("k"), core::dsl::kJobCancelled);
    release.set_value();
    std::this_thread::sleep_for(30ms);
    jobs.drainCompletions();
    EXPECT_FALSE(called);
    EXPECT_FALSE(jobs.cancelJob("never-seen"));
}

// A run can finish, with its completion already queued, between the moment the UI decided to drop it
// and the next drain: the UI must still never see it (a start-up scan landing after "enter the path
// by hand" was chosen would switch the screen away from the field being typed in).
TEST(BackgroundJobs, AResultAlreadyQueuedIsDroppedByCancelOrRestart) {
    // Waits without draining: a key leaves "running" when its completion has been queued.
    const auto queued = [](BackgroundJobs& jobs, const std::string& key) {
        // It polls the state without draining, so the completion stays in the queue.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (jobs.jobState(key) == core::dsl::kJobRunning && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // A true result means the completion is queued but not yet drained.
        return jobs.jobState(key) == core::dsl::kJobSucceeded;
    };
    const auto quick = [](int value) { return [value](const std::atomic<bool>&) { return Result{true, value}; }; };
    {
        BackgroundJobs jobs;
        bool called = false;
        ASSERT_TRUE(jobs.runJob("k", false, quick(1), [&](Result) { called = true; }));
        ASSERT_TRUE(queued(jobs, "k"));
        EXPECT_TRUE(jobs.cancelJob("k"));
        EXPECT_EQ(jobs.jobState("k"), core::dsl::kJobCancelled);
        jobs.drainCompletions();
        EXPECT_FALSE(called) << "cancel after the result was queued";
    }
    {
        BackgroundJobs jobs;
        std::vector<int> seen;
        ASSERT_TRUE(jobs.runJob("k", true, quick(1), [&](Result r) { seen.push_back(r.value); }));
        ASSERT_TRUE(queued(jobs, "k"));
        // The second begin bumps the key's generation, so the first run's completion, already
        // queued, is stale by the time the drain reaches it.
        ASSERT_TRUE(jobs.runJob("k", true, quick(2), [&](Result r) { seen.push_back(r.value); }));
        ASSERT_TRUE(queued(jobs, "k"));
        jobs.drainCompletions();
        EXPECT_EQ(seen, std::vector<int>{2}) << "restart after the first result was queued";
    }
    {
        // Both results wait for the same pass; the first one's onDone cancels the second key.
        BackgroundJobs jobs;
        bool secondCalled = false;
        // Both completions sit in one drain pass; b's entry must be checked again when its turn
        // comes, after a's onDone has cancelled b.
        ASSERT_TRUE(jobs.runJob("a", false, quick(1), [&](Result) { jobs.cancelJob("b"); }));
        ASSERT_TRUE(queued(jobs, "a"));
        ASSERT_TRUE(jobs.runJob("b", false, quick(2), [&](Result) { secondCalled = true; }));
        ASSERT_TRUE(queued(jobs, "b"));
        jobs.drainCompletions();
        EXPECT_FALSE(secondCalled) << "cancelled by an earlier completion of the same pass";
    }
}

TEST(BackgroundJobs, CompletionsRunInFinishOrderFromSeveralWorkers) {
    BackgroundJobs jobs;
    std::mutex m;
    std::vector<int> finishOrder;  // order in which finishJob took the lock, recorded by the tasks
    std::vector<int> runOrder;
    constexpr int kJobs = 40;
    for (int i = 0; i < kJobs; ++i) {
        std::string key = "k";
        key += std::to_string(i);  // not "k" + ...: GCC 12 reports a false -Wrestrict there
        // This is the manual path that runJob bundles. The ticket's generation ties the later
        // finishJob to this run.
        auto ticket = jobs.beginJob(key, false);
        ASSERT_TRUE(ticket.valid);
        jobs.postTask([&, key, i, generation = ticket.generation] {
            // The scattered delays of 0 to 499 microseconds make workers finish out of start
            // order: i=1 sleeps 7919 % 500 = 419, i=2 sleeps 15838 % 500 = 338.
            std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 500));
            // With finishJob inside the lock, the order of pushes into finishOrder equals the
            // order completions were queued.
            std::lock_guard lock(m);  // serialise finishJob so the finish order is observable
            finishOrder.push_back(i);
            jobs.finishJob(key, generation, core::dsl::kJobSucceeded, [&runOrder, i] { runOrder.push_back(i); });
        });
    }
    ASSERT_TRUE(drainUntil(jobs, [&] { return runOrder.size() == kJobs; }));
    EXPECT_EQ(runOrder, finishOrder);
}

TEST(BackgroundJobs, NothingRunsAfterShutdown) {
    BackgroundJobs jobs;
    bool completionRan = false;
    auto ticket = jobs.beginJob("queued", false);
    // The completion is queued before shutdown, so the test can show that shutdown discards it.
    ASSERT_TRUE(jobs.finishJob("queued", ticket.generation, core::dsl::kJobSucceeded, [&] { completionRan = true; }));
    jobs.shutdown();
    EXPECT_FALSE(jobs.drainCompletions());
    EXPECT_FALSE(completionRan) << "queued completions are dropped";
    std::atomic<bool> ran{false};
    EXPECT_FALSE(jobs.runJob("after", true, [&](const std::atomic<bool>&) { ran = true; return Result{}; },
                             [](Result) {}));
    // Tasks posted after shutdown are not executed.
    jobs.postTask([&] { ran = true; });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);

    // The next main loop of the process resumes the facility: keys start unseen, nothing old comes back.
    jobs.resume();
    bool done = false;
    EXPECT_TRUE(jobs.runJob("queued", false, [&](const std::atomic<bool>&) { ran = true; return Result{}; },
                            [&](Result) { done = true; }));
    ASSERT_TRUE(drainUntil(jobs, [&] { return done; }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(completionRan);
}

TEST(BackgroundJobs, QueuedCompletionWakesTheUiThread) {
    BackgroundJobs jobs;
    std::atomic<int> wakes{0};
    core::dsl::setRedrawRequestHook([&] { ++wakes; });
    bool done = false;
    // runJob is generic over the result type; here the task returns a plain bool.
    ASSERT_TRUE(jobs.runJob("k", false, [](const std::atomic<bool>&) { return true; }, [&](bool) { done = true; }));
    EXPECT_TRUE(drainUntil(jobs, [&] { return done; }));
    EXPECT_GE(wakes.load(), 1);
    core::dsl::setRedrawRequestHook(nullptr);
}

TEST(BackgroundJobs, RepaintOnlyCompletionsWakeButAskForNoRebuild) {
    BackgroundJobs jobs;
    std::atomic<int> wakes{0};
    core::dsl::setRedrawRequestHook([&] { ++wakes; });
    using core::dsl::CompletionEffect;
    const auto finishNow = [&](const std::string& key, CompletionEffect effect, bool& ran) {
        // Restart is true, so beginning "image" a second time is accepted after its first run has
        // finished.
        const core::dsl::JobTicket ticket = jobs.beginJob(key, true);
        ASSERT_TRUE(ticket.valid);
        EXPECT_TRUE(jobs.finishJob(key, ticket.generation, core::dsl::kJobSucceeded, [&ran] { ran = true; }, effect));
    };
    bool repainted = false, rebuilt = false;
    finishNow("image", CompletionEffect::Repaint, repainted);
    // drainCompletions returns true only when a drained completion had the Rebuild effect. A
    // Repaint completion still runs its callback but yields false.
    EXPECT_FALSE(jobs.drainCompletions());  // ran, but nothing for the page to rebuild
    EXPECT_TRUE(repainted);
    repainted = false;
    finishNow("image", CompletionEffect::Repaint, repainted);
    finishNow("page", CompletionEffect::Rebuild, rebuilt);
    EXPECT_TRUE(jobs.drainCompletions());
    EXPECT_TRUE(repainted && rebuilt);
    // The count is three, one per finishJob call, whatever its effect: two repaints and one
    // rebuild.
    EXPECT_EQ(wakes.load(), 3);
    core::dsl::setRedrawRequestHook(nullptr);
}

}  // namespace
