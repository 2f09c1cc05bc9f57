#pragma once
// Finding the parts of a package that matter: the folder that corresponds to the game's 0000 folder,
// the single mod.json, and the preview image. Anything below a folder named "backup" (any letter case)
// is ignored by the scan and by the install, so packages that ship the author's own backups still work.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mods/package.h"

namespace plexo::mods {

// A package's mod.json may be at most this large.
inline constexpr std::uint64_t kMaxPackageModJsonBytes = 1048576;

// The image names a package may carry, in order of preference.
inline constexpr std::array<std::string_view, 4> kModImageNames = {"mod.png", "mod.jpg", "mod.gif", "mod.webp"};

struct PackageScan {
    std::string root;                     // package path of the game's 0000 folder; "" is the top level
    bool root_is_0000 = false;            // found through a folder named 0000 (else through the folder index)
    std::optional<PackageEntry> mod_json;
    std::optional<PackageEntry> image;
    std::string name;                     // from mod.json, else empty
    std::string txt;
};

// Scans the entries. The folder index (data/folder_index.txt) is read only when the package has no
// 0000 folder. Throws InstallError: "ZIP 中没有文件", "ZIP 中包含多个 mod.json", "包含复数游戏目录",
// "未找到游戏目录" (code 1), "mod.json 文件过大", "ZIP 解压失败：…", "无法读取文件", the folder index's
// messages and those of the strict mod.json reader; filesystem_error "无法读取文件大小".
PackageScan scan_package(const Package& package, const std::filesystem::path& folder_index);

// True when a segment of `path` folds to "backup".
bool is_ignored_entry(std::string_view path);

}  // namespace plexo::mods
