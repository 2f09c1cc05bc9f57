// Recovery after a killed run.
//
// Every writing step of the store leaves one of the states below when the process dies right after it.
// recover_store looks for each, in this order, and settles it:
//
//   store temporaries
//     order.txt.tmp, enabled/<id>.tmp, backup/<id>.json.tmp, activation.journal.tmp,
//     backup/game_state.txt.tmp, activation.target.tmp, profiles.json.tmp
//                                        never the committed version: removed
//     order.txt.previous, backup/<id>.json.previous
//                                        the old version set aside by a replacement: renamed back when
//                                        the file itself is missing (the replacement never committed),
//                                        removed otherwise
//   uninstall (mod_actions.cpp)
//     mods/mod/.uninstall-<id> while mods/mod/<id> is missing
//                                        the game files were already at the after-state when the folder
//                                        was renamed: the uninstall is completed — marker cleared, the
//                                        id dropped from order.txt, <id>.json and .uninstall-<id>.json
//                                        removed, the renamed folder deleted. Until the game part below
//                                        has succeeded the departing mod's manifest is kept, since it
//                                        says which game files the mod had.
//     mods/mod/.uninstall-<id> beside an installed mods/mod/<id>, or backup/.uninstall-<id>.json alone
//                                        leftovers of a finished uninstall: removed
//   install (install_transaction.cpp)
//     mods/mod/.installing-<id> holding install.json, with a valid backup/<id>.json and no mods/mod/<id>
//                                        killed between the manifest and the final rename: completed
//                                        (the staging folder is renamed into place; its data was flushed
//                                        before the manifest was written)
//     any other .installing-<id>, every backup/.transactions/<id>
//                                        rolled back: removed. Shared backup copies already moved stay;
//                                        they are complete copies of the game's files.
//   profile switch (mod_actions.cpp, pending_state.h)
//     activation.target                  the record of a committed switch: the markers and order.txt are
//                                        brought to it and it is removed, before the game folder below is
//                                        settled; while it stays, the game folder waits
//   orphans
//     enabled/<id> and backup/<id>.json of an id without a mod folder, ids in order.txt that are not
//     installed                          removed
//   game folder (only when game_dir/0000 is a real directory)
//     "<file>.modapply.tmp" and ".modreplace.<pid>.<n>.tmp" in any folder holding a file that a
//     manifest lists                     removed (regular files only; nothing else in the game folder is
//                                        ever touched)
//     mods/activation.journal            an activation transaction was cut short: every file it lists
//                                        that a manifest still lists is rewritten to the state the store
//                                        records (markers, order, manifests) through the normal executor;
//                                        the journal is removed once that succeeded.
//
// Each step is idempotent, so a recovery that is itself killed is simply run again. A step that fails
// is reported and does not stop the independent steps after it.

#include "mods/store_recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "core/util/ascii.h"
#include "core/util/path_utf8.h"
#include "mods/apply_execute.h"
#include "mods/backup_manifest.h"
#include "mods/durable_write.h"
#include "mods/enabled_state.h"
#include "mods/file_kind.h"
#include "mods/installed_mods_lock.h"
#include "mods/load_order.h"
#include "mods/mod_replace/folder_chain.h"
#include "mods/mod_replace/path_key.h"
#include "mods/mod_replace/unique_fd.h"
#include "mods/pending_state.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

using core::util::pathToUtf8;

fs::path journal_path(const StoreLayout& layout) { return layout.mods_root() / "activation.journal"; }

std::string describe(const fs::path& path, const std::error_code& ec) {
    return pathToUtf8(path) + "：" + ec.message();
}

// The id spelled by `name` after `prefix` and before `suffix`, when it is exactly that.
bool id_between(std::string_view name, std::string_view prefix, std::string_view suffix, std::uint64_t& id) {
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    return parse_decimal_id(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), id);
}

struct Entry {
    std::string name;
    FileKind kind = FileKind::Missing;
};

// What is at `path` (a link is not followed). Every decision of the recovery rests on such answers, and
// an unreadable entry taken for a missing one could make it delete a live mod's marker or manifest: an
// error stops the whole recovery instead.
FileKind kind_of(const fs::path& path) {
    std::error_code ec;
    const FileKind kind = file_kind(path, ec);
    if (ec) throw fs::filesystem_error("无法读取", path, ec);
    return kind;
}

