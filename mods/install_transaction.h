#pragma once
// Installing a package into the mod store as one transaction: it ends either with a complete mod
// folder P/mods/mod/<id>, its backup manifest and a shared backup copy of every game file the mod
// replaces, or with everything it created removed again and the reason reported. The game's own files
// are only read. States, commit point and rollback are described in install_transaction.cpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mods/package.h"
#include "mods/shared_backup_state.h"

namespace plexo::mods {

struct PackageScan;

// What the user supplied in the completion dialog.
struct InstallCompletion {
    bool provided = false;         // the user completed the mod information
    bool has_name = false;         // a name was entered
    std::string name;              // UTF-8, as entered
    std::string txt;               // UTF-8, may be empty
    std::filesystem::path image;   // an image the user chose, or empty
    bool no_image = false;         // the user removed the package's own image
};

struct InstallResult {
    bool success = false;
    int code = 0;                            // 0 on success, else 1 to 4 (install_error.h)
    std::uint64_t id = 0;                    // the mod's ID, set as soon as it is chosen (also on failure)
    std::string name;                        // set once known
    std::string message;                     // "安装成功" or the failure
    std::filesystem::path mod_path;          // P/mods/mod/<id> on success
    std::filesystem::path manifest_path;     // P/mods/backup/<id>.json on success
};

// Progress of an install as a fraction in 0…1, called on the installing thread.
using InstallProgress = std::function<void(float)>;

// Calls `progress`, when set, with `value` clamped to 0…1.
void report_progress(const InstallProgress& progress, double value);

// Working state of one install.
struct InstallTransaction {
    std::uint64_t id = 0;
    std::filesystem::path game_0000;           // game_user_dir/0000
    std::filesystem::path shared_root;         // P/mods/backup/files/0000
    std::filesystem::path transaction_dir;     // P/mods/backup/.transactions/<id>
    std::filesystem::path transaction_shared;  // transaction_dir/shared/0000
    std::filesystem::path staging_dir;         // P/mods/mod/.installing-<id>
    std::filesystem::path mod_dir;             // P/mods/mod/<id>
    std::filesystem::path manifest_path;       // P/mods/backup/<id>.json
    std::vector<std::filesystem::path> needs_backup;         // game files to copy into the shared backup
    std::vector<std::filesystem::path> committed_backups;    // of those, already moved into shared_root
    std::vector<std::filesystem::path> created_files;        // the mod's files that are not the game's own
    std::vector<std::filesystem::path> created_directories;  // folders the mod needs that the game lacks
    std::vector<std::filesystem::path> created_shared_folders;  // folders of shared_root made by the commit
    bool manifest_written = false;
};

struct PreparedMod {
    std::string name;                         // UTF-8
    std::string txt;                          // UTF-8
    std::vector<std::filesystem::path> files;  // relative to the mod's 0000 folder, sorted
};

// Installs the ZIP file or folder `source` for the game in `game_user_dir`, with the store below
// `program_dir`. Holds the installed-mods lock for the whole call. Never throws: failures come back in
// the result with code 1 to 4 and a Chinese message; the store is then as it was before (apart from
// store folders created by the checks).
InstallResult install_package(const std::filesystem::path& source, const std::filesystem::path& game_user_dir,
                              const std::filesystem::path& program_dir, const InstallCompletion& completion,
                              const InstallProgress& progress = {});

// The steps, in order. Each throws InstallError or filesystem_error; install_package rolls back.

// Scans the package, checks that it fits (require_store_room), writes its game files into
// staging_dir/0000, then mod.json and the image.
PreparedMod prepare_staging(const Package& package, const InstallTransaction& transaction,
                            const std::filesystem::path& folder_index, const InstallCompletion& completion,
                            const InstallProgress& progress);

// Throws InstallError "磁盘空间不足：…" (require_room, store_disk.h) unless what an install of `package`
// writes into the store, its game files and its image at their declared sizes, fits on the file system
// of `folder` with the store's reserve left over.
void require_store_room(const Package& package, const PackageScan& scan, const std::filesystem::path& folder);

// Decides for each file of the mod whether the game's file must be backed up, is already backed up,
// or is not the game's own (created_files, created_directories).
void plan_backups(const PreparedMod& mod, InstallTransaction& transaction, const SharedBackupState& state,
                  const InstallProgress& progress);

// Copies the game files of needs_backup into transaction_shared.
void copy_backups(const InstallTransaction& transaction, const InstallProgress& progress);

// Flushes, moves the backups into the shared backup, writes install.json and the manifest, and renames
// the staging folder into place.
void commit(const PreparedMod& mod, InstallTransaction& transaction);

// Undoes whatever the transaction created. Never throws; returns the first cleanup failure's text.
std::optional<std::string> roll_back(const InstallTransaction& transaction) noexcept;

// Whether game_0000/relative is a regular file of the game. Folders on the way that are missing, or
// that installed mods added (state.created_directories), are appended to `folders`. Throws InstallError
// "游戏目标路径不安全" / "游戏目标路径不是普通文件", filesystem_error "无法访问游戏目录" / "无法访问游戏文件".
bool game_has_regular_file(const std::filesystem::path& game_0000, const std::filesystem::path& relative,
                           const SharedBackupState& state, std::vector<std::filesystem::path>& folders);

// Whether the shared backup holds a copy of `relative`. Throws InstallError "共享备份路径不安全" /
// "共享备份必须是普通文件", filesystem_error "无法访问共享备份目录" / "无法访问共享备份文件".
bool shared_backup_exists(const std::filesystem::path& shared_root, const std::filesystem::path& relative);

}  // namespace plexo::mods
