/*
 * Does the per-file work of a replacement task. Each call builds a short-lived Swap over one job
 * and the checked roots. prepare re-checks source and target against the planned identities,
 * writes a temporary file beside the target and hands back a PreparedSwap whose folder descriptor
 * stays open. commit and discard later adopt that temporary file by name. TempFile ties the
 * temporary file's lifetime to every early return, so each failure path deletes it unless it was
 * released.
 */
#include "mods/mod_replace/file_swap.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "mods/mod_replace/fault_injection.h"
#include "mods/mod_replace/file_copy.h"
#include "mods/mod_replace/folder_chain.h"

namespace mod_replace::detail {

namespace {

// Shared by all threads; with the pid it keeps temporary names unique within and across processes.
std::atomic<std::uint64_t> temp_counter{0};

// The temporary file until it is renamed: deleted on every other way out, exceptions included.
class TempFile {
public:
    TempFile(int dir_fd, std::string name) : dir_fd_(dir_fd), name_(std::move(name)) {}
    // Takes charge of a temporary file written earlier (by prepare_swap).
    static TempFile adopt(int dir_fd, std::string name) {
        TempFile temp(dir_fd, std::move(name));
        temp.exists_ = true;
        return temp;
    }
    ~TempFile() {
        if (exists_) {
            // The descriptor is closed before the name is unlinked, on any way out that still owns
            // the file.
            fd_.reset();
            ::unlinkat(dir_fd_, name_.c_str(), 0);
        }
    }
    // The moved-from object gets exists_ false, so only one of the two ever unlinks the file.
    TempFile(TempFile&& other) noexcept
        : dir_fd_(other.dir_fd_), name_(std::move(other.name_)), fd_(std::move(other.fd_)),
          exists_(std::exchange(other.exists_, false)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile& operator=(TempFile&&) = delete;

    int create() {
        fd_ = UniqueFd(::openat(dir_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_) return errno;
        exists_ = true;
        return 0;
    }
    int fd() const { return fd_.get(); }
    int close_checked() { return fd_.close_checked(); }
    const std::string& name() const { return name_; }
    // The file is renamed, or handed on to the commit: this object no longer deletes it.
    void release() { exists_ = false; }

    // Deletes the file after a failure; a file that is already gone counts as deleted.
    int discard(const std::filesystem::path& target) {
        fd_.reset();
        if (!exists_) return 0;
        exists_ = false;
        // An injected cleanup fault stands in for the unlink's error, so deletion failures can be
        // exercised.
        int error = injected_fault(FailureStage::cleanup, target);
        if (error == 0 && ::unlinkat(dir_fd_, name_.c_str(), 0) != 0) error = errno;
        // ENOENT means the name is already gone, which counts as success. Any other error is
        // returned for the caller to report.
        return error == ENOENT ? 0 : error;
    }

private:
    int dir_fd_;
    std::string name_;
    UniqueFd fd_;
    bool exists_ = false;
};

class Swap {
public:
    // Holds references: job and roots must outlive the Swap, which prepare_swap and the others
    // create for a single call.
    Swap(const ReplaceJob& job, const SwapRoots& roots) : job_(job), roots_(roots) {}

    SwapOutcome prepare() {
        const std::filesystem::path parent = job_.relative.parent_path();
        const std::string name = job_.relative.filename().native();

        // Pass 1: the source is still the planned file, reached without links.
        OpenedFolder source_dir;
        if (int error = injected_fault(FailureStage::source, job_.target)) return fail_check(FailureStage::source, error);
        source_dir = open_folder_chain(roots_.source_root_fd, parent);
        if (!source_dir.ok()) return fail_check(FailureStage::source, source_dir.error, source_dir.link);
        const IdentityResult source_now = read_identity_at(source_dir.fd.get(), name.c_str(), Expect::file);
        // If the stat works but the identity differs, error is 0. fail_check then reports
        // source_changed with no errno.
        if (!source_now.ok() || source_now.identity != job_.source_identity) {
            return fail_check(FailureStage::source, source_now.error, source_now.link);
        }

        // Pass 2: the target and every folder on its way are still the planned ones.
        if (int error = injected_fault(FailureStage::target, job_.target)) return fail_check(FailureStage::target, error);
        OpenedFolder target_dir = open_folder_chain(roots_.target_root_fd, parent);
        if (!target_dir.ok()) return fail_check(FailureStage::target, target_dir.error, target_dir.link);
        struct ::stat target_status {};
        const IdentityResult target_now = read_identity_at(target_dir.fd.get(), name.c_str(), Expect::file, &target_status);
        if (!target_now.ok() || target_now.identity != job_.target_identity) {
            return fail_check(FailureStage::target, target_now.error, target_now.link);
        }

        // Pass 3: open the source; its descriptor must still be the planned file (no swap since pass 1).
        UniqueFd source(::openat(source_dir.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!source) {
            const int error = errno;
            // ELOOP here means the last element became a link. Other errors are classified with
            // source_missing as the fallback.
            return fail(error == ELOOP ? FailureKind::link_rejected : classify(error, FailureKind::source_missing),
                        FailureStage::source, error);
        }
        struct ::stat source_status {};
        if (::fstat(source.get(), &source_status) != 0) return fail(classify(errno, FailureKind::io_error), FailureStage::source, errno);
        // Compares the opened descriptor itself, closing the gap between pass 1's stat and this
        // open.
        if (!S_ISREG(source_status.st_mode) || identity_of(source_status) != job_.source_identity) {
            return fail(FailureKind::source_changed, FailureStage::source, 0);
        }
        ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

        // Pass 4: the temporary file, with the target's owner, group, mode and ACL, then the content.
        TempFile temp(target_dir.fd.get(), next_temp_name());
        int error = injected_fault(FailureStage::temp_create, job_.target);
        if (error == 0) error = temp.create();
        if (error != 0) return fail(classify(error, FailureKind::temp_create_failed), FailureStage::temp_create, error);

        error = injected_fault(FailureStage::security, job_.target);
        // Owner, group, mode and ACL are set before any content is written, while the file is
        // still mode 0600.
        if (error == 0) error = copy_owner_and_access(temp.fd(), target_dir.fd.get(), name.c_str(), target_status);
        if (error != 0) return fail_with_temp(temp, classify(error, FailureKind::access_denied), FailureStage::security, error);

        error = injected_fault(FailureStage::copy, job_.target);
        if (error == 0) error = copy_contents(source.get(), temp.fd(), outcome_.bytes_copied);
        // Writeback starts now, overlapping the next files' copies, so the task's single flush before
        // the renames mostly waits for I/O already under way.
        if (error == 0) ::sync_file_range(temp.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
        struct ::stat temp_status {};
        // The temporary file's identity is taken from its open descriptor, so commit can tell
        // whether the name still holds this file.
        if (error == 0 && ::fstat(temp.fd(), &temp_status) != 0) error = errno;
        // A close error can report a failed write, so it is checked like the copy itself.
        if (error == 0) error = temp.close_checked();
        if (error != 0) return fail_with_temp(temp, classify(error, FailureKind::io_error), FailureStage::copy, error);

        // From here the PreparedSwap owns the temporary file. The folder descriptor moves into it,
        // and the temp's own descriptor is already closed.
        temp.release();
        outcome_.prepared = PreparedSwap{std::move(target_dir.fd), temp.name(), identity_of(temp_status)};
        return std::move(outcome_);
    }

    SwapOutcome commit(const PreparedSwap& prepared) {
        const std::string name = job_.relative.filename().native();
        const int folder = prepared.folder.get();
        // Adopted so that every failure return below deletes the temporary file through
        // fail_with_temp.
        TempFile temp = TempFile::adopt(folder, prepared.temp_name);
        const IdentityResult temp_now = read_identity_at(folder, prepared.temp_name.c_str(), Expect::file);
        if (!temp_now.ok() || temp_now.identity != prepared.temp_identity) {
            temp.release();  // whatever holds the name now is not ours to delete
            return fail(FailureKind::target_changed, FailureStage::replace, temp_now.error);
        }

        int error = injected_fault(FailureStage::replace, job_.target);
        if (error != 0) return fail_with_temp(temp, classify(error, FailureKind::replace_failed), FailureStage::replace, error);
        // The target is checked once more immediately before the rename, in the same open folder
        // the rename uses.
        const IdentityResult target_last = read_identity_at(folder, name.c_str(), Expect::file);
        if (!target_last.ok() || target_last.identity != job_.target_identity) {
            return fail_with_temp(temp, FailureKind::target_changed, FailureStage::replace, target_last.error);
        }
        // Both names are in the same folder descriptor, so the rename replaces the target in one
        // step.
        if (::renameat(folder, temp.name().c_str(), folder, name.c_str()) != 0) {
            error = errno;
            return fail_with_temp(temp, classify(error, FailureKind::replace_failed), FailureStage::replace, error);
        }
        temp.release();
        outcome_.swapped = true;
        return std::move(outcome_);
    }

    std::optional<ReplaceFailure> discard(const PreparedSwap& prepared) {
        TempFile temp = TempFile::adopt(prepared.folder.get(), prepared.temp_name);
        const int error = temp.discard(job_.target);
        if (error == 0) return std::nullopt;
        return ReplaceFailure{FailureKind::cleanup_failed, job_.source, job_.target.parent_path() / prepared.temp_name,
                              FailureStage::cleanup, errno_code(error)};
    }

private:
    // A check that found the file changed: a link met anywhere is link_rejected, anything else
    // (gone, different identity, unreadable) is source_changed or target_changed.
    SwapOutcome fail_check(FailureStage stage, int error, bool link = false) {
        // ELOOP from any check counts as a link even if the callee did not set `link`.
        if (error == ELOOP) link = true;
        const FailureKind kind = link                            ? FailureKind::link_rejected
                                 : stage == FailureStage::source ? FailureKind::source_changed
                                                                 : FailureKind::target_changed;
        return fail(kind, stage, error);
    }

    // Appends to outcome_ and moves it out, so each Swap returns one outcome.
    SwapOutcome fail(FailureKind kind, FailureStage stage, int error) {
        outcome_.failures.push_back(ReplaceFailure{kind, job_.source, job_.target, stage, errno_code(error)});
        return std::move(outcome_);
    }

    SwapOutcome fail_with_temp(TempFile& temp, FailureKind kind, FailureStage stage, int error) {
        outcome_.failures.push_back(ReplaceFailure{kind, job_.source, job_.target, stage, errno_code(error)});
        // The file's own failure is recorded first. A failed deletion adds a second entry naming
        // the temporary file's path.
        if (const int cleanup_error = temp.discard(job_.target)) {
            outcome_.failures.push_back(ReplaceFailure{FailureKind::cleanup_failed, job_.source,
                                                       job_.target.parent_path() / temp.name(), FailureStage::cleanup,
                                                       errno_code(cleanup_error)});
        }
        return std::move(outcome_);
    }

    const ReplaceJob& job_;
    const SwapRoots& roots_;
    SwapOutcome outcome_;
};

}  // namespace

// For example a soft limit of 1024 gives (1024 - 256) / 2 = 384, while a limit of 384 or less
// gives 64. An unreadable or unlimited limit gives 4096.
std::size_t prepared_file_window() {
    constexpr std::size_t kReserve = 256;  // for everything else the process has open
    constexpr std::size_t kMinimum = 64;
    struct ::rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    return soft <= kReserve + 2 * kMinimum ? kMinimum : (soft - kReserve) / 2;
}

std::string next_temp_name() {
    return ".modreplace." + std::to_string(::getpid()) + "." + std::to_string(temp_counter.fetch_add(1)) + ".tmp";
}

SwapOutcome prepare_swap(const ReplaceJob& job, const SwapRoots& roots) { return Swap(job, roots).prepare(); }

SwapOutcome commit_swap(const ReplaceJob& job, const SwapRoots& roots, const PreparedSwap& prepared) {
    return Swap(job, roots).commit(prepared);
}

std::optional<ReplaceFailure> discard_prepared(const ReplaceJob& job, const SwapRoots& roots,
                                               const PreparedSwap& prepared) {
    return Swap(job, roots).discard(prepared);
}

}  // namespace mod_replace::detail
