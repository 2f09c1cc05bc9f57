#include "mods/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// Copies everything from `in` to `out` (both at offset 0). Returns 0 or the errno of the failure.
int copy_contents(int in, int out) {
    // copy_file_range keeps the data in the kernel (and shares extents on file systems that can);
    // file systems or kernels without it fall back to plain reads and writes.
    bool in_kernel = true;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
            in_kernel = false;
            break;
        }
        return errno;
    }
    if (!in_kernel) {
        // Nothing was copied yet: copy_file_range fails this way before moving any byte.
        constexpr std::size_t kBufferSize = 256 * 1024;
        const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
        for (;;) {
            const ssize_t n = ::read(in, buffer.get(), kBufferSize);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return 0;
            ssize_t done = 0;
            while (done < n) {
                const ssize_t w = ::write(out, buffer.get() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return w < 0 ? errno : EIO;
                done += w;
            }
        }
    }
    return 0;
}

[[noreturn]] void fail(const fs::path& from, const fs::path& to, int error) {
    throw fs::filesystem_error("copy_file", from, to, std::error_code(error, std::generic_category()));
}

}  // namespace

void copy_regular_file(const fs::path& from, const fs::path& to, CopyMode mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) fail(from, to, errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int error = errno;
        ::close(in);
        fail(from, to, error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(in);
        fail(from, to, EINVAL);
    }
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mode == CopyMode::NoOverwrite ? O_EXCL : O_TRUNC);
    const int out = ::open(to.c_str(), flags, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        fail(from, to, error);
    }
    int error = copy_contents(in, out);
    if (error == 0 && ::fchmod(out, st.st_mode & 0777) != 0) error = errno;
    ::close(in);
    if (::close(out) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(to.c_str());
        fail(from, to, error);
    }
}

}  // namespace plexo::mods
