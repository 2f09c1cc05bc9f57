/*
 * Implements the installer queue. The UI thread's operations edit items_ under mutex_ and bump
 * revision_ on each change. add_sources queues InspectionJobs for a single inspection thread that
 * it starts lazily, and start_batch hands the serials of ready items to a new batch thread. Each
 * background thread looks its item up by serial whenever it retakes the lock, so an item removed
 * in between is skipped and its result dropped. keys_ mirrors the keys of items_ for duplicate
 * detection and loses an entry only in drop_item_locked. threads_mutex_ is always taken before
 * mutex_, and it serialises starting threads against joining them.
 */
#include "pages/install_queue.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "app/window_state.h"
#include "core/util/ascii.h"
#include "core/util/path_utf8.h"
#include "mods/failure_report.h"
#include "mods/folder_index.h"
#include "mods/folder_walk.h"
#include "mods/install_error.h"
#include "mods/store_layout.h"

namespace plexo::installer {

namespace fs = std::filesystem;

namespace {

// Absolute and lexically normal, without the trailing separator a dropped folder may carry.
fs::path normal_absolute(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path normal = absolute.lexically_normal();
    // A path ending in a separator normalises with an empty filename; taking the parent turns
    // "/mods/pack/" into "/mods/pack", while a bare root has no relative part and stays as it is.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// The percentage a row shows for `progress`.
int shown_percent(float progress) { return static_cast<int>(std::lround(progress * 100.0f)); }

// Inspection and install read, unpack, write and fsync for seconds at a time. On a machine with few
// cores they would take turns with the UI thread and the rasteriser's threads at equal weight and the
// window would stutter through the batch; ten steps of niceness let the window go first while the
// work still gets every idle cycle. Only the calling thread changes (a thread id with PRIO_PROCESS);
// where the change is not allowed the thread simply keeps its priority.
void lower_thread_priority() {
    const auto thread = static_cast<id_t>(::gettid());
    // getpriority can return -1 as a valid nice value, so errno is cleared first and only -1 with
    // errno set counts as failure. The new value is capped at 19, the largest nice value.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0) return;
    (void)::setpriority(PRIO_PROCESS, thread, std::min(current + 10, 19));
}

void delete_preview(const fs::path& preview) {
    if (preview.empty()) return;
    std::error_code ec;
    fs::remove(preview, ec);  // a cache file: a stale one is overwritten by the next inspection
}

}  // namespace

const char* state_text(ItemState state) {
    switch (state) {
        case ItemState::Inspecting: return "解析中";
        case ItemState::NeedsCompletion: return "待补全";
        case ItemState::Ready: return "已就绪";
        case ItemState::Waiting: return "等待中";
        case ItemState::Installing: return "安装中";
        case ItemState::Installed: return "已完成";
        case ItemState::Failed: return "失败";
    }
    // Reached only for a value cast outside the enumerators.
    return "";
}

std::string failure_text(int code, const std::string& message) {
    // A non-empty message always takes precedence over the code's generic text.
    if (!message.empty()) return message;
    switch (code) {
        case mods::kInstallNoGameFolder: return "Mod 含有游戏不存在的文件";
        case mods::kInstallMissingGameFile: return "游戏文件不存在";
        case mods::kInstallPermissionDenied: return "权限不足，请用管理员启动";
        default: return "未知错误";
    }
}

std::string item_key(const fs::path& absolute_source) {
    struct stat info {};
    // stat follows links, so a link and its target yield the same device:inode key. When stat
    // fails, the key falls back to the path text.
    if (::stat(absolute_source.c_str(), &info) == 0)
        return "inode:" + std::to_string(static_cast<std::uint64_t>(info.st_dev)) + ":" +
               std::to_string(static_cast<std::uint64_t>(info.st_ino));
    return core::util::pathToUtf8(absolute_source);
}

InstallQueue::InstallQueue(Wake wake) : wake_(std::move(wake)) {}

InstallQueue::~InstallQueue() { shutdown(); }

void InstallQueue::wake() const {
    // An empty Wake makes this a no-op.
    if (wake_) wake_();
}

InstallItem* InstallQueue::find_locked(std::uint64_t serial) {
    for (InstallItem& item : items_)
        if (item.serial == serial) return &item;
    return nullptr;
}

InstallItem* InstallQueue::find_locked(const fs::path& source) {
    // The argument is normalised the way add_sources stored sources, so a different spelling of
    // the same path still matches. This compares paths, not keys, so a link to the file does not
    // match.
    const fs::path normal = normal_absolute(source);
    for (InstallItem& item : items_)
        if (item.source == normal) return &item;
    return nullptr;
}

void InstallQueue::drop_item_locked(std::size_t index) {
    // The preview, the key and the item go together, so the same file can be queued again
    // afterwards.
    delete_preview(items_[index].inspection.preview_path);
    keys_.erase(items_[index].key);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

AddOutcome InstallQueue::add_sources(const std::vector<fs::path>& paths, const fs::path& program_dir) {
    const mods::StoreLayout layout{program_dir};
    // Holding threads_mutex_ keeps shutdown from joining while the inspection thread is being
    // started here.
    std::lock_guard threads(threads_mutex_);
    AddOutcome outcome;
    {
        std::lock_guard lock(mutex_);
        // Refused before any path is examined, so added stays 0.
        if (installing_ || stopping_) {
            outcome.refused = true;
            return outcome;
        }
        for (const fs::path& path : paths) {
            InstallItem item;
            item.source = normal_absolute(path);
            std::error_code ec;
            const fs::file_status status = fs::status(item.source, ec);
            // Paths that vanished or cannot be examined are skipped without any report.
            if (ec) continue;
            if (fs::is_directory(status)) {
                item.is_folder = true;
            } else if (fs::is_regular_file(status) &&
                       core::util::asciiLower(core::util::pathToUtf8(item.source.extension())) == ".zip") {
                const std::uintmax_t size = fs::file_size(item.source, ec);
                if (ec) continue;
                item.size = size;
            } else {
                continue;
            }
            item.key = item_key(item.source);
            // A duplicate key is dropped before it takes a serial, so next_serial_ advances only
            // for accepted items.
            if (!keys_.insert(item.key).second) continue;
            item.serial = next_serial_++;
            // Each job carries its own copies of the store paths, so the inspection thread reads
            // them without the lock.
            jobs_.push_back({item.serial, item.source, item.is_folder, mods::folder_index_for(program_dir),
                             layout.preview_cache_dir(), program_dir});
            items_.push_back(std::move(item));
            ++outcome.added;
        }
        // Nothing new was added, so there is no revision bump and no notify.
        if (outcome.added == 0) return outcome;
        ++revision_;
    }
    // The notify comes after mutex_ is released; the waiting loop rechecks jobs_ in its predicate
    // anyway.
    jobs_ready_.notify_one();
    // Started at most once. It runs until stopping_ and is joined in shutdown; after a stop,
    // add_sources is refused before it gets here.
    if (!inspection_thread_.joinable()) inspection_thread_ = std::thread([this] { inspection_loop(); });
    return outcome;
}

bool InstallQueue::remove_item(const fs::path& source) {
    std::lock_guard lock(mutex_);
    if (installing_ || stopping_) return false;
    const fs::path normal = normal_absolute(source);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].source != normal) continue;
        drop_item_locked(i);
        ++revision_;
        return true;
    }
    return false;
}

