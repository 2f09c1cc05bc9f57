// The life of one replacement task.
//
//   created ──(bad request)──────────────────────────────────────────────► completed
//      │ start: post inspect_root
//      ▼
//   root inspected ──(root missing / link)───────────────────────────────► completed
//      │ TargetLocks::acquire(device:inode of the root)
//      ▼
//   waiting for the root ──(cancelled while queued: on_dropped)──────────► completed
//      │ on_acquired (holds the root from here until finishing)
//      ▼
//   planning ──(planning failure, or listed files missing)──► finishing ─► completed
//      │ schedule_more
//      ▼
//   preparing: up to min(pool size, max_parallel) prepare_swap calls in flight, each writing one
//            temporary file; each finished file records its outcome and dispatches the next job of
//            the window (the jobs a task prepares at once: all of them, unless the descriptor limit
//            is lower, see prepared_file_window)
//      │ last prepare of the window done
//      ▼
//   flushing (with no job running, and none started until it is over: a worker that finished its
//            prepare beside the last one must not start committing while the flush runs): one syncfs
//            of the target's file system makes every temporary file of the window durable together. If
//            it fails, every temporary file is deleted and each prepared file fails; nothing was renamed.
//      │
//      ▼
//   committing: the same dispatch over the window's prepared files, each commit_swap renaming one
//      │ last commit of the window done: the next window is prepared, or, after the last one,
//      ▼
//   finishing (once): fsync every folder that received a file, release the root, complete.
//
// Invariants: nothing under the target root is written before planning succeeded; each file is
// changed only by its final rename, and no rename happens before the flush of its data returned;
// the runner's mutex guards the counters, failures and flags, and no other lock is taken while it
// is held.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_set>
#include <utility>

#include "mods/mod_replace/fault_injection.h"
#include "mods/mod_replace/file_swap.h"
#include "mods/mod_replace/folder_chain.h"
#include "mods/mod_replace/path_key.h"
#include "mods/mod_replace/planner.h"
#include "mods/mod_replace/replace_files.h"
#include "mods/mod_replace/target_locks.h"
#include "mods/mod_replace/worker_pool.h"

namespace mod_replace {

namespace {

using detail::OpenedFolder;
using detail::UniqueFd;
using detail::WorkerPool;

ReplaceFailure failure(FailureKind kind, FailureStage stage, std::filesystem::path source = {},
                       std::filesystem::path target = {}, int error = 0) {
    return ReplaceFailure{kind, std::move(source), std::move(target), stage, errno_code(error)};
}

// Absolute and lexically normal, without a trailing slash (which would make the kernel follow a
// link in the last element).
std::filesystem::path absolute_root(const std::filesystem::path& root) {
    std::filesystem::path absolute = std::filesystem::absolute(root).lexically_normal();
    if (absolute.has_relative_path() && absolute.filename().empty()) absolute = absolute.parent_path();
    return absolute;
}

// A root opened without following a link in its last element, and checked to be the folder whose
// identity was read before (so a swap between the two steps is caught).
struct RootCheck {
    UniqueFd fd;
    FileIdentity identity;
    int error = 0;
    bool link = false;
    bool changed = false;
};

RootCheck open_root(const std::filesystem::path& absolute, const FileIdentity* expected) {
    RootCheck check;
    const IdentityResult read = read_identity(absolute, Expect::directory);
    if (!read.ok()) {
        check.error = read.error;
        check.link = read.link;
        return check;
    }
    check.identity = read.identity;
    if (expected != nullptr && read.identity != *expected) {
        check.changed = true;
        return check;
    }
    OpenedFolder opened = detail::open_root_folder(absolute);
    struct ::stat st {};
    if (!opened.ok()) {
        check.error = opened.error;
        check.link = opened.link;
    } else if (::fstat(opened.fd.get(), &st) != 0) {
        check.error = errno;
    } else if (identity_of(st) != read.identity) {
        check.changed = true;
    } else {
        check.fd = std::move(opened.fd);
    }
    return check;
}

class TaskRunner : public std::enable_shared_from_this<TaskRunner> {
public:
    TaskRunner(std::shared_ptr<detail::TaskState> state, std::filesystem::path target_root,
               std::filesystem::path source_root, std::optional<std::vector<std::filesystem::path>> files,
               std::uint64_t max_parallel)
        : state_(std::move(state)),
          target_root_(std::move(target_root)),
          source_root_(std::move(source_root)),
          max_parallel_(max_parallel),
          files_(std::move(files)) {}

