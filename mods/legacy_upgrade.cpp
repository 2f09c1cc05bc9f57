// The legacy store upgrade.
//
// States: checked (nothing written) → staged (originals not yet in the shared backup copied into
// P/mods/backup/.legacy-migration/0000) → flushed → committed (staged copies renamed into the shared
// backup, then missing manifests and enabled markers created) → working area removed.
//
// Rollback (any failure while staging or committing): the markers and manifests created, the copies
// moved into the shared backup and the folders made for them are removed, and so is the working area.
// Store folders that the upgrade ensured (files/0000, enabled) may stay, empty.

#include "mods/legacy_upgrade.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "core/util/ascii.h"
#include "core/util/path_utf8.h"
#include "mods/durable_write.h"
#include "mods/file_copy.h"
#include "mods/file_kind.h"
#include "mods/folder_walk.h"
#include "mods/install_error.h"
#include "mods/installed_mods_lock.h"
#include "mods/json.h"
#include "mods/package.h"
#include "mods/path_safety.h"
#include "mods/records.h"
#include "mods/shared_backup_folders.h"
#include "mods/store_disk.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// One mod of the legacy layout as found by find_legacy_mods. The two flags tell the commit pass
// which files it must create for this mod.
struct LegacyMod {
    std::uint64_t id = 0;
    std::vector<fs::path> files;  // below P/mods/backup/<id>/0000, sorted
    // The legacy manifest built from id and files. It is compared with an existing manifest, or
    // written when the manifest is missing.
    std::string manifest_text;
    bool write_manifest = false;
    bool write_marker = false;
};

// Turns a failed kind query into FileKind::Other, so callers that require a specific kind reject
// it.
FileKind kind_of(const fs::path& path) {
    std::error_code ec;
    const FileKind kind = file_kind(path, ec);
    return ec ? FileKind::Other : kind;
}

std::string generic_text(const fs::path& relative) {
    // generic_string already uses '/'. The replace also turns any backslash inside a name into
    // '/'.
    std::string text = core::util::pathToUtf8(relative.generic_string());
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Calls `fn` for every entry of `folder`; a listing failure throws filesystem_error(message).
template <typename Fn>
void for_each_entry(const fs::path& folder, const char* message, Fn&& fn) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A failed construction or increment ends the loop with ec set, and the check after the loop
    // throws it.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) fn(it->path());
    if (ec) throw fs::filesystem_error(message, folder, ec);
}

// The rule in legacy_upgrade.h: the exact legacy text, or a manifest naming the same ID and files.
bool manifest_matches(const fs::path& manifest, const LegacyMod& mod) {
    try {
        // Reads at most 4194304 bytes. A larger or unreadable manifest makes the whole check false
        // through the catch below.
        const std::string text = json::read_file(manifest, 4194304, "JSON 文件过大");
        // Fast path: unchanged legacy text needs no parsing.
        if (text == mod.manifest_text) return true;
        const json::Value object = json::parse_object(text, "备份清单无效");
        // A missing or non-integral id throws, is caught, and counts as a mismatch.
        if (json::get_uint64(object, "id") != mod.id) return false;
        const json::Value* files = json::find(object, "files");
        if (files == nullptr || files->kind != json::Kind::Array) return false;
        std::vector<std::string> listed;
        for (const json::Value& value : files->array) {
            if (value.kind != json::Kind::String) return false;
            listed.push_back(value.string);
        }
        std::vector<std::string> collected;
        for (const fs::path& file : mod.files) collected.push_back(generic_text(file));
        // Both lists are sorted so that order does not matter. Duplicates still matter, because
        // the vectors must match entry by entry.
        std::sort(listed.begin(), listed.end());
        std::sort(collected.begin(), collected.end());
        return listed == collected;
    } catch (const std::exception&) {
        return false;
    }
}

// What a failed run must take away again.
struct CreatedByUpgrade {
    std::vector<fs::path> files;           // markers and manifests
    std::vector<fs::path> shared_copies;   // relative to the shared root
    std::vector<fs::path> shared_folders;  // relative to the shared root
};

