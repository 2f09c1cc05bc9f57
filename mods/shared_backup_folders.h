#pragma once
// Moving files into the shared backup creates the folders they need; undoing that move must take
// those folders away again, or a failed install would leave the shared backup different from before.

#include <filesystem>
#include <string>
#include <vector>

namespace plexo::mods {

// ensure_safe_parents(root, relative, message), first appending to `created` (relative to `root`,
// top-down) every folder on the way that is missing and is about to be created.
void ensure_safe_parents_recorded(const std::filesystem::path& root, const std::filesystem::path& relative,
                                  const std::string& message, std::vector<std::filesystem::path>& created);

// Removes the folders of `created` below `root` that are empty, last recorded first. Errors are ignored:
// a folder that is not empty holds something this transaction did not put there.
void remove_recorded_folders_quietly(const std::filesystem::path& root,
                                     const std::vector<std::filesystem::path>& created) noexcept;

}  // namespace plexo::mods