    void start() {
        if (max_parallel_ == 0) return complete_now({failure(FailureKind::invalid_request, FailureStage::request)});
        if (files_) {
            for (const auto& relative : *files_) {
                if (!is_safe_relative_path(relative) || !listed_keys_.insert(path_key(relative)).second) {
                    return complete_now({failure(FailureKind::invalid_request, FailureStage::request,
                                                 source_root_ / relative, target_root_ / relative)});
                }
            }
            if (files_->empty()) return complete_now({});
        }
        ticket_ = TargetLocks::instance().take_ticket();
        WorkerPool::instance().post([self = shared_from_this()] { self->inspect_root(); });
    }

private:
    void inspect_root() {
        try {
            try {
                absolute_target_root_ = absolute_root(target_root_);
            } catch (const std::filesystem::filesystem_error& e) {
                return complete_now(
                    {failure(FailureKind::path_missing, FailureStage::root, {}, target_root_, e.code().value())});
            }
            const IdentityResult root = read_identity(absolute_target_root_, Expect::directory);
            if (!root.ok()) {
                const FailureKind kind =
                    root.link ? FailureKind::link_rejected : classify(root.error, FailureKind::path_missing);
                return complete_now({failure(kind, FailureStage::root, {}, absolute_target_root_, root.error)});
            }
            target_identity_ = root.identity;
            lock_key_ = identity_key(target_identity_);
            auto self = shared_from_this();
            TargetLocks::instance().acquire(
                lock_key_, ticket_, state_, [self] { self->on_acquired(); },
                [self] {
                    self->complete_now({failure(FailureKind::dropped, FailureStage::lock, {}, self->absolute_target_root_)});
                });
        } catch (...) {
            complete_now({failure(FailureKind::io_error, FailureStage::root, {}, target_root_)});
        }
    }

    void on_acquired() {
        {
            std::lock_guard lock(mutex_);
            holding_lock_ = true;
        }
        try {
            if (auto planning_failure = plan()) return finish_with(std::move(*planning_failure));
            if (files_) {
                std::unordered_set<std::string> planned;
                for (const auto& job : jobs_) planned.insert(path_key(job.relative));
                std::vector<ReplaceFailure> missing;
                for (const auto& relative : *files_) {
                    if (planned.count(path_key(relative)) == 0) {
                        missing.push_back(failure(FailureKind::source_missing, FailureStage::source,
                                                  absolute_source_root_ / relative, absolute_target_root_ / relative));
                    }
                }
                if (!missing.empty()) {
                    jobs_.clear();
                    window_end_ = 0;
                    std::lock_guard lock(mutex_);
                    failures_ = std::move(missing);
                }
            }
            schedule_more();
        } catch (...) {
            finish_with(failure(FailureKind::io_error, FailureStage::scan, absolute_source_root_, absolute_target_root_));
        }
    }

    std::optional<ReplaceFailure> plan() {
        // Pass 1: the target root is still the folder the lock was taken for.
        RootCheck target = open_root(absolute_target_root_, &target_identity_);
        if (!target.fd) {
            const FailureKind kind = target.link ? FailureKind::link_rejected : FailureKind::target_changed;
            return failure(kind, FailureStage::target, {}, absolute_target_root_, target.error);
        }
        target_root_fd_ = std::move(target.fd);

        // Pass 2: the source root.
        try {
            absolute_source_root_ = absolute_root(source_root_);
        } catch (const std::filesystem::filesystem_error& e) {
            return failure(FailureKind::source_root_missing, FailureStage::root, source_root_, {}, e.code().value());
        }
        RootCheck source = open_root(absolute_source_root_, nullptr);
        if (!source.fd) {
            const FailureKind kind = source.link      ? FailureKind::link_rejected
                                     : source.changed ? FailureKind::source_changed
                                                      : classify(source.error, FailureKind::source_root_missing);
            return failure(kind, FailureStage::root, absolute_source_root_, {}, source.error);
        }
        source_root_fd_ = std::move(source.fd);

        // Pass 3: the walk that turns listed files into jobs.
        detail::PlanInput input;
        input.source_root_fd = source_root_fd_.get();
        input.target_root_fd = target_root_fd_.get();
        input.source_root = absolute_source_root_;
        input.target_root = absolute_target_root_;
        input.listed_keys = files_ ? &listed_keys_ : nullptr;
        detail::PlanOutput output = detail::plan_jobs(input);
        if (output.failure) return output.failure;
        jobs_ = std::move(output.jobs);
        prepared_.clear();
        prepared_.resize(jobs_.size());
        window_size_ = detail::prepared_file_window();
        window_start_ = 0;
        window_end_ = std::min(jobs_.size(), window_size_);
        // Opened before anything is written: syncfs reports the write-back errors of the file system
        // since this descriptor was opened, so an error while the temporary files are written back is
        // seen by the flush.
        sync_fd_ = detail::reopen_readable(target_root_fd_.get());
        if (!sync_fd_) sync_open_error_ = errno;
        return std::nullopt;
    }

