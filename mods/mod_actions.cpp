// The activation transactions. All three hold the installed-mods lock from start to end, and first let
// recover_store (store_recovery.h) settle whatever a killed run left.
//
// Before the first game file changes, the plan's files are listed in the activation journal; it goes
// once the transaction is committed or fully rolled back. A run killed in between leaves it, and the
// next recovery rewrites those files to the state the store records.
//
// Toggle (set_enabled) and reorder (save_load_order):
//   read: installed mods, load order, enabled set ──► plan (before → after)
//   ──► guard.prepare: changed files checked, new originals into the shared backup, plan rebased
//   ──► execute(After) ──► write the marker / save order.txt (commit point) ──► guard.commit
//   Rollback, when execute reports failures: execute(Before) over the changed files except those whose
//   own change failed (they are as they were); when anything throws after the plan was built:
//   execute(Before) over all of them. The marker and order.txt were not changed (they are written last).
//
// Uninstall:
//   read + plan (the departing mod stays in the index, so its files are restored or removed)
//   ──► execute(After)
//   ──► mods/mod/<id> renamed to mods/mod/.uninstall-<id>
//   ──► mods/backup/<id>.json renamed to mods/backup/.uninstall-<id>.json
//   ──► marker cleared (if enabled) ──► order.txt saved without the id (commit point)
//   ──► staging folder and staging manifest deleted (a failure is named in the success message: the
//       mod is gone either way, and the next recovery removes the leftovers)
//   Rollback after a failure in the store steps undoes the completed ones in reverse — manifest and
//   folder renamed back, marker re-created, order.txt restored (or deleted when there was none); a failed
//   undo step is appended to the message as "；清理失败：" and its error —
//   then execute(Before). A crash between the steps leaves the staging names behind; the next recovery
//   completes the uninstall (the game files were already at the after-state when the folder was
//   renamed). Staging names that recovery could not remove refuse the uninstall ("存在未清理的卸载临时文件").
//
// Profile switch (apply_profile): read + plan from the current enabled set and order to the profile's,
// as a toggle ──► guard.prepare ──► execute(After) ──► activation.target written: the whole new state
// (commit point) ──► markers and order.txt brought to it, the record removed ──► guard.commit. The
// markers and order.txt are several files, so the record is what commits: a kill before it leaves the
// old state recorded and the journal's files are rolled back by the next recovery; a kill after it has
// the next recovery finish the markers and order.txt first, then bring the journal's files to them.
// A failure after the commit point does not roll back: the next recovery completes the record.
//
// Every rollback of the game folder is followed by guard.undo, which puts the old shared backups
// back (game_folder_repair.cpp); the guard prepares right after the plan is built, as above.

#include "mods/failure_report.h"
#include "mods/mod_actions.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "core/util/path_utf8.h"
#include "mods/apply_execute.h"
#include "mods/apply_plan.h"
#include "mods/durable_write.h"
#include "mods/enabled_state.h"
#include "mods/file_kind.h"
#include "mods/game_folder_repair.h"
#include "mods/installed_mods.h"
#include "mods/installed_mods_lock.h"
#include "mods/load_order.h"
#include "mods/path_safety.h"
#include "mods/pending_state.h"
#include "mods/profiles.h"
#include "mods/store_layout.h"
#include "mods/store_recovery.h"
#include "mods/store_snapshot.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

ModActionResult succeeded(std::string message) { return {true, std::move(message)}; }
ModActionResult failed(std::string message) { return {false, std::move(message)}; }

bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A plan that changes game files needs the game folder; one that changes none (say, uninstalling a
// disabled mod) works without it.
void require_game_folder(const fs::path& game_dir, const ApplyPlan& plan) {
    if (plan.changed.empty()) return;
    std::error_code ec;
    if (file_kind(game_dir / "0000", ec) != FileKind::Directory || ec)
        throw std::runtime_error("game_user_dir/0000 不存在或不是目录");
}

// What a transaction body tells the rollback in `guarded`.
struct Progress {
    std::optional<ApplyPlan> plan;  // set once the activation journal lists the plan's files
    bool store_left_changed = false;  // an undo step of the store failed: the journal must stay
};

// Runs a transaction body after the recovery of a killed run; once `plan` is set, any exception rolls
// the game folder back. The activation journal goes only when the game and the store are back as
// recorded; otherwise the next recovery finishes the rollback. The shared backup is rolled back last.
template <typename Body>
ModActionResult guarded(const fs::path& root, const fs::path& game_dir, Progress& progress, GameFolderGuard& guard,
                        Body&& body) {
    const RecoveryReport recovery = recover_store(root, game_dir);
    if (!recovery.ok()) return failed(recovery.failure_message());
    std::string message;
    try {
        ModActionResult result = body();
        if (progress.plan) end_activation(root);
        return result;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "未知错误";
    }
    if (progress.plan) {
        const ApplyResult restored = execute(game_dir, *progress.plan, PlanSide::Before);
        message += rollback_suffix(restored);
        if (restored.failures.empty() && !progress.store_left_changed) end_activation(root);
    }
    return failed(std::move(message) + guard.undo());
}

// Writes the activation journal and applies `plan`. On failures the game folder is rolled back and the
// message is returned, the shared backup rolled back too; the journal stays when the rollback was
// incomplete.
std::optional<std::string> apply_or_roll_back(const fs::path& root, const fs::path& game_dir, Progress& progress,
                                              ApplyPlan plan, GameFolderGuard& guard) {
    if (!plan.changed.empty()) begin_activation(root, plan);
    progress.plan = std::move(plan);
    const ApplyResult applied = execute(game_dir, *progress.plan, PlanSide::After);
    if (applied.failures.empty()) return std::nullopt;
    const ApplyResult restored =
        execute(game_dir, rollback_plan(*progress.plan, game_dir, applied), PlanSide::Before);
    progress.plan.reset();  // rolled back here already
    if (restored.failures.empty()) end_activation(root);
    return replace_message(applied) + rollback_suffix(restored) + guard.undo();
}

}  // namespace

