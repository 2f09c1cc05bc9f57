#pragma once
// Which game paths were added by installed mods rather than shipped with the game: the union of the
// `created_files` and `created_directories` lists of every manifest in P/mods/backup. The install
// transaction uses it so that a file a mod added is never backed up as if it were the game's own.

#include <filesystem>
#include <string_view>
#include <vector>

#include "mods/json.h"
#include "mods/string_set.h"

namespace plexo::mods {

struct SharedBackupState {
    StringSet created_files;        // fold_case of "dir/file" paths
    StringSet created_directories;  // fold_case of "dir/dir" paths
};

// The list `key` of a parsed manifest, each entry a relative path below the game's 0000 folder.
// A missing key gives an empty list. Throws InstallError "备份清单无效" when the value is not an array,
// and "备份清单路径无效" for an entry that is not a non-empty string of '/'-separated segments, each
// non-empty, not "." or "..", without '\' or ':' (so no drive letter), not starting with '/'.
std::vector<std::filesystem::path> read_path_list(const json::Value& manifest, std::string_view key);

// Reads every manifest "<digits>.json" (a regular file, not a link) in `backup_root`; other entries,
// temporary siblings and folders are skipped. Throws filesystem_error "无法读取备份目录" when the folder
// cannot be listed; a manifest that cannot be read or parsed, or whose id differs from its file name
// ("备份清单 ID 不匹配"), stops the whole read: nothing is repaired or skipped silently.
SharedBackupState read_shared_backup_state(const std::filesystem::path& backup_root);

}  // namespace plexo::mods