// The entries of `folder`; a missing folder (or anything else at its path) has none. A listing error
// stops the recovery, as in kind_of.
std::vector<Entry> list_entries(const fs::path& folder) {
    std::vector<Entry> entries;
    if (kind_of(folder) != FileKind::Directory) return entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(Entry{it->path().filename().string(), kind_of(it->path())});
    if (ec) throw fs::filesystem_error("无法读取目录", folder, ec);
    return entries;
}

class Recovery {
public:
    Recovery(const fs::path& root, const fs::path& game_dir) : layout_{root}, game_dir_(game_dir) {}

    RecoveryReport run() {
        if (kind_of(layout_.mods_root()) != FileKind::Directory) return std::move(report_);
        remove_store_temporaries();
        find_uninstalls();
        settle_installs();
        read_installed();
        const bool game_settled = settle_pending_state() && settle_game();
        finish_uninstalls(game_settled);
        remove_orphans();
        return std::move(report_);
    }

private:
    void repaired(const std::string& what, const fs::path& path) {
        report_.repaired.push_back(what + "：" + pathToUtf8(path));
    }

    // Removes a file or a whole tree (links not followed); a failure is a store failure.
    void remove(const fs::path& path, const std::string& what) {
        std::error_code ec;
        if (file_kind(path, ec) == FileKind::Missing && !ec) return;
        fs::remove_all(path, ec);
        if (ec) {
            report_.store_failures.push_back("无法删除" + what + "：" + describe(path, ec));
        } else {
            repaired("已删除" + what, path);
            sync_directory_quietly(path.parent_path());
        }
    }

    // `file`.previous: the old version wins when the replacement never reached `file`.
    void settle_previous(const fs::path& file) {
        const fs::path previous = sibling_path(file, ".previous");
        if (kind_of(previous) != FileKind::Regular) return;
        if (kind_of(file) == FileKind::Missing) {
            std::error_code ec;
            fs::rename(previous, file, ec);
            if (ec) {
                report_.store_failures.push_back("无法恢复文件：" + describe(file, ec));
            } else {
                repaired("已恢复中断替换前的文件", file);
                sync_directory_quietly(file.parent_path());
            }
            return;
        }
        remove(previous, "旧版本文件");
    }

    void remove_store_temporaries() {
        remove(temporary_sibling(layout_.order_file()), "临时文件");
        remove(temporary_sibling(journal_path(layout_)), "临时文件");
        remove(temporary_sibling(layout_.game_state_record()), "临时文件");
        remove(temporary_sibling(layout_.pending_state_file()), "临时文件");
        remove(temporary_sibling(layout_.profiles_file()), "临时文件");
        settle_previous(layout_.order_file());
        for (const Entry& entry : list_entries(layout_.enabled_root())) {
            std::uint64_t id = 0;
            if (entry.kind == FileKind::Regular && id_between(entry.name, "", ".tmp", id))
                remove(layout_.enabled_root() / entry.name, "临时文件");
        }
        for (const Entry& entry : list_entries(layout_.backup_root())) {
            std::uint64_t id = 0;
            if (entry.kind != FileKind::Regular) continue;
            if (id_between(entry.name, "", ".json.tmp", id)) remove(layout_.backup_root() / entry.name, "临时文件");
            if (id_between(entry.name, "", ".json.previous", id)) settle_previous(layout_.manifest_path(id));
        }
    }

    fs::path uninstall_dir(std::uint64_t id) const { return layout_.mod_root() / (".uninstall-" + std::to_string(id)); }
    fs::path uninstall_manifest(std::uint64_t id) const {
        return layout_.backup_root() / (".uninstall-" + std::to_string(id) + ".json");
    }

    bool mod_folder_exists(std::uint64_t id) const {
        return kind_of(layout_.mod_dir(id)) == FileKind::Directory;
    }

    void find_uninstalls() {
        for (const Entry& entry : list_entries(layout_.mod_root())) {
            std::uint64_t id = 0;
            if (!id_between(entry.name, ".uninstall-", "", id)) continue;
            if (entry.kind != FileKind::Directory || mod_folder_exists(id)) {
                remove(layout_.mod_root() / entry.name, "卸载临时文件");
                remove(uninstall_manifest(id), "卸载临时文件");
                continue;
            }
            // The manifest says which game files the departing mod had; without a readable one its
            // files cannot be settled, but the uninstall is completed all the same.
            std::optional<ParsedManifest> manifest;
            for (const fs::path& path : {uninstall_manifest(id), layout_.manifest_path(id)}) {
                try {
                    manifest = read_manifest(path, id);
                    break;
                } catch (const std::exception&) {
                }
            }
            departing_.emplace(id, std::move(manifest));
        }
        for (const Entry& entry : list_entries(layout_.backup_root())) {
            std::uint64_t id = 0;
            if (id_between(entry.name, ".uninstall-", ".json", id) && departing_.count(id) == 0)
                remove(layout_.backup_root() / entry.name, "卸载临时文件");
        }
    }

