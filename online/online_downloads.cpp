// The download-and-install flow of catalogue entries.
//
// Tables (UI thread): the active keys, key -> progress record, key -> display name, the keys of the
// progress window in order (each appended once), and the entries waiting for the duplicate dialog.
// A key is active from request_download until its flow ends (done, failed, dismissed, cancelled);
// only active keys have jobs, so pressing again while active does nothing.
//
// The download job, on a worker:
//   1. download the package into downloads/ (download_package);
//   2. downloading -> installing by compare-and-swap; losing it means the UI cancelled first, and
//      the package is deleted instead of installed;
//   3. install it with the entry's name and text; delete the package after a success, keep it
//      after a failure (the message names it).
// The completion (UI thread) marks the record done or failed; after a cancel it never runs, so
// cancel_download updates the record itself.

#include "online/online_downloads.h"

#include "core/dsl/background_jobs.h"
#include "core/util/path_utf8.h"
#include "core/util/utf8.h"
#include "mods/install_transaction.h"
#include "mods/installed_mods.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace plexo::online {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a finished, failed or cancelled record stays visible: each end sets hide_at to now plus
// this delay.
constexpr auto kHideDelay = std::chrono::milliseconds(1500);
constexpr int kPackageTimeoutSeconds = 120;
// Bytes of the key in a ".part" name; keeps the name within the file-name limit.
constexpr std::size_t kMaxKeyTagBytes = 32;

// ok is false with the exception text when listing installed mods failed. duplicate is set when
// any installed mod has exactly the entry's name.
struct DuplicateCheck {
    bool ok = false;
    bool duplicate = false;
    std::string error;
};

// Stores steady-clock instants as integer nanoseconds in the progress record; sample treats 0 as
// "no sample taken yet".
std::int64_t nanoseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Runs on the worker and never throws. result.package stays set only while the package remains on
// disk after a failure, which lets the completion name the kept file.
DownloadInstallResult download_and_install(const OnlineMod& entry, const fs::path& downloads, const fs::path& program_dir,
                                           const fs::path& game_user_dir,
                                           const std::shared_ptr<OnlineDownloadProgress>& progress,
                                           const std::function<void()>& request_redraw,
                                           const std::atomic<bool>& cancel) {
    DownloadInstallResult result;
    try {
        // Called from the transfer on the worker thread, so it only stores atomics and asks for a
        // redraw.
        const auto on_progress = [&progress, &request_redraw](std::uint64_t received, std::uint64_t total) {
            progress->received_bytes.store(received);
            progress->total_bytes.store(total);
            if (request_redraw) request_redraw();
        };
        const SavedFile saved = download_package(entry, downloads, on_progress, &cancel);
        if (!saved.ok) {
            result.message = saved.error;
            return result;
        }
        result.package = saved.path;
        DownloadState expected = DownloadState::Downloading;
        std::error_code ec;
        if (!progress->state.compare_exchange_strong(expected, DownloadState::Installing)) {
            fs::remove(saved.path, ec);  // cancelled before the install began
            result.package.clear();
            result.message = "已取消";
            return result;
        }
        if (request_redraw) request_redraw();

        // Passes the catalogue's name and description to the installer in place of what the
        // package would supply.
        plexo::mods::InstallCompletion completion;
        completion.provided = true;
        completion.has_name = true;
        completion.name = entry.name;
        completion.txt = entry.txt;
        const plexo::mods::InstallResult install =
            plexo::mods::install_package(saved.path, game_user_dir, program_dir, completion);
        if (!install.success) {
            result.message = "安装失败：" + install.message;
            return result;
        }
        result.ok = true;
        fs::remove(saved.path, ec);
        // The mod is installed even when the package cannot be deleted; the note is appended to
        // the done message.
        if (ec) result.note = "；安装包清理失败：" + ec.message();
    } catch (const std::exception& e) {
        result.ok = false;
        result.message = e.what();
    } catch (...) {
        result.ok = false;
        result.message = "安装时发生未知错误";
    }
    return result;
}

}  // namespace

