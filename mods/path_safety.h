#pragma once
// The checks every folder of the mod store and every path taken from a package pass before anything
// is written. Refusals are InstallError (code 4); permission problems are std::filesystem::filesystem_error
// keeping the system's error, so results can report them with code 3.

#include <filesystem>
#include <string>
#include <string_view>

namespace plexo::mods {

// Succeeds when `path` is a real directory (not a link). A permission error while looking it up throws
// filesystem_error(message, path); anything else (missing, link, file, other error) throws
// InstallError(message).
void require_real_directory(const std::filesystem::path& path, const std::string& message);

// Creates `path` when it is missing (its parent must exist), then require_real_directory. A permission
// error on the first lookup throws filesystem_error(message, path); a failed creation throws
// filesystem_error naming "create_directory". An existing link is refused, never replaced.
void ensure_store_directory(const std::filesystem::path& path, const std::string& message);

// ensure_store_directory on every folder between `root` (exclusive) and the file `relative`
// (exclusive), from the top down. `relative` must be relative and free of "." and ".." components,
// else InstallError(message).
void ensure_safe_parents(const std::filesystem::path& root, const std::filesystem::path& relative,
                         const std::string& message);

// A ZIP entry name or folder-package path turned into "seg/seg/seg" (backslashes become slashes,
// trailing slashes go). Throws InstallError "ZIP 中包含空路径或绝对路径" for empty or absolute paths and
// "ZIP 中包含不安全路径" for empty, "." or ".." segments and segments holding ':'.
std::string normalize_package_path(std::string_view text);

// ASCII letters A-Z lowered, every other byte kept. Two paths conflict when their folded forms match.
std::string fold_case(std::string_view text);

// Whether `file` lies below `folder`, compared element by element without touching the disk (both
// relative to the same root, both normal).
bool is_proper_ancestor(const std::filesystem::path& folder, const std::filesystem::path& file);

// Removes the file or whole tree at `path` without following links, ignoring every error; used for
// cleanup where a failure must not hide the first cause. Does nothing for an empty path.
void remove_tree_quietly(const std::filesystem::path& path) noexcept;

}  // namespace plexo::mods
