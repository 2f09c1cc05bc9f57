/*
 * Builds the list of installed mods from the store on disk. list_installed takes the store lock,
 * refuses a store folder that is not a real directory, and upgrades legacy mods first. It then
 * reads each digit-named mod folder with read_mod, which takes mod.json, a preview image and the
 * manifest's size. When the manifest has no size, read_mod computes it once and writes it back.
 * Enabled flags come from a single listing of the enabled folder, with a per-id query as fallback,
 * and the result is put into the stored load order.
 */
#include "mods/installed_mods.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <unordered_map>

#include "core/util/ascii.h"
#include "core/util/path_utf8.h"
#include "mods/backup_manifest.h"
#include "mods/enabled_state.h"
#include "mods/file_kind.h"
#include "mods/folder_walk.h"
#include "mods/installed_mods_lock.h"
#include "mods/json.h"
#include "mods/legacy_upgrade.h"
#include "mods/load_order.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// 4 MiB; a larger mod.json is refused with "JSON 文件过大" before it is read.
constexpr std::uint64_t kModInfoMaxBytes = 4194304;
constexpr const char* kPreviewNames[] = {"mod.png", "mod.jpg", "mod.gif", "mod.webp"};

// An error from file_kind makes the answer false whatever kind it reported.
bool is_kind(const fs::path& path, FileKind wanted) {
    std::error_code ec;
    return file_kind(path, ec) == wanted && !ec;
}

// The ids whose marker is a regular file, from one listing of P/mods/enabled: the same answer as
// is_enabled for each id, without a status query per mod. Empty when the folder is missing or not a
// real directory; nullopt when it cannot be listed (the caller then asks per id).
std::optional<std::unordered_set<std::uint64_t>> enabled_markers(const StoreLayout& layout) {
    std::unordered_set<std::uint64_t> ids;
    const fs::path folder = layout.enabled_root();
    // A missing folder, or a link in its place, means no mod is enabled, so the empty set is the
    // full answer.
    if (!is_kind(folder, FileKind::Directory)) return ids;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::uint64_t id = 0;
        const std::string name = it->path().filename().string();
        // The round trip drops any other spelling of an id: "042" parses to 42, but "42" != "042".
        if (!parse_decimal_id(name, id) || std::to_string(id) != name) continue;  // "042" is no marker of 42
        // symlink_status, so a link named after an id is not a regular-file marker even if it
        // points to a file.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_regular_file(status)) ids.insert(id);
    }
    // An error from the listing or from one entry's status gives up the whole set, never a partial
    // one.
    if (ec) return std::nullopt;
    return ids;
}

// Each failure is rethrown as InstalledModError naming the folder and the exact path that failed:
// mod.json, the manifest or the mod folder.
InstalledMod read_mod(const StoreLayout& layout, const std::string& folder, std::uint64_t id) {
    const fs::path mod_dir = layout.mod_root() / folder;
    InstalledMod mod;
    mod.id = id;

    const fs::path info_path = mod_dir / "mod.json";
    try {
        const json::Value info = json::parse_object(json::read_file(info_path, kModInfoMaxBytes, "JSON 文件过大"),
                                                    "mod.json 无效");
        mod.name = json::get_string(info, "name");
        mod.txt = json::get_string(info, "txt");
    } catch (const std::exception& e) {
        throw InstalledModError(folder, info_path, e.what());
    }

    for (const char* name : kPreviewNames) {
        if (is_kind(mod_dir / name, FileKind::Regular)) {
            mod.preview = mod_dir / name;
            break;
        }
    }

    const fs::path manifest_path = layout.manifest_path(id);
    ParsedManifest manifest;
    try {
        manifest = read_manifest(manifest_path, id);
    } catch (const std::exception& e) {
        throw InstalledModError(folder, manifest_path, e.what());
    }

    // Once the size is written into the manifest, later listings take this branch and skip the
    // folder walk.
    if (manifest.size_bytes) {
        mod.size_bytes = *manifest.size_bytes;
    } else {
        try {
            mod.size_bytes = folder_size(mod_dir);
        } catch (const std::exception& e) {
            throw InstalledModError(folder, mod_dir, e.what());
        }
        try {
            update_manifest_size(manifest_path, id, manifest.manifest, mod.size_bytes);
        } catch (const std::exception& e) {
            throw InstalledModError(folder, manifest_path, e.what());
        }
    }

    return mod;
}

}  // namespace

InstalledModError::InstalledModError(std::string folder, const fs::path& path, std::string detail)
    : std::runtime_error("Mod " + folder + " 数据损坏：" + core::util::pathToUtf8(path) + "：" + detail),
      folder_(std::move(folder)),
      path_(path),
      detail_(std::move(detail)) {}

std::vector<InstalledMod> list_installed(const fs::path& root) {
    // The lock is recursive, so upgrade_legacy_store can take it again below.
    std::scoped_lock lock(installed_mods_lock(root));
    const StoreLayout layout{root};
    const fs::path mod_root = layout.mod_root();

    std::error_code ec;
    const FileKind kind = file_kind(mod_root, ec);
    // A missing store is an empty list; a status error, a file or a link in its place is refused.
    if (!ec && kind == FileKind::Missing) return {};
    if (ec || kind != FileKind::Directory) throw std::runtime_error("Mod 存储目录不安全");

    // Mods kept in the older per-mod backup layout are converted before they are listed.
    const bool empty = fs::is_empty(mod_root, ec);
    if (ec) throw fs::filesystem_error("无法读取 Mod 存储目录", mod_root, ec);
    if (!empty) upgrade_legacy_store(root);

    std::vector<InstalledMod> mods;
    fs::directory_iterator it(mod_root, ec);
    if (ec) throw fs::filesystem_error("无法读取 Mod 存储目录", mod_root, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string folder = it->path().filename().string();
        // Entries whose names are not all digits are ignored rather than reported.
        if (!core::util::asciiAllDigits(folder)) continue;
        std::error_code kind_ec;
        if (!fs::is_directory(it->symlink_status(kind_ec)) || kind_ec) continue;  // links and files are not mods
        std::uint64_t id = 0;
        // All digits but no fit in 64 bits, e.g. "99999999999999999999" against the maximum
        // 18446744073709551615, is reported as a broken mod with the out-of-range message.
        if (!parse_decimal_id(folder, id))
            throw InstalledModError(folder, it->path(), std::make_error_code(std::errc::result_out_of_range).message());
        mods.push_back(read_mod(layout, folder, id));
    }
    // The increment's error ends the loop and is only checked here.
    if (ec) throw fs::filesystem_error("无法读取 Mod 存储目录", mod_root, ec);

    const auto enabled = enabled_markers(layout);
    // nullopt from enabled_markers means the listing failed, so each mod is asked separately.
    for (InstalledMod& mod : mods) mod.enabled = enabled ? enabled->count(mod.id) != 0 : is_enabled(root, mod.id);

    // Ascending ids give read_order the input order it expects, and they settle ties in the stable
    // sort below.
    std::sort(mods.begin(), mods.end(), [](const InstalledMod& a, const InstalledMod& b) { return a.id < b.id; });
    std::vector<std::uint64_t> ids;
    ids.reserve(mods.size());
    for (const InstalledMod& mod : mods) ids.push_back(mod.id);
    std::unordered_map<std::uint64_t, std::size_t> position;
    const std::vector<std::uint64_t> order = read_order(root, ids);
    for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
    std::stable_sort(mods.begin(), mods.end(), [&](const InstalledMod& a, const InstalledMod& b) {
        return position[a.id] < position[b.id];
    });
    return mods;
}

}  // namespace plexo::mods