bool InstallQueue::clear_items() {
    std::lock_guard lock(mutex_);
    if (installing_ || stopping_) return false;
    while (!items_.empty()) drop_item_locked(items_.size() - 1);
    // Bumped even when the list was already empty.
    ++revision_;
    return true;
}

bool InstallQueue::complete_item(const fs::path& source, const mods::InstallCompletion& completion) {
    std::lock_guard lock(mutex_);
    if (installing_ || stopping_) return false;
    InstallItem* item = find_locked(source);
    // A second call on an item that is now Ready returns false.
    if (item == nullptr || item->state != ItemState::NeedsCompletion) return false;
    item->completion = completion;
    delete_preview(item->inspection.preview_path);
    // Cleared so that a later drop does not try to delete the file again.
    item->inspection.preview_path.clear();
    item->state = ItemState::Ready;
    ++revision_;
    return true;
}

void InstallQueue::set_window_open(bool open) {
    std::lock_guard lock(mutex_);
    window_open_ = open;
    // The bump lets the window's staleness check notice the flag change.
    ++revision_;
}

std::uint64_t InstallQueue::revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
}

QueueSnapshot InstallQueue::snapshot() const {
    std::lock_guard lock(mutex_);
    // Copies every item under the lock; revision() serves callers that only need to detect a
    // change.
    return {items_, installing_, window_open_, revision_};
}

