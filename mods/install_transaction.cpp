// The install transaction.
//
// States, in order (each line is a step of install_package):
//   checks       store folders checked or created, legacy store upgraded, ID chosen, the package's
//                central directory read (ZIP bombs refused by their expansion ratio)
//   staging      P/mods/mod/.installing-<id> created; the package checked to fit on the store's disk
//                with a reserve left over, then its game files, mod.json and image written into it
//   planned      shared state read; each mod file classified: game file to back up, game file already
//                backed up, or a file the game does not have (created_files / created_directories)
//   copied       game files to back up copied into P/mods/backup/.transactions/<id>/shared/0000
//   flushed      the store's file system flushed: everything staged and copied is on disk
//   committing   copies renamed one by one into the shared backup P/mods/backup/files/0000, then the
//                file system flushed again: the copies' names and their new folders are on disk
//   recorded     install.json written into the staging folder, then the manifest P/mods/backup/<id>.json
//   installed    staging folder renamed to P/mods/mod/<id>  ← commit point; transaction folder removed
//
// Until the commit point nothing under P/mods/mod exists for the new ID except the staging folder, and
// the shared backup changes only while committing. Rollback (any failure before the commit point)
// removes the manifest if written, the shared copies already moved and the folders made for them, the
// staging folder and the transaction folder. After the commit point nothing can fail.
//
// A crash leaves at most the staging and transaction folders and complete shared copies of game files
// (the flush precedes every move into the shared backup), which later installs reuse. The next store
// operation's recovery (store_recovery.h) removes the folders, or completes the install when the crash
// came after the manifest was written and before the final rename. Until then the leftovers' ID is not
// chosen again.

#include "mods/install_transaction.h"

#include <algorithm>
#include <mutex>

#include "core/util/path_utf8.h"
#include "mods/durable_write.h"
#include "mods/failure_report.h"
#include "mods/file_kind.h"
#include "mods/folder_index.h"
#include "mods/folder_walk.h"
#include "mods/install_error.h"
#include "mods/install_fault_hook.h"
#include "mods/installed_mods_lock.h"
#include "mods/legacy_upgrade.h"
#include "mods/path_safety.h"
#include "mods/records.h"
#include "mods/shared_backup_folders.h"
#include "mods/store_disk.h"
#include "mods/store_layout.h"
#include "mods/store_recovery.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

void rename_or_throw(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw fs::filesystem_error("rename", from, to, ec);
}

}  // namespace

void report_progress(const InstallProgress& progress, double value) {
    if (progress) progress(static_cast<float>(std::clamp(value, 0.0, 1.0)));
}

void commit(const PreparedMod& mod, InstallTransaction& transaction) {
    // Every rename below exposes data written earlier without a flush of its own.
    std::vector<fs::path> written = {transaction.staging_dir};
    if (!transaction.needs_backup.empty()) written.push_back(transaction.transaction_shared);
    flush_file_systems(written);

    for (const fs::path& relative : transaction.needs_backup) {
        if (shared_backup_exists(transaction.shared_root, relative))
            throw InstallError("提交前共享备份状态发生变化", kInstallFailed);
        ensure_safe_parents_recorded(transaction.shared_root, relative, "共享备份路径不安全",
                                     transaction.created_shared_folders);
        rename_or_throw(transaction.transaction_shared / relative, transaction.shared_root / relative);
        transaction.committed_backups.push_back(relative);
        install_fault_point("backup-committed");
    }
    // The manifest written next refers to these copies: their new names reach the disk first, and so do
    // the folders made for them, whose own entries a sync of the folders holding the copies would leave
    // behind. One flush of the file system does both (and reports a failure, which rolls back).
    if (!transaction.committed_backups.empty()) flush_file_systems({transaction.shared_root});

    const InstallRecord record{transaction.id, mod.name, mod.txt, transaction.mod_dir, transaction.manifest_path};
    write_install_record(transaction.staging_dir / "install.json", record);
    install_fault_point("record-written");

    Manifest manifest;
    manifest.id = transaction.id;
    manifest.files = mod.files;
    manifest.created_files = transaction.created_files;
    manifest.created_directories = transaction.created_directories;
    manifest.size_bytes = folder_size(transaction.staging_dir);
    write_manifest(transaction.manifest_path, manifest);
    transaction.manifest_written = true;
    install_fault_point("manifest-written");

    rename_or_throw(transaction.staging_dir, transaction.mod_dir);
    sync_directory_quietly(transaction.mod_dir.parent_path());
    install_fault_point("mod-renamed");
    remove_tree_quietly(transaction.transaction_dir);
}

