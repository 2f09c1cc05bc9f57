// The guard of a transaction, and the repair transaction.
//
// Guard, inside a transaction holding the installed-mods lock:
//   prepare: record read ──► files examined (game_folder_check.h) ──► any unreadable: refused, nothing
//            changed ──► new originals taken into the shared backup (backup_refresh.h) ──► the plan
//            rebased: before = what the game folder holds, changed = what must still be written
//   the transaction executes the plan; its rollback drives the game folder to the rebased `before`,
//   which is what it held, then calls undo (old backups and manifests back)
//   commit, after the transaction's commit point: old backups dropped ──► record rewritten
//
// Rebased `before`: a file updated or created by the game → the shared backup, which now holds that
// very file, so neither the change nor a rollback can lose it. A file the game created that used to
// be "must not exist" after the change becomes the new original instead, so it is never deleted.
// A repair also rebases the rest, so they count as changed: mod missing → the shared backup (the
// file equals it); missing → must not exist; another mod's file → that mod. A transaction leaves
// those on their old desired state: they hold a copy of a store file or nothing, and its rollback
// may rewrite them (a leftover of an interrupted transaction is cleared that way).
//
// Repair: snapshot ──► plan with the same order and enabled set on both sides ──► guard.prepare over
// every file ──► execute ──► commit point: guard.commit. Failures roll back as above.

#include "mods/game_folder_repair.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "core/util/path_utf8.h"
#include "mods/apply_execute.h"
#include "mods/file_kind.h"
#include "mods/installed_mods_lock.h"
#include "mods/mod_replace/path_key.h"
#include "mods/store_layout.h"
#include "mods/store_snapshot.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

std::string root_key(const fs::path& root) { return root.empty() ? std::string() : mod_replace::path_key(root); }

}  // namespace

GameFolderGuard::GameFolderGuard(fs::path root, fs::path game_dir)
    : root_(std::move(root)), game_dir_(std::move(game_dir)), refresh_(root_) {}

void GameFolderGuard::prepare(ApplyPlan& plan, const ModIdList& order, CheckScope scope) {
    std::vector<std::string> keys;
    if (scope == CheckScope::AllFiles) {
        for (const auto& [key, entry] : plan.before) keys.push_back(key);
    } else {
        for (const fs::path& rel : plan.changed) keys.push_back(mod_replace::path_key(rel));
    }
    if (keys.empty()) return;
    prepared_ = true;

    const fs::path game_0000 = game_dir_ / "0000";
    const fs::path shared_root = StoreLayout{root_}.shared_root();
    record_ = read_game_state_record(root_);
    const auto index = [&]() -> const ManifestIndex& {
        if (!index_) index_ = build_index(root_, order, order);
        return *index_;
    };
    examined_ = examine_game_files(ExamineInput{root_, game_0000, &plan.before, &record_, index}, keys);

    for (const ExaminedFile& file : examined_)
        if (file.state == GameFileState::Unreadable)
            throw std::runtime_error("无法检查游戏文件：" + core::util::pathToUtf8(file.rel) + "：" + file.detail);

    std::vector<NewOriginal> new_originals;
    for (const ExaminedFile& file : examined_) {
        fs::path& before = plan.before.at(file.key).source_root;
        const bool rebase = scope == CheckScope::AllFiles;
        switch (file.state) {
            case GameFileState::AsExpected:
            case GameFileState::Unreadable: continue;
            case GameFileState::ModMissing:
                if (rebase) before = shared_root;
                break;
            case GameFileState::Missing:
                if (rebase) before.clear();
                break;
            case GameFileState::OtherModFile:
                if (rebase) before = file.found_root;
                break;
            case GameFileState::UpdatedByGame:
            case GameFileState::CreatedByGame: {
                const bool created = file.state == GameFileState::CreatedByGame;
                new_originals.push_back({file.rel, created});
                before = shared_root;
                const auto after = plan.after.find(file.key);
                if (created && after != plan.after.end() && after->second.source_root.empty())
                    after->second.source_root = shared_root;
                break;
            }
        }
        ++differences_;
    }
    new_originals_ = new_originals.size();
    if (!new_originals.empty()) refresh_.apply(game_0000, new_originals, index());

    std::vector<fs::path> changed;
    for (const std::string& key : keys) {
        const TargetEntry& before = plan.before.at(key);
        const auto after = plan.after.find(key);
        if (after == plan.after.end() || root_key(after->second.source_root) != root_key(before.source_root))
            changed.push_back(before.rel);
    }
    std::sort(changed.begin(), changed.end());
    plan.changed = std::move(changed);
}