// Removes in reverse order, so the latest creations go first. Errors are ignored so the rollback
// runs to the end, and folders go last, after the copies inside them.
void undo(const fs::path& shared_root, const CreatedByUpgrade& created) noexcept {
    std::error_code ec;
    for (auto it = created.files.rbegin(); it != created.files.rend(); ++it) fs::remove(*it, ec);
    for (auto it = created.shared_copies.rbegin(); it != created.shared_copies.rend(); ++it)
        fs::remove(shared_root / *it, ec);
    remove_recorded_folders_quietly(shared_root, created.shared_folders);
}

std::vector<LegacyMod> find_legacy_mods(const StoreLayout& store) {
    const fs::path mod_root = store.mod_root();
    const fs::path backup_root = store.backup_root();

    // Every numeric folder of the backup root must belong to a mod.
    for_each_entry(backup_root, "无法读取旧版 Mod 备份", [&](const fs::path& entry) {
        const std::string name = entry.filename().string();
        // Names with any non-digit, such as "12.json", are skipped here.
        if (!core::util::asciiAllDigits(name)) return;
        if (kind_of(entry) != FileKind::Directory) throw InstallError("旧版 Mod 备份路径不安全", kInstallFailed);
        if (kind_of(mod_root / name) != FileKind::Directory)
            throw InstallError("旧版 Mod 备份缺少对应的 Mod 数据：" + name, kInstallFailed);
    });

    std::vector<LegacyMod> mods;
    for_each_entry(mod_root, "无法读取旧版 Mod", [&](const fs::path& entry) {
        const std::string name = entry.filename().string();
        if (!core::util::asciiAllDigits(name)) return;
        if (kind_of(entry) != FileKind::Directory) throw InstallError("旧版 Mod 目录不安全", kInstallFailed);
        LegacyMod mod;
        // Numeric names that parse_decimal_id rejects are skipped without error.
        if (!parse_decimal_id(name, mod.id)) return;
        // Paths below backup_root use the ID as to_string renders it, not the folder name as
        // listed.
        const std::string id = std::to_string(mod.id);
        const fs::path manifest = backup_root / (id + ".json");
        const fs::path legacy_root = backup_root / id;
        std::error_code ec;
        const FileKind manifest_kind = file_kind(manifest, ec);
        if (ec) throw fs::filesystem_error("无法读取旧版 Mod", manifest, ec);
        if (manifest_kind == FileKind::Regular) {
            // A regular manifest with no legacy folder beside it belongs to the current layout. If
            // a legacy folder is beside it, the mod is legacy and its manifest must match below.
            if (file_kind(legacy_root, ec) == FileKind::Missing && !ec) return;  // a mod of the current layout
        } else if (manifest_kind == FileKind::Missing) {
            // No manifest: the mod is legacy, and the commit pass writes a manifest for it.
            mod.write_manifest = true;
        } else {
            throw InstallError("旧版 Mod 清单路径不安全", kInstallFailed);
        }
        if (kind_of(legacy_root) != FileKind::Directory || kind_of(legacy_root / "0000") != FileKind::Directory)
            throw InstallError("旧版 Mod 缺少安全的原始备份", kInstallFailed);
        mod.files = list_regular_files(legacy_root / "0000",
                                       {"旧版 Mod 备份包含不安全路径", "旧版 Mod 备份包含不安全路径", "旧版 Mod 原始备份无效"});
        // Built even when a manifest exists, because manifest_matches compares against it.
        mod.manifest_text = legacy_manifest_text(mod.id, mod.files);
        if (!mod.write_manifest && !manifest_matches(manifest, mod))
            throw InstallError("旧版 Mod 清单与原始备份不一致", kInstallFailed);
        mods.push_back(std::move(mod));
    });
    // Directory order is unspecified. Sorting by ID fixes the order of staging, and so which
    // legacy copy is the first supplier of a shared file.
    std::sort(mods.begin(), mods.end(), [](const LegacyMod& a, const LegacyMod& b) { return a.id < b.id; });
    return mods;
}

}  // namespace

