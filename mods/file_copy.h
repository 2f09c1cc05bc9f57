#pragma once
// Copying one regular file without following a link at either end. The store copies game files into
// its backups and package files into staging folders; a link planted at either path must make the copy
// fail, never redirect it.

#include <filesystem>

namespace plexo::mods {

enum class CopyMode {
    NoOverwrite,  // an existing destination fails the copy (EEXIST)
    Overwrite,    // an existing regular destination is truncated and rewritten
};

// Copies the bytes and permission bits of the regular file `from` to `to`. The copy is not flushed:
// callers that commit it flush the file system first. Throws filesystem_error("copy_file", from, to)
// with the system's error; a partly written destination is removed again.
void copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to, CopyMode mode);

}  // namespace plexo::mods
