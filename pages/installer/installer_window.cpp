/*
 * Draws the installer window from a fresh queue snapshot on every build and forwards clicks, keys
 * and drops to the installer_model functions and the queue. open_installer_window queues any
 * sources it is given, then raises an open window or opens a new one. Its content predicate
 * compares the queue's revision with the one compose_installer last recorded. compose_installer
 * syncs the completion dialog, forgets a hovered row that is gone, then lays out the header, drop
 * zone, list, footer and failure tooltip, with the dialog last on top. File dialogs and the shell
 * open run as background jobs whose result callbacks update the shared UI state; the picking flags
 * allow one dialog of each kind at a time.
 */
#include "pages/installer/installer_window.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "app/ui_content.h"
#include "app/window_host.h"
#include "components/scroll_view.h"
#include "components/text_input.h"
#include "components/theme.h"
#include "components/tooltip.h"
#include "core/dsl/background_jobs.h"
#include "core/util/path_utf8.h"
#include "core/util/size_text.h"
#include "game/steam_detection.h"
#include "pages/install_queue.h"
#include "pages/installer/installer_model.h"
#include "pages/main/ui_parts.h"
#include "platform/file_dialog.h"
#include "platform/shell_open.h"

namespace plexo::installer {

namespace fs = std::filesystem;

namespace {

using core::dsl::Color;
using core::dsl::fixedSize;
using core::dsl::Node;
using core::dsl::NodeKind;
using core::dsl::Ui;
using pages::ButtonKind;
using pages::kError;
using pages::kInk;
using pages::kMuted;
using pages::kViolet;
using pages::placedCard;
using pages::placedRect;
using pages::placedStack;
using pages::placedText;
using pages::TextAlign;

constexpr Color kPaleViolet{0.96f, 0.94f, 1, 1};
constexpr Color kLine{0.9f, 0.89f, 0.95f, 1};
constexpr Color kTrack{0.87f, 0.86f, 0.92f, 1};

// These offsets are in logical pixels; the header, footer and install button are all inset by
// kMargin from the window edges.
constexpr float kMargin = 28;
// failure_tooltip rebuilds row positions from kPanelTitleHeight, kHeaderRowHeight and kHintHeight
// plus list_panel's 24-pixel inset and 4-pixel gap, so those numbers must change together in both
// places.
constexpr float kPanelTitleHeight = 64;
constexpr float kHeaderRowHeight = 40;
constexpr float kHintHeight = 44;
constexpr float kFooterHeight = 66;
// Columns of the list, from the right: action, progress, status, size; the name takes the rest.
constexpr float kActionW = 64, kProgressW = 210, kStatusW = 120, kSizeW = 110, kFileIconW = 56;

// What only the open window keeps (UI thread).
struct WindowLocal {
    // Set by open_installer_window and again on every compose_installer call; pick_packages,
    // start_install and the folder button do nothing while it is null.
    std::shared_ptr<const InstallerWindowOptions> options;
    // Zero means no row; compose_installer resets it when that serial is no longer in the
    // snapshot.
    std::uint64_t hovered_serial = 0;  // the row under the pointer; Delete removes it
    // Compared with the queue's current revision by the content predicate set up in
    // open_installer_window.
    std::uint64_t built_revision = 0;  // the queue's revision the last build showed
    bool picking_packages = false;     // a file dialog is open: a second Ctrl+O opens none
    // Same guard for the image dialog; each flag is cleared at the start of its job's result
    // callback.
    bool picking_image = false;
};

// Function-local static shared by every build and callback in the process, and not reset when the
// window closes except for hovered_serial.
WindowLocal& local() {
    static WindowLocal state;
    return state;
}

// A file dialog's answer as a job result.
struct Picked {
    bool ok = false;
    platform::FileDialogResult dialog;
};

Picked run_dialog(const platform::FileDialogOptions& options) {
    Picked picked;
    picked.dialog = platform::openFileDialog(options);
    // ok is true only for Chosen; a cancelled or failed dialog leaves it false.
    picked.ok = picked.dialog.status == platform::FileDialogStatus::Chosen;
    return picked;
}

// Alpha is always 1.
Color rgb(Rgb c) { return {c.r, c.g, c.b, 1}; }

Node& placedSvg(Ui& ui, std::string_view id, float x, float y, float size, const char* source, Color tint) {
    Node& icon = ui.node(NodeKind::Svg, id);
    icon.hasX = icon.hasY = true;
    icon.x = x;
    icon.y = y;
    icon.width = fixedSize(size);
    icon.height = fixedSize(size);
    icon.svgSource = source;
    icon.useTint = true;
    icon.tint = tint;
    icon.hitTest = 2;
    return icon;
}

void button(Ui& ui, const std::string& id, const std::string& label, float x, float y, float w, float h, ButtonKind kind,
            bool disabled, std::function<void()> onClick) {
    // The button is drawn at 0,0 inside a placed stack that carries the position; the ".position"
    // suffix keeps the stack's id apart from the button's.
    placedStack(ui, id + ".position", x, y, w, h).children([&] {
        pages::pageButton(ui, {id, label, 0, 0, w, h, 15, 12, kind, disabled, std::move(onClick)});
    });
}

// --- actions (UI thread) -------------------------------------------------------------------------

void pick_packages() {
    WindowLocal& w = local();
    // A second request while a package dialog is open, or before the window has options, is
    // ignored.
    if (w.picking_packages || !w.options) return;
    w.picking_packages = true;
    // Copied before the job starts, so the result goes to the program directory of the window that
    // asked.
    const fs::path program_dir = w.options->program_dir;
    core::dsl::runJobOnThread(
        kPickPackagesJob, true,
        [](const std::atomic<bool>&) {
            platform::FileDialogOptions dialog;
            dialog.title = "选择 Mod 安装包";
            dialog.filterName = "ZIP Mod 安装包";
            dialog.extensions = {"zip"};
            dialog.allowMultiple = true;
            return run_dialog(dialog);
        },
        [program_dir](Picked picked) {
            const platform::FileDialogResult& result = picked.dialog;
            // Cleared before any early return, so a failed dialog does not block the next request.
            local().picking_packages = false;
            InstallerUiState& ui = installer_ui_state();
            // A failure only sets the footer message; any other status goes on to add_picked,
            // which does nothing for an empty path list.
            if (result.status == platform::FileDialogStatus::Failed) {
                ui.message = result.message;
                return;
            }
            std::vector<fs::path> paths;
            for (const std::string& path : result.paths) paths.push_back(core::util::pathFromUtf8(path));
            add_picked(ui, install_queue(), paths, program_dir);
        });
}

void pick_image() {
    WindowLocal& w = local();
    // Unlike pick_packages this needs no options; target records which dialog the pick belongs to.
    if (w.picking_image) return;
    w.picking_image = true;
    const fs::path target = installer_ui_state().completion_target;
    core::dsl::runJobOnThread(
        kPickImageJob, true,
        [](const std::atomic<bool>&) {
            platform::FileDialogOptions dialog;
            dialog.title = "选择 Mod 图片";
            dialog.filterName = "Mod 图片";
            dialog.extensions = {"png", "jpg", "gif", "webp"};
            return run_dialog(dialog);
        },
        [target](Picked picked) {
            const platform::FileDialogResult& result = picked.dialog;
            local().picking_image = false;
            InstallerUiState& ui = installer_ui_state();
            if (result.status == platform::FileDialogStatus::Failed) {
                ui.message = result.message;
                return;
            }
            // The image belongs to the dialog it was chosen for.
            if (result.paths.empty() || ui.completion_target != target || target.empty()) return;
            // take_image checks the extension again, so a file outside the four types leaves the
            // draft unchanged.
            take_image(ui, core::util::pathFromUtf8(result.paths.front()));
        });
}

void open_mods_folder(const fs::path& program_dir) {
    // create_directories reports no error for a folder that already exists, so a present mods/mod
    // passes straight through.
    const fs::path folder = program_dir / "mods" / "mod";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A creation error or a folder that is_usable_directory rejects sets the footer message and
    // starts no job.
    if (ec || !game::is_usable_directory(folder)) {
        installer_ui_state().message = kOpenFolderFailedMessage;
        return;
    }
    core::dsl::runJobOnThread(
        kOpenFolderJob, true,
        [target = core::util::pathToUtf8(folder)](const std::atomic<bool>&) { return platform::openWithShell(target); },
        [](bool ok) {
            if (!ok) installer_ui_state().message = kOpenFolderFailedMessage;
        });
}

void start_install(const QueueSnapshot& snapshot) {
    const WindowLocal& w = local();
    // install_enabled is checked again on the snapshot passed in, so Enter while installing, or
    // with no Ready item, does nothing.
    if (!w.options || !install_enabled(snapshot)) return;
    // game_user_dir is optional and is called at each start rather than when the window opened;
    // without it an empty path is passed.
    const fs::path game = w.options->game_user_dir ? w.options->game_user_dir() : fs::path();
    install_queue().start_batch(game, w.options->program_dir, w.options->after_batch);
}

// --- parts ---------------------------------------------------------------------------------------

void header(Ui& ui, float width) {
    placedSvg(ui, "installer.heading.icon", kMargin, 34, 44, "assets/plexo/download.svg", kViolet);
    placedText(ui, "installer.title", kMargin + 60, 28, 400, 36, kInstallerTitle, {28, 34, kInk});
    placedText(ui, "installer.subtitle", kMargin + 60, 70, 620, 24, "导入 .zip 安装包并查看安装进度，支持批量安装与自动处理。",
               {15, 22, kMuted});
    // The tip appears only when at least 200 px are left after a 700 px reserve and both margins:
    // width 1200 gives min(460, 444) = 444, while width 950 gives 194 and no tip.
    const float tipW = std::min(460.0f, std::max(0.0f, width - 2 * kMargin - 700));
    if (tipW < 200) return;
    const float tipX = width - kMargin - tipW;
    placedStack(ui, "installer.tip", tipX, 24, tipW, 82).children([&] {
        Node& bg = placedRect(ui, "installer.tip.background", 0, 0, tipW, 82, {1, 0.97f, 0.92f, 1}, 16);
        bg.border = {1, {0.98f, 0.86f, 0.66f, 1}};
        placedText(ui, "installer.tip.icon", 18, 0, 28, 82, "!", {20, 0, {0.96f, 0.52f, 0.04f, 1}, TextAlign::Centre, true});
        placedText(ui, "installer.tip.title", 58, 16, tipW - 76, 24, "安装提示", {16, 22, kInk});
        placedText(ui, "installer.tip.text", 58, 44, tipW - 76, 22, "安装过程中请不要关闭软件。", {14, 20, kMuted});
    });
}

void drop_zone(Ui& ui, float x, float y, float w, float h) {
    placedStack(ui, "installer.drop", x, y, w, h).children([&] {
        placedCard(ui, "installer.drop.background", 0, 0, w, h);
        Node& border = placedRect(ui, "installer.drop.border", 16, 16, w - 32, h - 32, {0.985f, 0.98f, 1, 1}, 16);
        border.border = {2, {0.78f, 0.72f, 0.96f, 1}};
        // This transparent rect over the bordered area takes hover, press and click, so a click
        // anywhere inside the border opens the package picker.
        Node& hit = placedRect(ui, "installer.drop.hit", 16, 16, w - 32, h - 32, {0, 0, 0, 0}, 16);
        hit.interactive = true;
        hit.cursor = 1;
        hit.useStateColors = true;
        hit.hoverColor = {0.48f, 0.22f, 0.94f, 0.04f};
        hit.pressColor = {0.48f, 0.22f, 0.94f, 0.08f};
        hit.onClick = [] { pick_packages(); };
        // All artwork, texts and the button are placed relative to this point, 90 px above the
        // zone's centre.
        const float cx = w / 2, cy = h / 2 - 90;
        Node& back = placedRect(ui, "installer.drop.cloud.back", cx - 70, cy - 28, 140, 70, {0.93f, 0.9f, 1, 1}, 35);
        back.hitTest = 2;
        Node& front = placedRect(ui, "installer.drop.cloud.front", cx - 36, cy - 56, 72, 72, {0.93f, 0.9f, 1, 1}, 36);
        front.hitTest = 2;
        placedSvg(ui, "installer.drop.arrow", cx - 22, cy - 22, 44, "assets/plexo/download.svg", kViolet);
        Node& plus = placedRect(ui, "installer.drop.plus.background", cx + 42, cy + 20, 30, 30, kViolet, 15);
        plus.hitTest = 2;
        placedText(ui, "installer.drop.plus", cx + 42, cy + 20, 30, 30, "+", {20, 0, {1, 1, 1, 1}, TextAlign::Centre, true})
            .hitTest = 2;
        placedText(ui, "installer.drop.text", 24, cy + 74, w - 48, 60, "拖入一个或多个 ZIP\n或点击选择文件",
                   {18, 28, kInk, TextAlign::Centre})
            .hitTest = 2;
        placedText(ui, "installer.drop.hint", 24, cy + 140, w - 48, 22, "仅支持 .zip Mod 安装包", {14, 20, kMuted, TextAlign::Centre})
            .hitTest = 2;
        const float bw = 150;
        Node& slot = placedStack(ui, "installer.drop.choose.position", (w - bw) / 2, cy + 180, bw, 44);
        // zIndex 2 lifts the choose button above the hit rect drawn earlier in the same stack.
        slot.zIndex = 2;
        core::dsl::NodeBuilder{ui, slot}.children(
            [&] { pages::pageButton(ui, {"installer.drop.choose", "选择文件", 0, 0, bw, 44, 15, 12, ButtonKind::Primary, false,
                                         [] { pick_packages(); }}); });
    });
}

void list_row(Ui& ui, const InstallItem& item, int index, float width) {
    // Ids come from the row index, not the serial, so removing a row moves ids to the next item;
    // failure_tooltip builds the same index-based ids.
    const std::string id = "installer.item." + std::to_string(index);
    // The callbacks capture serial and source by value, because the item belongs to a snapshot
    // that exists only during this build.
    const std::uint64_t serial = item.serial;
    Node& bg = placedRect(ui, id + ".background", 0, 0, width, kInstallerRowHeight - 1, {1, 1, 1, 1});
    bg.hitTest = 2;
    placedRect(ui, id + ".divider", 0, kInstallerRowHeight - 1, width, 1, kLine);
    Node& hit = placedRect(ui, id + ".hit", 0, 0, width, kInstallerRowHeight - 1, {1, 1, 1, 0});
    hit.interactive = true;
    hit.useStateColors = true;
    hit.hoverColor = {0.48f, 0.22f, 0.94f, 0.04f};
    hit.pressColor = {0.48f, 0.22f, 0.94f, 0.08f};
    // Leaving clears the serial only if it still belongs to this row, so a leave that arrives
    // after the next row's enter does not wipe that hover.
    hit.onHoverChange = [serial](bool on) {
        WindowLocal& w = local();
        if (on) {
            w.hovered_serial = serial;
        } else if (w.hovered_serial == serial) {
            w.hovered_serial = 0;
        }
    };
    // Only rows waiting for completion react to a click; this reopens a dialog that was cancelled.
    if (item.state == ItemState::NeedsCompletion) {
        hit.cursor = 1;
        const fs::path source = item.source;
        // The click reads a new snapshot and opens the dialog only if the item is still listed and
        // still NeedsCompletion, since this row may have been drawn from older state.
        hit.onClick = [source] {
            const QueueSnapshot snapshot = install_queue().snapshot();
            if (const InstallItem* found = find_item(snapshot, source);
                found != nullptr && found->state == ItemState::NeedsCompletion) {
                open_completion(installer_ui_state(), *found);
            }
        };
    }
    Node& fileBg = placedRect(ui, id + ".file.icon", 12, 14, 36, 36, kPaleViolet, 10);
    fileBg.hitTest = 2;
    placedText(ui, id + ".file.label", 12, 14, 36, 36, item.is_folder ? "DIR" : "ZIP", {10, 0, kViolet, TextAlign::Centre, true})
        .hitTest = 2;
    const float right = width;
    // The name takes whatever the fixed columns and the 56 px icon leave, minus 12; e.g. width 800
    // gives 800-64-210-120-110-56-12 = 228, and it never goes below 0.
    const float nameW = std::max(0.0f, right - kActionW - kProgressW - kStatusW - kSizeW - kFileIconW - 12);
    placedText(ui, id + ".name", kFileIconW, 0, nameW, kInstallerRowHeight, core::util::pathToUtf8(item.source.filename()),
               {15, 0, kInk, TextAlign::Left, true})
        .hitTest = 2;
    const float sizeX = right - kActionW - kProgressW - kStatusW - kSizeW;
    // A row without a known size shows a dash.
    placedText(ui, id + ".size", sizeX, 0, kSizeW, kInstallerRowHeight, item.size ? core::util::sizeText(*item.size) : "—",
               {14, 0, kMuted, TextAlign::Left, true})
        .hitTest = 2;
    const float statusX = right - kActionW - kProgressW - kStatusW;
    placedRect(ui, id + ".status.dot", statusX, kInstallerRowHeight / 2 - 4, 8, 8, rgb(state_colour(item.state)), 4).hitTest = 2;
    placedText(ui, id + ".status", statusX + 16, 0, kStatusW - 16, kInstallerRowHeight, state_text(item.state),
               {14, 0, item.state == ItemState::Failed ? kError : kInk, TextAlign::Left, true})
        .hitTest = 2;
    const float progressX = right - kActionW - kProgressW;
    // The track is 64 px shorter than its column, leaving room for the percent text at trackW + 8
    // (146 + 8 = 154).
    const float trackW = kProgressW - 64;
    placedStack(ui, id + ".progress.position", progressX, kInstallerRowHeight / 2 - 4, trackW, 8).children([&] {
        placedRect(ui, id + ".progress.track", 0, 0, trackW, 8, kTrack, 4).hitTest = 2;
        // Clamping applies to the bar only; percent_text gets the raw progress value.
        placedRect(ui, id + ".progress", 0, 0, trackW * std::clamp(item.progress, 0.0f, 1.0f), 8,
                   item.state == ItemState::Failed ? kError : kViolet, 4)
            .hitTest = 2;
    });
    placedText(ui, id + ".percent", progressX + trackW + 8, 0, 56, kInstallerRowHeight, percent_text(item.progress),
               {13, 0, kMuted, TextAlign::Left, true})
        .hitTest = 2;
    placedText(ui, id + ".remove.icon", right - kActionW + 12, 14, 36, 36, "×", {20, 0, kMuted, TextAlign::Centre, true})
        .hitTest = 2;
    // The hit rect always sits over the × icon but is interactive only outside Waiting and
    // Installing, so those rows cannot be removed by a click.
    Node& remove = placedRect(ui, id + ".remove.hit", right - kActionW + 12, 14, 36, 36, {0, 0, 0, 0}, 10);
    remove.zIndex = 1;
    if (item.state != ItemState::Waiting && item.state != ItemState::Installing) {
        remove.interactive = true;
        remove.cursor = 1;
        remove.useStateColors = true;
        remove.hoverColor = {0.86f, 0.2f, 0.24f, 0.1f};
        remove.pressColor = {0.86f, 0.2f, 0.24f, 0.18f};
        const fs::path source = item.source;
        remove.onClick = [source] { install_queue().remove_item(source); };
    }
}

void list_panel(Ui& ui, const QueueSnapshot& snapshot, float x, float y, float w, float h) {
    placedStack(ui, "installer.list.panel", x, y, w, h).children([&] {
        placedCard(ui, "installer.list.background", 0, 0, w, h);
        // The panel has a 24 px inset on each side, which failure_tooltip repeats when it works
        // out the status column.
        const float inner = w - 48, left = 24;
        placedText(ui, "installer.list.title", left, 14, inner - 140, 40, list_title(snapshot),
                   {18, 0, kInk, TextAlign::Left, true});
        button(ui, "installer.list.clear", "清空列表", left + inner - 120, 14, 120, 38, ButtonKind::Secondary,
               !clear_enabled(snapshot), [] { clear_list(installer_ui_state(), install_queue()); });
        const float headerY = kPanelTitleHeight;
        placedRect(ui, "installer.list.header.background", left, headerY, inner, kHeaderRowHeight, {0.97f, 0.96f, 1, 1}, 10);
        const pages::TextSpec headerText{13, 0, kMuted, TextAlign::Left, true};
        placedText(ui, "installer.list.header.name", left + kFileIconW, headerY, 200, kHeaderRowHeight, "文件名称", headerText);
        // Header cells use the same right-anchored widths as list_row, so each title lines up with
        // its cells.
        placedText(ui, "installer.list.header.size", left + inner - kActionW - kProgressW - kStatusW - kSizeW, headerY, kSizeW,
                   kHeaderRowHeight, "大小", headerText);
        placedText(ui, "installer.list.header.status", left + inner - kActionW - kProgressW - kStatusW, headerY, kStatusW,
                   kHeaderRowHeight, "状态", headerText);
        placedText(ui, "installer.list.header.progress", left + inner - kActionW - kProgressW, headerY, kProgressW,
                   kHeaderRowHeight, "进度", headerText);
        placedText(ui, "installer.list.header.action", left + inner - kActionW, headerY, kActionW, kHeaderRowHeight, "操作",
                   {13, 0, kMuted, TextAlign::Centre, true});
        // Rows start 64 + 40 + 4 = 108 px below the panel top and stop above the hint strip; a
        // panel too short for that gets zero height.
        const float rowsY = headerY + kHeaderRowHeight + 4;
        const float rowsH = std::max(0.0f, h - rowsY - kHintHeight);
        if (snapshot.items.empty()) {
            placedText(ui, "installer.list.empty", left, rowsY, inner, rowsH, "拖入 ZIP 后将在这里显示安装进度",
                       {16, 0, kMuted, TextAlign::Centre, true});
        } else {
            placedStack(ui, "installer.list.rows.position", left, rowsY, inner, rowsH).children([&] {
                components::ScrollViewProps props;
                props.id = "installer.list.rows";
                props.width = inner;
                props.height = rowsH;
                props.rowCount = static_cast<int>(snapshot.items.size());
                props.rowHeight = kInstallerRowHeight;
                props.overscan = 2;
                props.scrollBarStyle = components::scrollBarStyle(components::lightTheme());
                // The row callback indexes the snapshot captured by reference, so it has to run
                // during this scrollView call while the snapshot is alive.
                props.row = [&snapshot](Ui& rowUi, int index, float rowWidth) {
                    list_row(rowUi, snapshot.items[static_cast<std::size_t>(index)], index, rowWidth);
                };
                components::scrollView(ui, props);
            });
        }
        placedRect(ui, "installer.list.hint.divider", left, h - kHintHeight, inner, 1, kLine);
        placedText(ui, "installer.list.hint", left, h - kHintHeight, inner, kHintHeight,
                   "ⓘ  提示：安装失败时，将鼠标悬停在对应行可查看原因。", {13, 0, kMuted, TextAlign::Left, true});
    });
}

// The failure tooltip of the hovered row, built over the list so the viewport does not clip it.
void failure_tooltip(Ui& ui, const QueueSnapshot& snapshot, float listX, float listY, float listW, float listH,
                     float screenW, float screenH) {
    const std::uint64_t serial = local().hovered_serial;
    if (serial == 0) return;
    const auto it = std::find_if(snapshot.items.begin(), snapshot.items.end(),
                                 [serial](const InstallItem& item) { return item.serial == serial; });
    // Only a Failed row gets a tooltip; a hovered serial missing from the snapshot shows nothing.
    if (it == snapshot.items.end() || it->state != ItemState::Failed) return;
    const int index = static_cast<int>(it - snapshot.items.begin());
    const core::dsl::ScrollState* scroll = ui.scrollState("installer.list.rows");
    // The row's window y is worked out by hand from the scroll offset, e.g. list top 130, index 2
    // and offset 0 give 238 + 2 × kInstallerRowHeight.
    const float offset = scroll != nullptr ? scroll->offset : 0;
    const float rowsTop = listY + kPanelTitleHeight + kHeaderRowHeight + 4;
    const float rowY = rowsTop + static_cast<float>(index) * kInstallerRowHeight - offset;
    // A row scrolled entirely above the rows area, or starting at or below the hint strip, gets no
    // tooltip.
    if (rowY + kInstallerRowHeight <= rowsTop || rowY >= listY + listH - kHintHeight) return;
    const std::string id = "installer.item." + std::to_string(index);
    // Same x as list_row's status column, turned into window coordinates.
    const float statusX = listX + 24 + (listW - 48) - kActionW - kProgressW - kStatusW;
    components::TooltipBuilder(ui, id + ".error.tooltip")
        .anchorId(id + ".hit")
        .text(failure_text(it->code, it->message))
        .anchor(statusX + 30, rowY + 8)
        .container(screenW, screenH)
        .widthRange(120, 520)
        .zIndex(50)
        .build();
}

void footer(Ui& ui, const QueueSnapshot& snapshot, float width, float height) {
    // Placed kMargin above the bottom edge; e.g. height 800 puts the footer at 800 - 28 - 66 =
    // 706.
    const float w = std::max(0.0f, width - 2 * kMargin), y = height - kMargin - kFooterHeight;
    placedStack(ui, "installer.footer", kMargin, y, w, kFooterHeight).children([&] {
        placedCard(ui, "installer.footer.background", 0, 0, w, kFooterHeight, 16);
        button(ui, "installer.footer.clear", "清空列表", 14, 12, 120, 42, ButtonKind::Secondary, !clear_enabled(snapshot),
               [] { clear_list(installer_ui_state(), install_queue()); });
        button(ui, "installer.footer.folder", "打开模组目录", 146, 12, 150, 42, ButtonKind::Secondary, false, [] {
            if (local().options) open_mods_folder(local().options->program_dir);
        });
        // The status box starts at 320 and leaves 220 px on the right for the install button; it
        // shrinks to zero width on narrow windows.
        const float statusX = 320, statusW = std::max(0.0f, w - statusX - 220);
        placedRect(ui, "installer.footer.status.background", statusX, 10, statusW, 46, {0.97f, 0.96f, 1, 1}, 12);
        placedRect(ui, "installer.footer.status.icon", statusX + 12, 19, 28, 28,
                   snapshot.installing ? Color{0.96f, 0.52f, 0.04f, 1} : kViolet, 14);
        placedText(ui, "installer.footer.status.mark", statusX + 12, 19, 28, 28, snapshot.installing ? "…" : "✓",
                   {14, 0, {1, 1, 1, 1}, TextAlign::Centre, true});
        placedText(ui, "installer.footer.status.title", statusX + 52, 10, statusW - 64, 24,
                   status_title(installer_ui_state(), snapshot), {15, 22, kInk});
        placedText(ui, "installer.footer.status.detail", statusX + 52, 32, statusW - 64, 22, status_detail(snapshot),
                   {13, 20, kMuted});
    });
    const float bw = 190;
    // Placed outside the footer stack in window coordinates, 14 px in from the footer's right
    // edge; the click takes a new snapshot rather than the one this build drew.
    button(ui, "installer.install", install_label(snapshot), kMargin + w - bw - 14, y + 12, bw, 42, ButtonKind::Primary,
           !install_enabled(snapshot), [] { start_install(install_queue().snapshot()); });
}

void completion_dialog(Ui& ui, const InstallItem& item, float screenW, float screenH) {
    InstallerUiState& state = installer_ui_state();
    const std::string id = "installer.completion.";
    // At most 640 wide, and 48 px narrower than the screen on small screens; the fixed 560 height
    // is centred, and the offset is clamped to 0 when the screen is smaller.
    const float w = std::min(std::max(screenW - 48, 0.0f), 640.0f), h = 560, inner = w - 56;
    // With a mod.json the name and text are only shown, to match completion_from_draft, which
    // ignores the draft for both.
    const bool readOnly = item.inspection.has_mod_json;
    Node& overlay = placedRect(ui, id + "overlay", 0, 0, screenW, screenH, {0.08f, 0.06f, 0.16f, 0.32f});
    overlay.zIndex = 100;
    overlay.interactive = true;  // clicks outside the dialog go nowhere
    core::dsl::NodeBuilder panel = placedStack(ui, id + "dialog", std::max(0.0f, (screenW - w) / 2),
                                               std::max(0.0f, (screenH - h) / 2), w, h);
    panel->zIndex = 101;
    panel.children([&] {
        Node& bg = placedRect(ui, id + "background", 0, 0, w, h, {1, 1, 1, 1}, 20);
        bg.border = {1, {0.88f, 0.86f, 0.97f, 1}};
        bg.shadow = {true, 0, 12, 32, 0, {0.2f, 0.14f, 0.4f, 0.2f}, false};
        bg.interactive = true;
        // Escape on the panel cancels; the background's key handler also cancels on Escape while
        // the dialog is open.
        bg.onEscape = [] { cancel_completion(installer_ui_state()); };
        placedText(ui, id + "title", 28, 22, inner, 32, "补全 Mod 信息", {22, 28, kInk});
        placedText(ui, id + "file", 28, 58, inner, 22, core::util::pathToUtf8(item.source.filename()), {14, 20, kMuted});

        placedText(ui, id + "name.label", 28, 92, inner, 22, "Mod 名称（必填）", {14, 20, kInk});
        if (readOnly) {
            placedRect(ui, id + "name.readonly.bg", 28, 118, inner, 44, {0.97f, 0.96f, 1, 1}, 10);
            placedText(ui, id + "name.readonly", 42, 118, inner - 28, 44, item.inspection.name,
                       {15, 0, kInk, TextAlign::Left, true});
        } else {
            placedStack(ui, id + "name.position", 28, 118, inner, 44).children([&] {
                components::TextInputProps props;
                props.id = id + "name";
                props.value = state.draft_name;
                props.placeholder = "请输入 Mod 名称";
                props.width = inner;
                props.height = 44;
                props.fontSize = 15;
                props.style = components::textInputStyle(components::lightTheme());
                // Each edit goes straight into the shared draft, and the next build feeds the
                // input from draft_name again.
                props.onChange = [](const std::string& text) { installer_ui_state().draft_name = text; };
                components::textInput(ui, props);
            });
        }
        placedText(ui, id + "txt.label", 28, 176, inner, 22, "简介（可选）", {14, 20, kInk});
        if (readOnly) {
            placedRect(ui, id + "txt.readonly.bg", 28, 202, inner, 80, {0.97f, 0.96f, 1, 1}, 10);
            placedText(ui, id + "txt.readonly", 42, 212, inner - 28, 60,
                       item.inspection.txt.empty() ? "（无简介）" : item.inspection.txt, {14, 20, kInk, TextAlign::Left, false, true});
        } else {
            placedStack(ui, id + "txt.position", 28, 202, inner, 80).children([&] {
                components::TextInputProps props;
                props.id = id + "txt";
                props.value = state.draft_txt;
                props.placeholder = "可填写 Mod 简介";
                props.multiLine = true;
                props.width = inner;
                props.height = 80;
                props.fontSize = 14;
                props.style = components::textInputStyle(components::lightTheme());
                props.onChange = [](const std::string& text) { installer_ui_state().draft_txt = text; };
                components::textInput(ui, props);
            });
        }
        placedText(ui, id + "image.label", 28, 298, inner, 22, "Mod 图片（可选）", {14, 20, kInk});
        const float imageW = 200, imageH = 130, imageY = 326;
        Node& imageBg = placedRect(ui, id + "image.bg", 28, imageY, imageW, imageH, {0.97f, 0.96f, 1, 1}, 12);
        imageBg.border = {1, {0.84f, 0.82f, 0.92f, 1}};
        // draft_image alone chooses between the preview and the placeholder; after clear_image it
        // is empty, so the placeholder shows.
        if (!state.draft_image.empty()) {
            Node& image = ui.node(NodeKind::Image, id + "image.preview");
            image.hasX = image.hasY = true;
            image.x = 29;
            image.y = imageY + 1;
            image.width = fixedSize(imageW - 2);
            image.height = fixedSize(imageH - 2);
            image.radius = 11;
            image.imageFit = 1;
            image.imageSource = core::util::pathToUtf8(state.draft_image);
        } else {
            placedText(ui, id + "image.empty", 28, imageY, imageW, imageH, "拖入图片\n或点击右侧选择",
                       {14, 22, kMuted, TextAlign::Centre, true});
        }
        const float sideX = 28 + imageW + 20;
        button(ui, id + "image.choose", "选择图片", sideX, imageY, 120, 40, ButtonKind::Secondary, false, [] { pick_image(); });
        // Disabled once no image is drafted, so clearing twice in a row cannot happen from this
        // button.
        button(ui, id + "image.clear", "清除图片", sideX + 132, imageY, 120, 40, ButtonKind::Secondary, state.draft_image.empty(),
               [] { clear_image(installer_ui_state()); });
        placedText(ui, id + "image.hint", sideX, imageY + 56, std::max(0.0f, w - sideX - 28), 50,
                   "支持 PNG、JPG、GIF、WEBP。\n图片可直接拖入当前窗口。", {13, 20, kMuted});
        const float by = h - 70;
        button(ui, id + "cancel", "取消", w - 28 - 140 - 12 - 120, by, 120, 44, ButtonKind::Secondary, false,
               [] { cancel_completion(installer_ui_state()); });
        button(ui, id + "confirm", "确认补全", w - 28 - 140, by, 140, 44, ButtonKind::Primary,
               !completion_confirmable(state, item), [] {
                   confirm_completion(installer_ui_state(), install_queue(), install_queue().snapshot());
               });
    });
}

}  // namespace

void compose_installer(Ui& ui, const core::dsl::Screen& screen, std::shared_ptr<const InstallerWindowOptions> options) {
    // Options are refreshed from the window's shared pointer on every build.
    local().options = std::move(options);
    InstallerUiState& state = installer_ui_state();
    const QueueSnapshot snapshot = install_queue().snapshot();
    // Recorded before drawing, so the content predicate reports no change until the queue's
    // revision moves past this snapshot's.
    local().built_revision = snapshot.revision;
    // Synced before completion_target is read below, so a dialog that just opened or closed is
    // drawn consistently in this build.
    sync_completion(state, snapshot);
    // Forgets a hover on a row that has gone, so Delete and the tooltip cannot act on a serial
    // that is no longer listed.
    if (local().hovered_serial != 0 &&
        std::none_of(snapshot.items.begin(), snapshot.items.end(),
                     [](const InstallItem& item) { return item.serial == local().hovered_serial; })) {
        local().hovered_serial = 0;
    }
    const float width = screen.width, height = screen.height;
    const InstallItem* dialogItem = state.completion_target.empty() ? nullptr : find_item(snapshot, state.completion_target);

    Node& background = placedRect(ui, "installer.background", 0, 0, width, height, {0.965f, 0.965f, 0.985f, 1});
    background.interactive = true;
    background.focusable = true;
    background.onKey = [](const core::KeyboardEvent& event) {
        InstallerUiState& ui = installer_ui_state();
        const bool dialogOpen = !ui.completion_target.empty();
        // Escape cancels only while the dialog is open, and while it is open every other key is
        // ignored.
        if (event.keys.escape && dialogOpen) cancel_completion(ui);
        if (dialogOpen) return;
        if (event.keys.open) pick_packages();
        // Only Enter, or Delete with a hovered row, goes on to take a snapshot; every other key
        // ends here.
        if (!event.keys.enter && !(event.keys.del && local().hovered_serial != 0)) return;
        const QueueSnapshot snapshot = install_queue().snapshot();
        if (event.keys.enter) start_install(snapshot);
        if (event.keys.del) {
            const std::uint64_t serial = local().hovered_serial;
            const auto it = std::find_if(snapshot.items.begin(), snapshot.items.end(),
                                         [serial](const InstallItem& item) { return item.serial == serial; });
            // Removal goes by the source path found through the hovered serial.
            if (it != snapshot.items.end()) install_queue().remove_item(it->source);
        }
    };
    // The window's keys go to the background whenever no field has them.
    if (ui.focusedId.empty()) ui.setFocus("installer.background");

    header(ui, width);
    const InstallerColumns columns = installer_columns(width, height);
    drop_zone(ui, kMargin, columns.top, columns.left_width, columns.height);
    const float listX = kMargin + columns.left_width + 24;
    list_panel(ui, snapshot, listX, columns.top, columns.right_width, columns.height);
    footer(ui, snapshot, width, height);
    failure_tooltip(ui, snapshot, listX, columns.top, columns.right_width, columns.height, width, height);
    // Drawn last, with its overlay at zIndex 100, so it covers everything built before it.
    if (dialogItem != nullptr) completion_dialog(ui, *dialogItem, width, height);
}

bool open_installer_window(InstallerWindowOptions options, std::vector<fs::path> sources) {
    InstallQueue& queue = install_queue();
    InstallerUiState& ui = installer_ui_state();
    bool queued = true;
    // Sources are queued even when the window is already open; queued becomes false only when the
    // queue refuses them.
    if (!sources.empty()) {
        const AddOutcome outcome = queue.add_sources(sources, options.program_dir);
        queued = !outcome.refused;
        if (outcome.refused) ui.message = kBusyMessage;
    }
    // An open window is raised instead of a second one being made; the options passed to this call
    // are then dropped.
    if (queue.snapshot().window_open) {
        app::raiseWindow(kInstallerWindowId);
        return queued;
    }
    auto shared = std::make_shared<const InstallerWindowOptions>(std::move(options));
    local().options = shared;
    // The previous window's rows are gone, so any remembered hover is cleared.
    local().hovered_serial = 0;
    // window_open in later snapshots is what the check above reads to decide between raising and
    // opening.
    queue.set_window_open(true);

    app::WindowOptions window;
    window.title = kInstallerTitle;
    window.id = kInstallerWindowId;
    window.width = window.minWidth = kInstallerWidth;
    window.height = window.minHeight = kInstallerHeight;
    window.background = {0.965f, 0.965f, 0.985f, 1};
    const fs::path program_dir = shared->program_dir;
    // Drops go through handle_drop with this window's program directory, captured by value.
    window.onFileDrop = [program_dir](const std::vector<std::string>& paths) {
        handle_drop(installer_ui_state(), install_queue(), paths, program_dir);
    };
    // window_closed forgets the dialog and the offered set but leaves the queue running; the hover
    // is cleared here too.
    window.onClose = [] {
        window_closed(installer_ui_state(), install_queue());
        local().hovered_serial = 0;
    };
    window.content = app::uiContent({"installer", [shared](Ui& ui, const core::dsl::Screen& screen) {
                                         compose_installer(ui, screen, shared);
                                     }, {}},
                                    [] { return install_queue().revision() != local().built_revision; });
    app::openWindow(std::move(window));
    return queued;
}

std::function<bool(std::function<fs::path()>, std::vector<fs::path>, std::function<void()>)> installerOpener(
    fs::path program_dir) {
    // program_dir is bound now; each call supplies the game directory getter, the sources and the
    // after-batch callback, and returns whether the sources were queued.
    return [program_dir = std::move(program_dir)](std::function<fs::path()> game_user_dir, std::vector<fs::path> sources,
                                                   std::function<void()> after_batch) {
        return open_installer_window({program_dir, std::move(game_user_dir), std::move(after_batch)}, std::move(sources));
    };
}

}  // namespace plexo::installer
