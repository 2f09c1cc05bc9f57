#pragma once
// Opening folders without ever following a link. Every folder below a root is reached from the
// root's descriptor one element at a time with O_NOFOLLOW, so a link planted anywhere on the way
// is met as an error instead of being walked through, and later *at() calls work on the folder
// that was checked even if its path is changed meanwhile.

#include <filesystem>

#include "mods/mod_replace/unique_fd.h"

namespace mod_replace::detail {

struct OpenedFolder {
    UniqueFd fd;        // an O_PATH descriptor: usable as the base of *at() calls and for fstat
    int error = 0;      // errno when the folder could not be opened
    bool link = false;  // an element on the way is a link or another special entry

    bool ok() const { return error == 0; }
};

// Opens `root` (absolute, no trailing slash) as a folder; a link in its last element is refused.
OpenedFolder open_root_folder(const std::filesystem::path& root);

// Opens the folder `relative` below the folder `root_fd`; an empty `relative` reopens the root.
OpenedFolder open_folder_chain(int root_fd, const std::filesystem::path& relative);

// A descriptor of the folder `dir_fd` that can be read (listed) or synced.
UniqueFd reopen_readable(int dir_fd);

// Makes the entries of the folder `relative` below `root_fd` durable (fsync). On failure `error` is the
// errno of the open or of the fsync, and `link` is set when a link was met on the way.
struct FolderSync {
    int error = 0;
    bool link = false;
};
FolderSync sync_folder(int root_fd, const std::filesystem::path& relative);

}  // namespace mod_replace::detail
