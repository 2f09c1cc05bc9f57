#pragma once
// Renaming without replacing. POSIX rename() silently replaces an existing target; every rename
// of the program that must never overwrite a file (a game file that appeared meanwhile, a download
// whose free name was taken a moment later) goes through here instead.

namespace core::util {

// Renames `from` to `to`, both relative to the folder `dir_fd` (or AT_FDCWD), failing with EEXIST
// when `to` exists. Uses renameat2(RENAME_NOREPLACE); on file systems without it, a check for `to`
// followed by a plain rename (which a concurrent creation can still race). Returns 0 or the errno.
int rename_no_replace(int dir_fd, const char* from, const char* to);

}  // namespace core::util
