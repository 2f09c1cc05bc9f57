#pragma once
// The record of what Plexo last wrote into the game folder: for each game file a committed
// transaction changed (or found as it should be), its size, modification time, device and inode as
// they were right after. Steam and the user change game files without asking Plexo; a file whose
// status still equals its record is the very file Plexo left there and need not be read, every other
// one is compared by content (game_folder_check.h). The record is only ever a shortcut: a missing,
// unreadable or stale record makes checks slower, never wrong, since any rewrite — a rename over the
// file, or writing into it — changes the inode or the modification time.
//
// P/mods/backup/game_state.txt, written through its temporary sibling with write_and_rename. The
// format is described at the top of game_state_record.cpp.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace plexo::mods {

// What identifies one version of a file on disk.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // nanoseconds since the epoch
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct ::stat& status);

// The stamp of the regular file at `path` (lstat: a link is not a regular file); empty for anything
// else, a missing file or an error.
std::optional<FileStamp> read_stamp(const std::filesystem::path& path);

struct RecordedFile {
    std::filesystem::path rel;  // game-relative, as the plan spelled it
    FileStamp stamp;

    bool operator==(const RecordedFile&) const = default;
};

// By path key (mod_replace::path_key).
using GameStateRecord = std::map<std::string, RecordedFile>;

// The text of the record file, entries in key order.
std::string game_state_record_text(const GameStateRecord& record);

// Parses a record file. An unknown header yields an empty record; a malformed line is skipped (the
// file it would have named is then read by content).
GameStateRecord parse_game_state_record(std::string_view text);

// Reads P/mods/backup/game_state.txt. Missing (a store from before the record existed), not a regular
// file or unreadable: an empty record. Never throws.
GameStateRecord read_game_state_record(const std::filesystem::path& root);

// Replaces the record atomically, without syncing it (see the source for why that is safe). Returns
// false when it could not be written; the previous record then stays in place, which is safe too.
bool write_game_state_record(const std::filesystem::path& root, const GameStateRecord& record) noexcept;

}  // namespace plexo::mods
