// The steps of the install transaction before its commit (see install_transaction.cpp): writing the
// package into the staging folder, planning the backups against the game folder, copying them.

#include <algorithm>
#include <cctype>

#include "core/util/path_utf8.h"
#include "mods/file_copy.h"
#include "mods/file_kind.h"
#include "mods/folder_walk.h"
#include "mods/install_error.h"
#include "mods/install_fault_hook.h"
#include "mods/install_transaction.h"
#include "mods/package_scan.h"
#include "mods/path_safety.h"
#include "mods/records.h"
#include "mods/store_disk.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// Looks at bytes, not characters: a name of only ASCII blanks has no visible byte, while any
// non-ASCII byte, even one belonging to a wide space, counts as visible.
bool has_visible_byte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return !(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r');
    });
}

// With no '/' the whole path is the segment, since substr from 0 with npos takes everything.
std::string first_segment(std::string_view path) { return std::string(path.substr(0, path.find('/'))); }

// For "img/cover.png" this gives "cover.png", and a path without '/' is returned whole.
std::string last_segment(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_image_name(std::string_view name) {
    return std::find(kModImageNames.begin(), kModImageNames.end(), name) != kModImageNames.end();
}

std::string generic_utf8(const fs::path& relative) { return core::util::pathToUtf8(relative.generic_string()); }

// Lets each caller pick the wording for its own location (game folder or shared backup) while
// exists_as decides which of the two applies.
struct LookupMessages {
    const char* access;  // filesystem_error: the path may not be looked at
    const char* unsafe;  // InstallError: any other lookup error, or an entry of another kind
};

// Whether `path` is an entry of kind `wanted`; false when it is missing.
bool exists_as(const fs::path& path, FileKind wanted, const LookupMessages& messages) {
    std::error_code ec;
    const FileKind kind = file_kind(path, ec);
    if (ec) {
        // A permission problem is reported as a filesystem_error so its error code can still be
        // classed for the user; every other lookup failure becomes a plain refusal.
        if (is_permission_error(ec)) throw fs::filesystem_error(messages.access, path, ec);
        throw InstallError(messages.unsafe, kInstallFailed);
    }
    if (kind == FileKind::Missing) return false;
    if (kind != wanted) throw InstallError(messages.unsafe, kInstallFailed);
    return true;
}

// Carries kInstallMissingGameFile rather than the generic failure code, so the result tells this
// case apart.
[[noreturn]] void throw_missing_game_file(const fs::path& relative) {
    throw InstallError("游戏中不存在对应文件：" + generic_utf8(relative), kInstallMissingGameFile);
}

void write_image(const Package& package, const PackageScan& scan, const InstallTransaction& transaction,
                 const InstallCompletion& completion) {
    if (!completion.image.empty()) {
        // The chosen image is renamed to "mod" plus its case-folded extension, and that name must
        // be one of kModImageNames, so an unsupported extension is refused before anything is
        // copied.
        const std::string target = "mod" + fold_case(completion.image.extension().string());
        if (!is_image_name(target)) throw InstallError("不支持所选图片格式", kInstallFailed);
        std::error_code ec;
        // An error from the lookup is refused too, not only a kind other than a regular file.
        if (file_kind(completion.image, ec) != FileKind::Regular || ec)
            throw InstallError("所选图片不存在或不是普通文件", kInstallFailed);
        copy_regular_file(completion.image, transaction.staging_dir / target, CopyMode::NoOverwrite);
    } else if (!completion.no_image && scan.image) {
        // The package image is written at the top of the staging folder under the file name it had
        // in the package.
        write_entry(package, *scan.image, transaction.staging_dir / last_segment(scan.image->path));
    }
}

// The entries that become the mod's game files, with their paths below its 0000 folder.
struct ModFile {
    // Points into package.entries, so a ModFile is only usable while that Package lives.
    const PackageEntry* entry;
    std::string relative;
};

std::vector<ModFile> mod_files(const Package& package, const PackageScan& scan) {
    std::vector<ModFile> files;
    for (const PackageEntry& entry : package.entries) {
        if (entry.is_directory || is_ignored_entry(entry.path)) continue;
        std::string relative = relative_to_root(entry.path, scan.root);
        // An entry whose path relative to the root comes out empty is not a file of the mod and is
        // skipped.
        if (relative.empty()) continue;
        // Without a 0000 folder the root is the package's own top folder, which also holds its records.
        if (!scan.root_is_0000) {
            const std::string first = first_segment(relative);
            // Only the top level is filtered, so a mod.json or image name deeper in the tree stays
            // a game file.
            if (first == "mod.json" || is_image_name(first)) continue;
        }
        files.push_back({&entry, std::move(relative)});
    }
    return files;
}

}  // namespace

