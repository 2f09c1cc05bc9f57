/*
 * Renames without replacing, through renameat2's no-replace flag or a check-then-rename fallback.
 */
#include "core/util/rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace core::util {

int rename_no_replace(int dir_fd, const char* from, const char* to) {
    if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
    // Only EINVAL or ENOSYS (flag or call unsupported) reach the fallback; any other errno is
    // returned.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct ::stat st {};
    if (::fstatat(dir_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(dir_fd, from, dir_fd, to) == 0 ? 0 : errno;
}

}  // namespace core::util
