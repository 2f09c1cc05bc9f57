/*
 * Implements the online page's model. A query is looked up in an LRU page cache under
 * onlineCacheKey, and on a miss a background job fetches it. The job's completion counts only
 * while its sequence number still equals request_seq; apply then copies the page into the model's
 * fields and starts a prefetch of the following page. Search edits go through a debounce job that
 * ends in query. Downloads are handed to OnlineDownloads, whose hooks open the progress window,
 * report errors and wake the UI. tick prunes the window's keys and arms one timer job through
 * wakeAt.
 */
#include "pages/online/online_model.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/dsl/background_jobs.h"
#include "core/util/utf8.h"

namespace plexo::pages {

namespace {

using online::DownloadState;
using online::OnlineDownloadProgress;
using online::OnlineMod;
using online::OnlinePage;
using online::OnlineQuery;
using Clock = std::chrono::steady_clock;

// What a fetch job hands back to its completion on the UI side.
struct QueryAnswer {
    bool ok = false;
    OnlinePage page;
};

// Runs on a job worker with its own copy of the query and passes the job's cancel flag on to the
// fetch.
QueryAnswer fetch(const OnlineQuery& query, const std::atomic<bool>& cancel) {
    QueryAnswer answer;
    answer.page = online::fetch_page(query, &cancel);
    answer.ok = answer.page.ok;
    return answer;
}

// Chip widths are clamped to this range, and kChipGap is the horizontal space left after each chip
// in a row.
constexpr float kChipMinWidth = 62, kChipMaxWidth = 118, kChipGap = 10;
constexpr std::size_t kMaxChips = 5;
// While a download runs, the speed and remaining time are refreshed at least this often.
constexpr auto kStallRefresh = std::chrono::seconds(1);
// The timer thread looks at its cancel flag this often, so a superseded one ends soon.
constexpr auto kTimerStep = std::chrono::milliseconds(20);

}  // namespace

// The sort is appended to the URL, so two queries that differ only in sort always get separate
// cache entries.
std::string onlineCacheKey(const OnlineQuery& query) { return online::query_url(query) + "#sort=" + query.sort; }

// splice moves the hit to the front without invalidating any iterator held in index_. The returned
// pointer stays usable until a later store overwrites or evicts that entry, which is why query
// copies the page before applying it.
const OnlinePage* OnlinePageCache::find(const std::string& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
}

// A capacity of 0 keeps nothing. A known key is overwritten in place and moved to the front. A new
// key first evicts the back entry when the cache is full; for example, capacity 2 holding [B, A]
// becomes [C, B] after storing C.
void OnlinePageCache::store(const std::string& key, OnlinePage page) {
    if (capacity_ == 0) return;
    if (const auto it = index_.find(key); it != index_.end()) {
        it->second->second = std::move(page);
        order_.splice(order_.begin(), order_, it->second);
        return;
    }
    if (index_.size() >= capacity_) {
        // The key is read from order_.back() before pop_back destroys that entry.
        index_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(key, std::move(page));
    index_[key] = order_.begin();
}

std::string tagLine(const std::vector<std::string>& tags) {
    if (tags.empty()) return kNoTagsText;
    std::string line;
    for (const std::string& tag : tags) {
        // The separator goes before every tag but the first, so {"a", "b"} gives "a · b".
        if (!line.empty()) line += " · ";
        line += tag;
    }
    return line;
}

std::string cardMetaLine(const OnlineMod& mod) { return tagLine(mod.tags) + "    " + mod.time; }

std::string modTitle(const OnlineMod& mod) { return mod.name.empty() ? std::string(kUnnamedMod) : mod.name; }

// The width comes from byte count: size() counts UTF-8 bytes, so a multi-byte character widens a
// chip more than an ASCII one. For example, "ui" gives 5·2+34 = 44, raised to 62, and a 20-byte
// tag gives 134, cut to 118. A row wraps only when x > 0, so an oversized chip still takes the
// start of a row. Seven tags give five chips plus "+2".
std::vector<TagChip> tagChips(const std::vector<std::string>& tags) {
    std::vector<TagChip> chips;
    float x = 0, y = 0;
    const auto place = [&](std::string text, float width) {
        if (x > 0 && x + width > kChipRowWidth) {
            x = 0;
            y += kChipRowStep;
        }
        chips.push_back({std::move(text), x, y, width});
        x += width + kChipGap;
    };
    const auto widthOf = [](const std::string& text) {
        return std::clamp(5.0f * static_cast<float>(text.size()) + 34.0f, kChipMinWidth, kChipMaxWidth);
    };
    if (tags.empty()) {
        place(kNoTagsText, widthOf(kNoTagsText));
        return chips;
    }
    const std::size_t shown = std::min(tags.size(), kMaxChips);
    for (std::size_t i = 0; i < shown; ++i) place(tags[i], widthOf(tags[i]));
    if (tags.size() > shown) {
        const std::string more = "+" + std::to_string(tags.size() - shown);
        place(more, widthOf(more));
    }
    return chips;
}

bool isCancelled(const OnlineDownloadProgress& progress) {
    // A cancel is stored as Failed with exactly kCancelledText as its message; that pairing is
    // what tells it apart from a real failure.
    return progress.state.load() == DownloadState::Failed && progress.message == kCancelledText;
}

std::string downloadLabel(const OnlineDownloadProgress* progress) {
    if (progress != nullptr && isCancelled(*progress)) return kCancelledText;
    return online::download_button_label(progress);
}

// hooks is declared before downloads, so it is already moved in when the wake lambda below copies
// hooks.wake.
OnlinePageModel::OnlinePageModel(std::filesystem::path program_dir, std::function<std::filesystem::path()> game_user_dir,
                                 OnlinePageHooks pageHooks)
    : hooks(std::move(pageHooks)),
      downloads(std::move(program_dir), std::move(game_user_dir),
                online::OnlineDownloadHooks{
                    [this] {
                        // Does nothing while the window is already open, so repeated calls open at
                        // most one window.
                        if (!progress_window_open) showProgressWindow();
                    },
                    [this] {
                        if (hooks.mods_changed) hooks.mods_changed();
                    },
                    [this](const std::string& message) { report(message); },
                    // Called from download threads, possibly after this model is gone: holds
                    // nothing of it.
                    [wake = hooks.wake] {
                        if (wake) wake();
                    },
                }) {}

OnlinePageModel::~OnlinePageModel() {
    for (const char* key : {kOnlineQueryJob, kOnlinePrefetchJob, kOnlineDebounceJob, kProgressTimerJob}) {
        core::dsl::cancelJob(key);
    }
}

void OnlinePageModel::report(const std::string& message) const {
    if (hooks.report_error && !message.empty()) hooks.report_error(message);
}

OnlineQuery OnlinePageModel::makeQuery(std::uint32_t p) const {
    OnlineQuery query;
    // Page 0 becomes 1, so previousPage from page 1 cannot ask for page 0.
    query.page = std::max<std::uint32_t>(p, 1);
    query.name = active_search;
    query.sort = sort;
    return query;
}

void OnlinePageModel::query(std::uint32_t p, bool force) {
    // A running query is cancelled first; if its completion still arrives, the sequence check
    // below drops it.
    if (loading) core::dsl::cancelJob(kOnlineQueryJob);
    const OnlineQuery q = makeQuery(p);
    const std::string key = onlineCacheKey(q);
    // refresh passes force, so it skips the cache and always goes to the network.
    if (!force) {
        if (const OnlinePage* cached = cache.find(key)) {
            const OnlinePage answer = *cached;  // apply may store into the cache
            apply(answer);
            return;
        }
    }
    // A prefetch still on its way is for the page being left, and the job pool may have a single
    // worker: the query must not wait behind it.
    core::dsl::cancelJob(kOnlinePrefetchJob);
    loading = true;
    error.clear();
    // The list jumps to its top as soon as the request starts; the previous items stay visible
    // until the answer is applied.
    ++scroll_generation;
    const std::uint64_t seq = ++request_seq;
    const bool started = core::dsl::runJob(
        kOnlineQueryJob, true, [q](const std::atomic<bool>& cancel) { return fetch(q, cancel); },
        [this, seq, key](QueryAnswer answer) {
            // A stale completion leaves loading untouched, because the newer query still owns that
            // flag.
            if (seq != request_seq) return;
            loading = false;
            // Only successful pages are cached, so an error is fetched again on the next visit
            // rather than replayed.
            if (answer.page.ok) cache.store(key, answer.page);
            apply(answer.page);
        });
    // When the job cannot start, the failure is applied at once; apply also clears loading.
    if (!started) {
        OnlinePage failed;
        failed.error = "加载 MOD 列表失败：后台任务已停止";
        apply(failed);
    }
}

// A failed answer keeps the previous items, page and total, and sets loaded, so firstDisplay does
// not retry on every frame. sort is taken from the answer, so the next makeQuery asks with the
// order the server reported.
void OnlinePageModel::apply(const OnlinePage& answer) {
    loaded = true;
    loading = false;
    if (!answer.ok) {
        error = answer.error;
        report(error);
        return;
    }
    items = answer.items;
    page = answer.page;
    total_pages = answer.total_pages;
    sort = answer.sort_order;
    error.clear();
    ++scroll_generation;
    prefetch();
}

void OnlinePageModel::prefetch() {
    // There is nothing to prefetch on the last page or past it, and nothing when the next page is
    // already cached.
    if (page >= total_pages) return;
    const OnlineQuery q = makeQuery(page + 1);
    const std::string key = onlineCacheKey(q);
    if (cache.contains(key)) return;
    core::dsl::runJob(
        kOnlinePrefetchJob, true, [q](const std::atomic<bool>& cancel) { return fetch(q, cancel); },
        [this, key, q](QueryAnswer answer) {
            // Silent on failure; kept only while the filter and the sort are still the ones asked for.
            if (!answer.page.ok || q.name != active_search || !q.tag.empty() || q.sort != sort) return;
            cache.store(key, std::move(answer.page));
        });
}

void OnlinePageModel::firstDisplay() {
    // This runs on every build, so the guard keeps it to a single first query.
    if (!loaded && !loading) query(1, false);
}

void OnlinePageModel::previousPage() {
    // canGoBack and canGoForward are false while loading, so presses made during a load are
    // ignored.
    if (canGoBack()) query(page - 1, false);
}

void OnlinePageModel::nextPage() {
    if (canGoForward()) query(page + 1, false);
}

void OnlinePageModel::searchEdited() {
    // Each edit starts the job under the same key. The body sleeps kDebounceSteps × kDebounceStep
    // (8 × 50 ms = 400 ms) and checks the cancel flag between steps.
    core::dsl::runJob(
        kOnlineDebounceJob, true,
        [](const std::atomic<bool>& cancel) {
            for (int i = 0; i < kDebounceSteps && !cancel.load(); ++i) std::this_thread::sleep_for(kDebounceStep);
            return !cancel.load();
        },
        [this](bool) {
            // Text edited back to the active search makes no query.
            if (typed_search == active_search) return;
            active_search = typed_search;
            query(1, false);
        });
}

void OnlinePageModel::searchNow() {
    // The pending debounce is cancelled so it cannot fire a second query after this one.
    core::dsl::cancelJob(kOnlineDebounceJob);
    active_search = typed_search;
    query(1, false);
}

OnlineBody OnlinePageModel::body() const {
    // An error wins even over existing items. Loading shows only while no items are held, so a
    // reload keeps showing the old cards.
    if (!error.empty()) return OnlineBody::Error;
    if (items.empty()) return loading || !loaded ? OnlineBody::Loading : OnlineBody::Empty;
    return OnlineBody::Cards;
}

void OnlinePageModel::pressDownload(const OnlineMod& entry) {
    const std::string key = online::entry_key(entry);
    // Only a record that is not active is inspected; an active key goes straight to
    // request_download.
    if (const auto record = downloads.progress(key); record != nullptr && !downloads.is_active(key)) {
        const DownloadState state = record->state.load();
        if (state == DownloadState::Done) return;  // leaving the list in a moment
        // Cancelled flows are also Failed, so pressing after a cancel forgets the record and
        // starts over.
        if (state == DownloadState::Failed) downloads.forget(key);  // a retry starts over
    }
    downloads.request_download(entry);
}

std::string OnlinePageModel::buttonLabel(const OnlineMod& entry) const {
    const auto record = downloads.progress(online::entry_key(entry));
    return downloadLabel(record.get());
}

std::optional<Clock::time_point> OnlinePageModel::tick(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    bool downloading = false;
    // The keys are copied first because forget changes the list during the loop.
    const std::vector<std::string> keys = downloads.window_keys();
    for (const std::string& key : keys) {
        const auto record = downloads.progress(key);
        if (!record) {
            downloads.forget(key);
            continue;
        }
        const DownloadState state = record->state.load();
        if (state == DownloadState::Downloading) {
            record->sample(now);
            downloading = true;
        }
        // Failed items that were not cancelled never get a hide time here; they stay until
        // closeItem or a retry.
        const bool hides = state == DownloadState::Done || isCancelled(*record);
        if (!hides || downloads.is_active(key)) continue;
        if (now >= record->hide_at) {
            downloads.forget(key);
        } else if (!next || record->hide_at < *next) {
            next = record->hide_at;
        }
    }
    // window_keys is read again so that keys forgotten in the loop count.
    if (downloads.window_keys().empty() && progress_window_open) {
        progress_window_open = false;
        if (hooks.close_window) hooks.close_window();
    }
    std::optional<Clock::time_point> wake = next;
    // While any record downloads, the wake is at most 1 s away. For example, a hide due in 1.5 s
    // becomes a wake in 1 s, and the return value is still the hide time.
    if (downloading && (!wake || now + kStallRefresh < *wake)) wake = now + kStallRefresh;
    wakeAt(wake, now);
    return next;
}

// Only one timer job runs at a time, under kProgressTimerJob. Its completion clears
// timer_deadline_, so the next tick arms a new timer.
void OnlinePageModel::wakeAt(std::optional<Clock::time_point> deadline, Clock::time_point now) {
    if (!deadline) {
        if (timer_deadline_) core::dsl::cancelJob(kProgressTimerJob);
        timer_deadline_.reset();
        return;
    }
    // A wake at or before the wanted one is already coming.
    if (timer_deadline_ && *timer_deadline_ > now && *timer_deadline_ <= *deadline) return;
    timer_deadline_ = deadline;
    const Clock::time_point at = *deadline;
    core::dsl::runJobOnThread(
        kProgressTimerJob, true,
        [at](const std::atomic<bool>& cancel) {
            while (!cancel.load() && Clock::now() < at) {
                // Sleeps for the rest of the time or one kTimerStep (20 ms), whichever is shorter,
                // so a cancel is noticed within one step.
                std::this_thread::sleep_for(std::min<Clock::duration>(at - Clock::now(), kTimerStep));
            }
            return true;
        },
        [this](bool) { timer_deadline_.reset(); });
}

void OnlinePageModel::showProgressWindow() {
    // The generation grows before open_window runs, so the window being opened captures the new
    // number, and a late close of an older window is ignored by windowClosed.
    if (progress_window_open || downloads.window_keys().empty()) return;
    progress_window_open = true;
    ++window_generation;
    if (hooks.open_window) hooks.open_window();
}

void OnlinePageModel::closeItem(const std::string& key) {
    const auto record = downloads.progress(key);
    // Only a Failed record is removed; this includes a cancelled one, since a cancel is stored as
    // Failed.
    if (record && record->state.load() == DownloadState::Failed) downloads.forget(key);
}

void OnlinePageModel::cancelItem(const std::string& key) {
    downloads.cancel_download(key);
}

std::vector<OnlinePageModel::ProgressItem> OnlinePageModel::progressItems() const {
    std::vector<ProgressItem> list;
    for (const std::string& key : downloads.window_keys()) {
        const auto record = downloads.progress(key);
        if (!record) continue;
        ProgressItem item;
        item.key = key;
        item.name = core::util::ellipsize(downloads.display_name(key), kProgressNameChars);
        const DownloadState state = record->state.load();
        const std::uint64_t received = record->received_bytes.load();
        const std::uint64_t total = record->total_bytes.load();
        // A negative percent means the total is unknown; the bar then stays empty and the text
        // shows "—".
        const int percent = online::download_percent(received, total);
        const bool cancelled = isCancelled(*record);
        switch (state) {
            case DownloadState::Checking: item.status = "检查中…"; break;
            case DownloadState::Downloading: item.status = "正在下载"; break;
            case DownloadState::Installing: item.status = "正在安装"; break;
            case DownloadState::Done: item.status = "已完成"; break;
            case DownloadState::Failed: item.status = cancelled ? kCancelledText : "失败"; break;
        }
        // Installing and Done always show a full bar, whatever the byte counters say.
        if (state == DownloadState::Installing || state == DownloadState::Done) {
            item.fraction = 1;
            item.percent = "100%";
        } else if (percent >= 0) {
            item.fraction = static_cast<float>(percent) / 100.0f;
            item.percent = std::to_string(percent) + "%";
        } else {
            item.percent = "—";
        }
        const std::string speed = online::speed_text(record->speed);
        item.speed = speed.empty() ? "—" : speed;
        item.remaining = state == DownloadState::Installing
                             ? "正在安装"
                             : online::remaining_time_text(online::remaining_seconds(received, total, record->speed));
        // A cancelled record's message is only the cancel marker, so it is not repeated under the
        // status.
        if (!cancelled) item.message = record->message;
        item.cancellable = downloads.is_active(key) &&
                           (state == DownloadState::Checking || state == DownloadState::Downloading);
        // Cancelled items are not closable because tick removes them once their hide time passes.
        item.closable = state == DownloadState::Failed && !cancelled;
        list.push_back(std::move(item));
    }
    return list;
}

}  // namespace plexo::pages