    enum class Phase { preparing, flushing, committing };

    void schedule_more() {
        const std::size_t limit = static_cast<std::size_t>(
            std::min<std::uint64_t>(WorkerPool::instance().thread_count(), max_parallel_));
        std::vector<std::size_t> taken;
        bool flush_now = false;
        bool more_now = false;  // the next window starts
        bool finished_now = false;
        Phase phase = Phase::preparing;
        {
            std::lock_guard lock(mutex_);
            phase = phase_;
            while (running_ < limit && next_job_ < window_end_) {
                const std::size_t index = next_job_++;
                if (phase_ == Phase::committing && !prepared_[index]) continue;
                taken.push_back(index);
                ++running_;
            }
            if (running_ == 0 && next_job_ >= window_end_) {
                if (phase_ == Phase::flushing) {
                    // The flush is under way in another thread, which schedules the commits after it.
                } else if (phase_ == Phase::preparing) {
                    phase_ = Phase::flushing;
                    flush_now = true;
                } else if (window_end_ < jobs_.size()) {
                    phase_ = Phase::preparing;
                    window_start_ = window_end_;
                    window_end_ = std::min(jobs_.size(), window_start_ + window_size_);
                    next_job_ = window_start_;
                    more_now = true;
                } else if (!finished_) {
                    finished_ = true;
                    finished_now = true;
                }
            }
        }
        for (std::size_t index : taken) {
            WorkerPool::instance().post([self = shared_from_this(), index, phase] { self->run_job(index, phase); });
        }
        if (flush_now) {
            flush_prepared();
            std::lock_guard lock(mutex_);
            phase_ = Phase::committing;
            next_job_ = window_start_;
        }
        if (flush_now || more_now) schedule_more();
        if (finished_now) finish();
    }

    // Runs in one worker; prepared_ is written only for this job's index, and read after every
    // prepare has finished (running_ reaches 0 under the mutex first).
    void run_job(std::size_t index, Phase phase) {
        const ReplaceJob& job = jobs_[index];
        const detail::SwapRoots roots{source_root_fd_.get(), target_root_fd_.get()};
        detail::SwapOutcome outcome;
        try {
            outcome = phase == Phase::preparing ? detail::prepare_swap(job, roots)
                                                : detail::commit_swap(job, roots, *prepared_[index]);
        } catch (...) {
            outcome = detail::SwapOutcome{};
            outcome.failures.push_back(failure(FailureKind::io_error,
                                               phase == Phase::preparing ? FailureStage::copy : FailureStage::replace,
                                               job.source, job.target));
        }
        if (phase == Phase::preparing) {
            prepared_[index] = std::move(outcome.prepared);
        } else {
            prepared_[index].reset();  // its folder's descriptor is not needed any more
        }
        {
            std::lock_guard lock(mutex_);
            if (outcome.swapped) {
                ++replaced_;
                touched_folders_.insert(job.relative.parent_path());
            }
            bytes_copied_ += outcome.bytes_copied;
            for (auto& f : outcome.failures) failures_.push_back(std::move(f));
            --running_;
        }
        schedule_more();
    }

