// Files changed by someone else while a task runs, and tasks competing for one target root.

#include <chrono>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "mods/mod_replace/target_locks.h"
#include "tests/mods/mod_replace/replace_fixture.h"
#include "tests/support/skip_policy.h"

namespace mod_replace_test {
namespace {

using mod_replace::FailureKind;
using mod_replace::FailureStage;
using plexo::testing::readFile;
using plexo::testing::writeFile;
using namespace std::chrono_literals;

TEST_F(ReplaceTest, AFileSwappedBetweenPlanningAndReplacingIsNotTouched) {
    struct Case {
        const char* name;
        FailureStage when;
        bool swap_source;
        FailureKind kind;
    };
    const Case cases[] = {
        {"target swapped before its check", FailureStage::target, false, FailureKind::target_changed},
        {"target swapped right before the rename", FailureStage::replace, false, FailureKind::target_changed},
        {"source swapped before its check", FailureStage::source, true, FailureKind::source_changed},
    };
    for (const Case& c : cases) {
        plexo::testing::TempDir dir;
        const fs::path g = dir / "game", m = dir / "mod";
        for (const char* rel : {"a/swapped", "a/other"}) {
            writeFile(g / rel, "old");
            writeFile(m / rel, "new");
        }
        mod_replace::testing::set_fault_hook([&](FailureStage stage, const fs::path& target) {
            if (stage == c.when && target.filename() == "swapped") {
                const fs::path root = c.swap_source ? m : g;
                writeFile(root / "a/intruder", "intruder");
                fs::rename(root / "a/intruder", root / "a/swapped");
            }
            return 0;
        });

        const auto result = run(g, m, Paths{"a/swapped", "a/other"});
        mod_replace::testing::set_fault_hook({});

        ASSERT_EQ(result.failures.size(), 1u) << c.name << ": " << describe(result);
        EXPECT_EQ(result.failures[0].kind, c.kind) << c.name;
        EXPECT_EQ(result.failures[0].stage, c.when) << c.name;
        EXPECT_EQ(result.replaced, 1u) << c.name;
        EXPECT_EQ(readFile(g / "a/other"), "new") << c.name;
        EXPECT_EQ(readFile(g / "a/swapped"), c.swap_source ? "old" : "intruder") << c.name;
        EXPECT_TRUE(temp_files(dir.path()).empty()) << c.name;
    }
}

// Holds one file of the first task on a root (one pool thread, so other roots can still run) until
// the test lets it go, and logs the name of every file a task checks, in order.
class Gate {
public:
    explicit Gate(std::string blocking_name) : blocking_name_(std::move(blocking_name)) {
        mod_replace::testing::set_fault_hook([this](FailureStage stage, const fs::path& target) {
            if (stage != FailureStage::target) return 0;
            std::unique_lock lock(mutex_);
            log_.push_back(target.filename().string());
            if (target.filename() == blocking_name_ && !blocked_ && !released_) {
                blocked_ = true;
                cv_.notify_all();
                cv_.wait(lock, [&] { return released_; });
            }
            return 0;
        });
    }
    ~Gate() {
        release();
        mod_replace::testing::set_fault_hook({});
    }
    bool wait_blocked() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return blocked_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    std::string blocking_name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool blocked_ = false;
    bool released_ = false;
    std::vector<std::string> log_;
};

// Waits until `count` tasks are queued behind the holder of `root`.
bool wait_until_queued(const fs::path& root, std::size_t count) {
    const auto identity = mod_replace::read_identity(root, mod_replace::Expect::directory).identity;
    const std::string key = mod_replace::identity_key(identity);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (mod_replace::TargetLocks::instance().waiting(key) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Positions of the first and last log line starting with `prefix`.
std::pair<std::size_t, std::size_t> span_of(const std::vector<std::string>& log, const std::string& prefix) {
    std::size_t first = log.size(), last = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind(prefix, 0) == 0) {
            first = std::min(first, i);
            last = i;
        }
    }
    return {first, last};
}

TEST_F(ReplaceTest, TasksOnOneRootRunOneAfterAnotherHoweverTheRootIsSpelled) {
    // Each task has its own files ("a1".."a3" for task a, ...) so the log tells them apart; "o" is
    // the task on another root.
    std::map<std::string, Paths> files;
    for (const std::string task : {"a", "b", "c", "o"}) {
        for (int i = 1; i <= 3; ++i) {
            const std::string rel = "x/" + task + std::to_string(i);
            writeFile((task == "o" ? dir_ / "other-game" : game()) / rel, "old");
            writeFile(dir_ / "src" / rel, "new");
            files[task].push_back(rel);
        }
    }
    fs::create_directory_symlink(dir_ / "game", dir_ / "linked-parent");
    Gate gate("a1");

    auto a = mod_replace::replace_files(game(), dir_ / "src", files["a"], 4);
    ASSERT_TRUE(gate.wait_blocked());
    auto b = mod_replace::replace_files(dir_ / "game/./0000/../0000/", dir_ / "src", files["b"], 4);
    auto c = mod_replace::replace_files(dir_ / "linked-parent/0000", dir_ / "src", files["c"], 4);
    // Another root is not held up by the busy one.
    auto other = mod_replace::replace_files(dir_ / "other-game", dir_ / "src", files["o"], 4);
    ASSERT_TRUE(other->wait_for(10s));
    EXPECT_TRUE(other->wait().failures.empty());
    // b and c are inspected on separate threads; both end up queued behind a, under one key.
    EXPECT_TRUE(wait_until_queued(game(), 2)) << "both other spellings wait for the same root";
    EXPECT_FALSE(b->done());
    EXPECT_FALSE(c->done());

    gate.release();
    for (auto* state : {&a, &b, &c}) {
        const auto result = (*state)->wait();
        EXPECT_TRUE(result.failures.empty()) << describe(result);
        EXPECT_EQ(result.replaced, 3u);
    }
    const auto log = gate.log();
    const auto [a_first, a_last] = span_of(log, "a");
    const auto [b_first, b_last] = span_of(log, "b");
    const auto [c_first, c_last] = span_of(log, "c");
    EXPECT_LT(a_last, b_first);
    EXPECT_LT(b_last, c_first) << "queued tasks keep their request order";
    EXPECT_LT(c_last, log.size());
    for (const std::string task : {"a", "b", "c"}) {
        for (const auto& rel : files[task]) EXPECT_EQ(readFile(game() / rel), "new") << rel;
    }
}

TEST_F(ReplaceTest, ATaskWithdrawnWhileQueuedIsDroppedAndTheRootStaysUsable) {
    add_pair("x/1");
    writeFile(dir_ / "src-b/x/1", "b");
    Gate gate("1");

    auto a = mod_replace::replace_files(game(), mod(), Paths{"x/1"}, 4);
    ASSERT_TRUE(gate.wait_blocked());
    auto b = mod_replace::replace_files(game(), dir_ / "src-b", Paths{"x/1"}, 4);
    ASSERT_TRUE(wait_until_queued(game(), 1));
    b->cancel();
    const auto dropped = b->wait();
    ASSERT_EQ(dropped.failures.size(), 1u) << describe(dropped);
    EXPECT_EQ(dropped.failures[0].kind, FailureKind::dropped);
    EXPECT_EQ(dropped.failures[0].stage, FailureStage::lock);

    gate.release();
    EXPECT_TRUE(a->wait().failures.empty());
    a->cancel();  // no effect once complete
    EXPECT_EQ(readFile(game() / "x/1"), "new x/1");
    // Neither the finished holder nor the withdrawn waiter keeps the root.
    const auto again = run(game(), dir_ / "src-b", Paths{"x/1"});
    EXPECT_TRUE(again.failures.empty()) << describe(again);
    EXPECT_EQ(readFile(game() / "x/1"), "b");
}

TEST_F(ReplaceTest, AFailedPlanReleasesTheRootForTheNextTask) {
    add_pair("x/1");
    const auto failed = run(game(), mod(), Paths{"x/1", "x/missing"});
    ASSERT_EQ(failed.failures.size(), 1u) << describe(failed);
    auto next = mod_replace::replace_files(game(), mod(), Paths{"x/1"}, 4);
    ASSERT_TRUE(next->wait_for(10s)) << "the root was left locked";
    EXPECT_TRUE(next->wait().failures.empty());
}

TEST_F(ReplaceTest, AChildForkedAfterTheEngineStartedHasAWorkingEngine) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << plexo::testing::lacks("threads-after-fork", "ThreadSanitizer cannot start threads in a child of a multi-threaded process");
#endif
    add_pair("x/1");
    add_pair("x/2");
    ASSERT_TRUE(run(game(), mod(), Paths{"x/1"}).failures.empty());  // the parent's pool exists now

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto state = mod_replace::replace_files(game(), mod(), Paths{"x/2"}, 4);
        const bool ok = state->wait_for(10s) && state->wait().failures.empty();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(game() / "x/2"), "new x/2");
}

