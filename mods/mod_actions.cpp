// The activation transactions. All three hold the installed-mods lock from start to end.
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
//   ──► staging folder and staging manifest deleted (errors ignored: the mod is gone either way)
//   Rollback after a failure in the store steps undoes the completed ones in reverse — manifest and
//   folder renamed back, marker re-created, order.txt restored (or deleted when there was none); a failed
//   undo step is appended to the message as "；清理失败：" and its error —
//   then execute(Before). A crash between the steps leaves the staging names behind; they refuse
//   the next uninstall of that id ("存在未清理的卸载临时文件") rather than guess.
//
// Every rollback of the game folder is followed by guard.undo, which puts the old shared backups
// back (game_folder_repair.cpp); the guard prepares right after the plan is built, as above.

#include "mods/mod_actions.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "mods/apply_execute.h"
#include "mods/apply_plan.h"
#include "mods/enabled_state.h"
#include "mods/file_kind.h"
#include "mods/game_folder_repair.h"
#include "mods/installed_mods.h"
#include "mods/installed_mods_lock.h"
#include "mods/load_order.h"
#include "mods/path_safety.h"
#include "mods/store_layout.h"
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

// Runs a transaction body; once `plan` is set, any exception rolls the game folder back, then the
// shared backup.
template <typename Body>
ModActionResult guarded(const fs::path& game_dir, std::optional<ApplyPlan>& plan, GameFolderGuard& guard, Body&& body) {
    std::string message;
    try {
        return body();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "未知错误";
    }
    if (plan) message += rollback_suffix(execute(game_dir, *plan, PlanSide::Before));
    return failed(std::move(message) + guard.undo());
}

// Applies `plan`. On failures the game folder and the shared backup are rolled back and the message
// is returned.
std::optional<std::string> apply_or_roll_back(const fs::path& game_dir, const ApplyPlan& plan, GameFolderGuard& guard) {
    const ApplyResult applied = execute(game_dir, plan, PlanSide::After);
    if (applied.failures.empty()) return std::nullopt;
    const ApplyResult restored = execute(game_dir, rollback_plan(plan, game_dir, applied), PlanSide::Before);
    return replace_message(applied) + rollback_suffix(restored) + guard.undo();
}

}  // namespace

ModActionResult set_enabled(const fs::path& root, const fs::path& game_dir, std::uint64_t id, Activation activation) {
    std::scoped_lock lock(installed_mods_lock());
    const bool enable = activation == Activation::Enable;
    const char* done_message = enable ? "Mod 已开启" : "Mod 已关闭";
    GameFolderGuard guard(root, game_dir);
    std::optional<ApplyPlan> plan;
    return guarded(game_dir, plan, guard, [&]() -> ModActionResult {
        const StoreSnapshot store = read_snapshot(root);
        if (!contains(store.installed_ids, id)) return failed("Mod 不存在");
        if ((store.enabled.count(id) != 0) == enable) return succeeded(done_message);

        ModIdSet next = store.enabled;
        if (enable) {
            next.insert(id);
        } else {
            next.erase(id);
        }
        ApplyPlan built = build_plan(root, store.order, store.enabled, store.order, next);
        require_game_folder(game_dir, built);
        guard.prepare(built, store.order, CheckScope::ChangedFiles);
        plan = std::move(built);
        if (auto failure = apply_or_roll_back(game_dir, *plan, guard)) return failed(std::move(*failure));

        if (enable) {
            write_enabled(root, id);
        } else if (!clear_enabled(root, id)) {
            throw std::runtime_error("无法清除 Mod 启用状态");
        }
        return succeeded(done_message + guard.commit(*plan));
    });
}

ModActionResult save_load_order(const fs::path& root, const fs::path& game_dir, const std::vector<std::uint64_t>& ids) {
    std::scoped_lock lock(installed_mods_lock());
    GameFolderGuard guard(root, game_dir);
    std::optional<ApplyPlan> plan;
    return guarded(game_dir, plan, guard, [&]() -> ModActionResult {
        const StoreSnapshot store = read_snapshot(root);
        const std::unordered_set<std::uint64_t> installed(store.installed_ids.begin(), store.installed_ids.end());
        std::unordered_set<std::uint64_t> seen;
        for (const std::uint64_t id : ids)
            if (installed.count(id) == 0 || !seen.insert(id).second) return failed("Mod 排序包含无效或重复 ID");
        if (seen.size() != installed.size()) return failed("Mod 排序不完整");

        if (ids != store.order) {
            ApplyPlan built = build_plan(root, store.order, store.enabled, ids, store.enabled);
            require_game_folder(game_dir, built);
            guard.prepare(built, store.order, CheckScope::ChangedFiles);
            plan = std::move(built);
            if (auto failure = apply_or_roll_back(game_dir, *plan, guard)) return failed(std::move(*failure));
        }
        save_order(root, ids);
        return succeeded("Mod 顺序已保存" + (plan ? guard.commit(*plan) : std::string()));
    });
}

ModActionResult uninstall(const fs::path& root, const fs::path& game_dir, std::uint64_t id) {
    std::scoped_lock lock(installed_mods_lock());
    const StoreLayout layout{root};
    GameFolderGuard guard(root, game_dir);
    std::optional<ApplyPlan> plan;
    return guarded(game_dir, plan, guard, [&]() -> ModActionResult {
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

        ApplyPlan built = build_plan(root, store.order, store.enabled, new_order, new_enabled);
        require_game_folder(game_dir, built);
        guard.prepare(built, store.order, CheckScope::ChangedFiles);
        plan = std::move(built);
        if (auto failure = apply_or_roll_back(game_dir, *plan, guard)) return failed(std::move(*failure));

        std::error_code ec;
        const bool order_existed = file_kind(layout.order_file(), ec) == FileKind::Regular && !ec;
        const bool was_enabled = store.enabled.count(id) != 0;
        bool folder_moved = false, manifest_moved = false, marker_cleared = false, order_saved = false;
        try {
            fs::rename(mod_dir, staging_dir);
            folder_moved = true;
            fs::rename(manifest, staging_manifest);
            manifest_moved = true;
            if (was_enabled) {
                if (!clear_enabled(root, id)) throw std::runtime_error("无法清除 Mod 启用状态");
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
            std::string cause = "未知错误";
            try {
                throw;
            } catch (const std::exception& e) {
                cause = e.what();
            } catch (...) {
            }
            throw std::runtime_error(cause + "；清理失败：" + undo_error);
        }
        const std::string note = guard.commit(*plan);
        remove_tree_quietly(staging_dir);
        fs::remove(staging_manifest, ec);
        return succeeded("Mod 已卸载" + note);
    });
}

}  // namespace plexo::mods
