// The executor brings the changed files of a plan to one side of it. It is one half of every
// activation transaction (mod_actions.cpp): the same call with the other side is the rollback.
//
// Order of work, and why:
//   1. new files and deletions, one file at a time, in path order. A new file is written to
//      "<target>.modapply.tmp"; once all of them are written, one syncfs makes them durable together
//      and each is renamed into place without replacing anything, so a file that appeared meanwhile
//      is never overwritten (past the engine's descriptor window, in windows of that size). The first
//      failure stops the run and deletes the temporary files not yet renamed.
//   2. replacements of existing files, batched per source root and handed to mod_replace, which
//      keeps owner, group, mode and ACL and checks every file's identity before the swap.
//   3. folders that mods created and that are now empty are removed, deepest first.
// Each folder that received or lost an entry in step 1 or 3 is fsync'ed once at the end of that step; a
// failed fsync fails the run like a failed rename, since the change may not survive a power cut.
//
// The engine's test seam (mod_replace/fault_injection.h) is consulted here too, at the `copy` step of
// a new file and at the `replace` step of its rename or of a deletion, so tests can fail or interrupt
// these steps like the engine's own.
//
// Invariant: every game file is changed only by one rename or one unlink, so at any moment — also
// after a crash — each touched file is wholly its old or wholly its new version. A crash can leave
// a "<target>.modapply.tmp" or ".modreplace.<pid>.<n>.tmp" file beside a game file.

#include "mods/apply_execute.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/util/rename_no_replace.h"
#include "mods/file_kind.h"
#include "mods/mod_replace/fault_injection.h"
#include "mods/mod_replace/file_swap.h"
#include "mods/mod_replace/file_copy.h"
#include "mods/mod_replace/folder_chain.h"
#include "mods/mod_replace/path_key.h"
#include "mods/mod_replace/replace_files.h"

