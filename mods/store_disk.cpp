/*
 * Checks that an install's files, each rounded up to whole blocks, plus a fixed reserve fit into
 * the space statvfs reports. It also flushes each distinct file system once with syncfs.
 */
#include "mods/store_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <set>

#include "core/util/size_text.h"
#include "mods/install_error.h"

namespace plexo::mods {

namespace fs = std::filesystem;

std::uint64_t add_sizes(std::uint64_t a, std::uint64_t b) {
    // Tests b against max - a before adding, so the sum never wraps.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void require_room(const fs::path& folder, const std::vector<std::uint64_t>& file_sizes) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        throw fs::filesystem_error("statvfs", folder, std::error_code(errno, std::generic_category()));
    // Falls back to 4096 when the file system reports a fragment size of zero.
    const std::uint64_t block = st.f_frsize > 0 ? st.f_frsize : 4096;
    const std::uint64_t available = static_cast<std::uint64_t>(st.f_bavail) * block;
    std::uint64_t needed = kStoreReserveBytes;
    for (const std::uint64_t size : file_sizes)
        needed = add_sizes(needed, add_sizes(size, (block - size % block) % block));
    if (needed > available)
        throw InstallError("磁盘空间不足：安装需要 " + core::util::sizeText(needed) + "（含预留 " +
                               core::util::sizeText(kStoreReserveBytes) + "），Mod 存储所在磁盘可用 " +
                               core::util::sizeText(available),
                           kInstallFailed);
}

void flush_file_systems(const std::vector<fs::path>& folders) {
    // Devices already flushed. A later folder on the same device is still opened and checked, but
    // syncfs is skipped.
    std::set<dev_t> flushed;
    for (const fs::path& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw fs::filesystem_error("syncfs", folder, std::error_code(errno, std::generic_category()));
        struct stat st {};
        int error = ::fstat(fd, &st) == 0 ? 0 : errno;
        // An fstat or syncfs error is kept, so the descriptor is closed before the throw.
        if (error == 0 && flushed.insert(st.st_dev).second && ::syncfs(fd) != 0) error = errno;
        ::close(fd);
        if (error != 0) throw fs::filesystem_error("syncfs", folder, std::error_code(error, std::generic_category()));
    }
}

}  // namespace plexo::mods
