#include "mods/store_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

namespace plexo::mods {

namespace fs = std::filesystem;

std::uint64_t free_space(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        throw fs::filesystem_error("statvfs", folder, std::error_code(errno, std::generic_category()));
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::string format_size(std::uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

void flush_file_systems(const std::vector<fs::path>& folders) {
    std::set<dev_t> flushed;
    for (const fs::path& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw fs::filesystem_error("syncfs", folder, std::error_code(errno, std::generic_category()));
        struct stat st {};
        int error = ::fstat(fd, &st) == 0 ? 0 : errno;
        if (error == 0 && flushed.insert(st.st_dev).second && ::syncfs(fd) != 0) error = errno;
        ::close(fd);
        if (error != 0) throw fs::filesystem_error("syncfs", folder, std::error_code(error, std::generic_category()));
    }
}

}  // namespace plexo::mods