    void settle_installs() {
        for (const Entry& entry : list_entries(layout_.mod_root())) {
            std::uint64_t id = 0;
            if (!id_between(entry.name, ".installing-", "", id)) continue;
            const fs::path staging = layout_.mod_root() / entry.name;
            if (entry.kind == FileKind::Directory && install_can_complete(id, staging)) {
                std::error_code ec;
                fs::rename(staging, layout_.mod_dir(id), ec);
                if (!ec) {
                    sync_directory_quietly(layout_.mod_root());
                    repaired("已完成中断的安装", layout_.mod_dir(id));
                    continue;
                }
                // Kept whole, with its manifest, for the next recovery to try again.
                report_.store_failures.push_back("无法完成中断的安装：" + describe(staging, ec));
                unfinished_installs_.insert(id);
                continue;
            }
            remove(staging, "安装临时文件夹");
        }
        for (const Entry& entry : list_entries(layout_.transactions_root()))
            remove(layout_.transactions_root() / entry.name, "安装临时文件夹");
    }

    bool install_can_complete(std::uint64_t id, const fs::path& staging) const {
        if (kind_of(layout_.mod_dir(id)) != FileKind::Missing) return false;
        if (kind_of(staging / "install.json") != FileKind::Regular) return false;
        try {
            read_manifest(layout_.manifest_path(id), id);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    void read_installed() {
        for (const Entry& entry : list_entries(layout_.mod_root())) {
            std::uint64_t id = 0;
            if (entry.kind == FileKind::Directory && parse_decimal_id(entry.name, id)) installed_.push_back(id);
        }
        std::sort(installed_.begin(), installed_.end());
    }

    bool installed(std::uint64_t id) const { return std::binary_search(installed_.begin(), installed_.end(), id); }

    // A switch committed by its record of the new state: the markers and order.txt are brought to it before
    // the journal's files are rewritten to what they record. False while the record stays.
    bool settle_pending_state() {
        try {
            if (complete_pending_state(layout_.program_dir, installed_))
                repaired("已完成中断的方案切换", layout_.pending_state_file());
            return true;
        } catch (const std::exception& e) {
            report_.store_failures.push_back(e.what());
            return false;
        }
    }

    // The sweep for temporaries, then the journal. False while a journal is left to settle.
    bool settle_game() {
        std::error_code ec;
        const bool journal = file_kind(journal_path(layout_), ec) != FileKind::Missing || ec;
        const fs::path game_0000 = game_dir_.empty() ? fs::path() : game_dir_ / "0000";
        if (game_0000.empty() || file_kind(game_0000, ec) != FileKind::Directory || ec) {
            if (journal) report_.game_failures.push_back("game_user_dir/0000 不存在或不是目录");
            return !journal;
        }

        ManifestIndex index;
        bool complete_index = true;
        for (const std::uint64_t id : installed_) {
            try {
                index.emplace(id, read_manifest(layout_.manifest_path(id), id));
            } catch (const std::exception& e) {
                complete_index = false;
                if (journal) report_.game_failures.push_back(e.what());
            }
        }
        for (const auto& [id, manifest] : departing_)
            if (manifest) index.emplace(id, *manifest);

        std::vector<fs::path> journal_files;
        if (journal && !read_journal(journal_files)) return false;

        std::set<fs::path> folders;
        for (const auto& [id, parsed] : index)
            for (const fs::path& rel : parsed.manifest.files) folders.insert(rel.parent_path());
        for (const fs::path& rel : journal_files) folders.insert(rel.parent_path());
        sweep_temporaries(game_0000, folders);

        if (!journal) return true;
        if (!complete_index) return false;
        return rewrite_journal_files(index, journal_files);
    }

    bool read_journal(std::vector<fs::path>& files) {
        std::ifstream in(journal_path(layout_), std::ios::binary);
        if (!in) {
            report_.game_failures.push_back("无法读取 Mod 操作日志：" + pathToUtf8(journal_path(layout_)));
            return false;
        }
        std::string line;
        while (std::getline(in, line)) {
            const fs::path rel = core::util::pathFromUtf8(line);
            // Only paths a manifest could hold are taken; anything else cannot name a game file of ours.
            if (!line.empty() && rel.is_relative() && rel.lexically_normal() == rel && !line.starts_with(".."))
                files.push_back(rel);
        }
        if (in.bad()) {
            report_.game_failures.push_back("无法读取 Mod 操作日志：" + pathToUtf8(journal_path(layout_)));
            return false;
        }
        return true;
    }

    void sweep_temporaries(const fs::path& game_0000, const std::set<fs::path>& folders) {
        using mod_replace::detail::UniqueFd;
        const mod_replace::detail::OpenedFolder root = mod_replace::detail::open_root_folder(game_0000);
        if (!root.ok()) return;
        for (const fs::path& folder : folders) {
            const mod_replace::detail::OpenedFolder opened = mod_replace::detail::open_folder_chain(root.fd.get(), folder);
            if (!opened.ok()) continue;  // missing, or a link on the way: nothing of ours can be there
            UniqueFd readable = mod_replace::detail::reopen_readable(opened.fd.get());
            if (!readable) continue;
            const int list_fd = ::dup(readable.get());
            DIR* dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
            if (dir == nullptr) {
                if (list_fd >= 0) ::close(list_fd);
                continue;
            }
            std::vector<std::string> doomed;
            while (const dirent* entry = ::readdir(dir))
                if (is_game_temporary_name(entry->d_name)) doomed.emplace_back(entry->d_name);
            ::closedir(dir);
            bool removed = false;
            for (const std::string& name : doomed) {
                struct ::stat st {};
                if (::fstatat(readable.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                    continue;
                const fs::path path = game_0000 / folder / name;
                if (::unlinkat(readable.get(), name.c_str(), 0) != 0) {
                    report_.game_failures.push_back("无法删除临时文件：" +
                                                    describe(path, std::error_code(errno, std::generic_category())));
                    continue;
                }
                removed = true;
                repaired("已删除临时文件", path);
            }
            if (removed) ::fsync(readable.get());
        }
    }

    bool rewrite_journal_files(const ManifestIndex& index, const std::vector<fs::path>& journal_files) {
        std::vector<std::uint64_t> enabled_ids;
        ModIdList order;
        try {
            order = read_order(layout_.program_dir, installed_);
            for (const std::uint64_t id : read_enabled(layout_.program_dir))
                if (installed(id)) enabled_ids.push_back(id);
        } catch (const std::exception& e) {
            report_.game_failures.push_back(e.what());
            return false;
        }
        const ModIdSet enabled(enabled_ids.begin(), enabled_ids.end());

        ApplyPlan plan;
        try {
            plan.after = derive_state(layout_.program_dir, order, enabled, index);
        } catch (const std::exception& e) {
            report_.game_failures.push_back(e.what());
            return false;
        }
        std::set<std::string> seen;
        for (const fs::path& rel : journal_files) {
            const std::string key = mod_replace::path_key(rel);
            const auto entry = plan.after.find(key);
            if (entry != plan.after.end() && seen.insert(key).second) plan.changed.push_back(entry->second.rel);
        }
        std::sort(plan.changed.begin(), plan.changed.end());
        plan.created_dirs = created_folders(index);

        const ApplyResult result = execute(game_dir_, plan, PlanSide::After);
        if (!result.failures.empty()) {
            report_.game_failures.push_back(replace_message(result) + "：" + describe_failures(result));
            return false;
        }
        if (!plan.changed.empty()) repaired("已恢复中断操作涉及的游戏文件（" + std::to_string(plan.changed.size()) + " 个）", game_dir_ / "0000");
        if (!end_activation(layout_.program_dir)) {
            report_.game_failures.push_back("无法删除 Mod 操作日志：" + pathToUtf8(journal_path(layout_)));
            return false;
        }
        return true;
    }

    void finish_uninstalls(bool game_settled) {
        if (departing_.empty()) return;
        if (!game_settled) return;  // kept with its manifest until its game files are settled
        for (const auto& [id, manifest] : departing_) {
            std::error_code ec;
            if (file_kind(layout_.enabled_marker(id), ec) == FileKind::Regular && !ec) {
                if (!clear_enabled(layout_.program_dir, id))
                    report_.store_failures.push_back("无法清除 Mod 启用状态：" + pathToUtf8(layout_.enabled_marker(id)));
            }
            remove(layout_.manifest_path(id), "已卸载 Mod 的清单");
            remove(uninstall_manifest(id), "卸载临时文件");
            remove(uninstall_dir(id), "卸载临时文件");
            repaired("已完成中断的卸载", layout_.mod_dir(id));
        }
    }

    void remove_orphans() {
        for (const Entry& entry : list_entries(layout_.enabled_root())) {
            std::uint64_t id = 0;
            if (entry.kind == FileKind::Regular && parse_decimal_id(entry.name, id) && !installed(id) &&
                !kept_for_game(id))
                remove(layout_.enabled_root() / entry.name, "无效的启用状态");
        }
        for (const Entry& entry : list_entries(layout_.backup_root())) {
            std::uint64_t id = 0;
            if (entry.kind == FileKind::Regular && id_between(entry.name, "", ".json", id) && !installed(id) &&
                !kept_for_game(id))
                remove(layout_.backup_root() / entry.name, "无主的备份清单");
        }
        drop_unknown_order_ids();
    }

    // A departing mod whose game files are not settled yet, and an install that could not be completed,
    // keep their marker and manifest.
    bool kept_for_game(std::uint64_t id) const {
        if (unfinished_installs_.count(id) != 0) return true;
        std::error_code ec;
        return departing_.count(id) != 0 && file_kind(uninstall_dir(id), ec) != FileKind::Missing;
    }

    void drop_unknown_order_ids() {
        const fs::path file = layout_.order_file();
        std::error_code ec;
        if (file_kind(file, ec) != FileKind::Regular || ec) return;
        std::ifstream in(file, std::ios::binary);
        std::string line;
        bool unknown = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::uint64_t id = 0;
            if (parse_decimal_id(line, id) && !installed(id) && !kept_for_game(id)) unknown = true;
        }
        if (!unknown) return;
        try {
            save_order(layout_.program_dir, read_order(layout_.program_dir, installed_));
            repaired("已从 Mod 排序中移除未安装的 Mod", file);
        } catch (const std::exception& e) {
            report_.store_failures.push_back(e.what());
        }
    }

    static std::string describe_failures(const ApplyResult& result) {
        const mod_replace::ReplaceFailure& first = result.failures.front();
        return pathToUtf8(first.target) + (first.error ? "：" + first.error.message() : std::string());
    }

    StoreLayout layout_;
    fs::path game_dir_;
    RecoveryReport report_;
    std::map<std::uint64_t, std::optional<ParsedManifest>> departing_;  // uninstalls to complete
    std::vector<std::uint64_t> installed_;                               // ascending
    std::set<std::uint64_t> unfinished_installs_;                        // complete, but not renamed into place
};

}  // namespace

std::string RecoveryReport::failure_message() const {
    if (!store_failures.empty()) return "无法完成上次中断的操作：" + store_failures.front();
    if (!game_failures.empty()) return "无法完成上次中断的操作：" + game_failures.front();
    return {};
}

bool is_game_temporary_name(std::string_view name) {
    constexpr std::string_view apply_suffix = ".modapply.tmp";
    if (name.size() > apply_suffix.size() && name.ends_with(apply_suffix)) return true;
    constexpr std::string_view prefix = ".modreplace.";
    constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) return false;
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dot = middle.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view pid = middle.substr(0, dot);
    const std::string_view counter = middle.substr(dot + 1);
    return !pid.empty() && !counter.empty() && core::util::asciiAllDigits(pid) && core::util::asciiAllDigits(counter);
}

RecoveryReport recover_store(const fs::path& root, const fs::path& game_dir) {
    std::scoped_lock lock(installed_mods_lock(root));
    try {
        return Recovery(root, game_dir).run();
    } catch (const std::exception& e) {
        RecoveryReport report;
        report.store_failures.push_back(e.what());
        return report;
    } catch (...) {
        RecoveryReport report;
        report.store_failures.push_back("未知错误");
        return report;
    }
}

void begin_activation(const fs::path& root, const ApplyPlan& plan) {
    std::string text;
    for (const fs::path& rel : plan.changed) text += pathToUtf8(rel) + "\n";
    // A journal that might not survive a power cut must not let a game file change: after the cut, no
    // journal would say which files to settle.
    write_record(journal_path(StoreLayout{root}), text, "无法写入 Mod 操作日志", FolderSyncFailure::Reported);
}

bool end_activation(const fs::path& root) noexcept {
    const StoreLayout layout{root};
    std::error_code ec;
    fs::remove(journal_path(layout), ec);
    if (ec) return false;
    sync_directory_quietly(layout.mods_root());
    return true;
}

}  // namespace plexo::mods
