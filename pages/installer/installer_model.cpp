/*
 * Keeps the installer window's decisions as plain functions over one process-wide InstallerUiState
 * and a QueueSnapshot, so they run without drawing anything. A completion dialog moves through
 * sync_completion or open_completion, then take_image, clear_image and text edits, and ends in
 * confirm_completion or cancel_completion. An empty completion_target is the only sign that the
 * dialog is closed. Dropped and picked paths reach the queue through queue_sources, which sets or
 * clears the busy footer message from the queue's answer. The text, enablement, colour and column
 * functions read only the snapshot or the window size.
 */
#include "pages/installer/installer_model.h"

#include <algorithm>
#include <cmath>

#include "core/util/ascii.h"
#include "core/util/path_utf8.h"

namespace plexo::installer {

namespace fs = std::filesystem;

namespace {

// The six ASCII whitespace bytes are the only invisible ones, and an empty string gives false;
// each byte of a multi-byte UTF-8 character counts as visible, so a name made only of full-width
// spaces passes.
bool has_visible_byte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f';
    });
}

// draft_name and draft_txt are left as they are; open_completion overwrites both before they are
// shown again.
void close_completion(InstallerUiState& ui) {
    ui.completion_target.clear();
    ui.draft_image.clear();
    ui.draft_no_image = false;
}

// Linear scan, used for the install button's count and for its enabled state.
std::size_t count_in_state(const QueueSnapshot& snapshot, ItemState state) {
    return static_cast<std::size_t>(std::count_if(snapshot.items.begin(), snapshot.items.end(),
                                                  [state](const InstallItem& item) { return item.state == state; }));
}

void queue_sources(InstallerUiState& ui, InstallQueue& queue, const std::vector<fs::path>& paths,
                   const fs::path& program_dir) {
    // On success only the busy message is cleared, so a file dialog or folder error stays in the
    // footer until something replaces it.
    if (queue.add_sources(paths, program_dir).refused) {
        ui.message = kBusyMessage;
    } else if (ui.message == kBusyMessage) {
        ui.message.clear();
    }
}

}  // namespace

// Function-local static: built on first use and shared by every caller for the rest of the
// process.
InstallerUiState& installer_ui_state() {
    static InstallerUiState state;
    return state;
}

// Exact path equality, first match; the pointer points into snapshot.items and is only good while
// that snapshot lives.
const InstallItem* find_item(const QueueSnapshot& snapshot, const fs::path& source) {
    for (const InstallItem& item : snapshot.items)
        if (item.source == source) return &item;
    return nullptr;
}

void sync_completion(InstallerUiState& ui, const QueueSnapshot& snapshot) {
    // An open dialog survives only while its item is still listed and still NeedsCompletion;
    // otherwise it closes here, and the loop below may then open the next candidate in the same
    // call.
    if (!ui.completion_target.empty()) {
        const InstallItem* item = find_item(snapshot, ui.completion_target);
        if (item != nullptr && item->state == ItemState::NeedsCompletion) return;
        close_completion(ui);
    }
    for (const InstallItem& item : snapshot.items) {
        // Already offered keys are skipped, and only the first remaining match opens, so at most
        // one dialog is opened per call.
        if (item.state != ItemState::NeedsCompletion || ui.dismissed.count(item.key) > 0) continue;
        open_completion(ui, item);
        return;
    }
}

void open_completion(InstallerUiState& ui, const InstallItem& item) {
    ui.completion_target = item.source;
    // Without a mod.json the file stem is the default name, e.g. a source "Foo.zip" gives "Foo".
    ui.draft_name = item.inspection.has_mod_json ? item.inspection.name : core::util::pathToUtf8(item.source.stem());
    ui.draft_txt = item.inspection.txt;
    ui.draft_image = item.inspection.preview_path;
    ui.draft_no_image = false;
    // Recording the key here as well covers dialogs opened by a row click, not only those opened
    // by sync_completion.
    ui.dismissed.insert(item.key);
}

bool completion_confirmable(const InstallerUiState& ui, const InstallItem& item) {
    return item.inspection.has_mod_json || has_visible_byte(ui.draft_name);
}

mods::InstallCompletion completion_from_draft(const InstallerUiState& ui, const InstallItem& item) {
    mods::InstallCompletion completion;
    completion.provided = true;
    // With a mod.json, has_name keeps its default and the draft's name and text are not copied.
    if (!item.inspection.has_mod_json) {
        completion.has_name = true;
        completion.name = ui.draft_name;
        completion.txt = ui.draft_txt;
    }
    completion.no_image = ui.draft_no_image;
    // The image is set only when the draft differs from the inspected preview, so an untouched
    // prefilled preview is sent without a path; a cleared image is carried by no_image instead.
    if (ui.draft_image != item.inspection.preview_path) completion.image = ui.draft_image;
    return completion;
}

bool confirm_completion(InstallerUiState& ui, InstallQueue& queue, const QueueSnapshot& snapshot) {
    const InstallItem* item = find_item(snapshot, ui.completion_target);
    // A target that left the snapshot, or a blank name, returns false and leaves the dialog open
    // as it is.
    if (item == nullptr || !completion_confirmable(ui, *item)) return false;
    // When the queue refuses, the dialog and its draft also stay open, so the user can try again.
    if (!queue.complete_item(item->source, completion_from_draft(ui, *item))) return false;
    close_completion(ui);
    return true;
}

