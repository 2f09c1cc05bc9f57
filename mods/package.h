#pragma once
// A mod package — a ZIP file or an unpacked folder — as the ordered list of its validated entries.
// Opening a package checks every entry (safe relative path, only regular files and folders, names
// decodable to UTF-8, no two paths that differ only in ASCII letter case) and reads nothing else;
// entry data is written out later, one entry at a time, by write_entry.
//
// Errors: refusals are InstallError with the message shown to the user; failures of the file system
// are std::filesystem::filesystem_error keeping the system's error (permission problems become code 3).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mods/zip_archive.h"

namespace plexo::mods {

struct PackageEntry {
    std::uint32_t index = 0;         // position in the ZIP central directory (0 for folder packages)
    std::string path;                // normalized UTF-8 path, '/'-separated, no trailing '/'
    bool is_directory = false;
    std::uint64_t size = 0;          // declared uncompressed size (ZIP) or file size (folder); 0 for folders
    std::filesystem::path source;    // folder packages: the entry on disk (its name may differ from `path`)
};

enum class PackageKind { Zip, Folder };

struct Package {
    PackageKind kind = PackageKind::Zip;
    std::filesystem::path location;     // the ZIP file, or the folder (absolute, lexically normal)
    std::vector<PackageEntry> entries;  // ZIP: central-directory order; folder: recursive listing order
    std::unique_ptr<ZipArchive> zip;    // the open archive of a ZIP package
};

// Opens a ZIP package. Throws InstallError: "无法打开 ZIP 文件" (with "：" and libzip's text when the
// archive is unreadable), "无法读取 ZIP 条目：…", "不支持加密 ZIP", "ZIP 使用了不支持的压缩算法",
// "ZIP 包含空文件名", "无法读取 ZIP 文件名：…", "ZIP 中不允许符号链接", "ZIP 中只允许普通文件和目录",
// "ZIP 文件名不是有效的 UTF-8", "ZIP 文件名编码不受支持", "ZIP 中包含重复或大小写冲突路径", the
// path messages of normalize_package_path, and for a ZIP bomb (a file entry declaring more than
// 16 MiB, or all of them together more than 64 MiB, that expands more than 200 times; the reasons are
// in zip_package.cpp)
// "压缩包内文件解压比例异常，可能是压缩炸弹：<path>" / "压缩包解压比例异常，可能是压缩炸弹：<x> 的数据解压后为 <y>";
// filesystem_error "无法读取 ZIP 文件大小".
// Names flagged UTF-8 must be UTF-8; other names are taken as UTF-8 when they are, else decoded as GBK.
Package open_zip_package(const std::filesystem::path& file);

// Opens an unpacked folder (reached without a link). Throws filesystem_error "无法访问 Mod 目录" /
// "无法遍历 Mod 目录", InstallError "Mod 目录无效", "Mod 目录中只允许普通文件和目录",
// "Mod 目录中包含重复或大小写冲突路径" and the path messages of normalize_package_path.
Package open_folder_package(const std::filesystem::path& folder);

// A folder (following links) opens as a folder package; anything else must end in ".zip" (any letter
// case), else InstallError "仅支持 ZIP 安装包".
Package open_package(const std::filesystem::path& source);

// The part of `path` below `root`: `path` itself for an empty root, "" when `path` equals `root` or
// lies outside it.
std::string relative_to_root(std::string_view path, std::string_view root);

// Writes a ZIP entry to `destination`. A folder entry creates the folder (with parents). A file entry
// is inflated into "<destination>.extracting", cut off at its declared size, and renamed over
// `destination`. Throws InstallError "无法创建解压文件", "ZIP 解压失败：<libzip text>",
// "写入解压文件失败"; filesystem_error "create_directories" / "rename". The data is not flushed:
// callers that commit it flush the file system before the commit.
void extract_entry(const Package& package, const PackageEntry& entry, const std::filesystem::path& destination);

// Writes a folder-package entry to `destination` (copy over an existing file). Throws filesystem_error
// "create_directories" / "copy_file". Not flushed, as extract_entry.
void copy_entry(const Package& package, const PackageEntry& entry, const std::filesystem::path& destination);

// extract_entry or copy_entry, whichever fits the package.
void write_entry(const Package& package, const PackageEntry& entry, const std::filesystem::path& destination);

// Throws filesystem_error("create_directories", folder) when `folder` cannot be created with its parents.
void create_folders(const std::filesystem::path& folder);

}  // namespace plexo::mods
