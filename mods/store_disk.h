#pragma once
// Questions to the file system that holds the store: how much room is left, and making everything
// written so far durable before a commit renames it into place.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plexo::mods {

// Bytes available to this process on the file system of `folder`. Throws filesystem_error "statvfs".
std::uint64_t free_space(const std::filesystem::path& folder);

// "12 KiB", "3.5 MiB", "1.2 GiB": a size for messages.
std::string format_size(std::uint64_t bytes);

// Flushes the file systems holding `folders` (each file system once) and waits for the data to reach
// the disk. One flush of the whole file system replaces an fsync per file: a commit that follows
// thousands of small writes would otherwise pay a journal commit for each of them. Throws
// filesystem_error "syncfs" when the data could not be written.
void flush_file_systems(const std::vector<std::filesystem::path>& folders);

}  // namespace plexo::mods