void cancel_completion(InstallerUiState& ui) { close_completion(ui); }

// asciiLower makes the check ignore letter case, so "a.PNG" passes; ".jpeg" does not.
bool is_acceptable_image(const fs::path& path) {
    const std::string extension = core::util::asciiLower(core::util::pathToUtf8(path.extension()));
    return extension == ".png" || extension == ".jpg" || extension == ".gif" || extension == ".webp";
}

bool take_image(InstallerUiState& ui, const fs::path& path) {
    if (!is_acceptable_image(path)) return false;
    ui.draft_image = path;
    ui.draft_no_image = false;
    return true;
}

void clear_image(InstallerUiState& ui) {
    ui.draft_image.clear();
    ui.draft_no_image = true;
}

void handle_drop(InstallerUiState& ui, InstallQueue& queue, const std::vector<std::string>& paths,
                 const fs::path& program_dir) {
    std::vector<fs::path> absolute;
    for (const std::string& text : paths) {
        fs::path path = core::util::pathFromUtf8(text);
        // Relative entries are dropped first; a drop made only of them does nothing at all.
        if (path.is_absolute()) absolute.push_back(std::move(path));
    }
    // While a dialog is open a drop never queues anything: the first acceptable image wins and the
    // rest, zips included, are ignored.
    if (!ui.completion_target.empty()) {
        for (const fs::path& path : absolute)
            if (take_image(ui, path)) return;
        return;
    }
    if (!absolute.empty()) queue_sources(ui, queue, absolute, program_dir);
}

void add_picked(InstallerUiState& ui, InstallQueue& queue, const std::vector<fs::path>& paths,
                const fs::path& program_dir) {
    if (!paths.empty()) queue_sources(ui, queue, paths, program_dir);
}

// If the queue refuses to clear, the footer message, the dialog and dismissed are all left
// untouched.
bool clear_list(InstallerUiState& ui, InstallQueue& queue) {
    if (!queue.clear_items()) return false;
    ui.message.clear();
    close_completion(ui);
    // Emptying dismissed lets items added later with the same keys get their dialog offered again.
    ui.dismissed.clear();
    return true;
}

void window_closed(InstallerUiState& ui, InstallQueue& queue) {
    queue.set_window_open(false);
    close_completion(ui);
    // Clearing dismissed means that reopening the window offers the dialog again for items still
    // waiting for completion.
    ui.dismissed.clear();
}

std::string list_title(const QueueSnapshot& snapshot) {
    return "安装列表  (" + std::to_string(snapshot.items.size()) + ")";
}

std::string status_title(const InstallerUiState& ui, const QueueSnapshot& snapshot) {
    // Any footer message, such as kBusyMessage or a file dialog's failure, takes precedence over
    // the installing or ready title.
    if (!ui.message.empty()) return ui.message;
    return snapshot.installing ? "正在安装" : "就绪";
}

std::string status_detail(const QueueSnapshot& snapshot) {
    if (snapshot.items.empty()) return "尚未选择文件";
    return "列表中有 " + std::to_string(snapshot.items.size()) + " 个文件";
}

std::string install_label(const QueueSnapshot& snapshot) {
    if (snapshot.installing) return "正在安装";
    return "开始安装 (" + std::to_string(count_in_state(snapshot, ItemState::Ready)) + ")";
}

bool install_enabled(const QueueSnapshot& snapshot) {
    return !snapshot.installing && count_in_state(snapshot, ItemState::Ready) > 0;
}

bool clear_enabled(const QueueSnapshot& snapshot) { return !snapshot.installing && !snapshot.items.empty(); }

std::string percent_text(float progress) {
    // Rounds to the nearest percent instead of truncating, e.g. 0.426 gives "43%"; the value is
    // not clamped, so 1.2 gives "120%".
    return std::to_string(static_cast<int>(std::lround(progress * 100.0f))) + "%";
}

Rgb state_colour(ItemState state) {
    switch (state) {
        case ItemState::NeedsCompletion: return {0.48f, 0.22f, 0.94f};
        case ItemState::Installing: return {0.96f, 0.52f, 0.04f};
        case ItemState::Installed: return {0.08f, 0.68f, 0.35f};
        case ItemState::Failed: return {0.86f, 0.20f, 0.24f};
        case ItemState::Inspecting:
        case ItemState::Ready:
        case ItemState::Waiting: break;
    }
    // Inspecting, Ready and Waiting share this grey, and so does any value the switch does not
    // list.
    return {0.48f, 0.48f, 0.56f};
}

InstallerColumns installer_columns(float width, float height) {
    InstallerColumns columns;
    // Left column is 31% of the width kept within 300..410; e.g. width 1200 gives 372, right =
    // max(520, 1200-372-80) = 748, and height 800 gives max(590, 710) - 146 = 564.
    columns.left_width = std::max(300.0f, std::min(410.0f, 0.31f * width));
    columns.right_width = std::max(520.0f, width - columns.left_width - 80.0f);
    columns.height = std::max(430.0f, std::max(590.0f, height - 90.0f) - 146.0f);
    return columns;
}

}  // namespace plexo::installer
