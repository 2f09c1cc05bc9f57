#pragma once
// Download-and-install of catalogue entries: the duplicate check, the download into
// <program directory>/downloads, the install, and the per-entry progress the online page and the
// download-progress window draw every frame.
//
// Per entry key (the entry's id, else its name), one flow at a time:
//   idle -> checking (0) -> [waiting for the duplicate confirmation] -> downloading (1)
//        -> installing (2) -> done (3) | failed (4)
// A failed check, a dismissed confirmation or a cancel while checking returns the key to idle and
// drops its record. A cancel while downloading marks the record failed with "已取消"; installing
// cannot be cancelled (the install transaction runs to its end). Retrying = pressing again: a new
// flow from byte 0 (partial files are never kept; links may be single-use).
//
// Threads: every method is for the UI thread. The jobs ("plexo.online.duplicate.<key>",
// "plexo.online.download.<key>") share only the progress record with it, whose counters and state
// are atomic; the job moves downloading -> installing with a compare-and-swap, so a cancel and the
// start of the install never both win.

#include "core/network/http_result.h"
#include "online/catalogue.h"
#include "online/download_files.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plexo::online {

enum class DownloadState : int { Checking = 0, Downloading = 1, Installing = 2, Done = 3, Failed = 4 };

// Shared between the UI thread and the job of one entry.
struct OnlineDownloadProgress {
    std::atomic<std::uint64_t> received_bytes{0};  // written by the download thread
    std::atomic<std::uint64_t> total_bytes{0};     // 0 = unknown
    std::atomic<DownloadState> state{DownloadState::Checking};

    // UI thread only.
    std::uint64_t sample_bytes = 0;
    std::int64_t sample_time = 0;  // steady-clock nanoseconds of the last speed sample; 0 = none
    double speed = 0;              // bytes per second, smoothed; 0 = none yet
    std::chrono::steady_clock::time_point hide_at{};  // set when the flow ends
    std::string message;

    // Speed estimate, once per drawn frame while downloading: samples at least 0.25 s apart, each
    // new one weighted 0.25 against the running value.
    void sample(std::chrono::steady_clock::time_point now);
};

// Result of the download job.
struct DownloadInstallResult {
    bool ok = false;
    std::filesystem::path package;  // empty when nothing was saved
    std::string message;            // failure text
    std::string note;               // appended on success ("；安装包清理失败：…"), normally empty
};

// The entry's key: its id, else its name.
std::string entry_key(const OnlineMod& entry);

// Fetches the entry's link and downloads it into `dir` as "<name>.zip" (or "mod_<id>.zip", or the
// server's file name), never replacing a file. Job thread; never throws. Errors: those of
// fetch_download_link, "保存失败：无法创建下载目录", "下载失败：" + transfer message,
// "保存失败：无法写入文件".
SavedFile download_package(const OnlineMod& entry, const std::filesystem::path& dir,
                           const core::network::DownloadProgress& progress, core::network::CancelFlag cancel);

struct OnlineDownloadHooks {
    std::function<void()> open_progress_window;              // UI thread
    std::function<void()> mods_changed;                      // UI thread, after an install
    std::function<void(const std::string&)> report_error;    // UI thread, the run error log
    std::function<void()> request_redraw;                    // any thread
};

class OnlineDownloads {
public:
    // `game_user_dir` is asked when a download starts (the setting may change while the page lives).
    OnlineDownloads(std::filesystem::path program_dir, std::function<std::filesystem::path()> game_user_dir,
                    OnlineDownloadHooks hooks);
    ~OnlineDownloads();  // running jobs finish; their results are dropped
    OnlineDownloads(const OnlineDownloads&) = delete;  // the jobs' completions refer to one instance
    OnlineDownloads& operator=(const OnlineDownloads&) = delete;

    // Starts the flow for `entry` unless its key is active.
    void request_download(const OnlineMod& entry);
    // From the duplicate dialog: go on with the download, or drop the entry.
    void confirm_duplicate(const OnlineMod& entry);
    void dismiss_duplicate(const OnlineMod& entry);
    // Downloads and installs `entry` with its progress record (called by the flow itself).
    void start_download(const OnlineMod& entry, const std::shared_ptr<OnlineDownloadProgress>& progress);
    // Stops a checking or downloading flow; false when the key is not active or already installing.
    bool cancel_download(const std::string& key);
    // Drops a finished (done or failed) key from every table, when the window has hidden it.
    void forget(const std::string& key);

    bool is_active(const std::string& key) const;
    std::shared_ptr<OnlineDownloadProgress> progress(const std::string& key) const;  // null when none
    std::string display_name(const std::string& key) const;  // the entry's name or "未命名 MOD"
    const std::vector<std::string>& window_keys() const;     // keys of the progress window, in order
    const std::deque<OnlineMod>& confirmations() const;      // entries waiting for the duplicate dialog

    std::filesystem::path downloads_dir() const;

private:
    struct Tables;
    std::shared_ptr<Tables> tables_;
};

// Display values of a progress record.

// received / total × 100 truncated, at most 100; -1 when the total is unknown (0).
int download_percent(std::uint64_t received, std::uint64_t total);
// "<n> B", "<x.y> KB", "MB", "GB" (1024 steps, at most three).
std::string format_size(double bytes);
// format_size(speed) + "/s" when speed > 1, else empty.
std::string speed_text(double speed);
// (total − received) / speed when the total is known, received < total and speed > 0.
std::optional<double> remaining_seconds(std::uint64_t received, std::uint64_t total, double speed);
// "—" when unknown or negative; else "<h>小时<m>分", "<m>分<s>秒" or "<s>秒" of the rounded-up seconds.
std::string remaining_time_text(std::optional<double> seconds);
// The download button: "下载" (no record), "检查中…", "<n>%" or "下载中…", "安装中…", "已完成", "失败".
std::string download_button_label(const OnlineDownloadProgress* progress);

}  // namespace plexo::online
