#pragma once
// Recursive walks over a folder of the store. Links are never followed: a link inside the folder is
// neither entered nor counted as a file.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace plexo::mods {

// Sum of the sizes of the regular files below `folder`. Folders that may not be entered are skipped:
// the size is shown to the user, and one unreadable folder must not make the whole mod unreadable.
// (The install's staging folder is written by this process, so nothing in it is skipped.) Any other
// failure throws filesystem_error "无法计算 Mod 大小".
std::uint64_t folder_size(const std::filesystem::path& folder);

// What list_regular_files reports, each as InstallError with code kInstallFailed.
struct RegularFileMessages {
    const char* not_regular;  // an entry is neither a regular file nor a directory (a link, a FIFO...)
    const char* walk_failed;  // the folder could not be listed
    const char* empty;        // the listing found no regular file
};

// The regular files below `folder`, relative to it, sorted. Every entry must be a regular file or a
// directory.
std::vector<std::filesystem::path> list_regular_files(const std::filesystem::path& folder,
                                                      const RegularFileMessages& messages);

}  // namespace plexo::mods