    // The one flush of the task, with no job running. Until it has returned no temporary file is
    // renamed, so a crash before it leaves every target as it was.
    void flush_prepared() {
        bool any = false;
        for (std::size_t index = window_start_; index < window_end_; ++index) any = any || prepared_[index].has_value();
        if (!any) return;
        int error = sync_fd_ ? 0 : sync_open_error_;
        try {
            if (error == 0) error = detail::injected_fault(FailureStage::copy, absolute_target_root_);
        } catch (...) {
            error = EIO;
        }
        if (error == 0 && ::syncfs(sync_fd_.get()) != 0) error = errno;
        if (error == 0) return;
        const detail::SwapRoots roots{source_root_fd_.get(), target_root_fd_.get()};
        std::vector<ReplaceFailure> failed;
        for (std::size_t index = window_start_; index < window_end_; ++index) {
            if (!prepared_[index]) continue;
            const ReplaceJob& job = jobs_[index];
            failed.push_back(failure(classify(error, FailureKind::io_error), FailureStage::copy, job.source, job.target, error));
            if (auto cleanup = detail::discard_prepared(job, roots, *prepared_[index])) failed.push_back(std::move(*cleanup));
            prepared_[index].reset();
        }
        std::lock_guard lock(mutex_);
        for (auto& f : failed) failures_.push_back(std::move(f));
    }

    // Each folder that received a file is flushed once, so the renames themselves survive a crash.
    void sync_touched_folders(std::vector<ReplaceFailure>& failures) {
        for (const auto& relative : touched_folders_) {
            const detail::FolderSync synced = detail::sync_folder(target_root_fd_.get(), relative);
            if (synced.error == 0) continue;
            const FailureKind kind =
                synced.link ? FailureKind::link_rejected : classify(synced.error, FailureKind::io_error);
            const std::filesystem::path folder = absolute_target_root_ / relative;
            failures.push_back(failure(kind, FailureStage::replace, {}, folder, synced.error));
        }
    }

    void finish_with(ReplaceFailure planning_failure) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            failures_.push_back(std::move(planning_failure));
        }
        finish();
    }

    // Called once, with no job running.
    void finish() {
        ReplaceResult result;
        bool release = false;
        {
            std::lock_guard lock(mutex_);
            result.replaced = replaced_;
            result.bytes_copied = bytes_copied_;
            result.failures = std::move(failures_);
            release = std::exchange(holding_lock_, false);
        }
        sync_touched_folders(result.failures);
        target_root_fd_.reset();
        source_root_fd_.reset();
        sync_fd_.reset();
        if (release) TargetLocks::instance().release(lock_key_);
        result.elapsed = detail::TaskState::Clock::now() - state_->created();
        state_->complete(std::move(result));
    }

    // Completion before the root's lock was taken.
    void complete_now(std::vector<ReplaceFailure> failures) {
        ReplaceResult result;
        result.failures = std::move(failures);
        result.elapsed = detail::TaskState::Clock::now() - state_->created();
        state_->complete(std::move(result));
    }

    const std::shared_ptr<detail::TaskState> state_;
    const std::filesystem::path target_root_;
    const std::filesystem::path source_root_;
    const std::uint64_t max_parallel_;
    const std::optional<std::vector<std::filesystem::path>> files_;
    std::unordered_set<std::string> listed_keys_;
    std::uint64_t ticket_ = 0;  // request order among tasks waiting for the same root

    std::filesystem::path absolute_target_root_;
    FileIdentity target_identity_;
    std::filesystem::path absolute_source_root_;
    std::string lock_key_;
    UniqueFd target_root_fd_;
    UniqueFd source_root_fd_;
    std::vector<ReplaceJob> jobs_;  // fixed once planning is done; read by the workers
    std::vector<std::optional<detail::PreparedSwap>> prepared_;  // one per job, see run_job
    UniqueFd sync_fd_;
    int sync_open_error_ = 0;

    std::mutex mutex_;
    std::vector<ReplaceFailure> failures_;
    std::uint64_t replaced_ = 0;
    std::uint64_t bytes_copied_ = 0;
    std::size_t next_job_ = 0;
    std::size_t running_ = 0;
    Phase phase_ = Phase::preparing;
    std::size_t window_size_ = 0;
    std::size_t window_start_ = 0;  // [window_start_, window_end_): the jobs prepared and committed together
    std::size_t window_end_ = 0;
    bool holding_lock_ = false;
    bool finished_ = false;
    std::set<std::filesystem::path> touched_folders_;
};

}  // namespace

std::shared_ptr<detail::TaskState> replace_files(const std::filesystem::path& target_root,
                                                 const std::filesystem::path& source_root,
                                                 std::optional<std::vector<std::filesystem::path>> files,
                                                 std::uint64_t max_parallel) {
    auto state = std::make_shared<detail::TaskState>();
    auto runner = std::make_shared<TaskRunner>(state, target_root, source_root, std::move(files), max_parallel);
    runner->start();
    return state;
}

}  // namespace mod_replace