std::optional<std::string> roll_back(const InstallTransaction& transaction) noexcept {
    std::optional<std::string> failure;
    std::error_code ec;
    if (transaction.manifest_written) {
        fs::remove(transaction.manifest_path, ec);
        if (ec) failure = ec.message();
    }
    for (auto it = transaction.committed_backups.rbegin(); it != transaction.committed_backups.rend(); ++it) {
        fs::remove(transaction.shared_root / *it, ec);
        if (ec && !failure) failure = ec.message();
    }
    remove_recorded_folders_quietly(transaction.shared_root, transaction.created_shared_folders);
    // The mod folder is not removed: the final rename is the last step that can fail, so a folder of
    // that name after a failure was never this transaction's.
    remove_tree_quietly(transaction.staging_dir);
    remove_tree_quietly(transaction.transaction_dir);
    return failure;
}

InstallResult install_package(const fs::path& source, const fs::path& game_user_dir, const fs::path& program_dir,
                              const InstallCompletion& completion, const InstallProgress& progress) {
    const std::scoped_lock lock(installed_mods_lock(program_dir));
    InstallResult result;
    InstallTransaction transaction;
    report_progress(progress, 0.02);
    // An install changes no game file, so only the store has to be settled for it.
    if (const RecoveryReport recovery = recover_store(program_dir, game_user_dir); !recovery.store_ok()) {
        result.code = kInstallFailed;
        result.message = recovery.failure_message();
        report_progress(progress, 1.0);
        return result;
    }
    try {
        std::error_code ec;
        if (!fs::is_directory(source, ec)) {
            std::string extension = fold_case(source.extension().string());
            if (extension != ".zip") throw InstallError("仅支持 ZIP 安装包", kInstallFailed);
        }

        const StoreLayout store{program_dir};
        require_real_directory(program_dir, "程序主目录无效");
        require_real_directory(game_user_dir, "start.ini 中的 game_user_dir 无效");
        require_real_directory(game_user_dir / "0000", "game_user_dir/0000 不存在或不是目录");
        ensure_store_directory(store.mods_root(), "mods 目录不安全");
        ensure_store_directory(store.mod_root(), "Mod 存储目录不安全");
        ensure_store_directory(store.backup_root(), "备份目录不安全");
        upgrade_legacy_store(program_dir);

        transaction.id = next_mod_id(store.mod_root(), store.backup_root());
        result.id = transaction.id;
        ensure_store_directory(store.shared_files_dir(), "共享备份目录不安全");
        ensure_store_directory(store.shared_root(), "共享备份目录不安全");
        transaction.game_0000 = game_user_dir / "0000";
        transaction.shared_root = store.shared_root();
        transaction.transaction_dir = store.transaction_dir(transaction.id);
        transaction.transaction_shared = transaction.transaction_dir / "shared" / "0000";
        transaction.staging_dir = store.staging_dir(transaction.id);
        transaction.mod_dir = store.mod_dir(transaction.id);
        transaction.manifest_path = store.manifest_path(transaction.id);

        // Opened before the staging folder exists: a package refused for its central directory alone
        // (a ZIP bomb, an unsafe name) leaves no trace in the store.
        const Package package = open_package(source);
        remove_tree_quietly(transaction.staging_dir);
        remove_tree_quietly(transaction.transaction_dir);
        // A stale staging folder left in place would add its files to the new mod.
        if (file_kind(transaction.staging_dir, ec) != FileKind::Missing || ec)
            throw InstallError("无法清理上次安装留下的临时文件夹", kInstallFailed);
        create_folders(transaction.staging_dir);
        install_fault_point("staging-created");

        const PreparedMod mod = prepare_staging(package, transaction, folder_index_for(program_dir), completion, progress);
        result.name = mod.name;

        const SharedBackupState state = read_shared_backup_state(store.backup_root());
        plan_backups(mod, transaction, state, progress);
        copy_backups(transaction, progress);
        report_progress(progress, 0.94);
        commit(mod, transaction);

        result.success = true;
        result.code = kInstallOk;
        result.message = "安装成功";
        result.mod_path = transaction.mod_dir;
        result.manifest_path = transaction.manifest_path;
        report_progress(progress, 1.0);
        return result;
    } catch (...) {
        const FailureReport failure = describe_current_exception("安装时发生未知错误");
        result.code = failure.code;
        result.message = failure.message;
    }
    if (const std::optional<std::string> cleanup = roll_back(transaction))
        result.message += "；清理失败：" + *cleanup;
    result.success = false;
    report_progress(progress, 1.0);
    return result;
}

}  // namespace plexo::mods