// Inspection thread

void InstallQueue::inspection_loop() {
    lower_thread_priority();
    for (;;) {
        InspectionJob job;
        {
            std::unique_lock lock(mutex_);
            // The predicate covers spurious wake-ups and a notify sent before the wait began.
            jobs_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // A stop takes precedence over queued jobs, which stay unread in jobs_.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // An item removed while it waited is not read at all (a cleared legacy import may queue
            // a thousand folders).
            const InstallItem* item = find_locked(job.serial);
            // Leaving the braced block releases the lock before the next job is taken.
            if (item == nullptr || item->state != ItemState::Inspecting) continue;
        }
        // Runs without mutex_; inspect retakes it only to store the result.
        inspect(job);
    }
}

void InstallQueue::inspect(const InspectionJob& job) {
    std::optional<std::uint64_t> size;
    std::optional<mods::FailureReport> size_failure;
    // A folder's size is summed first. If that throws, inspect_package is not called and the item
    // fails with the described exception.
    if (job.is_folder) {
        try {
            size = mods::folder_size(job.source);
        } catch (...) {
            size_failure = mods::describe_current_exception("计算文件夹大小时发生未知错误");
        }
    }
    mods::PackageInspection inspection;
    if (!size_failure) inspection = mods::inspect_package(job.source, job.folder_index, job.preview_folder, job.program_dir);

    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        // Looked up again by serial, because the item may have been removed, or the queue stopped,
        // during the unlocked work.
        InstallItem* item = stopping_ ? nullptr : find_locked(job.serial);
        if (item != nullptr && item->state == ItemState::Inspecting) {
            accepted = true;
            // Only folders produce a size here; a ZIP's size was set in add_sources.
            if (size) item->size = size;
            if (size_failure) {
                item->state = ItemState::Failed;
                item->code = size_failure->code;
                item->message = size_failure->message;
                item->progress = 1.0f;
            } else {
                item->message = inspection.message;
                if (!inspection.inspected) {
                    item->state = ItemState::Failed;
                    // A failed inspection that still reports kInstallOk is given kInstallFailed,
                    // so this failed row carries a failure code.
                    item->code = inspection.code == mods::kInstallOk ? mods::kInstallFailed : inspection.code;
                    item->progress = 1.0f;
                } else {
                    item->state = inspection.needs_completion ? ItemState::NeedsCompletion : ItemState::Ready;
                }
                item->inspection = std::move(inspection);
            }
            ++revision_;
        }
    }
    if (!accepted) {
        // A discarded result still owns its preview file. inspection is moved from only when the
        // result was accepted, so its path is intact here.
        delete_preview(inspection.preview_path);
        return;
    }
    // Called outside the lock, as the Wake contract requires.
    wake();
}

// Batch thread

bool InstallQueue::start_batch(const fs::path& game_user_dir, const fs::path& program_dir, AfterBatch after_batch) {
    std::lock_guard threads(threads_mutex_);
    std::vector<std::uint64_t> batch;
    {
        std::lock_guard lock(mutex_);
        if (installing_ || stopping_) return false;
        for (InstallItem& item : items_) {
            // Only Ready items join the batch; items in any other state keep their state.
            if (item.state != ItemState::Ready) continue;
            item.state = ItemState::Waiting;
            item.progress = 0.0f;
            batch.push_back(item.serial);
        }
        if (batch.empty()) return false;
        installing_ = true;
        ++revision_;
    }
    // The window can show the Waiting rows before the batch thread exists.
    wake();
    // The previous batch already cleared `installing`; what is left of it is its after-batch callback.
    if (batch_thread_.joinable()) batch_thread_.join();
    // The thread owns copies of the paths and the callback and moves them into run_batch.
    batch_thread_ = std::thread([this, batch = std::move(batch), game_user_dir, program_dir,
                                 after_batch = std::move(after_batch)]() mutable {
        run_batch(std::move(batch), std::move(game_user_dir), std::move(program_dir), std::move(after_batch));
    });
    return true;
}

