#pragma once
// Upgrading a store of the older layout. That layout kept, for every installed mod, a private copy of
// the game files it replaced in P/mods/backup/<id>/0000 and a manifest with only the ID and the file
// list. The upgrade copies those originals into the shared backup P/mods/backup/files/0000, writes
// missing manifests (legacy format) and enabled markers, and refuses to go on when the old copies
// contradict each other or the shared backup. The legacy folders stay; every later run checks them
// again, finds their copies already shared and equal, and changes nothing.
//
// Which manifests match a legacy mod: the legacy text generated from the ID and the collected file
// list, byte for byte; or, since listing rewrites a legacy mod's manifest in the current format when it
// records the mod's size, any manifest object whose `id` is the mod's ID and whose `files` are exactly
// the collected files (in any order). Other members are not compared.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::mods {

// Runs the upgrade on the store below `program_dir` under the installed-mods lock. Does nothing when
// P/mods/mod or P/mods/backup is not a real directory or no mod is of the legacy layout. Throws
// InstallError (code 4) with a message such as "旧版 Mod 的原始备份互相冲突", or a filesystem_error;
// on failure the shared backup, manifests and markers are as before.
void upgrade_legacy_store(const std::filesystem::path& program_dir);

// The manifest text of the older layout: the ID and the sorted file list, '/'-separated.
std::string legacy_manifest_text(std::uint64_t id, const std::vector<std::filesystem::path>& files);

// Creates `file` with `text` through its temporary sibling (flushed before the rename). Throws
// InstallError "迁移目标已存在" when anything is at `file`, "无法写入旧版 Mod 迁移数据" when writing
// fails (the temporary file is removed), filesystem_error "exists" / "rename".
void write_new_file(const std::filesystem::path& file, std::string_view text);

// True when both files' sizes can be read and are equal and their contents are equal.
bool files_equal(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

}  // namespace plexo::mods
