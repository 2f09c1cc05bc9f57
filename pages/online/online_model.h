#pragma once
// The online page's state and decisions, without GL: the query with its cache, the prefetch of the
// next page, the search debounce, the body texts, the tag chips of the detail dialog, and the
// download tables with the progress window's list.
//
// Page: not loaded -> loading -> shown (items or error); every query, refresh, page change or
// debounced search returns to loading unless the cache answers. A query's completion counts only
// when its sequence number is the newest (request_seq); a superseded run is also cancelled.
//
// Progress window: closed -> open while a key is listed -> closed when the last finished key has
// left the list. Done and cancelled keys leave 1.5 s after they end; a failed key stays (with its
// message) until the user closes it or retries. Closing the window by its title bar only hides it.
//
// Everything here runs on the UI thread; the jobs get copies of the query.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "online/catalogue.h"
#include "online/online_downloads.h"

namespace plexo::pages {

inline constexpr const char* kOnlineQueryJob = "plexo.online.query";
inline constexpr const char* kOnlinePrefetchJob = "plexo.online.prefetch";
inline constexpr const char* kOnlineDebounceJob = "plexo.online.search.debounce";
inline constexpr const char* kProgressTimerJob = "plexo.online.progress.timer";
inline constexpr const char* kProgressWindowId = "plexo.online.download_progress";

inline constexpr const char* kOnlineLoadingText = "正在加载在线 MOD…";
inline constexpr const char* kOnlineEmptyText = "没有找到符合条件的 MOD";
inline constexpr const char* kUnnamedMod = "未命名 MOD";
inline constexpr const char* kNoTagsText = "暂无标签";
inline constexpr const char* kCancelledText = "已取消";

// Pages the query cache keeps, the most recently used first.
inline constexpr std::size_t kOnlineCachePages = 64;
// The search waits this many steps of kDebounceStep after the last edit.
inline constexpr int kDebounceSteps = 8;
inline constexpr std::chrono::milliseconds kDebounceStep{50};
inline constexpr std::size_t kCardTextChars = 64;
inline constexpr std::size_t kProgressNameChars = 28;

// The cache key of a query: its URL + "#sort=" + sort.
std::string onlineCacheKey(const online::OnlineQuery& query);

// Answered pages by cache key, at most `capacity`; a lookup or store makes the key the newest, and
// the oldest goes when a new one would pass the capacity.
class OnlinePageCache {
public:
    explicit OnlinePageCache(std::size_t capacity = kOnlineCachePages) : capacity_(capacity) {}
    const online::OnlinePage* find(const std::string& key);
    bool contains(const std::string& key) const { return index_.count(key) != 0; }
    void store(const std::string& key, online::OnlinePage page);
    std::size_t size() const { return index_.size(); }

private:
    using Entry = std::pair<std::string, online::OnlinePage>;
    std::size_t capacity_;
    std::list<Entry> order_;  // newest first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// The tags joined with " · ", or "暂无标签".
std::string tagLine(const std::vector<std::string>& tags);
// The card's meta line: the tag line, four spaces, the time.
std::string cardMetaLine(const online::OnlineMod& mod);
// The name, or "未命名 MOD".
std::string modTitle(const online::OnlineMod& mod);

// One chip of the detail dialog, placed relative to the chip area.
struct TagChip {
    std::string text;
    float x = 0;
    float y = 0;
    float width = 0;
};
inline constexpr float kChipHeight = 28;
inline constexpr float kChipRowStep = 36;
inline constexpr float kChipRowWidth = 796;
// At most five tag chips, each 5 px per byte + 34 wide within 62 … 118, wrapping to a row 36 px lower
// when a row would pass 796 px; then "+<rest>" when there are more; "暂无标签" alone when none.
std::vector<TagChip> tagChips(const std::vector<std::string>& tags);

// What the body shows instead of the cards.
enum class OnlineBody { Error, Loading, Empty, Cards };

// The download button's text: the download flow's label, except "已取消" for a cancelled flow.
std::string downloadLabel(const online::OnlineDownloadProgress* progress);
bool isCancelled(const online::OnlineDownloadProgress& progress);

// What the page needs from the program around it.
struct OnlinePageHooks {
    std::function<void(const std::string&)> report_error;  // the run error log
    std::function<void()> mods_changed;                    // an install succeeded
    std::function<void()> open_window;                     // show the progress window
    std::function<void()> close_window;                    // take it away
    std::function<void()> wake;                            // any thread: rebuild at the next frame
};

class OnlinePageModel {
public:
    OnlinePageModel(std::filesystem::path program_dir, std::function<std::filesystem::path()> game_user_dir,
                    OnlinePageHooks hooks);
    ~OnlinePageModel();  // cancels the page's jobs; no completion runs on a destroyed model
    OnlinePageModel(const OnlinePageModel&) = delete;  // job completions point at it
    OnlinePageModel& operator=(const OnlinePageModel&) = delete;

