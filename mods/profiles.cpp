/*
 * Keeps the named profiles in profiles.json and computes what applying one would do to the
 * installed mods. read_profiles parses the file strictly; a file it cannot read or accept is moved
 * aside with set_aside and replaced by an empty list plus a note. save_profile, rename_profile and
 * delete_profile all run through change_profiles. That helper holds the installed-mods lock while
 * loading, editing the vector and rewriting the whole file with write_profiles, and it turns
 * exceptions into failed results. Names are trimmed before they are stored or compared.
 * profile_target and state_of reduce a profile and the current store to the same ModSetState, so
 * they can be compared.
 */
#include "mods/profiles.h"

#include <fcntl.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/util/path_utf8.h"
#include "core/util/rename_no_replace.h"
#include "core/util/utf8.h"
#include "mods/durable_write.h"
#include "mods/enabled_state.h"
#include "mods/file_kind.h"
#include "mods/installed_mods_lock.h"
#include "mods/json.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

using core::util::pathToUtf8;

constexpr std::uint64_t kProfilesMaxBytes = 64ull << 20;
// Trimmed from names together with the ASCII space.
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

// “name”, as every message shows a profile's name.
std::string shown(std::string_view name) {
    std::string out = "“";
    out += name;
    out += "”";
    return out;
}

std::string profiles_text(const std::vector<Profile>& profiles) {
    // Empty lists close on the same line, so no profiles give "{\n  \"profiles\": []\n}\n" and a
    // profile without mods gives "\"mods\": []".
    std::string out = "{\n  \"profiles\": [";
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        out += "    {\n      \"name\": " + json::quoted(profiles[i].name) + ",\n      \"mods\": [";
        const std::vector<ProfileMod>& mods = profiles[i].mods;
        for (std::size_t j = 0; j < mods.size(); ++j) {
            out += j == 0 ? "\n" : ",\n";
            // Names go through json::quoted, so quotes and control bytes in a mod or profile name
            // cannot break the document.
            out += "        {\"id\": " + std::to_string(mods[j].id) + ", \"enabled\": " +
                   (mods[j].enabled ? "true" : "false") + ", \"name\": " + json::quoted(mods[j].name) + "}";
        }
        out += mods.empty() ? "]\n    }" : "\n      ]\n    }";
    }
    out += profiles.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

bool boolean_member(const json::Value& object, std::string_view name) {
    const json::Value* value = json::find(object, name);
    // A json::Error here is caught in read_profiles and makes the whole file count as damaged.
    if (value == nullptr || value->kind != json::Kind::Bool) throw json::Error("JSON 布尔字段无效：" + std::string(name));
    return value->boolean;
}

const std::vector<json::Value>& array_member(const json::Value& object, std::string_view name) {
    const json::Value* value = json::find(object, name);
    if (value == nullptr || value->kind != json::Kind::Array) throw json::Error("JSON 数组字段无效：" + std::string(name));
    return value->array;
}

// Every rule the writer keeps is checked, so a file edited by hand into something the writer would never
// produce counts as damaged rather than half understood.
std::vector<Profile> parse_profiles(std::string_view text) {
    const json::Value document = json::parse_object(text, "不是有效的 JSON 文档");
    std::vector<Profile> profiles;
    std::unordered_set<std::string> names;
    for (const json::Value& entry : array_member(document, "profiles")) {
        if (entry.kind != json::Kind::Object) throw json::Error("方案条目不是对象");
        Profile profile;
        profile.name = json::get_string(entry, "name");
        // A stored name must already be trimmed and pass the name check; " a" is refused, even
        // though it trims to a valid name, because the writer never stores it that way.
        if (!profile_name_problem(profile.name).empty() || trimmed_profile_name(profile.name) != profile.name)
            throw json::Error("方案名称无效");
        // Duplicate profile names are compared exactly, after the check above ensured they are
        // trimmed.
        if (!names.insert(profile.name).second) throw json::Error("方案名称重复：" + profile.name);
        std::unordered_set<std::uint64_t> ids;
        for (const json::Value& mod : array_member(entry, "mods")) {
            if (mod.kind != json::Kind::Object) throw json::Error("方案中的 Mod 条目不是对象");
            ProfileMod item{json::get_uint64(mod, "id"), json::get_string(mod, "name"), boolean_member(mod, "enabled")};
            // An id may appear once per profile; the same id in different profiles is fine.
            if (!ids.insert(item.id).second) throw json::Error("方案中的 Mod 重复：ID " + std::to_string(item.id));
            profile.mods.push_back(std::move(item));
        }
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

// Moves the file to the first free "<file>.damaged", "<file>.damaged-2", … and returns that path.
fs::path set_aside(const fs::path& file) {
    // rename_no_replace never overwrites, so earlier set-aside files survive. EEXIST moves on to
    // the next suffix, any other error is thrown, and after 1000 names the move is refused.
    for (int n = 1; n <= 1000; ++n) {
        fs::path aside = sibling_path(file, n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n));
        const int error = core::util::rename_no_replace(AT_FDCWD, file.c_str(), aside.c_str());
        if (error == 0) {
            // The parent is synced so the move persists before the caller reports it.
            sync_directory_quietly(file.parent_path());
            return aside;
        }
        if (error != EEXIST) throw fs::filesystem_error("rename", file, aside, std::error_code(error, std::generic_category()));
    }
    throw std::runtime_error("已损坏的方案文件过多，请先清理");
}

// The profiles for a change, the lock held. Throws when there is no list to change.
ProfileList load_for_change(const fs::path& root) {
    // ok is false only when a damaged file could not even be set aside; a set-aside file still
    // yields an ok, empty list with its note.
    ProfileList list = read_profiles(root);
    if (!list.ok) throw std::runtime_error(list.message);
    return list;
}

void write_profiles(const fs::path& root, const std::vector<Profile>& profiles) {
    const StoreLayout layout{root};
    ensure_safe_dir(layout.mods_root(), "mods 目录不安全");
    write_record(layout.profiles_file(), profiles_text(profiles), "无法保存方案");
}

std::vector<Profile>::iterator find_in(std::vector<Profile>& profiles, const std::string& name) {
    return std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.name == name; });
}

