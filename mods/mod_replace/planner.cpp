/*
 * Builds the list of replacement jobs by walking the source tree depth-first, each folder's
 * entries sorted by name. Links and special entries are rejected anywhere in the tree, even under
 * files that are not listed. Each regular file that passes the optional listed_keys filter is
 * matched to its target, which is reached through the link-free folder chain. Both identities are
 * recorded in a ReplaceJob. The first failure is kept and stops the walk, and any jobs added
 * before it stay in the output.
 */
#include "mods/mod_replace/planner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>

#include "mods/mod_replace/folder_chain.h"
#include "mods/mod_replace/path_key.h"

namespace mod_replace::detail {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

class Planner {
public:
    explicit Planner(const PlanInput& input) : input_(input) {}

    PlanOutput run() {
        // The O_PATH source root cannot be listed, so a readable descriptor is opened from it.
        UniqueFd root(::openat(input_.source_root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root) {
            fail(classify(errno, FailureKind::io_error), {}, FailureStage::scan, errno);
        } else {
            walk(std::move(root), {});
        }
        return std::move(output_);
    }

private:
    bool failed() const { return output_.failure.has_value(); }

    void fail(FailureKind kind, const std::filesystem::path& relative, FailureStage stage, int error) {
        // Only the first failure is kept. Later calls are ignored, and the walk loops return once
        // failed() is true.
        if (failed()) return;
        output_.failure = ReplaceFailure{kind, input_.source_root / relative, input_.target_root / relative, stage,
                                         errno_code(error)};
    }

    // `dir_fd` is readable and owned; `relative` is its path below the source root.
    void walk(UniqueFd dir_fd, const std::filesystem::path& relative) {
        DirHandle dir(::fdopendir(dir_fd.get()));
        if (!dir) {
            fail(classify(errno, FailureKind::io_error), relative, FailureStage::scan, errno);
            return;
        }
        // Released only after fdopendir succeeded. On failure the UniqueFd still closes the
        // descriptor.
        dir_fd.release();  // now owned by `dir`
        std::vector<Entry> entries;
        for (;;) {
            // readdir returns null both at the end and on error, so errno is reset to tell the two
            // apart.
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) {
                if (errno != 0) {
                    fail(classify(errno, FailureKind::io_error), relative, FailureStage::scan, errno);
                    return;
                }
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            entries.push_back(Entry{std::string(name), entry->d_type});
        }
        // Sorting makes the job order and the first reported failure independent of the file
        // system's listing order.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

        // The DIR's descriptor serves as the base for the entries' *at() calls.
        const int fd = ::dirfd(dir.get());
        for (const Entry& entry : entries) {
            visit(fd, relative, entry);
            if (failed()) return;
        }
    }

    void visit(int dir_fd, const std::filesystem::path& dir_relative, const Entry& entry) {
        const std::filesystem::path relative = dir_relative / entry.name;
        unsigned char type = entry.type;
        struct ::stat st {};
        bool have_status = false;
        // Some file systems report no type in readdir, so the entry is stat'ed without following
        // links.
        if (type == DT_UNKNOWN) {
            if (::fstatat(dir_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(FailureKind::link_rejected, relative, FailureStage::source, errno);
                return;
            }
            have_status = true;
            // Every other type is mapped to DT_FIFO, which ends in unsupported_type below.
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
        }
        if (type == DT_LNK) {
            fail(FailureKind::link_rejected, relative, FailureStage::source, ELOOP);
            return;
        }
        if (type == DT_DIR) {
            // An entry listed as a folder that has since become a link fails here with ELOOP or
            // ENOTDIR and is rejected as a link.
            UniqueFd child(::openat(dir_fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) {
                const int error = errno;
                if (error == ELOOP || error == ENOTDIR) {
                    fail(FailureKind::link_rejected, relative, FailureStage::source, error);
                } else {
                    fail(classify(error, FailureKind::io_error), relative, FailureStage::scan, error);
                }
                return;
            }
            walk(std::move(child), relative);
            return;
        }
        if (type != DT_REG) {
            fail(FailureKind::unsupported_type, relative, FailureStage::source, 0);
            return;
        }
        // Unlisted files are skipped silently. Folders are still walked and links still rejected
        // before this filter.
        if (input_.listed_keys != nullptr && input_.listed_keys->count(path_key(relative)) == 0) return;

        // When readdir supplied the type, the status is read now. An entry that vanished is
        // reported as link_rejected with its errno.
        if (!have_status && ::fstatat(dir_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(FailureKind::link_rejected, relative, FailureStage::source, errno);
            return;
        }
        if (!S_ISREG(st.st_mode)) {  // changed type since it was listed
            fail(FailureKind::link_rejected, relative, FailureStage::source, ELOOP);
            return;
        }
        add_job(relative, identity_of(st));
    }

    void add_job(const std::filesystem::path& relative, const FileIdentity& source_identity) {
        // The target's folder must exist and be reached without links. Otherwise the kind is
        // link_rejected, or classified with path_missing as the fallback.
        const OpenedFolder folder = open_folder_chain(input_.target_root_fd, relative.parent_path());
        if (!folder.ok()) {
            fail(folder.link ? FailureKind::link_rejected : classify(folder.error, FailureKind::path_missing), relative,
                 FailureStage::target, folder.error);
            return;
        }
        const IdentityResult target = read_identity_at(folder.fd.get(), relative.filename().c_str(), Expect::file);
        if (!target.ok()) {
            const FailureKind kind = target.link               ? FailureKind::link_rejected
                                     : target.error == EISDIR ? FailureKind::target_is_directory
                                                              : classify(target.error, FailureKind::target_missing);
            fail(kind, relative, FailureStage::target, target.error);
            return;
        }
        // Keyed by "device:inode", so two source files whose targets are the same object, for
        // example through hard links, give duplicate_target.
        if (!planned_targets_.emplace(identity_key(target.identity), relative).second) {
            fail(FailureKind::duplicate_target, relative, FailureStage::target, 0);
            return;
        }
        // Both identities are stored so prepare and commit can check that source and target are
        // still the planned files.
        output_.jobs.push_back(ReplaceJob{relative, input_.source_root / relative, input_.target_root / relative,
                                          source_identity, target.identity});
    }

    const PlanInput& input_;
    PlanOutput output_;
    std::unordered_map<std::string, std::filesystem::path> planned_targets_;
};

}  // namespace

PlanOutput plan_jobs(const PlanInput& input) { return Planner(input).run(); }

}  // namespace mod_replace::detail
