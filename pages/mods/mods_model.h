#pragma once
// The mods page's state and decisions, without GL: which rows a search and filter show, what the body
// and the hint say, where a dropped row lands, the save button and the fading status line. The
// installed-mods list itself (mods, loading, loaded, list_generation) is the App's, shared with the
// home page.

#include <filesystem>
#include <map>
#include <set>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mods/conflicts.h"
#include "mods/installed_mods.h"
#include "mods/mod_actions.h"
#include "mods/profiles.h"

namespace plexo::pages {

inline constexpr float kModRowHeight = 78;
inline constexpr std::size_t kModSummaryChars = 48;
// Thumbnail jobs waiting at once: more would queue a toggle behind hundreds of decodes.
inline constexpr std::size_t kThumbnailJobsAtOnce = 2;

enum class ModFilter : int { All = 0, Enabled = 1, Disabled = 2 };

inline constexpr const char* kModsLoadingText = "正在读取 Mod...";
inline constexpr const char* kNoModsText = "尚未安装模组";
inline constexpr const char* kNoMatchText = "没有符合条件的模组";
inline constexpr const char* kReorderHint = "拖拽模组调整加载顺序，调整后自动保存";
inline constexpr const char* kReorderBlockedHint = "搜索或筛选时不可调整顺序";
inline constexpr const char* kOpenModFolderFailed = "无法打开 Mod 文件夹";

// A toggle that waits for the order save started before it.
struct PendingToggle {
    std::uint64_t id = 0;
    mods::Activation activation = mods::Activation::Enable;
};

// The profile dialogs of the mods page.
enum class ProfileDialog { None, SaveNew, Rename, Delete };

// The profiles ("方案") select at the top of the mods page.
struct ProfilesState {
    std::vector<mods::Profile> list;  // as last read from the store
    bool loaded = false;
    // The profile last chosen or saved; after a load without one, the first profile equal to the
    // store's state. "" when none is.
    std::string current;
    bool select_open = false;

    ProfileDialog dialog = ProfileDialog::None;
    std::string name;   // the name dialog's text field
    std::string error;  // why the dialog's last attempt failed
    bool working = false;  // a save, rename or delete runs

    // profileChanged's memo: the list generation and profile it was computed for.
    std::uint64_t checked_generation = ~std::uint64_t{0};
    std::string checked_profile;
    bool changed = false;
};

// The select's field: "方案：<current>", or "方案：未选择".
std::string profileFieldText(const ProfilesState& profiles);

// The rows of the select's pop-up: each saved profile (choosing one applies it), then the actions.
enum class ProfileMenuAction { Apply, SaveNew, SaveChanges, Rename, Delete };
struct ProfileMenuItem {
    std::string label;
    ProfileMenuAction action = ProfileMenuAction::Apply;
    std::string profile;  // Apply: whose
};
std::vector<ProfileMenuItem> profileMenu(const ProfilesState& profiles, bool changed);

// Whether the current profile differs from the installed mods' enabled set and order ("未保存的更改").
// Recomputed only when `generation` (the App's list_generation) or the current profile moved on.
bool profileChanged(ProfilesState& profiles, const std::vector<mods::InstalledMod>& installed, std::uint64_t generation);

// The current profile after the list was read again: kept while it is still saved, else the first
// profile the store's state equals, else "".
std::string currentProfileAfterLoad(const std::vector<mods::Profile>& list, const std::string& current,
                                    const std::vector<mods::InstalledMod>& installed);

struct ModsPageState {
    // A toggle, order save or uninstall runs. While set no other of them starts (so no result is
    // dropped by a restart), no drop or uninstall confirmation is taken, and a list reload waits.
    bool busy = false;
    std::uint64_t changing_mod = 0;  // the row a toggle or uninstall works on ("处理中…")
    bool order_dirty = false;        // the displayed order is not stored yet
    bool order_saving = false;
    bool order_failed = false;
    std::optional<PendingToggle> after_order;  // runs when the running order save succeeds

    // The row whose handle is being dragged (0: none) and how far it has moved from its place: the
    // pointer's movement since the press plus the distance the list scrolled under it meanwhile
    // (by the edge scroll or the wheel), so the row stays under the pointer.
    std::uint64_t dragging_mod = 0;
    float drag_dy = 0;
    float drag_scrolled = 0;      // the list's share of drag_dy
    float drag_start_offset = 0;  // the list's offset when the drag began
    float drag_grab_y = 0;        // where in its row the handle was pressed
    // The row the controller lifted with Y (it is dragging_mod meanwhile): up and down move it by
    // rows, A drops it as a drag would, B puts it back. 0: none.
    std::uint64_t controller_reorder = 0;