ModActionResult set_enabled(const fs::path& root, const fs::path& game_dir, std::uint64_t id, Activation activation) {
    std::scoped_lock lock(installed_mods_lock(root));
    const bool enable = activation == Activation::Enable;
    const char* done_message = enable ? "Mod 已开启" : "Mod 已关闭";
    Progress progress;
    GameFolderGuard guard(root, game_dir);
    return guarded(root, game_dir, progress, guard, [&]() -> ModActionResult {
        const StoreSnapshot store = read_snapshot(root);
        if (!contains(store.installed_ids, id)) return failed("Mod 不存在");
        if ((store.enabled.count(id) != 0) == enable) return succeeded(done_message);

        ModIdSet next = store.enabled;
        if (enable) {
            next.insert(id);
        } else {
            next.erase(id);
        }
        ApplyPlan plan = build_plan(root, store.order, store.enabled, store.order, next);
        require_game_folder(game_dir, plan);
        guard.prepare(plan, store.order, CheckScope::ChangedFiles);
        if (auto failure = apply_or_roll_back(root, game_dir, progress, std::move(plan), guard))
            return failed(std::move(*failure));

        if (enable) {
            write_enabled(root, id);
        } else {
            remove_enabled(root, id);
        }
        return succeeded(done_message + guard.commit(*progress.plan));
    });
}

ModActionResult save_load_order(const fs::path& root, const fs::path& game_dir, const std::vector<std::uint64_t>& ids) {
    std::scoped_lock lock(installed_mods_lock(root));
    Progress progress;
    GameFolderGuard guard(root, game_dir);
    return guarded(root, game_dir, progress, guard, [&]() -> ModActionResult {
        const StoreSnapshot store = read_snapshot(root);
        const std::unordered_set<std::uint64_t> installed(store.installed_ids.begin(), store.installed_ids.end());
        std::unordered_set<std::uint64_t> seen;
        for (const std::uint64_t id : ids)
            if (installed.count(id) == 0 || !seen.insert(id).second) return failed("Mod 排序包含无效或重复 ID");
        if (seen.size() != installed.size()) return failed("Mod 排序不完整");

        if (ids != store.order) {
            ApplyPlan plan = build_plan(root, store.order, store.enabled, ids, store.enabled);
            require_game_folder(game_dir, plan);
            guard.prepare(plan, store.order, CheckScope::ChangedFiles);
            if (auto failure = apply_or_roll_back(root, game_dir, progress, std::move(plan), guard))
                return failed(std::move(*failure));
        }
        save_order(root, ids);
        return succeeded("Mod 顺序已保存" + (progress.plan ? guard.commit(*progress.plan) : std::string()));
    });
}

ProfileApplyResult apply_profile(const fs::path& root, const fs::path& game_dir, std::string_view name) {
    std::scoped_lock lock(installed_mods_lock(root));
    Progress progress;
    GameFolderGuard guard(root, game_dir);
    std::vector<ProfileMod> missing;
    ModActionResult result = guarded(root, game_dir, progress, guard, [&]() -> ModActionResult {
        const ProfileList profiles = read_profiles(root);
        if (!profiles.ok) return failed(profiles.message);
        const Profile* profile = find_profile(profiles.profiles, name);
        const std::string note = profiles.message.empty() ? std::string() : "（" + profiles.message + "）";
        if (profile == nullptr) return failed("方案“" + trimmed_profile_name(name) + "”不存在" + note);

        const std::vector<InstalledMod> installed = list_installed(root);
        const ProfileTarget target = profile_target(*profile, installed);
        missing = target.missing;
        std::string done = "已应用方案“" + profile->name + "”";
        for (std::size_t i = 0; i < missing.size(); ++i) {
            done += i == 0 ? "；以下 Mod 已不存在，未开启：" : "、";
            done += missing[i].name + "（ID " + std::to_string(missing[i].id) + "）";
        }
        const ModSetState current = state_of(installed);
        if (target.state == current) return succeeded(done + note);

        ApplyPlan plan = build_plan(root, current.order, current.enabled, target.state.order, target.state.enabled);
        require_game_folder(game_dir, plan);
        guard.prepare(plan, current.order, CheckScope::ChangedFiles);
        if (auto failure = apply_or_roll_back(root, game_dir, progress, std::move(plan), guard))
            return failed(std::move(*failure));

        // The commit point: from here the switch is made, whatever happens to the steps after it.
        commit_pending_state(root, target.state.order, target.state.enabled);
        std::string unfinished;
        try {
            complete_pending_state(root, current.order);
        } catch (const std::exception& e) {
            unfinished = std::string("；Mod 状态将在下次操作时保存完成：") + e.what();
        }
        return succeeded(done + guard.commit(*progress.plan) + unfinished + note);
    });
    return {result.ok, std::move(result.message), std::move(missing)};
}