// Runs a change of the profiles under the lock; the note of a damaged file set aside goes with any result.
template <typename Change>
ModActionResult change_profiles(const fs::path& root, Change&& change) {
    // The lock spans reading, changing and writing, so two changes cannot interleave and lose one
    // another's edits.
    std::scoped_lock lock(installed_mods_lock(root));
    std::string note;
    ModActionResult result;
    try {
        ProfileList list = load_for_change(root);
        // The note is taken before the change runs, so it reaches the result even when the change
        // fails or throws.
        note = std::move(list.message);
        result = change(list.profiles);
    } catch (const std::exception& e) {
        // Failures while loading, changing or writing come back as a failed result carrying the
        // exception's text.
        result = {false, e.what()};
    } catch (...) {
        result = {false, "未知错误"};
    }
    // The note goes in full-width parentheses after the result's own message.
    if (!note.empty()) result.message += "（" + note + "）";
    return result;
}

}  // namespace

std::string trimmed_profile_name(std::string_view name) {
    // Passes repeat until nothing is removed, because each pass tries the ASCII space before the
    // ideographic one. A name that begins with an ideographic space followed by an ASCII space
    // needs a second pass to lose both.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const std::string_view space : {std::string_view(" "), kIdeographicSpace}) {
            if (name.starts_with(space)) {
                name.remove_prefix(space.size());
                trimmed = true;
            }
            if (name.ends_with(space)) {
                name.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return std::string(name);
}

std::string profile_name_problem(std::string_view raw) {
    const std::string name = trimmed_profile_name(raw);
    if (name.empty()) return "方案名称不能为空";
    std::size_t characters = 0;
    // Characters are counted as UTF-8 sequences, not bytes, against the 64 limit;
    // utf8SequenceLength gives 0 for a malformed sequence.
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = core::util::utf8SequenceLength(name, at);
        if (length == 0) return "方案名称不是有效的 UTF-8 文本";
        const auto byte = static_cast<unsigned char>(name[at]);
        // Two-byte sequences 0xC2 0x80 to 0xC2 0x9F are the C1 controls U+0080 to U+009F. Together
        // with bytes below 0x20 and 0x7F, they cover all control characters.
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0;
        if (byte < 0x20 || byte == 0x7F || c1) return "方案名称不能包含控制字符";
        at += length;
        ++characters;
    }
    if (characters > kProfileNameMaxCharacters)
        return "方案名称过长（最多 " + std::to_string(kProfileNameMaxCharacters) + " 个字符）";
    return {};
}

ProfileList read_profiles(const fs::path& root) {
    ProfileList list;
    const fs::path file = StoreLayout{root}.profiles_file();
    try {
        std::scoped_lock lock(installed_mods_lock(root));
        std::error_code ec;
        const FileKind kind = file_kind(file, ec);
        // A missing file is not damage: it is an ok, empty list without a note.
        if (!ec && kind == FileKind::Missing) {
            list.ok = true;
            return list;
        }
        // A failed lookup also counts as damage; its error text becomes the detail, and the file
        // is set aside like one that failed to parse.
        std::string detail = ec.message();
        if (!ec) {
            try {
                list.profiles = parse_profiles(json::read_file(file, kProfilesMaxBytes, "文件过大"));
                list.ok = true;
                return list;
            } catch (const std::exception& e) {
                detail = e.what();
            }
        }
        list.profiles.clear();
        const fs::path aside = set_aside(file);
        // Damage still counts as ok, so work continues with an empty list, but the message must
        // reach the user.
        list.ok = true;
        list.message = "方案文件已损坏，已移到 " + pathToUtf8(aside) + "：" + detail;
    } catch (const std::exception& e) {
        list.ok = false;
        list.message = "无法读取方案文件：" + pathToUtf8(file) + "：" + e.what();
    }
    return list;
}

