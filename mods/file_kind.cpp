/*
 * Classifies a path with lstat, so a link is reported as a link.
 */
#include "mods/file_kind.h"

#include <sys/stat.h>

#include <cerrno>

namespace plexo::mods {

FileKind file_kind(const std::filesystem::path& path, std::error_code& ec) noexcept {
    ec.clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        // Absence leaves ec clear; e.g. EACCES sets ec and still returns Missing.
        if (error != ENOENT && error != ENOTDIR) ec.assign(error, std::generic_category());
        return FileKind::Missing;
    }
    if (S_ISLNK(st.st_mode)) return FileKind::Symlink;
    if (S_ISDIR(st.st_mode)) return FileKind::Directory;
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    return FileKind::Other;
}

}  // namespace plexo::mods
