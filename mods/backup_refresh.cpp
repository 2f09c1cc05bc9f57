// A backup refresh, step by step:
//
//   P/mods/backup/.refresh left over by an interrupted refresh: removed (every backup file is whole)
//   ──► each game file copied to .refresh/new/<rel>
//   ──► the store's file system flushed (the copies are on disk before any of them is exposed)
//   ──► per file: the old backup files/0000/<rel>, if any, hard-linked to .refresh/old/<rel>;
//       .refresh/new/<rel> renamed over files/0000/<rel>
//   ──► flushed again (the renames are durable before the game folder changes)
//   ──► manifests that list a taken-in file under "created_files" rewritten without it (and without
//       created folders that no longer hold a created file), each through "<path>.tmp"
//   commit: .refresh removed
//   undo, in reverse: manifests rewritten with their previous text; each old backup renamed back over
//   the new one, a backup that did not exist before deleted; folders made for them removed; .refresh
//   removed.

#include "mods/backup_refresh.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "core/util/path_utf8.h"
#include "mods/durable_write.h"
#include "mods/failure_report.h"
#include "mods/file_copy.h"
#include "mods/file_kind.h"
#include "mods/json.h"
#include "mods/mod_replace/fault_injection.h"
#include "mods/mod_replace/path_key.h"
#include "mods/path_safety.h"
#include "mods/records.h"
#include "mods/shared_backup_folders.h"
#include "mods/store_disk.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kManifestMaxBytes = 4194304;

void throw_error(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void fail_if_injected(mod_replace::FailureStage stage, const fs::path& target) {
    if (const int error = mod_replace::detail::injected_fault(stage, target)) throw_error("无法更新共享备份", target, error);
}

// Writes `text` over the manifest at `path`, keeping the old file until the new one is in place.
void rewrite_manifest(const fs::path& path, const std::string& text) {
    const fs::path temporary = temporary_sibling(path);
    std::error_code ec;
    if (write_file_synced(temporary, text, ec) != WriteStatus::Ok) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("无法更新备份清单", temporary, ec);
    }
    replace_keeping_previous(path, temporary, sibling_path(path, ".previous"), ExistingFile::SetAside);
}

}  // namespace

void BackupRefresh::apply(const fs::path& game_0000, const std::vector<NewOriginal>& files, const ManifestIndex& index) {
    if (files.empty()) return;
    const StoreLayout layout{root_};
    const fs::path work = layout.backup_refresh_dir();
    const fs::path staged_root = work / "new";
    const fs::path kept_root = work / "old";
    const fs::path shared_root = layout.shared_root();
    remove_tree_quietly(work);
    try {
        ensure_store_directory(work, "共享备份目录不安全");
        ensure_store_directory(staged_root, "共享备份目录不安全");
        ensure_store_directory(kept_root, "共享备份目录不安全");
        for (const NewOriginal& file : files) {
            fail_if_injected(mod_replace::FailureStage::copy, shared_root / file.rel);
            ensure_safe_parents(staged_root, file.rel, "共享备份路径不安全");
            copy_regular_file(game_0000 / file.rel, staged_root / file.rel, CopyMode::NoOverwrite);
        }
        flush_file_systems({work});

        for (const NewOriginal& file : files) {
            const fs::path backup = shared_root / file.rel;
            std::error_code ec;
            const FileKind kind = file_kind(backup, ec);
            if (ec) throw fs::filesystem_error("无法访问共享备份文件", backup, ec);
            if (kind != FileKind::Regular && kind != FileKind::Missing) throw std::runtime_error("共享备份必须是普通文件");
            const bool had_old = kind == FileKind::Regular;
            if (had_old) {
                ensure_safe_parents(kept_root, file.rel, "共享备份路径不安全");
                if (::link(backup.c_str(), (kept_root / file.rel).c_str()) != 0) throw_error("link", backup, errno);
            } else {
                ensure_safe_parents_recorded(shared_root, file.rel, "共享备份路径不安全", created_folders_);
            }
            fail_if_injected(mod_replace::FailureStage::replace, backup);
            fs::rename(staged_root / file.rel, backup, ec);
            if (ec) throw fs::filesystem_error("rename", staged_root / file.rel, backup, ec);
            replaced_.push_back({file.rel, had_old});
        }
        flush_file_systems({shared_root});

        std::unordered_set<std::string> created;
        for (const NewOriginal& file : files)
            if (file.created) created.insert(mod_replace::path_key(file.rel));
        if (created.empty()) return;
        for (const auto& [id, parsed] : index) {
            const auto listed = [&](const fs::path& rel) { return created.count(mod_replace::path_key(rel)) != 0; };
            const std::vector<fs::path>& created_files = parsed.manifest.created_files;
            if (std::none_of(created_files.begin(), created_files.end(), listed)) continue;
            Manifest manifest = parsed.manifest;
            manifest.id = id;
            manifest.size_bytes = parsed.size_bytes.value_or(0);
            std::erase_if(manifest.created_files, listed);
            // A created folder must still hold a created file, or the manifest would no longer read.
            std::erase_if(manifest.created_directories, [&](const fs::path& folder) {
                return std::none_of(manifest.created_files.begin(), manifest.created_files.end(),
                                    [&](const fs::path& rel) { return is_proper_ancestor(folder, rel); });
            });
            const fs::path path = layout.manifest_path(id);
            std::string previous = json::read_file(path, kManifestMaxBytes, "JSON 文件过大");
            rewrite_manifest(path, manifest_text(manifest));
            manifests_.push_back({path, std::move(previous)});
        }
    } catch (...) {
        const std::string undo_error = undo();
        if (undo_error.empty()) throw;
        const std::string cause = describe_current_exception("未知错误").message;
        throw std::runtime_error(cause + "；恢复共享备份未完成：" + undo_error);
    }
}

std::string BackupRefresh::undo() noexcept {
    std::string first_error;
    const auto note = [&first_error](const fs::path& path, const std::string& what) {
        if (first_error.empty()) first_error = core::util::pathToUtf8(path) + "：" + what;
    };
    const StoreLayout layout{root_};
    for (auto it = manifests_.rbegin(); it != manifests_.rend(); ++it) {
        try {
            rewrite_manifest(it->path, it->previous_text);
        } catch (const std::exception& e) {
            note(it->path, e.what());
        }
    }
    manifests_.clear();

    const fs::path shared_root = layout.shared_root();
    const fs::path kept_root = layout.backup_refresh_dir() / "old";
    for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) {
        std::error_code ec;
        if (it->had_old) {
            fs::rename(kept_root / it->rel, shared_root / it->rel, ec);
        } else {
            fs::remove(shared_root / it->rel, ec);
        }
        if (ec) note(shared_root / it->rel, ec.message());
    }
    const bool renamed = !replaced_.empty();
    replaced_.clear();
    remove_recorded_folders_quietly(shared_root, created_folders_);
    created_folders_.clear();
    if (!first_error.empty()) keep_work_ = true;
    try {
        if (renamed) flush_file_systems({shared_root});
    } catch (const std::exception& e) {
        note(shared_root, e.what());
    }
    // An old backup that could not be put back stays in the working folder until the next refresh.
    if (!keep_work_) remove_tree_quietly(layout.backup_refresh_dir());
    return first_error;
}

void BackupRefresh::commit() noexcept {
    replaced_.clear();
    created_folders_.clear();
    manifests_.clear();
    remove_tree_quietly(StoreLayout{root_}.backup_refresh_dir());
}

}  // namespace plexo::mods