// Counts every mod file and the package image; the sizes are checked together by require_room
// against the staging folder's disk.
void require_store_room(const Package& package, const PackageScan& scan, const fs::path& folder) {
    std::vector<std::uint64_t> sizes;
    for (const ModFile& file : mod_files(package, scan)) sizes.push_back(file.entry->size);
    if (scan.image) sizes.push_back(scan.image->size);
    require_room(folder, sizes);
}

PreparedMod prepare_staging(const Package& package, const InstallTransaction& transaction,
                            const fs::path& folder_index, const InstallCompletion& completion,
                            const InstallProgress& progress) {
    const PackageScan scan = scan_package(package, folder_index);
    // Only a package with both a 0000 root and its own mod.json can be installed without
    // completion data.
    if (!(scan.root_is_0000 && scan.mod_json) && !completion.provided)
        throw InstallError("Mod 包需要补全信息后才能安装", kInstallFailed);
    report_progress(progress, 0.12);

    // Nothing is written before the whole package is known to fit.
    require_store_room(package, scan, transaction.staging_dir);

    const fs::path staging_0000 = transaction.staging_dir / "0000";
    // The divisor counts every entry, directories and ignored ones included, and is at least 1;
    // with 10 entries of which 8 are written, progress stops at 0.12 + 0.23 × 0.8 = 0.304 rather
    // than 0.35.
    const double entry_count = static_cast<double>(std::max<std::size_t>(package.entries.size(), 1));
    std::size_t written = 0;
    for (const ModFile& file : mod_files(package, scan)) {
        write_entry(package, *file.entry, staging_0000 / core::util::pathFromUtf8(file.relative));
        ++written;
        report_progress(progress, 0.12 + 0.23 * static_cast<double>(written) / entry_count);
        install_fault_point("entry-written");
    }

    PreparedMod mod;
    // A package's mod.json wins over anything in the completion; the completion name is required
    // only when there is no mod.json.
    if (scan.mod_json) {
        mod.name = scan.name;
        mod.txt = scan.txt;
    } else {
        if (!completion.has_name || !has_visible_byte(completion.name))
            throw InstallError("Mod 名称不能为空", kInstallFailed);
        mod.name = completion.name;
        mod.txt = completion.txt;
    }
    write_mod_info(transaction.staging_dir / "mod.json", mod.name, mod.txt);
    write_image(package, scan, transaction, completion);

    // The file list is taken from what was really written into staging, not from the package
    // entries, so the manifest names exactly the files on disk.
    mod.files = list_regular_files(staging_0000, {"Mod 的 0000 中只允许普通文件和目录", "无法遍历 Mod 的 0000 文件夹",
                                                  "无法遍历 Mod 的 0000 文件夹"});
    report_progress(progress, 0.4);
    return mod;
}