std::string GameFolderGuard::undo() noexcept {
    const std::string error = refresh_.undo();
    return error.empty() ? std::string() : "；恢复共享备份未完成：" + error;
}

std::string GameFolderGuard::commit(const ApplyPlan& plan) noexcept {
    refresh_.commit();
    if (!prepared_) return {};
    try {
        const fs::path game_0000 = game_dir_ / "0000";
        std::unordered_set<std::string> changed;
        for (const fs::path& rel : plan.changed) changed.insert(mod_replace::path_key(rel));

        // Entries of files no longer managed go; files not examined keep theirs.
        GameStateRecord record;
        for (auto& [key, entry] : record_)
            if (plan.after.count(key) != 0) record.emplace(key, std::move(entry));
        // An examined file the plan did not rewrite now holds what it should: as it was examined.
        for (const ExaminedFile& file : examined_)
            if (file.stamp && changed.count(file.key) == 0) record.insert_or_assign(file.key, RecordedFile{file.rel, *file.stamp});
        for (const fs::path& rel : plan.changed) {
            const std::string key = mod_replace::path_key(rel);
            if (const auto stamp = read_stamp(game_0000 / rel)) {
                record.insert_or_assign(key, RecordedFile{rel, *stamp});
            } else {
                record.erase(key);
            }
        }
        write_game_state_record(root_, record);
    } catch (...) {
        // The old record stays: it can only make later checks read more, never vouch for a wrong file.
    }
    if (differences_ == 0) return {};
    std::string note = "（另有 " + std::to_string(differences_) + " 个游戏文件在 Plexo 之外被更改，已一并修复";
    if (new_originals_ != 0) note += "；其中 " + std::to_string(new_originals_) + " 个为游戏更新后的新版本，已更新备份";
    return note + "）";
}

ModActionResult repair_game_folder(const fs::path& root, const fs::path& game_dir) {
    std::scoped_lock lock(installed_mods_lock(root));
    GameFolderGuard guard(root, game_dir);
    std::optional<ApplyPlan> plan;
    std::string message;
    try {
        const StoreSnapshot store = read_snapshot(root);
        ApplyPlan built = build_plan(root, store.order, store.enabled, store.order, store.enabled);
        if (!built.before.empty()) {
            std::error_code ec;
            if (file_kind(game_dir / "0000", ec) != FileKind::Directory || ec)
                throw std::runtime_error("game_user_dir/0000 不存在或不是目录");
        }
        guard.prepare(built, store.order, CheckScope::AllFiles);
        plan = std::move(built);
        if (guard.differences() == 0) {
            guard.commit(*plan);
            return {true, "游戏文件均正常，无需修复"};
        }

        const ApplyResult applied = execute(game_dir, *plan, PlanSide::After);
        if (!applied.failures.empty()) {
            const ApplyResult restored = execute(game_dir, rollback_plan(*plan, game_dir, applied), PlanSide::Before);
            return {false, replace_message(applied) + rollback_suffix(restored) + guard.undo()};
        }
        guard.commit(*plan);
        std::string done = "已修复 " + std::to_string(guard.differences()) + " 个游戏文件";
        if (guard.new_originals() != 0)
            done += "（其中 " + std::to_string(guard.new_originals()) + " 个为游戏更新后的新版本，已更新备份）";
        return {true, std::move(done)};
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "未知错误";
    }
    if (plan) message += rollback_suffix(execute(game_dir, *plan, PlanSide::Before));
    return {false, message + guard.undo()};
}

}  // namespace plexo::mods