// The first call only records a baseline, and calls less than 0.25 s apart are ignored. The speed
// is a moving average: 100 KB/s before and 200 KB/s measured give 0.25 × 200 + 0.75 × 100 = 125
// KB/s. With no speed yet, the measured value is taken directly.
void OnlineDownloadProgress::sample(Clock::time_point now) {
    const std::int64_t now_ns = nanoseconds(now);
    const std::uint64_t received = received_bytes.load();
    if (sample_time == 0) {
        sample_time = now_ns;
        sample_bytes = received;
        return;
    }
    const double elapsed = static_cast<double>(now_ns - sample_time) / 1e9;
    if (elapsed < 0.25) return;
    const double instant = received > sample_bytes ? static_cast<double>(received - sample_bytes) / elapsed : 0.0;
    speed = speed <= 0 ? instant : 0.25 * instant + 0.75 * speed;
    sample_time = now_ns;
    sample_bytes = received;
}

// Entries without an id are keyed by name, so two such entries with the same name share one key.
std::string entry_key(const OnlineMod& entry) { return entry.id.empty() ? entry.name : entry.id; }

SavedFile download_package(const OnlineMod& entry, const fs::path& dir, const core::network::DownloadProgress& progress,
                           core::network::CancelFlag cancel) {
    const DownloadLink link = fetch_download_link(entry.id, entry.name, cancel);
    if (!link.error.empty()) {
        SavedFile failed;
        failed.error = link.error;
        return failed;
    }
    FolderDownload request;
    request.dir = dir;
    // The outer pass only cuts an overlong name, keeping ".zip".
    request.planned_name = sanitize_file_name((entry.name.empty() ? "mod_" + sanitize_file_name(entry.id)
                                                                  : sanitize_file_name(entry.name)) + ".zip");
    // The tag is cut to 32 bytes with utf8Prefix, keeping the ".part" name within the file-name
    // limit.
    request.tag = std::string(core::util::utf8Prefix(sanitize_file_name(entry_key(entry)), kMaxKeyTagBytes));
    request.url = link.url;
    request.timeout_seconds = kPackageTimeoutSeconds;
    return download_into_folder(request, progress, cancel);
}

// Shared so that job completions can hold a weak_ptr and do nothing once the OnlineDownloads
// object and its tables are gone.
struct OnlineDownloads::Tables {
    fs::path program_dir;
    std::function<fs::path()> game_user_dir;
    OnlineDownloadHooks hooks;
    std::set<std::string> active;
    std::map<std::string, std::shared_ptr<OnlineDownloadProgress>> progress;
    std::map<std::string, std::string> names;
    std::vector<std::string> window_keys;
    std::deque<OnlineMod> confirmations;

    // Removes the key from every table, including the progress window's list and any pending
    // duplicate dialog.
    void drop(const std::string& key) {
        active.erase(key);
        progress.erase(key);
        names.erase(key);
        window_keys.erase(std::remove(window_keys.begin(), window_keys.end(), key), window_keys.end());
        std::erase_if(confirmations, [&](const OnlineMod& e) { return entry_key(e) == key; });
    }
    void redraw() const {
        if (hooks.request_redraw) hooks.request_redraw();
    }
    void report(const std::string& message) const {
        if (hooks.report_error) hooks.report_error(message);
    }
};

OnlineDownloads::OnlineDownloads(fs::path program_dir, std::function<fs::path()> game_user_dir, OnlineDownloadHooks hooks)
    : tables_(std::make_shared<Tables>()) {
    tables_->program_dir = std::move(program_dir);
    tables_->game_user_dir = std::move(game_user_dir);
    tables_->hooks = std::move(hooks);
}

OnlineDownloads::~OnlineDownloads() = default;

fs::path OnlineDownloads::downloads_dir() const { return tables_->program_dir / "downloads"; }

void OnlineDownloads::request_download(const OnlineMod& entry) {
    const std::string key = entry_key(entry);
    // A key that is already active is ignored, so repeated presses start no second job.
    if (!tables_->active.insert(key).second) return;
    auto record = std::make_shared<OnlineDownloadProgress>();
    tables_->progress[key] = record;

    const fs::path program_dir = tables_->program_dir;
    std::weak_ptr<Tables> weak = tables_;
    // The duplicate check lists installed mods on a worker and compares names exactly.
    const bool started = core::dsl::runJob(
        "plexo.online.duplicate." + key, true,
        [program_dir, name = entry.name](const std::atomic<bool>&) {
            DuplicateCheck check;
            try {
                for (const plexo::mods::InstalledMod& mod : plexo::mods::list_installed(program_dir)) {
                    if (mod.name == name) check.duplicate = true;
                }
                check.ok = true;
            } catch (const std::exception& e) {
                check.error = e.what();
            }
            return check;
        },
        [this, weak, entry, key, record](DuplicateCheck check) {
            const std::shared_ptr<Tables> tables = weak.lock();
            if (!tables) return;
            const auto current = tables->progress.find(key);
            // The result is ignored when the record was dropped or replaced, for instance after a
            // cancel during the check followed by a new request for the same key.
            if (current == tables->progress.end() || current->second != record) return;
            if (!check.ok) {
                tables->drop(key);
                tables->report("检查已安装 MOD 失败：" + check.error);
                tables->redraw();
            } else if (check.duplicate) {
                tables->confirmations.push_back(entry);
                tables->redraw();
            } else {
                start_download(entry, record);
            }
        });
    // When the job facility refuses, the key is released at once so a later press can retry.
    if (!started) tables_->drop(key);
}

