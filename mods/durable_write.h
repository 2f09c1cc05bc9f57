#pragma once
// Writing a file so that it is either complete on disk or reported as failed: the bytes are written,
// then fsync'ed before the caller renames the file into place. Links are not followed: an existing
// symbolic link at the path makes the open fail instead of writing through it.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace plexo::mods {

enum class WriteStatus {
    Ok,
    OpenFailed,   // the file could not be created or truncated
    WriteFailed,  // a write, the fsync or the close failed; the file may hold part of the bytes
};

// Creates or truncates `file` and writes `bytes` through to the disk. The system error is left in `ec`.
WriteStatus write_file_synced(const std::filesystem::path& file, std::string_view bytes, std::error_code& ec) noexcept;

// Makes a rename inside `folder` durable. Best effort: the renamed file's own data is already synced,
// and undoing a finished rename because of this call would do more harm than good.
void sync_directory_quietly(const std::filesystem::path& folder) noexcept;

}  // namespace plexo::mods