// Workers that finish their temporary files together must not start renaming while the flush of the
// window runs: when the flush fails, every target has to be exactly as before. The prepares are held
// at a barrier so that they end together, and the flush waits briefly for a rename that must not come;
// the race depends on timing, so it is run many times (before the fix it showed within ~300 rounds).
TEST_F(ReplaceTest, NoFileIsRenamedWhileTheFlushRunsAndAFailedFlushChangesNothing) {
    const Paths files{"a/1", "a/2", "b/3", "b/4"};
    for (const auto& rel : files) add_pair(rel.string());
    int renames_during_flush = 0;
    for (int round = 0; round < 600; ++round) {
        for (const auto& rel : files) writeFile(game() / rel, "old");
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t waiting = 0;
        bool flushing = false, renamed_while_flushing = false;
        mod_replace::testing::set_fault_hook([&](FailureStage stage, const fs::path& target) {
            std::unique_lock lock(mutex);
            if (stage == FailureStage::replace && flushing) {
                renamed_while_flushing = true;
                changed.notify_all();
            }
            if (stage != FailureStage::copy) return 0;
            if (target == game()) {
                // A rename racing the flush is seen by the hook of its replace step, or by the files.
                flushing = true;
                changed.wait_for(lock, 200us, [&] { return renamed_while_flushing; });
                flushing = false;
                return EIO;
            }
            ++waiting;
            changed.notify_all();
            changed.wait_for(lock, 2s, [&] { return waiting >= files.size(); });
            return 0;
        });

        const auto result = run(game(), mod(), files);
        mod_replace::testing::set_fault_hook({});

        if (renamed_while_flushing) ++renames_during_flush;
        EXPECT_EQ(result.replaced, 0u) << "round " << round << ": " << describe(result);
        for (const auto& rel : files) EXPECT_EQ(readFile(game() / rel), "old") << "round " << round << ": " << rel;
        EXPECT_TRUE(temp_files(dir_.path()).empty()) << "round " << round;
        if (HasFailure()) break;
    }
    EXPECT_EQ(renames_during_flush, 0);
}
}  // namespace
}  // namespace mod_replace_test
