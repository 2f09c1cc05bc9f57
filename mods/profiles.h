#pragma once
// Profiles ("方案"): named sets of {enabled mods, load order} that a player switches between. They are
// kept in one small file, P/mods/profiles.json, beside the store files they describe and apart from
// them: order.txt and the enabled markers stay the only record of the current state, and a profile is
// applied by the activation transaction apply_profile (mod_actions.h).
//
//   {
//     "profiles": [
//       {
//         "name": "比赛",
//         "mods": [
//           {"id": 3, "enabled": true, "name": "决斗场景包"},
//           {"id": 1, "enabled": false, "name": "青眼白龙 新卡图"}
//         ]
//       }
//     ]
//   }
//
// "mods" is the load order when the profile was saved, top first, with every mod installed then. The
// mod's name is kept so that a missing mod can be named, and so that an ID the store handed out again
// to another mod after an uninstall is not taken for the mod the profile meant. Strings are escaped with
// json::escape; the file is replaced through "profiles.json.tmp", fsync and a rename.
//
// A file that cannot be read or is not such a document is never overwritten: the first read moves it
// aside to "profiles.json.damaged" (or "…damaged-2", "-3", …) and says so; the profiles start empty.
//
// Every function takes the installed-mods lock, and none throws.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/action_result.h"
#include "mods/apply_plan.h"
#include "mods/installed_mods.h"

namespace plexo::mods {

struct ProfileMod {
    std::uint64_t id = 0;
    std::string name;  // mod.json's name when the profile was saved
    bool enabled = false;
    bool operator==(const ProfileMod&) const = default;
};

struct Profile {
    std::string name;
    std::vector<ProfileMod> mods;  // load order, top first
    bool operator==(const Profile&) const = default;
};

struct ProfileList {
    bool ok = false;
    // Without `ok`: why there is no list. With `ok`: empty, or the note that the file was damaged and set
    // aside ("方案文件已损坏，已移到 <path>：<detail>"), which the user must see.
    std::string message;
    std::vector<Profile> profiles;  // in the order they were first saved
};

inline constexpr std::size_t kProfileNameMaxCharacters = 64;

// "" when `name` (blanks at both ends ignored) can name a profile; else "方案名称不能为空", "方案名称过长（最多
// 64 个字符）", "方案名称不能包含控制字符" or "方案名称不是有效的 UTF-8 文本".
std::string profile_name_problem(std::string_view name);

// `name` without the spaces (ASCII and ideographic) at both ends: the name the functions below store and
// look for.
std::string trimmed_profile_name(std::string_view name);

// The saved profiles. Failures: "无法读取方案文件：<path>：<reason>" when a damaged file could not be set
// aside either.
ProfileList read_profiles(const std::filesystem::path& root);

// The profile called `name` (trimmed), or nullptr.
const Profile* find_profile(const std::vector<Profile>& profiles, std::string_view name);

enum class ExistingProfile {
    Refuse,   // "保存为新方案": a profile of that name is an error
    Replace,  // saving again under the same name
};

// Saves the current enabled set and load order as `name`. Success: "已保存方案“<name>”" (or "已更新方案…"
// when replaced). Failures: the name's problem, "方案“<name>”已存在", the listing's error, "无法保存方案：<path>：
// <reason>". A note about a damaged file set aside is appended to any result.
ModActionResult save_profile(const std::filesystem::path& root, std::string_view name, ExistingProfile existing);

// Success: "已将方案“<from>”重命名为“<to>”". Failures: "方案“<from>”不存在", "方案“<to>”已存在", the new
// name's problem, the write's error.
ModActionResult rename_profile(const std::filesystem::path& root, std::string_view from, std::string_view to);

// Success: "已删除方案“<name>”". Failures: "方案“<name>”不存在", the write's error.
ModActionResult delete_profile(const std::filesystem::path& root, std::string_view name);

// The enabled set and load order the store records, as list_installed gives them (in load order).
struct ModSetState {
    ModIdList order;  // every installed mod, top first
    ModIdSet enabled;
    bool operator==(const ModSetState&) const = default;
};
ModSetState state_of(const std::vector<InstalledMod>& installed);

// A profile's mods saved now: every installed mod in load order.
std::vector<ProfileMod> profile_mods_of(const std::vector<InstalledMod>& installed);

// What applying `profile` to the installed mods leads to: its mods that are still installed (same ID and
// name), in its order and with its enabled flags, then the mods installed since, disabled, in their
// current order. `missing` holds the mods it enables that are no longer installed.
struct ProfileTarget {
    ModSetState state;
    std::vector<ProfileMod> missing;
};
ProfileTarget profile_target(const Profile& profile, const std::vector<InstalledMod>& installed);

// True when applying `profile` would change the enabled set or the load order: the page shows "未保存的更改"
// beside the chosen profile then.
bool profile_differs(const Profile& profile, const std::vector<InstalledMod>& installed);

}  // namespace plexo::mods
