#pragma once
// The files that describe an installed mod: its mod.json, its install.json and its backup manifest
// P/mods/backup/<id>.json. Each format is fixed byte for byte (UTF-8, LF line ends, strings escaped
// with json::escape, game-relative paths '/'-separated), because the manifest readers of listing,
// toggling and uninstalling rely on exactly this layout.
//
// Errors: refusals are InstallError (code 4); a failed rename or status query is a
// std::filesystem::filesystem_error naming "rename" or "exists".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::mods {

struct InstallRecord {
    std::uint64_t id = 0;
    std::string name;                    // UTF-8
    std::string txt;                     // UTF-8
    std::filesystem::path mod_path;      // P/mods/mod/<id>, written as an absolute path
    std::filesystem::path backup_path;   // the manifest file, written as an absolute path
};

struct Manifest {
    std::uint64_t id = 0;
    std::vector<std::filesystem::path> files;                // every file of the mod, relative to its 0000
    std::vector<std::filesystem::path> created_files;        // the mod's files the game did not ship
    std::vector<std::filesystem::path> created_directories;  // game folders the mod's files need that the game lacked
    std::uint64_t size_bytes = 0;                            // regular files of the installed mod folder
};

// The exact texts of the three files. manifest_text sorts each list by path comparison and drops
// repeated folders, so the file is sorted whatever order the caller collected the paths in.
std::string mod_info_text(std::string_view name, std::string_view txt);
std::string install_record_text(const InstallRecord& record);
std::string manifest_text(const Manifest& manifest);

// Writes mod.json straight to `file` (it always goes into a staging folder that is renamed as a
// whole). Throws InstallError "无法创建 mod.json" / "写入 mod.json 失败".
void write_mod_info(const std::filesystem::path& file, std::string_view name, std::string_view txt);

// Writes install.json through its temporary sibling and renames it over `file`. Throws InstallError
// "无法创建安装记录" / "写入安装记录失败", or filesystem_error "rename"; the temporary file never stays.
void write_install_record(const std::filesystem::path& file, const InstallRecord& record);

// Writes a new manifest through its temporary sibling. Never overwrites: an existing entry at `file`
// throws InstallError "备份清单已存在". Other errors: "无法创建备份清单", "写入备份清单失败",
// filesystem_error "exists" or "rename"; the temporary file never stays.
void write_manifest(const std::filesystem::path& file, const Manifest& manifest);

}  // namespace plexo::mods
