/*
 * Opens a folder on disk as a Package. The path is made absolute and normalized, checked to be a
 * real directory, then walked without following links. Each entry becomes a PackageEntry whose
 * source is its path on disk. copy_entry copies from that source, so the listing and the copy use
 * the same files.
 */
#include "core/util/path_utf8.h"
#include "mods/file_copy.h"
#include "mods/file_kind.h"
#include "mods/install_error.h"
#include "mods/package.h"
#include "mods/path_safety.h"
#include "mods/string_set.h"

namespace plexo::mods {

namespace fs = std::filesystem;

Package open_folder_package(const fs::path& folder) {
    std::error_code ec;
    fs::path root = fs::absolute(folder, ec);
    if (ec) throw fs::filesystem_error("无法访问 Mod 目录", folder, ec);
    root = root.lexically_normal();
    // "dir/" would make lstat look through a link named dir; judge the name itself.
    if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
    const FileKind kind = file_kind(root, ec);
    if (ec) throw fs::filesystem_error("无法访问 Mod 目录", root, ec);
    if (kind != FileKind::Directory) throw InstallError("Mod 目录无效", kInstallFailed);

    Package package;
    package.kind = PackageKind::Folder;
    package.location = root;
    StringSet seen;
    // directory_options::none does not enter directory links, and file_kind refuses any link the
    // walk meets.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) throw fs::filesystem_error("无法遍历 Mod 目录", root, ec);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const FileKind entry_kind = file_kind(path, ec);
        if (ec) throw fs::filesystem_error("无法访问 Mod 目录", path, ec);
        if (entry_kind != FileKind::Regular && entry_kind != FileKind::Directory)
            throw InstallError("Mod 目录中只允许普通文件和目录", kInstallFailed);
        // Entry paths are relative to the root: root /m and file /m/0000/a.txt give "0000/a.txt"
        // before normalize_package_path.
        std::string normalized = normalize_package_path(core::util::pathToUtf8(path.lexically_relative(root)));
        // Duplicates are judged on fold_case of the normalized path, not on the path itself.
        if (!seen.insert(fold_case(normalized)).second)
            throw InstallError("Mod 目录中包含重复或大小写冲突路径", kInstallFailed);
        PackageEntry entry;
        entry.path = std::move(normalized);
        entry.is_directory = entry_kind == FileKind::Directory;
        if (!entry.is_directory) {
            std::error_code size_ec;
            const std::uintmax_t size = fs::file_size(path, size_ec);
            entry.size = size_ec ? 0 : static_cast<std::uint64_t>(size);
        }
        entry.source = path;
        package.entries.push_back(std::move(entry));
    }
    if (ec) throw fs::filesystem_error("无法遍历 Mod 目录", root, ec);
    return package;
}

void copy_entry(const Package&, const PackageEntry& entry, const fs::path& destination) {
    // A directory entry only creates its folder. A file gets its parent folders first and then
    // overwrites any regular file already at the destination.
    if (entry.is_directory) {
        create_folders(destination);
        return;
    }
    create_folders(destination.parent_path());
    copy_regular_file(entry.source, destination, CopyMode::Overwrite);
}

}  // namespace plexo::mods
