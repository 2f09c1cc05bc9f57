#include "mods/durable_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace plexo::mods {

WriteStatus write_file_synced(const std::filesystem::path& file, std::string_view bytes, std::error_code& ec) noexcept {
    ec.clear();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return WriteStatus::OpenFailed;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ec.assign(n < 0 ? errno : EIO, std::generic_category());
            ::close(fd);
            return WriteStatus::WriteFailed;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        ec.assign(errno, std::generic_category());
        ::close(fd);
        return WriteStatus::WriteFailed;
    }
    if (::close(fd) != 0) {
        ec.assign(errno, std::generic_category());
        return WriteStatus::WriteFailed;
    }
    return WriteStatus::Ok;
}

void sync_directory_quietly(const std::filesystem::path& folder) noexcept {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace plexo::mods
