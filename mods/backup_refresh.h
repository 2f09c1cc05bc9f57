#pragma once
// Taking game files that changed outside Plexo into the shared backup as the new originals, so that
// restoring "the original" never puts an old version over a newer game file. One refresh is part of a
// transaction: it is applied before the game folder is changed, and either committed with it or
// undone after the game folder was rolled back.
//
// The old backup of each file stays (as a hard link below P/mods/backup/.refresh/old) until the
// refresh is committed, and each backup file is replaced by one rename of a copy that is already on
// disk: after a crash every backup file is wholly its old or wholly its new version.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/apply_plan.h"

namespace plexo::mods {

struct NewOriginal {
    std::filesystem::path rel;  // game-relative
    bool created = false;       // a file only mods created so far: it leaves the manifests' "created_files"
};

class BackupRefresh {
public:
    explicit BackupRefresh(std::filesystem::path root) : root_(std::move(root)) {}
    BackupRefresh(const BackupRefresh&) = delete;  // one owner undoes or commits
    BackupRefresh& operator=(const BackupRefresh&) = delete;

    // Copies each game file (below `game_0000`) into the shared backup, then rewrites the manifests of
    // `index` that list a created one. A leftover working folder of an earlier, interrupted refresh is
    // removed first. Throws the failing step's error, after undoing what it did.
    void apply(const std::filesystem::path& game_0000, const std::vector<NewOriginal>& files,
               const ManifestIndex& index);

    // Puts the old backups and manifests back. Returns "" or the first error, naming the path.
    std::string undo() noexcept;

    // Keeps the new backups: the old ones are deleted (a failure only leaves them for the next refresh
    // to remove).
    void commit() noexcept;

private:
    struct Replaced {
        std::filesystem::path rel;
        bool had_old = false;
    };
    struct RewrittenManifest {
        std::filesystem::path path;
        std::string previous_text;
    };

    std::filesystem::path root_;
    std::vector<Replaced> replaced_;
    std::vector<std::filesystem::path> created_folders_;  // below the shared backup, top-down
    std::vector<RewrittenManifest> manifests_;
    bool keep_work_ = false;  // an undo failed: the working folder may hold the only old backup
};

}  // namespace plexo::mods
