#pragma once
// The installer window's queue: the packages the user collected, each inspected on the inspection
// thread and installed in batches on the batch thread. It outlives the window: closing the window
// neither clears the list nor stops a running batch.
//
// Item states, in the order an item moves through them:
//   Inspecting -> NeedsCompletion | Ready | Failed        (inspection thread)
//   NeedsCompletion -> Ready                               (complete_item)
//   Ready -> Waiting -> Installing -> Installed | Failed   (batch thread)
//   Waiting -> Ready                                       (the batch ended before the item's turn)
//
// Threads: the UI thread reads the queue only through snapshot() and changes it through the
// operations below; the inspection thread (one, started with the first queued package) and the batch
// thread (one batch at a time) change items under the queue's mutex and run inspection and install
// with it released, ten nice steps below the thread that started them. Both call `wake` after a
// change the window shows: an item's state or its shown percentage (progress callbacks in between
// wake nobody, since every wake-up rebuilds and repaints the window).
//
// While a batch runs, adding, removing, clearing and completing are refused. shutdown() ends both
// threads: the inspection thread finishes at most the package it is reading and discards that result,
// the running install finishes (it has no safe point to stop at) and no further item starts.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "mods/install_transaction.h"
#include "mods/package_preflight.h"

namespace plexo::installer {

enum class ItemState : int {
    Inspecting = 0,       // "解析中": waiting for or under inspection
    NeedsCompletion = 1,  // "待补全": the user must supply a name first
    Ready = 2,            // "已就绪"
    Waiting = 3,          // "等待中": taken into the running batch
    Installing = 4,       // "安装中"
    Installed = 5,        // "已完成"
    Failed = 6,           // "失败": inspection or install failed
};

// The status column's text for `state`.
const char* state_text(ItemState state);

struct InstallItem {
    std::uint64_t serial = 0;             // unique for the queue's lifetime; a re-added file gets a new one
    std::filesystem::path source;         // absolute, lexically normal ZIP file or folder
    std::string key;                      // item_key(source) when it was added
    bool is_folder = false;
    std::optional<std::uint64_t> size;    // bytes; a folder's is unknown until the inspection thread sums it
    ItemState state = ItemState::Inspecting;
    float progress = 0.0f;                // 0…1
    int code = 0;                         // failure code (mods/install_error.h)
    std::string message;                  // inspection or install message, UTF-8
    plexo::mods::PackageInspection inspection;
    plexo::mods::InstallCompletion completion;
};

// What the tooltip of a failed row says: the item's message, or for an empty one the text of its code.
std::string failure_text(int code, const std::string& message);

// The identity of a queued file: its device and inode (following links), so one file reached through
// a link or a second spelling is queued once; the lexically normal absolute path as UTF-8 when the
// file cannot be examined. Letter case is kept: a.zip and A.zip are two files here.
std::string item_key(const std::filesystem::path& absolute_source);

// What the UI thread shows, copied under the queue's lock.
struct QueueSnapshot {
    std::vector<InstallItem> items;
    bool installing = false;
    bool window_open = false;
    std::uint64_t revision = 0;  // changes with every change of the queue
};

struct AddOutcome {
    bool refused = false;    // a batch is running (or the queue is shut down): nothing was looked at
    std::size_t added = 0;   // new items
};

class InstallQueue {
public:
    using Wake = std::function<void()>;
    using AfterBatch = std::function<void()>;

    // `wake` is called from the background threads, never under the queue's lock.
    explicit InstallQueue(Wake wake);
    ~InstallQueue();  // shutdown()
    InstallQueue(const InstallQueue&) = delete;  // the threads hold `this`
    InstallQueue& operator=(const InstallQueue&) = delete;

    // Queues every path that is a folder (following links) or a regular file named *.zip (any case),
    // made absolute and lexically normal, unless its key is queued already or a ZIP's size cannot be
    // read; everything else is skipped silently. New items are inspected with the folder index and
    // preview folder of the store below `program_dir`.
    AddOutcome add_sources(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& program_dir);

    // Refused (false) while a batch runs. Both delete the items' preview copies.
    bool remove_item(const std::filesystem::path& source);
    bool clear_items();

    // Accepted only for an item needing completion while no batch runs: stores the completion, deletes
    // the item's preview copy (the completion names any image the user kept) and makes it ready.
    bool complete_item(const std::filesystem::path& source, const plexo::mods::InstallCompletion& completion);

    // Takes every ready item into a new batch and installs them one after another on the batch thread
    // for the game in `game_user_dir`. `after_batch` runs on that thread after a batch in which at
    // least one item was installed. False when a batch is already running, nothing is ready, or the
    // queue is shut down.
    bool start_batch(const std::filesystem::path& game_user_dir, const std::filesystem::path& program_dir,
                     AfterBatch after_batch = {});

    void set_window_open(bool open);

    QueueSnapshot snapshot() const;
    // The snapshot's revision alone, without copying the items.
    std::uint64_t revision() const;

    // When the exit is requested: the inspection thread discards what it is reading and ends, the
    // running install goes on to its end, no further item starts. Every operation is refused
    // afterwards. Does not wait.
    void request_stop();

    // At exit, after the windows closed and before the window system ends: request_stop(), then joins
    // both threads (waiting for the running install).
    void shutdown();

private:
    struct InspectionJob {
        std::uint64_t serial = 0;
        std::filesystem::path source;
        bool is_folder = false;
        std::filesystem::path folder_index;
        std::filesystem::path preview_folder;
        std::filesystem::path program_dir;  // the store whose disk must hold the package
    };

    void inspection_loop();
    void inspect(const InspectionJob& job);
    void run_batch(std::vector<std::uint64_t> batch, std::filesystem::path game_user_dir,
                   std::filesystem::path program_dir, AfterBatch after_batch);
    InstallItem* find_locked(std::uint64_t serial);
    InstallItem* find_locked(const std::filesystem::path& source);
    void drop_item_locked(std::size_t index);
    void wake() const;

    Wake wake_;

    mutable std::mutex mutex_;  // guards everything below up to threads_mutex_
    std::condition_variable jobs_ready_;
    std::vector<InstallItem> items_;
    std::unordered_set<std::string> keys_;
    std::deque<InspectionJob> jobs_;
    bool window_open_ = false;
    bool installing_ = false;
    bool stopping_ = false;
    std::uint64_t next_serial_ = 1;
    std::uint64_t revision_ = 0;

    std::mutex threads_mutex_;  // start and join of the two threads
    std::thread inspection_thread_;
    std::thread batch_thread_;
};

// The process-wide queue, created on first use; it wakes the UI thread with app::requestRedraw (the
// installer window rebuilds when revision() moved). The main loop's beforeShutdown calls its shutdown().
InstallQueue& install_queue();

}  // namespace plexo::installer
