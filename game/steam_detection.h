#pragma once
// Finding the game's per-user data folder: Steam libraries holding
// <library>/steamapps/common/Yu-Gi-Oh!  Master Duel/LocalData/<user>/0000 (two blanks before
// "Master"). Folder names compare case-insensitively for ASCII letters only. Every folder looked
// into must be a usable directory: not a symbolic link itself, and a directory once links are followed.
// Nothing here writes to disk; settling the choice and saving it to start.ini belongs to the caller.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "game/scan_roots.h"

namespace plexo::game {

struct GameLocationCandidate {
    std::filesystem::path steam_root;  // the Steam root or library, as spelled on disk
    std::filesystem::path local_data;  // its LocalData folder, every level as spelled on disk
};

// True when `path` is not a symbolic link and is a directory.
bool is_usable_directory(const std::filesystem::path& path);

// The first entry of `dir` (in listing order) that is a usable directory named `name`. Entries that
// cannot be examined are skipped; an unreadable folder yields nothing.
std::optional<std::filesystem::path> find_child_directory(const std::filesystem::path& dir, std::string_view name);

// steamapps/common/Yu-Gi-Oh!  Master Duel/LocalData below `steam_root`, each level found by name.
std::optional<GameLocationCandidate> find_local_data(const std::filesystem::path& steam_root);

// Every Steam library holding the game. Pass 1: below each drive root, a child named steam, then
// one named steamlibrary (drive order first). Pass 2: the libraries listed in
// steamapps/libraryfolders.vdf of every Steam root pass 1 found and of the extra list roots. The same
// LocalData folder is listed once.
std::vector<GameLocationCandidate> scan_steam_libraries(const ScanRoots& roots);
std::vector<GameLocationCandidate> scan_steam_libraries();  // the roots of this user and machine

// The usable sub-folders of `local_data` except 00000000, sorted by path; empty when unreadable.
std::vector<std::filesystem::path> list_user_folders(const std::filesystem::path& local_data);

// A LocalData path typed by the user (UTF-8). Accepted when it and its four parents are usable
// directories named LocalData, "Yu-Gi-Oh!  Master Duel", common, steamapps and then either steam /
// steamlibrary, or any name when that folder carries Steam's library mark (libraryfolder.vdf, or
// steamapps/libraryfolders.vdf). The result's steam_root is that fourth parent.
std::optional<GameLocationCandidate> validate_local_data(std::string_view typed_path);

// The game's masterduel.exe, two levels above the saved user folder; empty for an empty folder.
std::filesystem::path game_executable_path(const std::filesystem::path& game_user_dir);

}  // namespace plexo::game
