/*
 * Runs the update check and the download as background jobs and builds the notice dialog from
 * App's update fields. startUpdateCheck sets Checking and runs online::check_for_update on a
 * thread of its own; applyUpdateInfo turns the result into Failed, Available or UpToDate.
 * startUpdateDownload works only from Available: it sets Downloading and writes progress into the
 * atomic behind app.updatePercent. On success it chains a second job that opens the download
 * folder, and both paths return to Available with a result text. buildUpdateNotice reads
 * updateInfo, updateState, updatePercent, updateResult and updateMessage on each build, and its
 * button calls startUpdateDownload.
 */
#include "pages/main/update_flow.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "app/window_state.h"
#include "core/dsl/background_jobs.h"
#include "core/dsl/ui.h"
#include "core/util/path_utf8.h"
#include "core/util/version.h"
#include "online/endpoints.h"
#include "pages/app.h"
#include "pages/main/ui_parts.h"
#include "platform/shell_open.h"

namespace plexo::pages {

namespace fs = std::filesystem;

namespace {


// The folder job's result. ok is constructed true, and message holds whatever
// finish_update_download returned.
struct FolderOpened {
    bool ok = true;
    std::string message;
};

// A tail longer than the text gives false instead of an out-of-range compare. For example, "abc"
// ends with "bc" because compare(1, 2, "bc") matches.
bool endsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void startUpdateCheck(App& app) {
    app.updateState = UpdateState::Checking;
    // Keyed like online::start_update_check, but restartable: the App, not the process, makes it
    // once per run (a test process holds several Apps). A thread of its own: an unreachable service
    // takes up to two 30-second time-outs, and the pool's one worker loads the mods list meanwhile.
    core::dsl::runJobOnThread(
        online::kUpdateCheckJobKey, true,
        [](const std::atomic<bool>& cancel) { return online::check_for_update(core::util::kPlexoVersion, &cancel); },
        [&app](online::UpdateInfo info) { applyUpdateInfo(app, std::move(info)); });
}

void applyUpdateInfo(App& app, online::UpdateInfo info) {
    // A failed check changes only the state and the message, so updateInfo keeps its previous
    // value.
    if (!info.ok) {
        app.updateState = UpdateState::Failed;
        app.updateMessage = info.error;
        // A build without an update service says so on every run; that is no failure worth sending.
        if (!endsWith(info.error, online::kNotConfiguredText)) app.reportError(info.error);
        return;
    }
    // A successful check clears the message and replaces the whole info.
    app.updateState = info.update_available ? UpdateState::Available : UpdateState::UpToDate;
    app.updateMessage.clear();
    app.updateInfo = std::move(info);
}

void startUpdateDownload(App& app) {
    // Repeated clicks, and clicks during Downloading, do nothing because of this guard.
    if (app.updateState != UpdateState::Available) return;
    app.updateState = UpdateState::Downloading;
    app.updateMessage.clear();
    app.updateResult = "正在下载更新…";
    // The worker and the progress callback capture this handle rather than app. The value −1 means
    // no percentage yet, and the notice then shows updateResult unchanged.
    auto percent = app.updatePercent;
    percent->store(-1);
    // Read on the calling thread and captured by value into the folder job.
    const std::chrono::milliseconds wait = app.shellOpenWait();
    // Like online::start_update_download, on a thread of its own: a download can take minutes, and
    // the mods page's jobs run on the pool's one worker meanwhile.
    core::dsl::runJobOnThread(
        online::kUpdateDownloadJobKey, true,
        [info = app.updateInfo, dir = online::update_download_dir(app.programDir), percent](const std::atomic<bool>& cancel) {
            return online::download_update(
                dir, info,
                [percent](std::uint64_t received, std::uint64_t expected) {
                    // An unknown size (0) leaves the last stored value. Otherwise the percentage
                    // is capped at 100, so 3,500,000 of 7,000,000 bytes stores 50.
                    if (expected == 0) return;
                    percent->store(static_cast<int>(std::min<std::uint64_t>(100, received * 100 / expected)));
                    // The percentage changes outside any UI event, so a redraw is requested here.
                    app::invalidate();
                },
                &cancel);
        },
        [&app, wait](online::UpdateDownload download) {
            if (!download.ok) {
                app.updateState = UpdateState::Available;  // the notice offers the download again
                app.updateMessage = download.error;
                app.updateResult = download.error;
                app.reportError(download.error);
                return;
            }
            // Opening the folder runs xdg-open, which may take seconds: not on the UI thread.
            core::dsl::runJobOnThread(
                kUpdateOpenFolderJob, true,
                [download, wait](const std::atomic<bool>&) {
                    // ok is always true here. The shell open gets the folder as UTF-8 and the wait
                    // read earlier.
                    return FolderOpened{true, online::finish_update_download(download, [wait](const fs::path& folder) {
                                            return platform::openWithShell(core::util::pathToUtf8(folder), wait);
                                        })};
                },
                [&app](FolderOpened opened) {
                    // Returning to Available re-enables the download button. updateMessage stays
                    // cleared, so the result text is shown in the muted colour.
                    app.updateState = UpdateState::Available;
                    app.updateResult = std::move(opened.message);
                });
        });
}

std::string updateNoticeTitle(const online::UpdateInfo& info) {
    // An empty title falls back to a text built from the version.
    if (!info.title.empty()) return info.title;
    return "Plexo工具箱 " + info.version + " 更新公告";
}

std::string updateVersionLine(const online::UpdateInfo& info) {
    std::string line = "当前版本 v" + std::string(core::util::kPlexoVersion) + " / 最新版本 v" + info.version;
    if (info.force_update) line += "  强制更新";
    return line;
}

std::string updatePublishedLine(const online::UpdateInfo& info) {
    // An empty publication time is shown as the fixed fallback text.
    return "发布时间：" + (info.published_at.empty() ? std::string("未知") : info.published_at);
}

void buildUpdateNotice(Ui& ui, App& app, const core::dsl::Screen& screen, bool claimFocus) {
    const std::string id = "update.notice";
    // Both sides leave a 48 px margin, capped at 600×480. An 800×600 screen gives w 600, h 480 and
    // inner 552.
    const float w = std::min(std::max(screen.width - 48, 0.0f), 600.0f);
    const float h = std::min(std::max(screen.height - 48, 0.0f), 480.0f), inner = w - 48;
    const online::UpdateInfo& info = app.updateInfo;
    const bool downloading = app.updateState == UpdateState::Downloading;
    const auto close = [&app] { app.showUpdateNotice = false; };
    modalPanel(
        ui, id, screen.width, screen.height, w, h,
        [&] {
            placedText(ui, id + ".title", 24, 20, inner, 32, updateNoticeTitle(info), {22, 28, kInk});
            placedText(ui, id + ".version", 24, 60, inner, 22, updateVersionLine(info), {14, 20, kMuted});
            placedText(ui, id + ".published", 24, 84, inner, 22, updatePublishedLine(info), {14, 20, kMuted});
            // The list runs from y 118 down to 44 px above the button row at h − 58, and is never
            // shorter than 40 px. For h 480, that is 480 − 118 − 102 = 260.
            const float listY = 118, listH = std::max(h - listY - 58 - 44, 40.0f);
            Node& frame = placedRect(ui, id + ".list.bg", 24, listY, inner, listH, {0.98f, 0.98f, 0.99f, 1}, 12);
            frame.border = {1, {0.9f, 0.89f, 0.95f, 1}};
            auto list = ui.node(core::dsl::NodeKind::Stack, id + ".list");
            list->hasX = list->hasY = true;
            list->x = 24;
            list->y = listY;
            list->width = core::dsl::fixedSize(inner);
            list->height = core::dsl::fixedSize(listH);
            list->clipChildren = true;
            const float lineH = 24;
            // The content is 12 px of padding on each side plus 24 px per notice line, counting at
            // least one line for the empty text. Fifteen lines give 384, so a 260 px list scrolls
            // at most 124.
            const float contentH = 12 + lineH * static_cast<float>(std::max<std::size_t>(info.notice.size(), 1)) + 12;
            list->scrollId = list->id;  // a scroll state is keyed by its viewport's own id
            list->scrollMaxOffset = std::max(0.0f, contentH - listH);
            const std::string scrollId(list->id);
            list.children([&] {
                auto content = ui.node(core::dsl::NodeKind::Stack, id + ".list.content");
                content->hasX = content->hasY = true;
                content->width = core::dsl::fixedSize(inner);
                // The content is at least as tall as the viewport. scrollContentFor ties it to the
                // list's scroll state.
                content->height = core::dsl::fixedSize(std::max(contentH, listH));
                content->scrollContentFor = scrollId;
                content.children([&] {
                    if (info.notice.empty()) {
                        placedText(ui, id + ".empty", 16, 12, inner - 32, lineH, "暂无更新公告", {14, 20, kMuted});
                    }
                    for (std::size_t i = 0; i < info.notice.size(); ++i) {
                        placedText(ui, id + ".item." + std::to_string(i) + ".text", 16, 12 + lineH * static_cast<float>(i),
                                   inner - 32, lineH, info.notice[i], {14, 20, kInk});
                    }
                });
            });
            // While downloading, the plain result text is replaced by the percentage once the
            // first one has arrived.
            std::string status = app.updateResult;
            if (downloading && app.updatePercent->load() >= 0) {
                status = "正在下载更新… " + std::to_string(app.updatePercent->load()) + "%";
            }
            placedText(ui, id + ".status", 24, h - 58 - 36, inner, 30, status,
                       {13, 16, app.updateMessage.empty() ? kMuted : kError, TextAlign::Left, true, true});
            // The close and download buttons use the same right-aligned layout as actionRow.
            const float x = std::max(w - 304, 24.0f), y = h - 58;
            pageButton(ui, {id + ".close", "关闭", x, y, 130, 42, 15, 12, ButtonKind::Secondary, false, close});
            pageButton(ui, {id + ".download", downloading ? "下载中…" : "下载更新", x + 142, y, 138, 42, 15, 12,
                            ButtonKind::Primary, downloading, [&app] { startUpdateDownload(app); }});
        },
        [close](const core::KeyboardEvent& event) {
            // Escape closes the notice. modalPanel also routes the dialog's own cancel here as a
            // synthetic Escape.
            if (event.keys.escape) close();
        },
        claimFocus);
}

}  // namespace plexo::pages