std::string legacy_manifest_text(std::uint64_t id, const std::vector<fs::path>& files) {
    // Example: ID 7 with one file a/b.dat gives an object with "id": 7 and "files": ["a/b.dat"],
    // laid out on six lines with two-space indents and ending in a newline.
    std::string text = "{\n  \"id\": " + std::to_string(id) + ",\n  \"files\": [\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        text += "    \"" + json::escape(generic_text(files[i])) + "\"";
        // A comma follows every entry except the last.
        text += i + 1 < files.size() ? ",\n" : "\n";
    }
    text += "  ]\n}\n";
    return text;
}

void write_new_file(const fs::path& file, std::string_view text) {
    std::error_code ec;
    // Anything already at the path, a link or a folder included, makes the call throw, so existing
    // data is not replaced.
    const FileKind kind = file_kind(file, ec);
    if (ec) throw fs::filesystem_error("exists", file, ec);
    if (kind != FileKind::Missing) throw InstallError("迁移目标已存在", kInstallFailed);
    if (write_and_rename(temporary_sibling(file), file, text) != WriteStatus::Ok)
        throw InstallError("无法写入旧版 Mod 迁移数据", kInstallFailed);
}

bool files_equal(const fs::path& a, const fs::path& b) noexcept {
    std::error_code ec_a;
    std::error_code ec_b;
    const std::uintmax_t size_a = fs::file_size(a, ec_a);
    const std::uintmax_t size_b = fs::file_size(b, ec_b);
    // Different sizes settle the answer without reading either file.
    if (ec_a || ec_b || size_a != size_b) return false;
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    if (!in_a || !in_b) return false;
    char block_a[8192];
    char block_b[8192];
    for (;;) {
        in_a.read(block_a, sizeof block_a);
        in_b.read(block_b, sizeof block_b);
        const std::streamsize n_a = in_a.gcount();
        const std::streamsize n_b = in_b.gcount();
        // Files of equal size give blocks of equal length. If they do not, for example because a
        // file changed after the size check, the files count as unequal.
        if (in_a.bad() || in_b.bad() || n_a != n_b) return false;
        if (std::memcmp(block_a, block_b, static_cast<std::size_t>(n_a)) != 0) return false;
        // A short block means the end was reached. Example: two 10000-byte files compare one
        // 8192-byte block, then 1808 bytes, and return true only when both streams are at end of
        // file.
        if (n_a < static_cast<std::streamsize>(sizeof block_a)) return in_a.eof() && in_b.eof();
    }
}

