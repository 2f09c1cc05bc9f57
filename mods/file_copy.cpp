/*
 * Opens both ends without following links and judges the source by fstat on its own descriptor.
 * Each failure closes what is open and throws through fail.
 */
#include "mods/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "mods/mod_replace/file_copy.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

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
    // A device or FIFO source is refused with EINVAL before the destination is created.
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
    std::uint64_t copied = 0;
    int error = mod_replace::detail::copy_contents(in, out, copied);
    // The mask 0777 drops setuid, setgid and sticky bits.
    if (error == 0 && ::fchmod(out, st.st_mode & 0777) != 0) error = errno;
    ::close(in);
    // The first error is kept; a close error counts only when nothing failed before it.
    if (::close(out) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(to.c_str());
        fail(from, to, error);
    }
}

}  // namespace plexo::mods
