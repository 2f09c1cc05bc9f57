#pragma once
// What the installer window decides, without a window: the completion dialog's draft and when it
// opens, where dropped and picked files go, the footer and list texts, and the column geometry. The
// compose function beside it only draws these and forwards clicks here.
//
// Completion dialog: each build first runs sync_completion. A dialog whose item left "待补全" closes;
// with none open, the first item needing completion that was never offered gets it, once (its key goes
// into `dismissed`, so a cancelled dialog does not come back by itself; clicking the row reopens it).

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "mods/install_transaction.h"
#include "pages/install_queue.h"

namespace plexo::installer {

// The window's own state, process-wide like the queue and touched only on the UI thread.
struct InstallerUiState {
    std::string message;                        // footer status title when not empty
    std::filesystem::path completion_target;    // source of the item whose dialog is open; empty: closed
    std::string draft_name;                     // UTF-8
    std::string draft_txt;
    std::filesystem::path draft_image;          // the image the dialog shows and would keep
    bool draft_no_image = false;                // the user cleared the image
    std::unordered_set<std::string> dismissed;  // keys of items whose dialog was already offered
};

InstallerUiState& installer_ui_state();

inline constexpr const char* kBusyMessage = "安装进行中，请稍后添加";
inline constexpr const char* kOpenFolderFailedMessage = "无法打开模组目录";

// The item with `source` in the snapshot, or null.
const InstallItem* find_item(const QueueSnapshot& snapshot, const std::filesystem::path& source);

// Closes a dialog whose item no longer needs completion; opens one for the first item that needs it
// and was never offered.
void sync_completion(InstallerUiState& ui, const QueueSnapshot& snapshot);

// Opens the dialog for `item` with its prefilled draft (also after a cancel: a click on its row).
void open_completion(InstallerUiState& ui, const InstallItem& item);

// "确认补全" is enabled: the package has a mod.json, or the name holds a byte that is not whitespace.
bool completion_confirmable(const InstallerUiState& ui, const InstallItem& item);

// The completion the draft stands for.
plexo::mods::InstallCompletion completion_from_draft(const InstallerUiState& ui, const InstallItem& item);

// "确认补全": hands the completion to the queue; closes the dialog when the queue takes it.
bool confirm_completion(InstallerUiState& ui, InstallQueue& queue, const QueueSnapshot& snapshot);

// "取消": closes the dialog; the item keeps needing completion.
void cancel_completion(InstallerUiState& ui);

// PNG, JPG, GIF or WEBP by extension (any letter case).
bool is_acceptable_image(const std::filesystem::path& path);

// A chosen or dropped image; false (nothing changes) for any other file.
bool take_image(InstallerUiState& ui, const std::filesystem::path& path);

// The clear button beside the image.
void clear_image(InstallerUiState& ui);

// Files a file manager dropped: entries that are not absolute paths (a browser's link) are ignored.
// With the dialog open the first acceptable image becomes the draft's image; otherwise every path is
// queued, and a queue that refuses (a batch runs) puts kBusyMessage into the footer.
void handle_drop(InstallerUiState& ui, InstallQueue& queue, const std::vector<std::string>& paths,
                 const std::filesystem::path& program_dir);

// Packages chosen in the file dialog.
void add_picked(InstallerUiState& ui, InstallQueue& queue, const std::vector<std::filesystem::path>& paths,
                const std::filesystem::path& program_dir);

// "清空列表": clears the queue and, when it did, the footer message and the dialog state.
bool clear_list(InstallerUiState& ui, InstallQueue& queue);

// The window closed: the dialog and the offered set are forgotten; the queue and its threads go on.
void window_closed(InstallerUiState& ui, InstallQueue& queue);

// Texts.
std::string list_title(const QueueSnapshot& snapshot);     // "安装列表  (N)"
std::string status_title(const InstallerUiState& ui, const QueueSnapshot& snapshot);
std::string status_detail(const QueueSnapshot& snapshot);  // "尚未选择文件" / "列表中有 N 个文件"
std::string install_label(const QueueSnapshot& snapshot);  // "正在安装" / "开始安装 (N)"
bool install_enabled(const QueueSnapshot& snapshot);
bool clear_enabled(const QueueSnapshot& snapshot);
std::string percent_text(float progress);                  // "42%"

struct Rgb {
    float r = 0.0f, g = 0.0f, b = 0.0f;
};
// The colour of the dot before a row's status.
Rgb state_colour(ItemState state);

// The two columns of a window `width` × `height` logical pixels wide.
struct InstallerColumns {
    float left_width = 0.0f;
    float right_width = 0.0f;
    float top = 130.0f;
    float height = 0.0f;
};
InstallerColumns installer_columns(float width, float height);

}  // namespace plexo::installer