const Profile* find_profile(const std::vector<Profile>& profiles, std::string_view name) {
    // The query is trimmed like stored names, so a name typed with surrounding spaces finds its
    // profile.
    const std::string wanted = trimmed_profile_name(name);
    const auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.name == wanted; });
    return it == profiles.end() ? nullptr : &*it;
}

ModActionResult save_profile(const fs::path& root, std::string_view raw_name, ExistingProfile existing) {
    return change_profiles(root, [&](std::vector<Profile>& profiles) -> ModActionResult {
        const std::string name = trimmed_profile_name(raw_name);
        // The name is validated before the duplicate check, so an invalid name never reports
        // "已存在".
        if (std::string problem = profile_name_problem(name); !problem.empty()) return {false, std::move(problem)};
        const auto found = find_in(profiles, name);
        if (found != profiles.end() && existing == ExistingProfile::Refuse) return {false, "方案" + shown(name) + "已存在"};
        // The saved mods are the current store as list_installed reports it, every installed mod
        // in load order, read under the same lock.
        Profile profile{name, profile_mods_of(list_installed(root))};
        const bool replaced = found != profiles.end();
        if (replaced) {
            *found = std::move(profile);
        } else {
            // New profiles go at the end, while a replaced one keeps its place, so the list stays
            // in first-saved order.
            profiles.push_back(std::move(profile));
        }
        write_profiles(root, profiles);
        return {true, (replaced ? "已更新方案" : "已保存方案") + shown(name)};
    });
}

ModActionResult rename_profile(const fs::path& root, std::string_view raw_from, std::string_view raw_to) {
    return change_profiles(root, [&](std::vector<Profile>& profiles) -> ModActionResult {
        const std::string from = trimmed_profile_name(raw_from);
        const std::string to = trimmed_profile_name(raw_to);
        const auto found = find_in(profiles, from);
        if (found == profiles.end()) return {false, "方案" + shown(from) + "不存在"};
        // A missing source is reported before any problem with the new name.
        if (std::string problem = profile_name_problem(to); !problem.empty()) return {false, std::move(problem)};
        const std::string done = "已将方案" + shown(from) + "重命名为" + shown(to);
        // Renaming to the same trimmed name succeeds without rewriting the file.
        if (from == to) return {true, done};
        if (find_in(profiles, to) != profiles.end()) return {false, "方案" + shown(to) + "已存在"};
        found->name = to;
        write_profiles(root, profiles);
        return {true, done};
    });
}

ModActionResult delete_profile(const fs::path& root, std::string_view raw_name) {
    return change_profiles(root, [&](std::vector<Profile>& profiles) -> ModActionResult {
        const std::string name = trimmed_profile_name(raw_name);
        const auto found = find_in(profiles, name);
        if (found == profiles.end()) return {false, "方案" + shown(name) + "不存在"};
        profiles.erase(found);
        write_profiles(root, profiles);
        return {true, "已删除方案" + shown(name)};
    });
}

// The order follows `installed` as given, which list_installed yields in load order.
ModSetState state_of(const std::vector<InstalledMod>& installed) {
    ModSetState state;
    for (const InstalledMod& mod : installed) {
        state.order.push_back(mod.id);
        if (mod.enabled) state.enabled.insert(mod.id);
    }
    return state;
}

std::vector<ProfileMod> profile_mods_of(const std::vector<InstalledMod>& installed) {
    std::vector<ProfileMod> mods;
    for (const InstalledMod& mod : installed) mods.push_back(ProfileMod{mod.id, mod.name, mod.enabled});
    return mods;
}

ProfileTarget profile_target(const Profile& profile, const std::vector<InstalledMod>& installed) {
    std::unordered_map<std::uint64_t, const InstalledMod*> by_id;
    // emplace keeps the first mod for an id that appears twice.
    for (const InstalledMod& mod : installed) by_id.emplace(mod.id, &mod);
    ProfileTarget target;
    std::unordered_set<std::uint64_t> placed;
    for (const ProfileMod& mod : profile.mods) {
        const auto found = by_id.find(mod.id);
        // A profile entry counts only when both id and name match an installed mod, and only the
        // first time its id appears. Unmatched entries are recorded as missing if the profile
        // enabled them; disabled ones are dropped.
        if (found != by_id.end() && found->second->name == mod.name && placed.insert(mod.id).second) {
            target.state.order.push_back(mod.id);
            if (mod.enabled) target.state.enabled.insert(mod.id);
        } else if (mod.enabled) {
            target.missing.push_back(mod);
        }
    }
    // Installed mods the profile did not place follow in their current order and stay disabled.
    // With a profile of 3 (on), 1 (off) and 7 (on), and installed 1, 2, 3 with matching names, the
    // order is 3 1 2, the enabled set is {3} and 7 is missing.
    for (const InstalledMod& mod : installed)
        if (placed.insert(mod.id).second) target.state.order.push_back(mod.id);
    return target;
}

bool profile_differs(const Profile& profile, const std::vector<InstalledMod>& installed) {
    // Both the order and the enabled set take part, so a pure reordering also counts as a
    // difference.
    return profile_target(profile, installed).state != state_of(installed);
}

}  // namespace plexo::mods
