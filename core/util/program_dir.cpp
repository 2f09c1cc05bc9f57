#include "core/util/program_dir.h"

#include <unistd.h>

#include <string>
#include <system_error>

namespace core::util {

std::filesystem::path executablePath() {
    // readlink does not say whether the name was cut short, so grow the buffer until it fits.
    std::string buffer(260, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 1 << 20) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path programDirectory() {
    const std::filesystem::path exe = executablePath();
    if (!exe.empty() && exe.has_parent_path()) return exe.parent_path();
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : cwd;
}

}  // namespace core::util