void upgrade_legacy_store(const fs::path& program_dir) {
    // The lock serialises the whole upgrade, both passes included, with every other holder of the
    // same lock.
    const std::scoped_lock lock(installed_mods_lock(program_dir));
    const StoreLayout store{program_dir};
    // A store without either root has nothing to upgrade. A failed kind query also ends the call
    // here, without an error.
    if (kind_of(store.mod_root()) != FileKind::Directory || kind_of(store.backup_root()) != FileKind::Directory)
        return;
    std::vector<LegacyMod> mods = find_legacy_mods(store);
    if (mods.empty()) return;

    const fs::path backup_root = store.backup_root();
    const fs::path shared_root = store.shared_root();
    // These folders are made before the try block, so a rollback leaves them in place, possibly
    // empty.
    ensure_store_directory(store.shared_files_dir(), "共享备份目录不安全");
    ensure_store_directory(shared_root, "共享备份目录不安全");
    ensure_store_directory(store.enabled_root(), "启用状态目录不安全");
    const fs::path work = store.legacy_migration_dir();
    const fs::path staged_root = work / "0000";
    // Clears any working area left by an interrupted run before staging starts again.
    remove_tree_quietly(work);
    create_folders(staged_root);

    CreatedByUpgrade created;
    try {
        // Pass 1: compare every legacy copy with the others and with the shared backup; stage the new ones.
        std::unordered_map<std::string, fs::path> supplier;  // folded path → first legacy copy of it
        std::vector<fs::path> staged;
        for (LegacyMod& mod : mods) {
            const fs::path legacy_root = backup_root / std::to_string(mod.id) / "0000";
            for (const fs::path& relative : mod.files) {
                const fs::path copy = legacy_root / relative;
                const auto [known, is_new] = supplier.try_emplace(fold_case(generic_text(relative)), copy);
                if (!is_new && !files_equal(known->second, copy))
                    throw InstallError("旧版 Mod 的原始备份互相冲突", kInstallFailed);
                const fs::path shared = shared_root / relative;
                std::error_code ec;
                const bool shared_exists = fs::exists(shared, ec);
                if (ec) throw fs::filesystem_error("exists", shared, ec);
                // A shared copy that already exists must be equal to the legacy copy. This is what
                // lets a repeated run change nothing.
                if (shared_exists) {
                    if (kind_of(shared) != FileKind::Regular || !files_equal(shared, copy))
                        throw InstallError("旧版原始备份与共享备份冲突", kInstallFailed);
                } else if (is_new) {
                    create_folders((staged_root / relative).parent_path());
                    // NoOverwrite means that a copy already at the staged path makes the copy fail
                    // instead of being replaced.
                    copy_regular_file(copy, staged_root / relative, CopyMode::NoOverwrite);
                    staged.push_back(relative);
                }
            }
            // The marker is only checked here. A missing marker is created in pass 2, and an
            // existing regular marker is left as it is.
            const FileKind marker = kind_of(store.enabled_marker(mod.id));
            if (marker == FileKind::Missing)
                mod.write_marker = true;
            else if (marker != FileKind::Regular)
                throw InstallError("旧版 Mod 启用标记不安全", kInstallFailed);
        }

        // Pass 2: commit. The staged copies reach the disk before any of them is renamed into place.
        if (!staged.empty()) flush_file_systems({staged_root});
        // Nothing in the shared backup has changed before this loop, so a failure before the first
        // rename leaves the shared backup untouched.
        for (const fs::path& relative : staged) {
            std::error_code ec;
            // Checks the target again, because pass 1 checked it before staging. Anything now at
            // the target aborts the upgrade instead of being overwritten.
            if (file_kind(shared_root / relative, ec) != FileKind::Missing || ec)
                throw InstallError("共享备份状态发生变化", kInstallFailed);
            // Parent folders created here are recorded before the rename, so undo can remove them
            // even if the rename fails.
            ensure_safe_parents_recorded(shared_root, relative, "共享备份路径不安全", created.shared_folders);
            fs::rename(staged_root / relative, shared_root / relative, ec);
            if (ec) throw fs::filesystem_error("rename", staged_root / relative, shared_root / relative, ec);
            // A copy is recorded only after its rename succeeded, so undo removes only files that
            // this run moved in.
            created.shared_copies.push_back(relative);
        }
        // Manifests and markers are written only after all copies are in the shared backup.
        for (const LegacyMod& mod : mods) {
            if (mod.write_manifest) {
                const fs::path manifest = store.manifest_path(mod.id);
                write_new_file(manifest, mod.manifest_text);
                created.files.push_back(manifest);
            }
            if (mod.write_marker) {
                const fs::path marker = store.enabled_marker(mod.id);
                write_new_file(marker, std::to_string(mod.id) + "\n");
                created.files.push_back(marker);
            }
        }
        // The legacy folders themselves are left in place; only the working area goes.
        remove_tree_quietly(work);
    } catch (...) {
        // Rolls back what was recorded, removes the working area, then rethrows the original
        // exception.
        undo(shared_root, created);
        remove_tree_quietly(work);
        throw;
    }
}

}  // namespace plexo::mods
