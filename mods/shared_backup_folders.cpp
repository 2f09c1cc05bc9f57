/*
 * Records which parent folders are missing before ensure_safe_parents creates them. A rollback can
 * then remove exactly those folders, deepest first.
 */
#include "mods/shared_backup_folders.h"

#include "mods/file_kind.h"
#include "mods/path_safety.h"

namespace plexo::mods {

namespace fs = std::filesystem;

void ensure_safe_parents_recorded(const fs::path& root, const fs::path& relative, const std::string& message,
                                  std::vector<fs::path>& created) {
    fs::path folder;
    const fs::path parent = relative.parent_path();
    // Checks each prefix in turn: for "a/b/c.txt" it checks "a", then "a/b".
    for (const fs::path& part : parent) {
        folder /= part;
        std::error_code ec;
        // A folder whose status cannot be read is not recorded, so a rollback leaves it alone.
        if (file_kind(root / folder, ec) == FileKind::Missing && !ec) created.push_back(folder);
    }
    ensure_safe_parents(root, relative, message);
}

void remove_recorded_folders_quietly(const fs::path& root, const std::vector<fs::path>& created) noexcept {
    // Removes in reverse order, so each child goes before its parent.
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        std::error_code ec;
        fs::remove(root / *it, ec);
    }
}

}  // namespace plexo::mods