namespace plexo::mods {

namespace fs = std::filesystem;

using mod_replace::FailureKind;
using mod_replace::FailureStage;
using mod_replace::ReplaceFailure;
using mod_replace::detail::OpenedFolder;
using mod_replace::detail::UniqueFd;

namespace {

constexpr const char* kTempSuffix = ".modapply.tmp";
constexpr std::uint64_t kParallelFiles = 4;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

ReplaceFailure make_failure(FailureKind kind, FailureStage stage, fs::path source, fs::path target, int error) {
    return ReplaceFailure{kind, std::move(source), std::move(target), stage,
                          error == 0 ? std::error_code() : std::error_code(error, std::generic_category())};
}

// The status of the entry `name` of `dir_fd` without following it; errno on failure, else 0.
int stat_entry(int dir_fd, const char* name, struct ::stat& st) {
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

class Executor {
public:
    Executor(fs::path target_root, ApplyResult& result) : target_root_(std::move(target_root)), result_(result) {}
    // An exception between writing and renaming still deletes the temporary files.
    ~Executor() {
        try {
            discard_new_files();
        } catch (...) {
        }
    }
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    bool copy_new(const fs::path& rel, const fs::path& source_root);
    bool commit_new_files();
    void discard_new_files();
    bool delete_file(const fs::path& rel);
    bool remove_created_folder(const fs::path& folder);
    // fsync of each folder that received or lost an entry since the last call.
    bool sync_touched_folders();

private:
    bool copy_failed(const fs::path& rel, const fs::path& source_root, int error) {
        result_.failures.push_back(
            make_failure(FailureKind::io_error, FailureStage::copy, source_root / rel, target_root_ / rel, error));
        return false;
    }
    bool target_failed(FailureKind kind, FailureStage stage, const fs::path& rel, int error) {
        result_.failures.push_back(make_failure(kind, stage, {}, target_root_ / rel, error));
        return false;
    }

    // A new file whose temporary file is written and waits for the flush and its rename.
    struct PendingNew {
        UniqueFd dir;  // the folder it was written in, kept open until its rename (O_PATH)
        fs::path rel;
        fs::path source_root;
        std::string temp_name;
        dev_t temp_device = 0;
        ino_t temp_inode = 0;
        std::uint64_t bytes = 0;
    };

    fs::path target_root_;
    ApplyResult& result_;
    std::set<fs::path> touched_folders_;  // relative to the target root; "" is the root itself
    std::vector<PendingNew> pending_;
    // Opened before the first temporary file is written, so syncfs also reports write-back errors
    // that happened before it was called.
    UniqueFd sync_fd_;
};

bool Executor::copy_new(const fs::path& rel, const fs::path& source_root) {
    const OpenedFolder root = mod_replace::detail::open_root_folder(target_root_);
    if (!root.ok()) return copy_failed(rel, source_root, root.error);
    if (!sync_fd_) {
        sync_fd_ = mod_replace::detail::reopen_readable(root.fd.get());
        if (!sync_fd_) return copy_failed(rel, source_root, errno);
    }

    const OpenedFolder source_root_dir = mod_replace::detail::open_root_folder(source_root);
    if (!source_root_dir.ok()) return copy_failed(rel, source_root, source_root_dir.error);
    const OpenedFolder source_dir = mod_replace::detail::open_folder_chain(source_root_dir.fd.get(), rel.parent_path());
    if (!source_dir.ok()) return copy_failed(rel, source_root, source_dir.error);
    // O_NONBLOCK: opening a FIFO planted in the store must not hang; it is refused just below.
    UniqueFd source(::openat(source_dir.fd.get(), rel.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source) return copy_failed(rel, source_root, errno);
    struct ::stat source_status {};
    if (::fstat(source.get(), &source_status) != 0) return copy_failed(rel, source_root, errno);
    if (!S_ISREG(source_status.st_mode)) return copy_failed(rel, source_root, EINVAL);

    // Folders from the root down, created where missing; each must be a real directory.
    UniqueFd dir(::openat(root.fd.get(), ".", kFolderFlags));
    if (!dir) return copy_failed(rel, source_root, errno);
    fs::path walked;
    for (const fs::path& element : rel.parent_path()) {
        UniqueFd next(::openat(dir.get(), element.c_str(), kFolderFlags));
        if (!next && errno == ENOENT) {
            if (::mkdirat(dir.get(), element.c_str(), 0777) != 0 && errno != EEXIST)
                return copy_failed(rel, source_root, errno);
            touched_folders_.insert(walked);
            next = UniqueFd(::openat(dir.get(), element.c_str(), kFolderFlags));
        }
        if (!next) return copy_failed(rel, source_root, errno);
        dir = std::move(next);
        walked /= element;
    }

    const std::string name = rel.filename().string();
    const std::string temp_name = name + kTempSuffix;
    struct ::stat st {};
    const int target_error = stat_entry(dir.get(), name.c_str(), st);
    if (target_error != ENOENT) return copy_failed(rel, source_root, target_error == 0 ? EEXIST : target_error);
    // A temporary file of this name can only be left by a killed run of ours (the store lock is held):
    // it is removed, or every later attempt on this file would fail.
    int temp_error = stat_entry(dir.get(), temp_name.c_str(), st);
    if (temp_error == 0 && S_ISREG(st.st_mode))
        temp_error = ::unlinkat(dir.get(), temp_name.c_str(), 0) == 0 ? ENOENT : errno;
    if (temp_error != ENOENT) return copy_failed(rel, source_root, temp_error == 0 ? EEXIST : temp_error);

    const fs::path target = target_root_ / rel;
    if (const int injected = mod_replace::detail::injected_fault(FailureStage::copy, target))
        return copy_failed(rel, source_root, injected);
    UniqueFd temp(::openat(dir.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!temp) return copy_failed(rel, source_root, errno);

    std::uint64_t bytes = 0;
    int error = mod_replace::detail::copy_contents(source.get(), temp.get(), bytes);
    if (error == 0) ::sync_file_range(temp.get(), 0, 0, SYNC_FILE_RANGE_WRITE);  // overlap with the next copies
    struct ::stat temp_status {};
    if (error == 0 && ::fstat(temp.get(), &temp_status) != 0) error = errno;
    if (const int close_error = temp.close_checked(); error == 0) error = close_error;
    if (error != 0) {
        ::unlinkat(dir.get(), temp_name.c_str(), 0);
        return copy_failed(rel, source_root, error);
    }
    pending_.push_back(PendingNew{std::move(dir), rel, source_root, temp_name, temp_status.st_dev, temp_status.st_ino, bytes});
    // Each pending file holds a descriptor: past the engine's window they are flushed and renamed now.
    if (pending_.size() >= mod_replace::detail::prepared_file_window()) return commit_new_files();
    return true;
}

// The flush of every pending new file, then their renames in path order. No rename happens unless the
// flush succeeded.
bool Executor::commit_new_files() {
    if (pending_.empty()) return true;
    int error = sync_fd_ ? 0 : EBADF;
    if (error == 0) error = mod_replace::detail::injected_fault(FailureStage::copy, target_root_);
    if (error == 0 && ::syncfs(sync_fd_.get()) != 0) error = errno;
    if (error != 0) {
        const fs::path rel = pending_.front().rel;
        const fs::path source_root = pending_.front().source_root;
        discard_new_files();
        return copy_failed(rel, source_root, error);
    }
    std::vector<PendingNew> pending_files = std::exchange(pending_, {});
    for (std::size_t index = 0; index < pending_files.size(); ++index) {
        const PendingNew& pending = pending_files[index];
        const int dir = pending.dir.get();
        struct ::stat st {};
        error = stat_entry(dir, pending.temp_name.c_str(), st);
        const bool ours = error == 0 && st.st_dev == pending.temp_device && st.st_ino == pending.temp_inode;
        if (error == 0 && !ours) error = EEXIST;  // not the file written here: not ours to rename or delete
        if (error == 0) error = mod_replace::detail::injected_fault(FailureStage::replace, target_root_ / pending.rel);
        if (error == 0) error = core::util::rename_no_replace(dir, pending.temp_name.c_str(), pending.rel.filename().c_str());
        if (error != 0) {
            if (ours) ::unlinkat(dir, pending.temp_name.c_str(), 0);
            for (std::size_t rest = index + 1; rest < pending_files.size(); ++rest)
                pending_.push_back(std::move(pending_files[rest]));
            discard_new_files();
            return copy_failed(pending.rel, pending.source_root, error);
        }
        touched_folders_.insert(pending.rel.parent_path());
        ++result_.changed_files;
        result_.bytes_copied += pending.bytes;
    }
    return true;
}

// Deletes the temporary files of new files that will not be renamed (their targets stay missing).
void Executor::discard_new_files() {
    for (const PendingNew& pending : pending_) {
        struct ::stat st {};
        if (stat_entry(pending.dir.get(), pending.temp_name.c_str(), st) == 0 && st.st_dev == pending.temp_device &&
            st.st_ino == pending.temp_inode)
            ::unlinkat(pending.dir.get(), pending.temp_name.c_str(), 0);
    }
    pending_.clear();
}

bool Executor::delete_file(const fs::path& rel) {
    const OpenedFolder root = mod_replace::detail::open_root_folder(target_root_);
    if (!root.ok())
        return target_failed(root.link ? FailureKind::link_rejected : mod_replace::classify(root.error, FailureKind::path_missing),
                             FailureStage::root, rel, root.error);
    UniqueFd dir(::openat(root.fd.get(), ".", kFolderFlags));
    if (!dir) return target_failed(FailureKind::io_error, FailureStage::target, rel, errno);

    // A missing folder or a file in the way means the target cannot exist: nothing to delete.
    fs::path walked;
    struct ::stat st {};
    for (const fs::path& element : rel.parent_path()) {
        const int error = stat_entry(dir.get(), element.c_str(), st);
        if (error == ENOENT || (error == 0 && S_ISREG(st.st_mode))) return true;
        if (error != 0) return target_failed(mod_replace::classify(error, FailureKind::io_error), FailureStage::target, rel, error);
        if (!S_ISDIR(st.st_mode)) return target_failed(FailureKind::link_rejected, FailureStage::target, rel, ELOOP);
        UniqueFd next(::openat(dir.get(), element.c_str(), kFolderFlags));
        if (!next) return target_failed(mod_replace::classify(errno, FailureKind::io_error), FailureStage::target, rel, errno);
        dir = std::move(next);
        walked /= element;
    }

    const std::string name = rel.filename().string();
    const int error = stat_entry(dir.get(), name.c_str(), st);
    if (error == ENOENT) return true;
    if (error != 0) return target_failed(mod_replace::classify(error, FailureKind::io_error), FailureStage::target, rel, error);
    if (S_ISDIR(st.st_mode)) return target_failed(FailureKind::target_is_directory, FailureStage::target, rel, EISDIR);
    if (!S_ISREG(st.st_mode)) return target_failed(FailureKind::link_rejected, FailureStage::target, rel, ELOOP);

    int remove_error = mod_replace::detail::injected_fault(FailureStage::replace, target_root_ / rel);
    if (remove_error == 0 && ::unlinkat(dir.get(), name.c_str(), 0) != 0) remove_error = errno;
    if (remove_error != 0)
        return target_failed(mod_replace::classify(remove_error, FailureKind::replace_failed), FailureStage::replace, rel,
                             remove_error);
    touched_folders_.insert(walked);
    ++result_.changed_files;
    return true;
}

// Missing, or a link or a file on the way: nothing there is ours to remove. Any other error (EIO,
// EACCES) may hide a folder that stays behind, and is reported.
bool nothing_to_remove(const OpenedFolder& opened) {
    return opened.link || opened.error == ENOENT || opened.error == ENOTDIR || opened.error == ELOOP;
}

bool Executor::remove_created_folder(const fs::path& folder) {
    const OpenedFolder root = mod_replace::detail::open_root_folder(target_root_);
    if (!root.ok()) {
        if (nothing_to_remove(root)) return true;
        return target_failed(mod_replace::classify(root.error, FailureKind::io_error), FailureStage::cleanup, folder,
                             root.error);
    }
    const OpenedFolder parent = mod_replace::detail::open_folder_chain(root.fd.get(), folder.parent_path());
    if (!parent.ok()) {
        if (nothing_to_remove(parent)) return true;
        return target_failed(mod_replace::classify(parent.error, FailureKind::io_error), FailureStage::cleanup, folder,
                             parent.error);
    }
    const std::string name = folder.filename().string();
    struct ::stat st {};
    if (const int error = stat_entry(parent.fd.get(), name.c_str(), st); error != 0) {
        if (error == ENOENT || error == ENOTDIR) return true;
        return target_failed(mod_replace::classify(error, FailureKind::io_error), FailureStage::cleanup, folder, error);
    }
    if (!S_ISDIR(st.st_mode)) return true;
    if (::unlinkat(parent.fd.get(), name.c_str(), AT_REMOVEDIR) == 0) {
        touched_folders_.insert(folder.parent_path());
        return true;
    }
    const int error = errno;
    if (error == ENOTEMPTY || error == EEXIST || error == ENOENT) return true;
    return target_failed(mod_replace::classify(error, FailureKind::io_error), FailureStage::cleanup, folder, error);
}

// A folder that is gone needs no sync: its removal is an entry of its parent, which is synced too. Any
// other failure is reported, so the transaction does not commit on changes a power cut could undo.
bool Executor::sync_touched_folders() {
    const std::set<fs::path> folders = std::exchange(touched_folders_, {});
    if (folders.empty()) return true;
    const auto kind_of = [](bool link, int error) {
        return link ? FailureKind::link_rejected : mod_replace::classify(error, FailureKind::io_error);
    };
    const OpenedFolder root = mod_replace::detail::open_root_folder(target_root_);
    if (!root.ok()) return target_failed(kind_of(root.link, root.error), FailureStage::replace, {}, root.error);
    bool synced = true;
    for (const fs::path& folder : folders) {
        const mod_replace::detail::FolderSync sync = mod_replace::detail::sync_folder(root.fd.get(), folder);
        if (sync.error == 0 || (!sync.link && (sync.error == ENOENT || sync.error == ENOTDIR))) continue;
        synced = target_failed(kind_of(sync.link, sync.error), FailureStage::replace, folder, sync.error);
    }
    return synced;
}

struct Batch {
    fs::path source_root;
    std::vector<fs::path> files;
};

void run(const fs::path& target_root, const ApplyPlan& plan, PlanSide side, ApplyResult& result) {
    const TargetState& state = side == PlanSide::After ? plan.after : plan.before;
    Executor executor(target_root, result);

    std::map<std::string, Batch> batches;  // by the source root's path key, so runs are repeatable
    for (const fs::path& rel : plan.changed) {
        const auto entry = state.find(mod_replace::path_key(rel));
        if (entry == state.end()) continue;
        const fs::path& source_root = entry->second.source_root;
        bool ok = true;
        if (source_root.empty()) {
            ok = executor.delete_file(rel);
        } else {
            std::error_code ec;
            if (file_kind(target_root / rel, ec) == FileKind::Missing && !ec) {
                ok = executor.copy_new(rel, source_root);
            } else {
                Batch& batch = batches[mod_replace::path_key(source_root)];
                batch.source_root = source_root;
                batch.files.push_back(rel);
            }
        }
        if (!ok) {
            executor.discard_new_files();
            executor.sync_touched_folders();
            return;
        }
    }
    const bool committed = executor.commit_new_files();
    if (!executor.sync_touched_folders() || !committed) return;

    for (auto& [key, batch] : batches) {
        const mod_replace::ReplaceResult replaced =
            mod_replace::replace_files(target_root, batch.source_root, std::move(batch.files), kParallelFiles)->wait();
        result.changed_files += replaced.replaced;
        result.bytes_copied += replaced.bytes_copied;
        if (!replaced.failures.empty()) {
            result.failures.insert(result.failures.end(), replaced.failures.begin(), replaced.failures.end());
            return;
        }
    }

    for (const fs::path& folder : plan.created_dirs) {
        if (!executor.remove_created_folder(folder)) break;
    }
    executor.sync_touched_folders();
}

}  // namespace

ApplyResult execute(const fs::path& game_dir, const ApplyPlan& plan, PlanSide side) {
    ApplyResult result;
    const fs::path target_root = game_dir / "0000";
    try {
        run(target_root, plan, side, result);
    } catch (const std::system_error& e) {  // filesystem_error included: its errno is the cause
        result.failures.push_back(make_failure(FailureKind::io_error, FailureStage::request, {}, target_root,
                                               e.code().category() == std::generic_category() ||
                                                       e.code().category() == std::system_category()
                                                   ? e.code().value()
                                                   : EIO));
    } catch (const std::exception&) {
        result.failures.push_back(make_failure(FailureKind::io_error, FailureStage::request, {}, target_root, 0));
    }
    return result;
}

ApplyPlan rollback_plan(const ApplyPlan& plan, const fs::path& game_dir, const ApplyResult& failed_run) {
    const auto key_of = [](const fs::path& path) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(path, ec);
        return mod_replace::path_key((ec ? path : absolute).lexically_normal());
    };
    std::unordered_set<std::string> failed;
    for (const ReplaceFailure& failure : failed_run.failures)
        if (!failure.target.empty()) failed.insert(key_of(failure.target));

    ApplyPlan rollback = plan;
    if (failed.empty()) return rollback;
    const fs::path target_root = game_dir / "0000";
    rollback.changed.clear();
    for (const fs::path& rel : plan.changed)
        if (failed.count(key_of(target_root / rel)) == 0) rollback.changed.push_back(rel);
    return rollback;
}

std::string replace_message(const ApplyResult& result) {
    if (result.failures.empty()) return {};
    return "替换 Mod 文件失败（" + std::to_string(result.failures.size()) + " 个文件）";
}

std::string rollback_suffix(const ApplyResult& rollback_result) {
    return rollback_result.failures.empty() ? std::string() : std::string("；恢复操作前状态未完成");
}

}  // namespace plexo::mods