    std::string search;
    ModFilter filter = ModFilter::All;
    bool filter_open = false;

    // Which enabled mods supply the same game files, recomputed on a job after every list load,
    // toggle and order save; the marker under the pointer, and the mod whose "查看冲突" dialog is open.
    mods::ConflictReport conflicts;
    std::uint64_t hovered_conflict = 0;
    std::uint64_t conflicts_dialog = 0;

    ProfilesState profiles;

    std::uint64_t pending_uninstall = 0;  // waiting for confirmation, 0: none
    std::uint64_t context_mod = 0;        // whose menu is open, 0: none
    float menu_x = 0, menu_y = 0;         // where that menu opens (window coordinates)

    // Thumbnails of the current list, found by the list job (no file checks while building):
    // made ones by id, missing ones to make (their paths), and the ids being made or failed.
    std::map<std::uint64_t, std::filesystem::path> thumbnails;
    std::map<std::uint64_t, std::filesystem::path> thumbnails_missing;
    std::map<std::uint64_t, std::string> thumbnails_running;  // id -> job key
    std::set<std::uint64_t> thumbnails_failed;

    // The last job's status: successes fade out; failures also go to the "Mod 管理" box. Each
    // message has a serial of its own, so the same text shown again is shown its full time again.
    std::string message;
    std::uint64_t message_serial = 0;
    bool message_fading = false;  // its time is up; cleared when the fade is over
};

// A dialog of the mods page is open (and takes the keyboard focus when nothing above it does).
bool modsDialogOpen(const ModsPageState& state);

// The status line stays kStatusShownSeconds, then fades out over kStatusFadeSeconds.
inline constexpr float kStatusShownSeconds = 3;
inline constexpr float kStatusFadeSeconds = 0.3f;
void showStatus(ModsPageState& state, std::string message);

// The list scrolled to `offset` during a drag: the dragged row moves with it by the distance scrolled
// since the drag began, keeping it under the pointer and its drop slot at what the pointer is over.
void followListScroll(ModsPageState& state, float offset);

// Whether a row shows under `search` and `filter`: ASCII letters compared without case, every other
// byte as it is.
bool modMatches(const mods::InstalledMod& mod, std::string_view search, ModFilter filter);
// Indices into `mods` of the rows shown, in load order.
std::vector<std::size_t> visibleModIndices(const std::vector<mods::InstalledMod>& mods, std::string_view search,
                                           ModFilter filter);

// The body's text instead of rows, or nullptr when rows are shown.
const char* modsBodyText(bool loaded, bool anyMods, bool anyVisible);

// Dragging is allowed only over the whole, settled list.
bool reorderAllowed(const ModsPageState& state, bool loading);
const char* reorderHint(bool allowed);

// Where a row dropped `dy` pixels from its place lands: whole rows rounded half away from zero,
// clamped to the list.
std::size_t dropTarget(std::size_t from, float dy, std::size_t count);
// Moves mods[from] to `to`; false when either is outside or they are equal.
bool moveMod(std::vector<mods::InstalledMod>& mods, std::size_t from, std::size_t to);
std::vector<std::uint64_t> modIds(const std::vector<mods::InstalledMod>& mods);

// The list's scrolling speed (units per second, negative upwards) while a dragged row's pointer is
// `y` units below the top of a viewport `height` high: none away from the edges, growing through the
// band of kEdgeScrollBand at either edge and on beyond it up to kEdgeScrollMaxSpeed.
inline constexpr float kEdgeScrollBand = 40;
inline constexpr float kEdgeScrollSpeed = 600;  // at the edge itself
inline constexpr float kEdgeScrollMaxSpeed = 2400;
float edgeScrollSpeed(float y, float height);

// The save button beside the hint: its label and whether a click saves again.
const char* saveButtonLabel(const ModsPageState& state);
bool saveButtonEnabled(const ModsPageState& state, bool loading);

struct ModCounts {
    std::size_t total = 0;
    std::size_t enabled = 0;
    std::size_t disabled = 0;
};
ModCounts modCounts(const std::vector<mods::InstalledMod>& mods);

}  // namespace plexo::pages