void OnlineDownloads::confirm_duplicate(const OnlineMod& entry) {
    const std::string key = entry_key(entry);
    auto& waiting = tables_->confirmations;
    // Only an entry still waiting for the dialog can be confirmed; a second confirm finds nothing.
    const auto it = std::find_if(waiting.begin(), waiting.end(), [&](const OnlineMod& e) { return entry_key(e) == key; });
    if (it == waiting.end()) return;
    waiting.erase(it);
    const auto record = tables_->progress.find(key);
    if (record != tables_->progress.end()) start_download(entry, record->second);
}

void OnlineDownloads::dismiss_duplicate(const OnlineMod& entry) { tables_->drop(entry_key(entry)); }

// Resets the record for a new transfer. sample_time is set to now and sample_bytes to 0, so the
// first sample call already computes a speed from the start.
void OnlineDownloads::start_download(const OnlineMod& entry, const std::shared_ptr<OnlineDownloadProgress>& progress) {
    const std::string key = entry_key(entry);
    Tables& tables = *tables_;
    tables.active.insert(key);
    tables.progress[key] = progress;
    progress->state.store(DownloadState::Downloading);
    progress->message.clear();
    progress->sample_bytes = 0;
    progress->speed = 0;
    progress->sample_time = nanoseconds(Clock::now());

    // A key enters the window list once; a retry keeps its place.
    if (std::find(tables.window_keys.begin(), tables.window_keys.end(), key) == tables.window_keys.end())
        tables.window_keys.push_back(key);
    tables.names[key] = entry.name.empty() ? "未命名 MOD" : entry.name;
    if (tables.hooks.open_progress_window) tables.hooks.open_progress_window();

    const fs::path downloads = downloads_dir();
    const fs::path program_dir = tables.program_dir;
    // The game folder is looked up now on the UI thread, and the worker gets a copy.
    const fs::path game_user_dir = tables.game_user_dir ? tables.game_user_dir() : fs::path();
    std::weak_ptr<Tables> weak = tables_;
    const bool started = core::dsl::runJob(
        "plexo.online.download." + key, true,
        [entry, downloads, program_dir, game_user_dir, progress, redraw = tables.hooks.request_redraw](
            const std::atomic<bool>& cancel) {
            return download_and_install(entry, downloads, program_dir, game_user_dir, progress, redraw, cancel);
        },
        [weak, key, progress](DownloadInstallResult result) {
            const std::shared_ptr<Tables> tables = weak.lock();
            if (!tables) return;
            // The key is released in both outcomes, so the entry can be requested again while its
            // record is still shown.
            tables->active.erase(key);
            if (result.ok) {
                progress->state.store(DownloadState::Done);
                progress->message = result.note;
                if (tables->hooks.mods_changed) tables->hooks.mods_changed();
            } else {
                progress->state.store(DownloadState::Failed);
                progress->message = result.message;
                if (!result.package.empty())
                    progress->message += "；安装包已保留：" + core::util::pathToUtf8(result.package);
                tables->report(progress->message);
            }
            progress->hide_at = Clock::now() + kHideDelay;
            tables->redraw();
        });
    // A refused job fails the record at once; it stays in the window until hide_at.
    if (!started) {
        tables.active.erase(key);
        progress->state.store(DownloadState::Failed);
        progress->message = "下载失败：后台任务已停止";
        progress->hide_at = Clock::now() + kHideDelay;
    }
}

