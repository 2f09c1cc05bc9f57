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

// How far a write goes before it counts as done.
enum class Durability {
    Synced,  // on the disk: fsync'ed, and a rename's folder synced
    // Only atomic: readers see the old or the new file whole, but a crash may bring back the old one (or,
    // on some file systems, leave the new one empty). For files that are a shortcut and safe when stale.
    AtomicOnly,
};

// Creates or truncates `file` and writes `bytes` through to the disk (AtomicOnly: without the fsync).
// The system error is left in `ec`.
WriteStatus write_file_synced(const std::filesystem::path& file, std::string_view bytes, std::error_code& ec,
                              Durability durability = Durability::Synced) noexcept;

// Makes the entries of `folder` (a rename, a creation or a removal in it) durable. Throws
// filesystem_error "fsync" naming the folder when it cannot be opened or synced.
void sync_directory(const std::filesystem::path& folder);

// Makes a rename inside `folder` durable. Best effort: the renamed file's own data is already synced,
// and undoing a finished rename because of this call would do more harm than good.
void sync_directory_quietly(const std::filesystem::path& folder) noexcept;

// `file` with `suffix` appended to its name, in the same folder (so a rename between the two stays on
// one disk).
std::filesystem::path sibling_path(const std::filesystem::path& file, std::string_view suffix);

// sibling_path(file, ".tmp"): where the next version of `file` is written before it is renamed into place.
std::filesystem::path temporary_sibling(const std::filesystem::path& file);

// Writes `bytes` to `temporary` (write_file_synced), renames it over `file` and syncs their folder.
// A failed write renames nothing and returns its status, the partly written temporary file removed
// (a failed open leaves none). A failed rename removes the temporary file and throws
// filesystem_error "rename". Returns Ok once `file` holds the bytes.
WriteStatus write_and_rename(const std::filesystem::path& temporary, const std::filesystem::path& file,
                             std::string_view bytes, Durability durability = Durability::Synced);

// What a failed sync of the record's folder, after the rename, means to the caller.
enum class FolderSyncFailure {
    // Passed over: the record is in place and counts. For commit points, whose callers roll the game
    // folder back on an exception and would leave the new record behind them.
    Ignored,
    // Thrown like a failed write (the record stays in place): for a record that must be on the disk
    // before anything relies on it, such as the activation journal.
    Reported,
};

// A small store record put in place whole: `bytes` written and synced to temporary_sibling(file), renamed
// over `file`, the folder synced. Throws std::runtime_error "<message>：<file>：<system's reason>" when a
// step fails; the temporary file is removed then.
void write_record(const std::filesystem::path& file, std::string_view bytes, std::string_view message,
                  FolderSyncFailure folder_sync_failure = FolderSyncFailure::Ignored);

enum class ExistingFile {
    SetAside,  // `file` exists and is renamed to `previous` first
    Absent,    // there is no `file` yet
};

// Puts the complete, synced `temporary` in place of `file` and keeps the old version at `previous`
// until the new one is there: `file` → `previous`, `temporary` → `file`, `previous` removed, folder
// synced. A failed rename removes `temporary`, renames `previous` back when `file` is missing, and
// throws filesystem_error "rename"; so `file` is always either the old or the new version.
void replace_keeping_previous(const std::filesystem::path& file, const std::filesystem::path& temporary,
                              const std::filesystem::path& previous, ExistingFile existing);

}  // namespace plexo::mods
