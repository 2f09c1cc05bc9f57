#pragma once
// What a path is, judged from the path itself without following links (lstat). The store never
// follows, accepts or creates a symbolic link, so a link is its own kind and never "a directory".

#include <filesystem>
#include <system_error>

namespace plexo::mods {

enum class FileKind {
    Missing,    // no such file, or a parent is not a folder (ENOENT, ENOTDIR)
    Symlink,    // a symbolic link of any kind (stands for links and junctions alike)
    Directory,  // a real directory
    Regular,    // a regular file
    Other,      // a device, FIFO or socket: never treated as a file, since opening one can block forever
};

// The kind of `path`. Any other lookup error is returned in `ec` (the kind is then Missing).
FileKind file_kind(const std::filesystem::path& path, std::error_code& ec) noexcept;

}  // namespace plexo::mods