// Walks the parent folders outermost first; from the first missing one on, that folder and every
// deeper one are added to `folders` without further lookups, and false is returned without looking
// at the file. For a/b/c.bytes with a present and a/b missing, a/b is added and the result is
// false.
bool game_has_regular_file(const fs::path& game_0000, const fs::path& relative, const SharedBackupState& state,
                           std::vector<fs::path>& folders) {
    fs::path folder;
    bool missing = false;
    for (const fs::path& part : relative.parent_path()) {
        folder /= part;
        if (missing) {
            folders.push_back(folder);
            continue;
        }
        if (!exists_as(game_0000 / folder, FileKind::Directory, {"无法访问游戏目录", "游戏目标路径不安全"})) {
            missing = true;
            folders.push_back(folder);
            continue;
        }
        // An existing folder that the shared state records as created by a mod is added as well,
        // so this mod's manifest also lists it among its created folders.
        if (state.created_directories.count(fold_case(generic_utf8(folder))) != 0) folders.push_back(folder);
    }
    if (missing) return false;
    return exists_as(game_0000 / relative, FileKind::Regular, {"无法访问游戏文件", "游戏目标路径不是普通文件"});
}

// Stops at the first missing parent folder, so a missing folder means no backup; a parent or file
// of another kind throws instead.
bool shared_backup_exists(const fs::path& shared_root, const fs::path& relative) {
    fs::path folder = shared_root;
    for (const fs::path& part : relative.parent_path()) {
        folder /= part;
        if (!exists_as(folder, FileKind::Directory, {"无法访问共享备份目录", "共享备份路径不安全"})) return false;
    }
    return exists_as(shared_root / relative, FileKind::Regular, {"无法访问共享备份文件", "共享备份必须是普通文件"});
}

void plan_backups(const PreparedMod& mod, InstallTransaction& transaction, const SharedBackupState& state,
                  const InstallProgress& progress) {
    const double count = static_cast<double>(std::max<std::size_t>(mod.files.size(), 1));
    std::size_t done = 0;
    // Each file is either already backed up (nothing to do), created by this or another mod, or an
    // original game file that needs a copy; a backup whose game file is gone refuses the install.
    for (const fs::path& relative : mod.files) {
        // Called before the backup check, so the file's missing or mod-created folders are
        // recorded even when the file itself is already backed up.
        const bool has_game = game_has_regular_file(transaction.game_0000, relative, state,
                                                    transaction.created_directories);
        const bool has_shared = shared_backup_exists(transaction.shared_root, relative);
        const bool added_by_mod = state.created_files.count(fold_case(generic_utf8(relative))) != 0;
        if (has_shared && !has_game) throw_missing_game_file(relative);
        if (!has_shared) {
            // A file that exists only because another mod created it is not an original, so it is
            // listed as created instead of being copied into the backup.
            if (added_by_mod || !has_game)
                transaction.created_files.push_back(relative);
            else
                transaction.needs_backup.push_back(relative);
        }
        ++done;
        report_progress(progress, 0.4 + 0.1 * static_cast<double>(done) / count);
    }
    std::sort(transaction.created_files.begin(), transaction.created_files.end());
    auto& folders = transaction.created_directories;
    std::sort(folders.begin(), folders.end());
    // Files in the same folder add that folder once each, so the list is sorted and then reduced
    // with unique, which only removes adjacent repeats.
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
}

void copy_backups(const InstallTransaction& transaction, const InstallProgress& progress) {
    create_folders(transaction.transaction_shared);
    // An empty state and a discarded folder list make this second look only confirm that the game
    // file is still a regular file, recording no folders.
    const SharedBackupState no_state;
    std::vector<fs::path> unused_folders;
    const double count = static_cast<double>(std::max<std::size_t>(transaction.needs_backup.size(), 1));
    std::size_t done = 0;
    for (const fs::path& relative : transaction.needs_backup) {
        if (!game_has_regular_file(transaction.game_0000, relative, no_state, unused_folders))
            throw_missing_game_file(relative);
        const fs::path copy = transaction.transaction_shared / relative;
        create_folders(copy.parent_path());
        // The copy goes into the transaction's own shared folder; the shared backup itself is
        // untouched until commit moves the copies there.
        copy_regular_file(transaction.game_0000 / relative, copy, CopyMode::NoOverwrite);
        ++done;
        report_progress(progress, 0.5 + 0.4 * static_cast<double>(done) / count);
    }
    report_progress(progress, 0.9);
    install_fault_point("backups-copied");
}

}  // namespace plexo::mods
