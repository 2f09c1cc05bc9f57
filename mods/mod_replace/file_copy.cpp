#include "mods/mod_replace/file_copy.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace mod_replace::detail {

namespace {

constexpr const char* kAccessAclName = "system.posix_acl_access";
constexpr std::size_t kBufferSize = 1024 * 1024;

// copy_file_range refuses some pairs of file systems or file types; the plain loop then takes over.
bool copy_range_unsupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == EPERM || error == ETXTBSY;
}

bool no_acl_support(int error) { return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP; }

int write_all(int fd, const char* data, std::size_t size, std::uint64_t& bytes_written) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes_written += static_cast<std::uint64_t>(n);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int copy_with_buffer(int source_fd, int temp_fd, std::uint64_t& bytes_written) {
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    for (;;) {
        const ssize_t n = ::read(source_fd, buffer.get(), kBufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (int error = write_all(temp_fd, buffer.get(), static_cast<std::size_t>(n), bytes_written)) return error;
    }
}

// The target's ACL, or an empty vector when it has none (or its file system has no ACLs).
int read_access_acl(int dir_fd, const char* name, std::vector<char>& acl) {
    // The /proc path reaches the entry through the checked folder descriptor; the final element is
    // not followed (lgetxattr), and the target needs no read permission.
    const std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
    acl.resize(256);
    for (;;) {
        const ssize_t n = ::lgetxattr(path.c_str(), kAccessAclName, acl.data(), acl.size());
        if (n >= 0) {
            acl.resize(static_cast<std::size_t>(n));
            return 0;
        }
        if (no_acl_support(errno)) {
            acl.clear();
            return 0;
        }
        if (errno != ERANGE) return errno;
        const ssize_t needed = ::lgetxattr(path.c_str(), kAccessAclName, nullptr, 0);
        if (needed < 0) return no_acl_support(errno) ? (acl.clear(), 0) : errno;
        acl.resize(static_cast<std::size_t>(needed) + 1);
    }
}

}  // namespace

int copy_contents(int source_fd, int temp_fd, std::uint64_t& bytes_written) {
    for (;;) {
        const ssize_t n = ::copy_file_range(source_fd, nullptr, temp_fd, nullptr, 1u << 30, 0);
        if (n > 0) {
            bytes_written += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !copy_range_unsupported(errno)) return errno;
        // End of file, or a file system that cannot do it: the loop finishes whatever is left (a
        // single read returning 0 at the true end).
        return copy_with_buffer(source_fd, temp_fd, bytes_written);
    }
}

int copy_owner_and_access(int temp_fd, int target_dir_fd, const char* target_name,
                          const struct ::stat& target_status) {
    std::vector<char> acl;
    if (int error = read_access_acl(target_dir_fd, target_name, acl)) return error;

    struct ::stat temp_status {};
    if (::fstat(temp_fd, &temp_status) != 0) return errno;
    // chown clears set-id bits, so it comes before chmod; it is skipped when nothing changes
    // because an ordinary user may not call it even for a no-op on some file systems.
    if (temp_status.st_uid != target_status.st_uid || temp_status.st_gid != target_status.st_gid) {
        if (::fchown(temp_fd, target_status.st_uid, target_status.st_gid) != 0) return errno;
    }
    if (!acl.empty()) {
        if (::fsetxattr(temp_fd, kAccessAclName, acl.data(), acl.size(), 0) != 0) return errno;
    } else if (::fremovexattr(temp_fd, kAccessAclName) != 0 && !no_acl_support(errno)) {
        // The temporary file may have inherited an ACL from the folder's default ACL; the target had none.
        return errno;
    }
    // Last, so the ACL mask and the group bits agree with the target's.
    if (::fchmod(temp_fd, target_status.st_mode & 07777) != 0) return errno;
    return 0;
}

}  // namespace mod_replace::detail
