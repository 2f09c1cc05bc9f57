#pragma once
// Acting on game files that changed outside Plexo (game_folder_check.h), in two places:
//
// - every activation transaction (enable, disable, order, uninstall) guards the files its plan will
//   change: before anything is written, a file the game updated or created becomes the new shared
//   backup, and the plan is rebased on what the game folder really holds, so no transaction ever
//   writes an old original over a newer game file, and a rollback puts back what was there;
// - repair_game_folder does the same for every file the desired state covers and then applies it.
//
// The common case costs one lstat per changed file: files whose status equals the record of what
// Plexo wrote (game_state_record.h) are not read. After the commit point the record is rewritten.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mods/apply_plan.h"
#include "mods/backup_refresh.h"
#include "mods/game_folder_check.h"
#include "mods/game_state_record.h"
#include "mods/mod_actions.h"

namespace plexo::mods {

enum class CheckScope {
    ChangedFiles,  // the files the plan changes (a transaction)
    AllFiles,      // every file of the desired state (a repair)
};

// One transaction's guard. Use: prepare after the plan is built and before it is executed; after a
// failure, undo once the game folder was rolled back; after the commit point, commit.
class GameFolderGuard {
public:
    GameFolderGuard(std::filesystem::path root, std::filesystem::path game_dir);

    // Examines the files of `scope`; takes new originals into the shared backup; sets plan.before to
    // what the game folder holds for each file the game updated or created (AllFiles: for each
    // differing file), plan.after to the new original where such a file's state used to be "must not
    // exist", and plan.changed to the files that must still be written. `order` holds every installed mod. Throws "无法检查游戏文件：<path>：<reason>" before
    // changing anything, or the backup refresh's error after undoing it.
    void prepare(ApplyPlan& plan, const ModIdList& order, CheckScope scope);

    // The old backups back; "" or "；恢复共享备份未完成：<path>：<reason>".
    std::string undo() noexcept;

    // Keeps the new backups and records the plan's files as they now are. Returns a note for the
    // user, "" when nothing had changed outside Plexo.
    std::string commit(const ApplyPlan& plan) noexcept;

    std::size_t differences() const { return differences_; }      // files not as expected
    std::size_t new_originals() const { return new_originals_; }  // of those, taken into the backup

private:
    std::filesystem::path root_;
    std::filesystem::path game_dir_;
    bool prepared_ = false;
    GameStateRecord record_;
    std::vector<ExaminedFile> examined_;
    std::optional<ManifestIndex> index_;
    BackupRefresh refresh_;
    std::size_t differences_ = 0;
    std::size_t new_originals_ = 0;
};

// Brings the game folder back to the desired state under the installed-mods lock, as one transaction
// with the rollback of the activation transactions: files the game updated or created become the new
// shared backup first (the old backup kept until the new one is committed), then every differing file
// is rewritten. Success: "已修复 N 个游戏文件（其中 M 个为游戏更新后的新版本，已更新备份）" (the
// parenthesis only when M > 0), or "游戏文件均正常，无需修复". Failures as for set_enabled, and
// "无法检查游戏文件：<path>：<reason>" for a file that is not a regular file or cannot be read (nothing
// is changed then).
ModActionResult repair_game_folder(const std::filesystem::path& root, const std::filesystem::path& game_dir);

}  // namespace plexo::mods