// Cancels in two stages. A record still Checking is dropped completely together with its check
// job. A Downloading record becomes Failed with "已取消" and stays in the window until hide_at.
// Installing, Done or Failed return false, so an install that has begun runs to its end.
bool OnlineDownloads::cancel_download(const std::string& key) {
    Tables& tables = *tables_;
    if (tables.active.count(key) == 0) return false;
    const std::shared_ptr<OnlineDownloadProgress> record = tables.progress[key];
    DownloadState expected = DownloadState::Checking;
    if (record->state.compare_exchange_strong(expected, DownloadState::Failed)) {
        core::dsl::cancelJob("plexo.online.duplicate." + key);
        tables.drop(key);
        tables.redraw();
        return true;
    }
    expected = DownloadState::Downloading;
    if (!record->state.compare_exchange_strong(expected, DownloadState::Failed)) return false;
    core::dsl::cancelJob("plexo.online.download." + key);
    tables.active.erase(key);
    record->message = "已取消";
    record->hide_at = Clock::now() + kHideDelay;
    tables.redraw();
    return true;
}

void OnlineDownloads::forget(const std::string& key) {
    // Active keys are kept; only a finished record can be forgotten.
    if (tables_->active.count(key) == 0) tables_->drop(key);
}

bool OnlineDownloads::is_active(const std::string& key) const { return tables_->active.count(key) != 0; }

std::shared_ptr<OnlineDownloadProgress> OnlineDownloads::progress(const std::string& key) const {
    const auto it = tables_->progress.find(key);
    return it == tables_->progress.end() ? nullptr : it->second;
}

std::string OnlineDownloads::display_name(const std::string& key) const {
    const auto it = tables_->names.find(key);
    return it == tables_->names.end() ? std::string("未命名 MOD") : it->second;
}

const std::vector<std::string>& OnlineDownloads::window_keys() const { return tables_->window_keys; }

const std::deque<OnlineMod>& OnlineDownloads::confirmations() const { return tables_->confirmations; }

// Returns -1 when the total is unknown. The result is truncated: 512 of 1024 gives 50, and 999 of
// 1000 gives 99, so 100 appears only when the download is complete.
int download_percent(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return -1;
    if (received >= total) return 100;
    return static_cast<int>(static_cast<double>(received) / static_cast<double>(total) * 100.0);
}

// Divides by 1024 up to GB: 1536 gives "1.5 KB", 500 gives "500 B", and units beyond GB stay in
// GB.
std::string format_size(double bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

// Speeds of at most 1 byte per second, including no estimate yet, show nothing.
std::string speed_text(double speed) { return speed > 1 ? format_size(speed) + "/s" : std::string(); }

// No estimate without a total, after completion, or without a positive speed; 10 MB left at 2 MB/s
// gives 5 seconds.
std::optional<double> remaining_seconds(std::uint64_t received, std::uint64_t total, double speed) {
    if (total == 0 || received >= total || !(speed > 0)) return std::nullopt;
    return static_cast<double>(total - received) / speed;
}

std::string remaining_time_text(std::optional<double> seconds) {
    // A missing value or NaN shows a dash.
    if (!seconds || !(*seconds >= 0)) return "—";
    // Beyond ten thousand hours the figure means nothing; the cap keeps the conversion defined.
    const auto s = static_cast<std::int64_t>(std::ceil(std::min(*seconds, 3.6e7)));
    // Seconds are rounded up: 4.2 gives "5秒", 125 gives "2分5秒", and 3725 gives "1小时2分".
    const std::int64_t hours = s / 3600;
    const std::int64_t minutes = s % 3600 / 60;
    if (hours > 0) return std::to_string(hours) + "小时" + std::to_string(minutes) + "分";
    if (minutes > 0) return std::to_string(minutes) + "分" + std::to_string(s % 60) + "秒";
    return std::to_string(s) + "秒";
}

// A null record means no flow for the entry. Only Downloading shows a percentage, or a plain label
// when the total is unknown.
std::string download_button_label(const OnlineDownloadProgress* progress) {
    if (progress == nullptr) return "下载";
    switch (progress->state.load()) {
    case DownloadState::Checking:
        return "检查中…";
    case DownloadState::Installing:
        return "安装中…";
    case DownloadState::Done:
        return "已完成";
    case DownloadState::Failed:
        return "失败";
    case DownloadState::Downloading:
        break;
    }
    const int percent = download_percent(progress->received_bytes.load(), progress->total_bytes.load());
    return percent >= 0 ? std::to_string(percent) + "%" : "下载中…";
}

}  // namespace plexo::online
