#include "tests/support/restricted_child.h"
#include "tests/support/skip_policy.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plexo::testing {
namespace {

constexpr uid_t kNobody = 65534;

bool drop_to_nobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; }

// What a failed step of a restriction says about the machine.
enum class Step {
    // A mount namespace and private propagation: a kernel without namespaces or a container refuses
    // them (EPERM, EACCES, ENOSYS), and EINVAL comes where "/" is no mount point (a chroot).
    Namespace,
    // A mount itself, once the namespace exists: refused by the lack of a right or by a security
    // module (EPERM, EACCES), or by a kernel without the file system (ENODEV). EINVAL there means the
    // test asked for a wrong mount, so it is no refusal.
    Mount,
    // Becoming the user nobody: refused without the right (EPERM) or in a user namespace where that id
    // is not mapped (EINVAL).
    Identity,
};

// Errors by which the kernel or a container refuses the step: this machine lacks the capability.
// Any other error (ENOENT, ENOTDIR, …) means the test asked for something wrong.
bool refusal(Step step, int error) {
    switch (step) {
    case Step::Namespace: return error == EPERM || error == EACCES || error == ENOSYS || error == EINVAL;
    case Step::Mount: return error == EPERM || error == EACCES || error == ENODEV;
    case Step::Identity: return error == EPERM || error == EINVAL;
    }
    return false;
}

Restriction outcome_of(bool ok, int& error, Step step) {
    if (ok) return Restriction::Made;
    error = errno;
    return refusal(step, error) ? Restriction::NotPermitted : Restriction::Failed;
}

// A private mount namespace in which this process's mounts stay its own.
Restriction private_mounts(int& error) {
    if (::unshare(CLONE_NEWNS) != 0) return outcome_of(false, error, Step::Namespace);
    return outcome_of(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, error, Step::Namespace);
}

Restriction mount_tiny_tmpfs(const std::filesystem::path& folder, std::size_t bytes, int& error) {
    if (const Restriction r = private_mounts(error); r != Restriction::Made) return r;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return outcome_of(::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0, error, Step::Mount);
}

// Child exit codes that are not the body's.
constexpr int kBodyDone = 0;
constexpr int kCannotRestrict = 3;
constexpr int kRestrictFailed = 4;

// `restrict` runs in the child before `body`; `error` is its errno when it does not make the restriction.
ChildOutcome run_child(const std::function<Restriction(int& error)>& restrict, const std::function<std::string()>& body) {
    int fds[2];
    // A pipe or fork that fails is a broken test run, not a missing capability: reported as a
    // failure (ran, with a detail), never as a reason to skip.
    if (::pipe(fds) != 0) return {true, std::string("pipe: ") + std::strerror(errno)};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {true, std::string("fork: ") + std::strerror(errno)};
    }
    if (pid == 0) {
        ::close(fds[0]);
        int error = 0;
        switch (restrict(error)) {
        case Restriction::Made: break;
        case Restriction::NotPermitted: ::_exit(kCannotRestrict);
        case Restriction::Failed: {
            const std::string why = std::string("restricting the child failed: ") + std::strerror(error);
            if (::write(fds[1], why.data(), why.size()) < 0) {
            }
            ::_exit(kRestrictFailed);
        }
        }
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("exception: ") + e.what();
        } catch (...) {
            text = "unknown exception";
        }
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(kBodyDone);  // no atexit handlers: they belong to the parent's test run
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotRestrict)
        return {false, lacks("restricted-child", "the child could not be restricted (no mount rights, cannot drop root's rights)")};
    if (WIFEXITED(status) && WEXITSTATUS(status) == kRestrictFailed) return {true, text};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kBodyDone)
        return {true, "child ended abnormally (status " + std::to_string(status) + ")"};
    return {true, text};
}

// A child that runs as root becomes the user nobody, so permission bits apply to it.
Restriction drop_root_rights(int& error) {
    return outcome_of(::geteuid() != 0 || drop_to_nobody(), error, Step::Identity);
}

// Lets nobody walk down to `folder` through the test's own 0700 temporary folders.
void open_for_traversal(const std::filesystem::path& folder) {
    const std::filesystem::path tmp = std::filesystem::temp_directory_path();
    for (std::filesystem::path p = folder.parent_path(); p.has_relative_path() && p != tmp; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) ::chmod(p.c_str(), (st.st_mode & 07777) | 0111);
    }
}

}  // namespace

Restriction mountFolderReadOnly(const std::filesystem::path& folder, int& error) {
    if (const Restriction r = private_mounts(error); r != Restriction::Made) return r;
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return outcome_of(false, error, Step::Mount);
    }
    return outcome_of(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0, error,
                      Step::Mount);
}

ChildOutcome runWithReadOnlyFolder(const std::filesystem::path& folder, const std::function<std::string()>& body) {
    // Try the mount in a throw-away child first, so that the fallback's chmod happens only when needed.
    ChildOutcome outcome = run_child([&](int& error) { return mountFolderReadOnly(folder, error); }, body);
    if (outcome.ran) return outcome;
    if (::geteuid() == 0) open_for_traversal(folder);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return {true, "cannot examine " + folder.string() + ": " + std::strerror(errno)};
    ::chmod(folder.c_str(), 0555);
    outcome = run_child(drop_root_rights, body);
    ::chmod(folder.c_str(), st.st_mode & 07777);
    return outcome;
}

ChildOutcome runWithTinyDisk(const std::filesystem::path& folder, const std::function<std::string()>& body,
                             std::size_t bytes) {
    ChildOutcome outcome = run_child([&](int& error) { return mount_tiny_tmpfs(folder, bytes, error); }, body);
    if (!outcome.ran) outcome.detail = lacks("mount", "no right to mount a tmpfs here");
    return outcome;
}

ChildOutcome runUnprivileged(const std::function<std::string()>& body) {
    return run_child(drop_root_rights, body);
}

}  // namespace plexo::testing
