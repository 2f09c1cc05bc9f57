#pragma once
// Questions to the file system that holds the store: whether what an install is about to write fits,
// and making everything written so far durable before a commit renames it into place.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace plexo::mods {

// Room an install leaves free on the store's disk, beyond what it is about to write. The declared
// sizes undercount what an install takes: the folders, mod.json, install.json and the manifest, and
// the backup copies of the game files the mod replaces (known only once the package is extracted, and
// for a card-art mod about as large as the mod). Other programs write to the same disk meanwhile, and
// a disk filled to its last byte breaks them (Steam's downloads, the game's caches, the desktop).
// 64 MiB is nothing on a disk that holds the game, and a few percent would be too little for a
// small mod and needlessly much for a large one.
inline constexpr std::uint64_t kStoreReserveBytes = 64ull << 20;

// a + b, or 2^64 - 1 when that overflows: sizes declared by an archive can be anything.
std::uint64_t add_sizes(std::uint64_t a, std::uint64_t b);

// Throws InstallError "磁盘空间不足：安装需要 <x>（含预留 64.0 MB），Mod 存储所在磁盘可用 <y>" (code 4)
// unless files of `file_sizes`, each rounded up to whole blocks, and kStoreReserveBytes fit into
// the space available to this process on the file system of `folder` (statvfs f_bavail * f_frsize).
// Throws filesystem_error "statvfs" when that cannot be read.
void require_room(const std::filesystem::path& folder, const std::vector<std::uint64_t>& file_sizes);

// Flushes the file systems holding `folders` (each file system once) and waits for the data to reach
// the disk. One flush of the whole file system replaces an fsync per file: a commit that follows
// thousands of small writes would otherwise pay a journal commit for each of them. Throws
// filesystem_error "syncfs" when the data could not be written.
void flush_file_systems(const std::vector<std::filesystem::path>& folders);

}  // namespace plexo::mods
