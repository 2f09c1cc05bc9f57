/*
 * Builds the online page with the core::dsl Ui: a toolbar, a body chosen by OnlinePageModel::body,
 * and a pager, with cards laid out in a virtualised scroll view. The overlays add the detail
 * dialog and the duplicate-install question as modal panels. The download progress list lives in a
 * separate window opened through app::openWindow, whose content ticks the model and rebuilds from
 * progressItems. makeOnlinePageModel wires the model's hooks to the App and the window host.
 * Download threads reach the UI only through wakeForProgress, which merges wake-ups through one
 * atomic flag that every ticking build clears.
 */
#include "pages/online/online_page.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "app/ui_content.h"
#include "app/window_host.h"
#include "app/window_state.h"
#include "components/scroll_view.h"
#include "components/tooltip.h"
#include "core/util/utf8.h"
#include "pages/app.h"
#include "pages/main/ui_parts.h"
#include "pages/online/online_model.h"

namespace plexo::pages {

namespace {

using core::dsl::fixedSize;
using core::dsl::NodeKind;
using online::DownloadState;
using online::OnlineMod;

constexpr Color kLine{0.88f, 0.87f, 0.93f, 1};
constexpr Color kChipFill{0.95f, 0.93f, 1, 1};

// All vertical positions are measured from the content area's top; the list starts 60 px below the
// toolbar.
constexpr float kToolbarTop = 124;
constexpr float kListTop = 184;
constexpr float kCardHeight = 116, kCardGap = 12;
constexpr float kRowHeight = kCardHeight + kCardGap;
constexpr float kVisibleRows = 4;
// Four rows of 116 + 12 give 512 px, so the pager sits at 184 + 512 + 12 = 708.
constexpr float kListHeight = kVisibleRows * kRowHeight;
constexpr float kPagerTop = kListTop + kListHeight + 12;
constexpr float kPagerHeight = 42;
// Content at least 900 px wide shows two columns of cards.
constexpr float kTwoColumnsFrom = 900;
constexpr float kPreviewSize = 96;
constexpr float kButtonW = 100;
constexpr float kItemHeight = 150;  // of the progress window

// Progress wakes the UI thread at most once per build of the main window: the download thread posts
// a wake-up only when none is pending, and every build takes the pending one.
std::atomic<bool> gProgressWakePending{false};

// exchange returns the previous value, so only the first wake after a build calls invalidate;
// further wakes before the next build do nothing.
void wakeForProgress() {
    if (!gProgressWakePending.exchange(true)) app::invalidate();
}

// A transparent click target that only tints on hover and press. Its fill is invisible, so it can
// lie over content without hiding it.
void hitArea(Node& hit) {
    hit.interactive = true;
    hit.cursor = 1;
    hit.useStateColors = true;
    hit.fillColor = {1, 1, 1, 0};
    hit.hoverColor = {0.48f, 0.22f, 0.94f, 0.05f};
    hit.pressColor = {0.48f, 0.22f, 0.94f, 0.1f};
}

// The preview: the placeholder icon, with the remote picture over it once it arrives. A missing or
// failed picture leaves the placeholder (the image cache does not retry a failed source).
void preview(Ui& ui, const std::string& id, const std::string& url, float x, float y, float w, float h, int fit) {
    placedRect(ui, id + ".frame", x, y, w, h, {0.96f, 0.95f, 0.99f, 1}, 12);
    // The icon is 42% of the smallest of width, height and 160; a 96 px card preview gives about
    // 40 px, centred.
    const float icon = std::min({w, h, 160.0f}) * 0.42f;
    Node& placeholder = ui.node(NodeKind::Svg, id + ".placeholder");
    placeholder.hasX = placeholder.hasY = true;
    placeholder.x = x + (w - icon) / 2;
    placeholder.y = y + (h - icon) / 2;
    placeholder.width = fixedSize(icon);
    placeholder.height = fixedSize(icon);
    placeholder.svgSource = "assets/plexo/puzzle.svg";
    placeholder.useTint = true;
    placeholder.tint = {0.72f, 0.66f, 0.94f, 1};
    // Without a URL only the frame and placeholder are built.
    if (url.empty()) return;
    // Added after the placeholder so the picture covers it once it is loaded.
    Node& image = ui.node(NodeKind::Image, id);
    image.hasX = image.hasY = true;
    image.x = x;
    image.y = y;
    image.width = fixedSize(w);
    image.height = fixedSize(h);
    image.radius = 12;
    image.imageFit = fit;
    image.imageSource = url;
}

// The download button of an entry (card and dialog): the flow's label; "取消" beside it while the
// flow can still be stopped; "点击重试" over a failed one.
void downloadButton(Ui& ui, OnlinePageModel& model, const OnlineMod& mod, const std::string& id, float x, float y,
                    float containerW, float containerH) {
    const std::string label = model.buttonLabel(mod);
    // The entry is copied into the callback because model.items may be replaced before the click.
    pageButton(ui, {id, label, x, y, kButtonW, 40, 14, 10, ButtonKind::Primary, false,
                    [&model, mod] { model.pressDownload(mod); }});
    const std::string key = online::entry_key(mod);
    const auto record = model.downloads.progress(key);
    // The cancel button is drawn 46 px under the main one, and only for an active flow still
    // checking or downloading, the same rule as ProgressItem::cancellable.
    if (record && model.downloads.is_active(key)) {
        const DownloadState state = record->state.load();
        if (state == DownloadState::Checking || state == DownloadState::Downloading) {
            pageButton(ui, {id + ".cancel", "取消", x, y + 46, kButtonW, 28, 12, 8, ButtonKind::Secondary, false,
                            [&model, key] { model.cancelItem(key); }});
        }
    }
    // The retry tooltip is tied to the label text, so it appears only when the flow's label reads
    // "失败".
    if (label == "失败") {
        components::TooltipBuilder(ui, id + ".retry")
            .anchorId(id + ".bg")
            .text("点击重试")
            .anchor(x + kButtonW / 2, y + 40)
            .container(containerW, containerH)
            .zIndex(30)
            .build();
    }
}

// Ids carry the item's index on the page, and y is 0 because the scroll view places each row.
void card(Ui& ui, OnlinePageModel& model, std::size_t index, float x, float w) {
    const OnlineMod& mod = model.items[index];
    const std::string id = "online.item." + std::to_string(index);
    auto stack = placedStack(ui, id, x, 0, w, kCardHeight);
    stack.children([&] {
        Node& bg = placedRect(ui, id + ".bg", 0, 0, w, kCardHeight, {1, 1, 1, 1}, 16);
        bg.border = {1, kLine};
        bg.shadow = {true, 0, 3, 12, 0, {0.18f, 0.14f, 0.34f, 0.06f}, false};
        preview(ui, id + ".preview", mod.preview_url, 10, 10, kPreviewSize, kPreviewSize, 0);
        const float textX = kPreviewSize + 24;
        // The text takes what is left between the preview and the button; for example, a 600 px
        // card leaves 600 − 120 − 100 − 28 = 352 px.
        const float textW = std::max(0.0f, w - textX - kButtonW - 28);
        // Catalogue text of any length stays in its box.
        auto text = placedStack(ui, id + ".text", textX, 10, textW, kCardHeight - 20);
        text->clipChildren = true;
        text.children([&] {
            placedText(ui, id + ".name", 0, 0, textW, 24, modTitle(mod), {16, 22, kInk});
            placedText(ui, id + ".summary", 0, 28, textW, 40, core::util::ellipsize(mod.txt, kCardTextChars),
                       {13, 19, kMuted, TextAlign::Left, false, true});
            placedText(ui, id + ".meta", 0, 74, textW, 20, cardMetaLine(mod), {12, 18, {0.6f, 0.58f, 0.7f, 1}});
        });
        // The hit area comes after the texts and before the download button, so the button is
        // added above it and keeps its own clicks.
        Node& hit = placedRect(ui, id + ".hit", 0, 0, w, kCardHeight, {1, 1, 1, 0}, 16);
        hitArea(hit);
        // Opening the detail stores a copy, which stays valid while the list changes.
        hit.onClick = [&model, mod] { model.detail = mod; };
        // The tooltip container is 60 px taller than the card, so the retry hint has room below
        // the button.
        downloadButton(ui, model, mod, id + ".download", w - kButtonW - 14, 22, w, kCardHeight + 60);
    });
}

void toolbar(Ui& ui, OnlinePageModel& model, float x, float width) {
    // The search box gets width − 420, clamped to 160 … 360; for example, a width of 700 gives
    // 280.
    const float searchW = std::min(360.0f, std::max(160.0f, width - 420));
    textField(ui, {"content.online.search", x, kToolbarTop, searchW, 44, &model.typed_search, "搜索 MOD 名称",
                   [&model] { model.searchNow(); }, {}, false, {}},
              [&model] { model.searchEdited(); });
    pageButton(ui, {"content.online.refresh", model.loading ? "加载中…" : "刷新", x + searchW + 12, kToolbarTop, 110, 44,
                    15, 12, ButtonKind::Secondary, model.loading, [&model] { model.refresh(); }});
    const std::size_t tasks = model.downloads.window_keys().size();
    // The tasks button appears only while downloads are listed and their window is closed, as a
    // way to reopen it.
    if (tasks > 0 && !model.progress_window_open) {
        pageButton(ui, {"content.online.tasks", "下载任务（" + std::to_string(tasks) + "）", x + width - 150,
                        kToolbarTop, 150, 44, 15, 12, ButtonKind::Primary, false,
                        [&model] { model.showProgressWindow(); }});
    }
}

void pager(Ui& ui, OnlinePageModel& model, float x, float width) {
    const float y = kPagerTop;
    // The previous button spans centre−190 … −80, the label centre−80 … +80, and the next button
    // centre+80 … +190.
    const float centre = x + width / 2;
    pageButton(ui, {"content.online.prev", "上一页", centre - 190, y, 110, kPagerHeight, 15, 12, ButtonKind::Secondary,
                    !model.canGoBack(), [&model] { model.previousPage(); }});
    placedText(ui, "content.online.page", centre - 80, y, 160, kPagerHeight,
               "第 " + std::to_string(model.page) + " / " + std::to_string(model.total_pages) + " 页",
               {15, 0, kInk, TextAlign::Centre, true});
    pageButton(ui, {"content.online.next", "下一页", centre + 80, y, 110, kPagerHeight, 15, 12, ButtonKind::Secondary,
                    !model.canGoForward(), [&model] { model.nextPage(); }});
}

void detailDialog(Ui& ui, OnlinePageModel& model, float screenW, float screenH, bool claim) {
    // The entry is copied because the close callback resets model.detail, possibly while this
    // build still uses it.
    const OnlineMod mod = *model.detail;
    const std::string id = "online.detail";
    const float w = std::min(std::max(screenW - 48, 0.0f), 860.0f);
    const float h = std::min(std::max(screenH - 48, 0.0f), 780.0f);
    const float inner = std::max(0.0f, w - 48);
    const auto close = [&model] { model.detail.reset(); };
    modalPanel(
        ui, id, screenW, screenH, w, h,
        [&] {
            auto body = placedStack(ui, id + ".body", 0, 0, w, h);
            body->clipChildren = true;
            body.children([&] {
                placedText(ui, id + ".preview.label", 24, 18, inner, 24, "MOD 预览", {15, 20, kMuted});
                // The preview height is h − 560, clamped to 120 … 240; the largest dialog (780 px)
                // gives 220.
                const float previewH = std::min(240.0f, std::max(120.0f, h - 560));
                preview(ui, id + ".preview", mod.preview_url, 24, 46, inner, previewH, 1);
                float y = 46 + previewH + 8;
                placedText(ui, id + ".preview.note", 24, y, inner, 20, "图片预览", {13, 18, kViolet});
                placedText(ui, id + ".preview.hint", 24, y + 20, inner, 20, "部分 MOD 可能没有预览图片，这是正常的。",
                           {12, 18, kMuted});
                y += 52;
                auto title = placedStack(ui, id + ".title_box", 24, y, inner, 32);
                title->clipChildren = true;
                title.children([&] { placedText(ui, id + ".title", 0, 0, inner, 32, modTitle(mod), {22, 30, kInk}); });
                y += 42;
                placedText(ui, id + ".description.label", 24, y, inner, 22, "MOD 描述", {15, 20, kMuted});
                y += 26;
                auto text = placedStack(ui, id + ".description_box", 24, y, inner, 88);
                text->clipChildren = true;
                text.children([&] {
                    placedText(ui, id + ".description", 0, 0, inner, 88, mod.txt.empty() ? "暂无描述" : mod.txt,
                               {14, 20, kInk, TextAlign::Left, false, true});
                });
                y += 98;
                const std::vector<TagChip> chips = tagChips(mod.tags);
                float chipsBottom = 0;
                // The chip area is clipped to two rows (72 px); chips placed below that are cut
                // off.
                auto chipArea = placedStack(ui, id + ".tags", 24, y, inner, kChipRowStep * 2);
                chipArea->clipChildren = true;
                chipArea.children([&] {
                    for (std::size_t i = 0; i < chips.size(); ++i) {
                        const TagChip& chip = chips[i];
                        const std::string chipId = id + ".tag." + std::to_string(i);
                        placedRect(ui, chipId, chip.x, chip.y, chip.width, kChipHeight, kChipFill, 14);
                        auto clip = placedStack(ui, chipId + ".clip", chip.x + 8, chip.y, chip.width - 16, kChipHeight);
                        clip->clipChildren = true;
                        clip.children([&] {
                            placedText(ui, chipId + ".text", 0, 0, chip.width - 16, kChipHeight, chip.text,
                                       {12, 0, kViolet, TextAlign::Centre, true});
                        });
                        chipsBottom = std::max(chipsBottom, chip.y + kChipHeight);
                    }
                });
                // chipsBottom stays 0 when no chip was placed and is 28 for a single row, so the
                // fields below follow the chips' real height.
                y += chipsBottom + 14;
                placedText(ui, id + ".time.label", 24, y, 90, 22, "更新时间", {14, 20, kMuted});
                placedText(ui, id + ".time", 120, y, inner - 96, 22, mod.time, {14, 20, kInk});
                y += 28;
                placedText(ui, id + ".id.label", 24, y, 90, 22, "MOD ID", {14, 20, kMuted});
                placedText(ui, id + ".id", 120, y, inner - 96, 22, mod.id, {14, 20, kInk});
                // The download button's "取消" goes under it, so both buttons sit one row up.
                pageButton(ui, {id + ".close", "关闭", std::max(w - 24 - kButtonW - 12 - 110, 24.0f), h - 96, 110, 40,
                                14, 10, ButtonKind::Secondary, false, close});
                // Both buttons sit 96 px above the bottom, so the cancel button drawn 46 px under
                // the download button still fits.
                downloadButton(ui, model, mod, id + ".download", w - 24 - kButtonW, h - 96, w, h);
            });
        },
        [close](const core::KeyboardEvent& event) {
            if (event.keys.escape) close();
        },
        claim);
}

void duplicateDialog(Ui& ui, OnlinePageModel& model, float screenW, float screenH, bool claim) {
    // Only the first pending confirmation is asked; the others wait for later builds.
    const OnlineMod entry = model.downloads.confirmations().front();
    const std::string id = "online.duplicate";
    const float w = std::min(std::max(screenW - 48, 0.0f), 480.0f), h = 220, inner = w - 48;
    const auto cancel = [&model, entry] { model.downloads.dismiss_duplicate(entry); };
    const auto confirm = [&model, entry] { model.downloads.confirm_duplicate(entry); };
    modalPanel(
        ui, id, screenW, screenH, w, h,
        [&] {
            placedText(ui, id + ".title", 24, 20, inner, 32, "MOD 似乎已安装", {22, 28, kInk});
            auto clip = placedStack(ui, id + ".message_box", 24, 62, inner, 80);
            clip->clipChildren = true;
            clip.children([&] {
                placedText(ui, id + ".message", 0, 0, inner, 80,
                           "已安装同名 MOD“" + core::util::ellipsize(entry.name, 60) + "”，是否仍要下载并安装副本？",
                           {15, 22, kMuted, TextAlign::Left, false, true});
            });
            // Both buttons are placed from the right edge, never further left than 24; at w = 480
            // they span 176 … 306 and 318 … 456.
            pageButton(ui, {id + ".cancel", "取消", std::max(w - 304, 24.0f), h - 58, 130, 42, 15, 12,
                            ButtonKind::Secondary, false, cancel});
            pageButton(ui, {id + ".confirm", "仍要安装", std::max(w - 304, 24.0f) + 142, h - 58, 138, 42, 15, 12,
                            ButtonKind::Primary, false, confirm});
        },
        [cancel, confirm](const core::KeyboardEvent& event) {
            // Enter confirms and Escape dismisses the same entry that is shown.
            if (event.keys.enter) confirm();
            if (event.keys.escape) cancel();
        },
        claim);
}

}  // namespace

std::unique_ptr<OnlinePageModel> makeOnlinePageModel(App& app) {
    OnlinePageHooks hooks;
    // The hooks capture the App by reference, so they rely on the App outliving the model.
    hooks.report_error = [&app](const std::string& message) { app.reportError(message); };
    hooks.mods_changed = [&app] { app.markInstalledModsChanged(); };
    hooks.close_window = [] { app::closeWindow(kProgressWindowId); };
    hooks.wake = wakeForProgress;
    // The game folder is passed as a function, so it is read each time it is needed rather than
    // fixed now.
    auto model = std::make_unique<OnlinePageModel>(app.programDir, [&app] { return app.gameFolder(); }, std::move(hooks));
    OnlinePageModel* page = model.get();
    // open_window is set after construction because it needs the model's address; it captures a
    // raw pointer to the model.
    page->hooks.open_window = [page] {
        app::WindowOptions options;
        options.title = "下载进度";
        options.id = kProgressWindowId;
        options.width = 480;
        options.height = 560;
        options.minWidth = 380;
        options.minHeight = 320;
        options.background = {0.965f, 0.965f, 0.985f, 1};
        // Read when the window opens, after showProgressWindow has raised the number, so this
        // window's onClose reports its own generation.
        const std::uint64_t generation = page->window_generation;
        options.onClose = [page, generation] { page->windowClosed(generation); };
        // The window moves the list on by itself too: the main window is not rebuilt while minimised.
        options.content = app::uiContent({"plexo.progress", [page](core::dsl::Ui& ui, const core::dsl::Screen& screen) {
                                              // The flag is cleared before the tick, so a wake
                                              // posted during this build still triggers another
                                              // one.
                                              gProgressWakePending.store(false);
                                              page->tick(std::chrono::steady_clock::now());
                                              buildProgressWindow(ui, *page, screen.width, screen.height);
                                          }, {}});
        app::openWindow(std::move(options));
    };
    return model;
}

// 708 + 42 = 750 px below the content top.
float onlinePageBottom() { return kPagerTop + kPagerHeight; }

void tickOnline(App& app) {
    // Cleared before the tick, for the same reason as in the progress window's content.
    gProgressWakePending.store(false);
    if (app.onlinePage) app.onlinePage->tick(std::chrono::steady_clock::now());
}

// The duplicate question shows on any page (the answer may come after the user moved on); the
// detail dialog only over the online page.
bool onlineDialogOpen(const App& app) {
    if (!app.onlinePage) return false;
    return !app.onlinePage->downloads.confirmations().empty() || (app.page == Page::Online && app.onlinePage->detail);
}

void buildOnlinePage(Ui& ui, App& app, float x, float width) {
    if (!app.onlinePage) return;
    OnlinePageModel& model = *app.onlinePage;
    // Called on every build; the model itself ensures that only the first call queries.
    model.firstDisplay();
    toolbar(ui, model, x, width);

    switch (model.body()) {
        case OnlineBody::Error: {
            auto clip = placedStack(ui, "content.online.error_box", x, kListTop, width, kListHeight);
            clip->clipChildren = true;
            clip.children([&] {
                placedText(ui, "content.online.error", 0, 0, width, kListHeight, model.error,
                           {15, 22, kError, TextAlign::Centre, true, true});
            });
            break;
        }
        case OnlineBody::Loading:
            placedText(ui, "content.online.empty", x, kListTop, width, kListHeight, kOnlineLoadingText,
                       {16, 0, kMuted, TextAlign::Centre, true});
            break;
        case OnlineBody::Empty:
            placedText(ui, "content.online.empty", x, kListTop, width, kListHeight, kOnlineEmptyText,
                       {16, 0, kMuted, TextAlign::Centre, true});
            break;
        case OnlineBody::Cards: {
            const int columns = width >= kTwoColumnsFrom ? 2 : 1;
            // With two columns the width minus a 14 px margin and a 16 px gap is split evenly; for
            // example, 1000 gives (1000 − 14 − 16) / 2 = 485.
            const float cardW = (width - 14 - static_cast<float>(columns - 1) * 16) / static_cast<float>(columns);
            // Rows are rounded up, so 5 items in 2 columns make 3 rows, the last one half filled.
            const int rows = static_cast<int>((model.items.size() + static_cast<std::size_t>(columns) - 1) /
                                              static_cast<std::size_t>(columns));
            // A new generation (a new page applied, a new query) starts the list at its top.
            auto list = placedStack(ui, "content.online.list_position", x, kListTop, width, kListHeight);
            list.children([&] {
                components::ScrollViewProps props;
                // The reset to the top comes from this id changing: a new id gets a fresh scroll
                // position.
                props.id = "content.online.list." + std::to_string(model.scroll_generation);
                props.width = width;
                props.height = kListHeight;
                props.rowCount = rows;
                props.rowHeight = kRowHeight;
                props.overscan = 1;
                props.scrollBarStyle = components::scrollBarStyle(components::lightTheme());
                props.row = [&model, columns, cardW](Ui& rowUi, int row, float) {
                    for (int c = 0; c < columns; ++c) {
                        const std::size_t index = static_cast<std::size_t>(row * columns + c);
                        // The last row may be short, so the loop stops at the end of the items.
                        if (index >= model.items.size()) break;
                        card(rowUi, model, index, static_cast<float>(c) * (cardW + 16), cardW);
                    }
                };
                components::scrollView(ui, props);
            });
            break;
        }
    }
    pager(ui, model, x, width);
}

void buildOnlineOverlays(Ui& ui, App& app, float screenW, float screenH, bool claimFocus) {
    if (!app.onlinePage) return;
    OnlinePageModel& model = *app.onlinePage;
    // While a duplicate question is pending, the detail dialog gives up the keyboard, because that
    // question is drawn after it and must receive Enter and Escape.
    if (model.detail && app.page == Page::Online) detailDialog(ui, model, screenW, screenH, claimFocus && model.downloads.confirmations().empty());
    // Shown on any page, since a download's question may arrive after the user has moved away.
    if (!model.downloads.confirmations().empty()) duplicateDialog(ui, model, screenW, screenH, claimFocus);
}

void buildProgressWindow(Ui& ui, OnlinePageModel& model, float width, float height) {
    // The items are computed once per build and captured by reference in the row callback, which
    // runs within this build.
    const std::vector<OnlinePageModel::ProgressItem> items = model.progressItems();
    auto root = ui.node(NodeKind::Stack, "download");
    root->width = fixedSize(width);
    root->height = fixedSize(height);
    root.children([&] {
        Node& bg = ui.node(NodeKind::Rect, "download.background");
        bg.width = core::dsl::fillSize();
        bg.height = core::dsl::fillSize();
        bg.fillColor = {0.965f, 0.965f, 0.985f, 1};
        const float inner = std::max(0.0f, width - 40);
        placedText(ui, "download.title", 20, 16, inner, 30, "下载任务", {22, 28, kInk});
        placedText(ui, "download.subtitle", 20, 48, inner, 22, std::to_string(items.size()) + " 个任务",
                   {14, 20, kMuted});
        constexpr float kItemGap = 12;
        // The list takes the window's height minus the 80 px header and a 6 px margin; rows are
        // 150 + 12 = 162 px, so a 560 px window shows about three.
        const float listH = std::max(0.0f, height - 86);
        auto list = placedStack(ui, "download.list_position", 20, 80, inner, listH);
        list.children([&] {
            components::ScrollViewProps props;
            props.id = "download.list";
            props.width = inner;
            props.height = listH;
            props.rowCount = static_cast<int>(items.size());
            props.rowHeight = kItemHeight + kItemGap;
            props.overscan = 1;
            props.scrollBarStyle = components::scrollBarStyle(components::lightTheme());
            props.row = [&items, &model](Ui& rowUi, int index, float rowW) {
                const OnlinePageModel::ProgressItem& item = items[static_cast<std::size_t>(index)];
                const std::string id = "download.progress.item." + std::to_string(index);
                const float w = rowW - 4;
                auto stack = placedStack(rowUi, id, 0, 0, w, kItemHeight);
                stack->clipChildren = true;
                stack.children([&] {
                    Node& card = placedRect(rowUi, id + ".bg", 0, 0, w, kItemHeight, {1, 1, 1, 1}, 14);
                    card.border = {1, kLine};
                    const bool failed = item.status == "失败";
                    // A cancel or close button reserves 70 px on the right, which narrows the name
                    // and shifts the status left.
                    const float right = item.cancellable || item.closable ? 70 : 0;
                    const float nameW = std::max(0.0f, w - 130 - right);
                    auto name = placedStack(rowUi, id + ".name_box", 16, 12, nameW, 24);
                    name->clipChildren = true;
                    name.children([&] { placedText(rowUi, id + ".name", 0, 0, nameW, 24, item.name, {15, 22, kInk}); });
                    placedText(rowUi, id + ".status", w - 110 - right, 12, 96, 24, item.status,
                               {13, 22, failed ? kError : kViolet, TextAlign::Right});
                    if (item.cancellable) {
                        const std::string key = item.key;
                        pageButton(rowUi, {id + ".cancel", "取消", w - 74, 10, 60, 28, 12, 8, ButtonKind::Secondary,
                                           false, [&model, key] { model.cancelItem(key); }});
                    } else if (item.closable) {
                        const std::string key = item.key;
                        pageButton(rowUi, {id + ".close", "×", w - 50, 10, 36, 28, 15, 8, ButtonKind::Secondary, false,
                                           [&model, key] { model.closeItem(key); }});
                    }
                    // The bar leaves 56 px after its 16 px margin for the percent text placed at w
                    // − 64.
                    const float barW = std::max(0.0f, w - 32 - 56);
                    placedRect(rowUi, id + ".bar", 16, 48, barW, 8, {0.92f, 0.9f, 0.98f, 1}, 4);
                    // The fraction is clamped again, so the fill never leaves its bar.
                    placedRect(rowUi, id + ".bar.fill", 16, 48, barW * std::clamp(item.fraction, 0.0f, 1.0f), 8,
                               failed ? kError : kViolet, 4);
                    placedText(rowUi, id + ".percent", w - 64, 40, 48, 24, item.percent,
                               {13, 24, kInk, TextAlign::Right});
                    placedText(rowUi, id + ".speed.label", 16, 66, 64, 22, "下载速度", {12, 22, kMuted});
                    placedText(rowUi, id + ".speed", 80, 66, std::max(0.0f, w / 2 - 84), 22, item.speed,
                               {12, 22, kInk});
                    placedText(rowUi, id + ".remaining.label", w / 2, 66, 64, 22, "剩余时间", {12, 22, kMuted});
                    placedText(rowUi, id + ".remaining", w / 2 + 64, 66, std::max(0.0f, w / 2 - 80), 22,
                               item.remaining, {12, 22, kInk});
                    // The message row is drawn only when there is text; it wraps within 50 px at
                    // the card's foot.
                    if (!item.message.empty()) {
                        placedText(rowUi, id + ".message", 16, 92, std::max(0.0f, w - 32), 50, item.message,
                                   {12, 16, failed ? kError : kMuted, TextAlign::Left, false, true});
                    }
                });
            };
            components::scrollView(ui, props);
        });
    });
}

}  // namespace plexo::pages
