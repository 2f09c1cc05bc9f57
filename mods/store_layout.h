#pragma once
// Where the mod store keeps things, below the program directory P. Paths are derived from P every time
// they are needed (nothing caches them), so tests point a StoreLayout at a temporary folder.
//
//   P/mods/mod/<id>/                   an installed mod: 0000/…, mod.json, mod.<image>, install.json
//   P/mods/mod/.installing-<id>/       staging copy of a mod being installed
//   P/mods/mod/.uninstall-…            mod folder being removed
//   P/mods/backup/<id>.json            the mod's backup manifest
//   P/mods/backup/files/0000/…         shared backup: one copy of each game file any mod replaces
//   P/mods/backup/.transactions/<id>/  game files copied during an install, moved into files/0000 at commit
//   P/mods/backup/.legacy-migration/   working area of the legacy store upgrade
//   P/mods/backup/game_state.txt       what Plexo last wrote into the game folder (game_state_record.h)
//   P/mods/backup/.refresh/            new originals and the old backups they replace, while a
//                                      transaction takes in files the game changed (backup_refresh.h)
//   P/mods/enabled/<id>                enabled-state markers
//   P/mods/order.txt                   load order
//   P/mods/profiles.json               saved profiles: named sets of enabled mods and their order (profiles.h)
//   P/mods/activation.target           the enabled set and order a profile switch commits to, until the
//                                      markers and order.txt are brought to it (pending_state.h)
//   P/mods/.preview-cache/             package image previews of the installer window
//   P/mods/cache/thumbnails/           list thumbnails
//   P/downloads/                       downloaded packages
//   P/data/folder_index.txt            the game's top-level data folders, when delivered here (a portable
//                                      copy); folder_index_for also finds the copy beside the program

#include <cstdint>
#include <filesystem>
#include <string>

namespace plexo::mods {

struct StoreLayout {
    std::filesystem::path program_dir;  // P

    std::filesystem::path mods_root() const { return program_dir / "mods"; }
    std::filesystem::path mod_root() const { return mods_root() / "mod"; }
    std::filesystem::path mod_dir(std::uint64_t id) const { return mod_root() / std::to_string(id); }
    std::filesystem::path staging_dir(std::uint64_t id) const {
        return mod_root() / (".installing-" + std::to_string(id));
    }
    std::filesystem::path backup_root() const { return mods_root() / "backup"; }
    std::filesystem::path manifest_path(std::uint64_t id) const {
        return backup_root() / (std::to_string(id) + ".json");
    }
    std::filesystem::path shared_files_dir() const { return backup_root() / "files"; }
    std::filesystem::path shared_root() const { return shared_files_dir() / "0000"; }
    std::filesystem::path transactions_root() const { return backup_root() / ".transactions"; }
    std::filesystem::path transaction_dir(std::uint64_t id) const { return transactions_root() / std::to_string(id); }
    std::filesystem::path legacy_migration_dir() const { return backup_root() / ".legacy-migration"; }
    std::filesystem::path game_state_record() const { return backup_root() / "game_state.txt"; }
    std::filesystem::path backup_refresh_dir() const { return backup_root() / ".refresh"; }
    std::filesystem::path enabled_root() const { return mods_root() / "enabled"; }
    std::filesystem::path enabled_marker(std::uint64_t id) const { return enabled_root() / std::to_string(id); }
    std::filesystem::path order_file() const { return mods_root() / "order.txt"; }
    std::filesystem::path profiles_file() const { return mods_root() / "profiles.json"; }
    std::filesystem::path pending_state_file() const { return mods_root() / "activation.target"; }
    std::filesystem::path preview_cache_dir() const { return mods_root() / ".preview-cache"; }
    std::filesystem::path thumbnail_cache_dir() const { return mods_root() / "cache" / "thumbnails"; }
    std::filesystem::path downloads_dir() const { return program_dir / "downloads"; }
};

// The ID for a new mod: one more than the largest ID that anything in the store still names, so an ID
// whose leftovers remain is never handed out again: entries "<n>", ".installing-<n>" and ".uninstall-<n>"
// in `mod_root`; "<n>.json" and ".uninstall-<n>.json" in `backup_root`; "<n>" in
// `backup_root`/.transactions and in the enabled-marker folder beside `mod_root` (these two may be
// missing). An entry counts whatever its kind. 1 for an empty store. "0012" counts as 12; numbers beyond
// 64 bits are skipped; other names are ignored. Throws InstallError "无法确定下一个 Mod ID" when a folder
// cannot be listed or the largest ID is already 18446744073709551615.
std::uint64_t next_mod_id(const std::filesystem::path& mod_root, const std::filesystem::path& backup_root);

// The decimal number that `name` spells when it is non-empty and all ASCII digits and fits 64 bits.
bool parse_decimal_id(std::string_view name, std::uint64_t& id);

}  // namespace plexo::mods