ModActionResult uninstall(const fs::path& root, const fs::path& game_dir, std::uint64_t id) {
    std::scoped_lock lock(installed_mods_lock(root));
    const StoreLayout layout{root};
    Progress progress;
    GameFolderGuard guard(root, game_dir);
    return guarded(root, game_dir, progress, guard, [&]() -> ModActionResult {
        const StoreSnapshot store = read_snapshot(root);
        if (!contains(store.order, id)) return failed("Mod 不存在");
        ModIdList new_order;
        for (const std::uint64_t other : store.order)
            if (other != id) new_order.push_back(other);
        ModIdSet new_enabled = store.enabled;
        new_enabled.erase(id);

        const fs::path mod_dir = layout.mod_dir(id);
        const fs::path manifest = layout.manifest_path(id);
        const fs::path staging_dir = layout.mod_root() / (".uninstall-" + std::to_string(id));
        const fs::path staging_manifest = layout.backup_root() / (".uninstall-" + std::to_string(id) + ".json");
        for (const fs::path& staging : {staging_dir, staging_manifest}) {
            std::error_code ec;
            if (file_kind(staging, ec) != FileKind::Missing || ec)
                throw std::runtime_error("存在未清理的卸载临时文件");
        }

        ApplyPlan plan = build_plan(root, store.order, store.enabled, new_order, new_enabled);
        require_game_folder(game_dir, plan);
        guard.prepare(plan, store.order, CheckScope::ChangedFiles);
        if (auto failure = apply_or_roll_back(root, game_dir, progress, std::move(plan), guard))
            return failed(std::move(*failure));

        std::error_code ec;
        const bool order_existed = file_kind(layout.order_file(), ec) == FileKind::Regular && !ec;
        const bool was_enabled = store.enabled.count(id) != 0;
        bool folder_moved = false, manifest_moved = false, marker_cleared = false, order_saved = false;
        try {
            fs::rename(mod_dir, staging_dir);
            folder_moved = true;
            fs::rename(manifest, staging_manifest);
            manifest_moved = true;
            // The marker and order.txt are synced as they change below; the renames reach the disk
            // first, or a power cut could keep the cleared marker and the order without the mod while
            // its folder and manifest come back.
            sync_directory(layout.mod_root());
            sync_directory(layout.backup_root());
            if (was_enabled) {
                remove_enabled(root, id);
                marker_cleared = true;
            }
            order_saved = true;  // a failed save may already have replaced order.txt
            save_order(root, new_order);
        } catch (...) {
            // Each undo step is tried even when an earlier one fails; a failed one is reported, since the
            // store is then left half-changed (the next uninstall refuses to run over the leftovers).
            std::string undo_error;
            const auto note = [&undo_error](const std::string& what) {
                if (undo_error.empty()) undo_error = what;
            };
            std::error_code undo_ec;
            if (manifest_moved) {
                fs::rename(staging_manifest, manifest, undo_ec);
                if (undo_ec) note(undo_ec.message());
            }
            if (folder_moved) {
                fs::rename(staging_dir, mod_dir, undo_ec);
                if (undo_ec) note(undo_ec.message());
            }
            try {
                if (marker_cleared) write_enabled(root, id);
            } catch (const std::exception& e) {
                note(e.what());
            }
            if (order_saved) {
                try {
                    if (order_existed) {
                        save_order(root, store.order);
                    } else {
                        fs::remove(layout.order_file(), undo_ec);
                        if (undo_ec) note(undo_ec.message());
                    }
                } catch (const std::exception& e) {
                    note(e.what());
                }
            }
            if (undo_error.empty()) throw;
            progress.store_left_changed = true;
            const std::string cause = describe_current_exception("未知错误").message;
            throw std::runtime_error(cause + "；清理失败：" + undo_error);
        }
        const std::string outside_note = guard.commit(*progress.plan);
        // The mod is gone either way; leftovers are named, and the next recovery removes them.
        std::string leftovers;
        for (const fs::path& staging : {staging_dir, staging_manifest}) {
            std::error_code remove_ec;
            fs::remove_all(staging, remove_ec);
            if (remove_ec && leftovers.empty())
                leftovers = "；未能删除卸载临时文件：" + core::util::pathToUtf8(staging) + "：" + remove_ec.message();
        }
        return succeeded("Mod 已卸载" + outside_note + leftovers);
    });
}

}  // namespace plexo::mods