void InstallQueue::run_batch(std::vector<std::uint64_t> batch, fs::path game_user_dir, fs::path program_dir,
                             AfterBatch after_batch) {
    lower_thread_priority();
    bool any_installed = false;
    for (const std::uint64_t serial : batch) {
        fs::path source;
        mods::InstallCompletion completion;
        {
            std::lock_guard lock(mutex_);
            // A stop ends the loop; the items still Waiting go back to Ready below.
            if (stopping_) break;
            InstallItem* item = find_locked(serial);
            // Removal is refused while installing_ is set, so this is only a guard.
            if (item == nullptr) continue;
            source = item->source;
            completion = item->completion;
            item->state = ItemState::Installing;
            item->progress = 0.0f;
            item->code = 0;
            item->message.clear();
            ++revision_;
        }
        wake();

        // The install reports progress two or three times per file; the row shows whole percentages.
        // Only a new percentage takes the lock: with this thread running at a low priority, a lock
        // taken for every report would more often be held when the thread is preempted, and the UI
        // thread's next snapshot would wait for it.
        int shown = 0;
        // For example, reports of 0.123, 0.126 and 0.131 round to 12, 13 and 13, so only the first
        // two take the lock. Values below 0.005 round to 0 and are never stored, since shown
        // starts at 0.
        const auto progress = [&](float value) {
            const int percent = shown_percent(value);
            if (percent == shown) return;
            shown = percent;
            {
                std::lock_guard lock(mutex_);
                InstallItem* item = find_locked(serial);
                // A missing item leaves shown updated and wakes nobody.
                if (item == nullptr) return;
                item->progress = value;
                ++revision_;
            }
            wake();
        };

        mods::InstallResult result;
        try {
            result = mods::install_package(source, game_user_dir, program_dir, completion, progress);
        } catch (const std::exception& e) {
            result = {};
            result.code = mods::kInstallFailed;
            result.message = e.what();
        } catch (...) {
            result = {};
            result.code = mods::kInstallFailed;
            result.message = "安装时发生未知错误";
        }
        any_installed = any_installed || result.success;
        {
            std::lock_guard lock(mutex_);
            if (InstallItem* item = find_locked(serial)) {
                // A finished row shows full progress whether it succeeded or failed.
                item->state = result.success ? ItemState::Installed : ItemState::Failed;
                item->progress = 1.0f;
                item->code = result.code;
                item->message = result.message;
                ++revision_;
            }
        }
        wake();
    }
    {
        std::lock_guard lock(mutex_);
        // Items left Waiting by a stop return to Ready, so a later batch can take them.
        for (InstallItem& item : items_)
            if (item.state == ItemState::Waiting) item.state = ItemState::Ready;
        // installing_ is cleared before after_batch runs, so queue operations are accepted during
        // the callback, and the next start_batch only waits for the callback when it joins.
        installing_ = false;
        ++revision_;
    }
    wake();
    // Runs on the batch thread without the lock, and only when at least one install succeeded.
    if (any_installed && after_batch) after_batch();
}

void InstallQueue::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // notify_all reaches the inspection thread's wait; the batch thread reads stopping_ before
    // each item.
    jobs_ready_.notify_all();
}

void InstallQueue::shutdown() {
    request_stop();
    // Joining under threads_mutex_ keeps add_sources and start_batch from starting a thread
    // mid-shutdown; stopping_ refuses them afterwards.
    std::lock_guard threads(threads_mutex_);
    // Waits at most for the package being read.
    if (inspection_thread_.joinable()) inspection_thread_.join();
    // Waits for the running install to end.
    if (batch_thread_.joinable()) batch_thread_.join();
}

InstallQueue& install_queue() {
    // A redraw, not an invalidation: only the installer window shows the queue, and it rebuilds when the
    // revision moved (its content's staleness check) instead of every window rebuilding and repainting.
    static InstallQueue queue([] { app::requestRedraw(); });
    // The function-local static is built on the first call. Its destructor calls shutdown again at
    // exit, which by then finds no joinable thread if shutdown already ran.
    return queue;
}

}  // namespace plexo::installer