    OnlinePageHooks hooks;

    std::string typed_search;
    std::string active_search;
    std::string sort = "desc";
    std::uint32_t page = 1;
    std::uint32_t total_pages = 1;
    std::vector<online::OnlineMod> items;
    std::string error;
    bool loading = false;
    bool loaded = false;
    std::uint64_t request_seq = 0;
    std::uint64_t scroll_generation = 0;  // grows when the list should go back to its top
    OnlinePageCache cache;
    std::optional<online::OnlineMod> detail;
    bool progress_window_open = false;
    online::OnlineDownloads downloads;

    // query (p, force): the cache answers unless `force`; otherwise a new request.
    void query(std::uint32_t p, bool force);
    void apply(const online::OnlinePage& answer);
    void prefetch();
    // On a frame where the page is current: the first query when nothing is loaded or loading.
    void firstDisplay();
    void refresh() { query(page, true); }
    void previousPage();
    void nextPage();
    bool canGoBack() const { return !loading && page > 1; }
    bool canGoForward() const { return !loading && page < total_pages; }

    // The search box changed: restart the debounce. Enter: search at once.
    void searchEdited();
    void searchNow();

    OnlineBody body() const;

    // The card's and the dialog's download button.
    void pressDownload(const online::OnlineMod& entry);
    std::string buttonLabel(const online::OnlineMod& entry) const;

    // --- progress window ---
    // The window's keys now: drops keys whose record is gone and done or cancelled keys whose hide
    // time has passed; closes the window when the list became empty; samples the speed of every
    // downloading record. Returns the time of the next hide, if any waits. A thread of its own wakes
    // the UI at that time (and once a second while a download runs, so a stall shows), instead of
    // frames spinning until then.
    std::optional<std::chrono::steady_clock::time_point> tick(std::chrono::steady_clock::time_point now);
    // "下载任务（N）": shows the window again.
    void showProgressWindow();
    // The window opened as number `generation` was closed by its title bar (or by us): downloads go
    // on. A window closed after a newer one opened changes nothing.
    void windowClosed(std::uint64_t generation) {
        if (generation == window_generation) progress_window_open = false;
    }
    std::uint64_t window_generation = 0;
    // "×" of a failed item.
    void closeItem(const std::string& key);
    // "取消" of a checking or downloading item.
    void cancelItem(const std::string& key);

    // The window's list: keys in order, with what each item shows.
    struct ProgressItem {
        std::string key;
        std::string name;     // ellipsized to kProgressNameChars
        std::string status;   // "正在下载", "正在安装", "已完成", "失败", "已取消", "检查中…"
        float fraction = 0;   // of the bar
        std::string percent;  // "100%", "<n>%" or "—"
        std::string speed;    // speed text or "—"
        std::string remaining;  // remaining-time text, "—", or "正在安装"
        std::string message;
        bool cancellable = false;
        bool closable = false;
    };
    std::vector<ProgressItem> progressItems() const;

private:
    online::OnlineQuery makeQuery(std::uint32_t p) const;
    void report(const std::string& message) const;
    void wakeAt(std::optional<std::chrono::steady_clock::time_point> deadline, std::chrono::steady_clock::time_point now);

    std::optional<std::chrono::steady_clock::time_point> timer_deadline_;
};

}  // namespace plexo::pages
