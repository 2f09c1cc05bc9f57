#pragma once
// The operations the mods page starts on an installed mod: switching it on or off, saving a new load
// order, uninstalling it. Each is one transaction under the installed-mods lock: it derives the
// game files' state before and after the change (apply_plan.h), rewrites only the files whose source
// changes (apply_execute.h), and only then updates the markers, the order file or the store. Any
// failure drives the game folder back to the state before the operation and leaves markers, order
// and store as they were.
//
// Before a transaction writes anything it checks the files its plan will change (game_folder_repair.h):
// a file the game updated or created since Plexo last wrote it becomes the new shared backup, so no
// old original is ever written over it; a success message then ends with "（另有 N 个游戏文件在 Plexo
// 之外被更改，已一并修复；其中 M 个为游戏更新后的新版本，已更新备份）". A changed file that is not a
// regular file or cannot be read refuses the transaction ("无法检查游戏文件：<path>：<reason>").
//
// `root` is the program directory; `game_dir` is the game's user-data folder, whose 0000 sub-folder
// holds the files that change. None of these functions throws: every failure is a result with
// `ok` false and a Chinese message for the user.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/action_result.h"
#include "mods/profiles.h"

namespace plexo::mods {

enum class Activation { Disable, Enable };

// Enables or disables one installed mod. Success: "Mod 已开启" / "Mod 已关闭" (also when the mod is
// already in that state; nothing changes then). Failures: "Mod 不存在", "Mod 清单不存在",
// "共享备份目录不安全", "game_user_dir/0000 不存在或不是目录", "替换 Mod 文件失败（N 个文件）" (with
// "；恢复操作前状态未完成" appended when the rollback failed too), "无法清除 Mod 启用状态：<path>：<reason>", or the
// message of the failing store read or write.
ModActionResult set_enabled(const std::filesystem::path& root, const std::filesystem::path& game_dir,
                            std::uint64_t id, Activation activation);

// Saves `ids` (top first) as the load order and rewrites the game files whose winning mod changes.
// `ids` must name every installed mod exactly once ("Mod 排序包含无效或重复 ID", "Mod 排序不完整").
// An unchanged order only rewrites order.txt. Success: "Mod 顺序已保存".
ModActionResult save_load_order(const std::filesystem::path& root, const std::filesystem::path& game_dir,
                                const std::vector<std::uint64_t>& ids);

// Switches to the saved profile `name` as one transaction, like a toggle: one plan from the current
// enabled set and order to the profile's (profile_target, profiles.h), only the game files whose source
// changes rewritten, the same rollback; and a kill at any point leaves the game folder and the store
// wholly before or wholly after, the next recovery finishing the switch once its record of the new state
// was written (pending_state.h). Mods the profile enables that are no longer installed are skipped and
// named: success "已应用方案“<name>”", followed by "；以下 Mod 已不存在，未开启：<name>（ID n）、…" when some
// are missing. Failures: "方案“<name>”不存在", the profiles file's and the listing's errors, and those of
// set_enabled.
struct ProfileApplyResult {
    bool ok = false;
    std::string message;
    std::vector<ProfileMod> missing;  // enabled in the profile, no longer installed
};
ProfileApplyResult apply_profile(const std::filesystem::path& root, const std::filesystem::path& game_dir,
                                 std::string_view name);

// Restores or removes the mod's files in the game, then removes the mod from the store (folder,
// manifest, marker, order line). Shared backups stay. Success: "Mod 已卸载". A leftover
// P/mods/mod/.uninstall-<id> or P/mods/backup/.uninstall-<id>.json refuses the uninstall before any
// game file changes ("存在未清理的卸载临时文件").
ModActionResult uninstall(const std::filesystem::path& root, const std::filesystem::path& game_dir, std::uint64_t id);

}  // namespace plexo::mods
