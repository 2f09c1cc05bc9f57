/*
 * Walks store folders recursively. folder_size totals the regular files for display, and
 * list_regular_files returns the sorted relative file paths, refusing anything that is neither a
 * file nor a directory.
 */
#include "mods/folder_walk.h"

#include <algorithm>

#include "mods/file_kind.h"
#include "mods/install_error.h"

namespace plexo::mods {

namespace fs = std::filesystem;

std::uint64_t folder_size(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // Any error stops the loop; the check after it covers the constructor, the status lookup, the
    // size and the increment alike.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        // symlink_status does not follow, so a link to a large file adds nothing.
        if (!fs::is_regular_file(status)) continue;
        const std::uintmax_t size = it->file_size(ec);
        if (ec) break;
        total += size;
    }
    if (ec) throw fs::filesystem_error("无法计算 Mod 大小", folder, ec);
    return total;
}

std::vector<fs::path> list_regular_files(const fs::path& folder, const RegularFileMessages& messages) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind_ec;
        const FileKind kind = file_kind(it->path(), kind_ec);
        if (kind_ec || (kind != FileKind::Regular && kind != FileKind::Directory))
            throw InstallError(messages.not_regular, kInstallFailed);
        // Directories are walked but not listed; e.g. a/b.txt below the folder gives "a/b.txt".
        if (kind == FileKind::Regular) files.push_back(it->path().lexically_relative(folder));
    }
    if (ec) throw InstallError(messages.walk_failed, kInstallFailed);
    if (files.empty()) throw InstallError(messages.empty, kInstallFailed);
    // Sorting makes the result independent of directory order.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace plexo::mods
