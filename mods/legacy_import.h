#pragma once
// Importing the mods kept by the program's legacy version: unpacked mods, one sub-folder each, in its
// "smod" folder. This part only finds and checks the folders; the caller hands them to the installer
// window as folder packages, where they are inspected and installed like any other package.
//
// Nothing here writes. Listing problems never throw: they end the scan with a message, which the
// caller stores, shows and logs. Messages:
//   "无法遍历老版本 Mod 目录：<folder>：<system text>"      the smod folder cannot be listed
//   "无法继续遍历老版本 Mod 目录：<folder>：<system text>"  listing it failed part way
//   "老版本 Mod 目录包含非法名称：<name>"                   empty, "." / "..", or a control byte
//   "老版本 Mod 数量超过 1000 个，请分批迁移。"
//   "Mod 目录中只允许普通文件和目录：<name>"                a link, FIFO, device or socket inside a mod
//   "Mod 目录文件数量过多：<name>"                          more than 200000 files in one mod
//   "无法读取 Mod 文件大小：<name>"
//   "Mod 目录过大：<name>"                                  more than 20 GiB in one mod
//   "无法遍历 Mod 目录：<name>：<system text>"
// Entries of the smod folder that cannot be examined are skipped, each with a log line
// "跳过无法读取的老版本 Mod 目录项：<path>：<system text>".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::mods {

inline constexpr std::size_t kLegacyImportMaxFolders = 1000;
inline constexpr std::uint64_t kLegacyImportMaxFiles = 200000;
inline constexpr std::uint64_t kLegacyImportMaxBytes = 21474836480ull;  // 20 GiB

// Prefix of the log line of a scan that ended with a message.
inline constexpr const char* kLegacyImportFailedPrefix = "迁移老版本 Mod 失败：";

struct LegacyImportScan {
    bool ok = false;                             // at least one folder, every folder passed its checks
    std::vector<std::filesystem::path> folders;  // the mod folders, ascending by path (when ok)
    // Why the scan ended without folders. Empty when there was simply nothing to import (not a
    // folder, or no sub-folder) or the scan was cancelled.
    std::string message;
    // Lines for the run's error log, in order: skipped entries, then kLegacyImportFailedPrefix + message.
    std::vector<std::string> log;
};

// Lists `smod` (not following links), then checks every sub-folder recursively. `cancel` is polled
// between entries; a cancelled scan returns without folders and without a message.
LegacyImportScan scan_legacy_mods(const std::filesystem::path& smod, const std::atomic<bool>* cancel = nullptr);

// A sub-folder name the import accepts: non-empty, not "." or "..", no byte below 0x20 and no 0x7F.
bool legal_legacy_name(std::string_view name);

// Where the legacy tool's smod folder may be on Linux, in order: "Plexo工具箱/mod/smod" below the Wine
// prefix's drive D: (<wine_prefix>/dosdevices/d:), below each mount point, below the home folder.
std::vector<std::filesystem::path> legacy_smod_candidates(const std::filesystem::path& wine_prefix,
                                                          const std::vector<std::filesystem::path>& mount_points,
                                                          const std::filesystem::path& home);

}  // namespace plexo::mods
