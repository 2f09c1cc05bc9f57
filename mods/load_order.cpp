// Saving the order is a small transaction of its own:
//
//   order.txt.tmp written and synced ──► order.txt renamed to order.txt.previous
//        ──► order.txt.tmp renamed to order.txt (commit point) ──► order.txt.previous deleted
//
// Before the commit point a failure deletes the temporary file and, when order.txt is gone while the
// previous copy exists, renames the previous copy back, so the old order stays readable.

#include "mods/load_order.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/util/path_utf8.h"
#include "mods/durable_write.h"
#include "mods/enabled_state.h"
#include "mods/file_kind.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

enum class ReadStatus { Ok, Missing, Failed };

// The whole file, refusing to follow a link at its path.
ReadStatus read_whole_file(const fs::path& file, std::string& bytes) {
    // With O_NOFOLLOW, open fails when order.txt is a link. The resulting error is not ENOENT, so
    // a link is reported as Failed rather than read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadStatus::Ok;
}

bool parse_line(std::string_view line, std::uint64_t& id) {
    // Lines that end in CRLF still parse.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return parse_decimal_id(line, id);
}

}  // namespace

std::vector<std::uint64_t> read_order(const fs::path& root, const std::vector<std::uint64_t>& installed_ids) {
    std::string bytes;
    // A missing file is not an error: bytes stay empty, and the order comes only from
    // installed_ids.
    if (read_whole_file(StoreLayout{root}.order_file(), bytes) == ReadStatus::Failed)
        throw std::runtime_error("无法读取 Mod 排序");

    const std::unordered_set<std::uint64_t> installed(installed_ids.begin(), installed_ids.end());
    std::unordered_set<std::uint64_t> kept;
    std::vector<std::uint64_t> order;
    order.reserve(installed_ids.size());
    std::size_t start = 0;
    // Keeps each line that parses, names an installed ID and was not seen before. Example:
    // "5\n3\n5\n9\n" with installed {3, 5, 7} keeps 5 and 3, drops the second 5 and the 9, and
    // then appends 7.
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::uint64_t id = 0;
        if (parse_line(std::string_view(bytes).substr(start, end - start), id) && installed.count(id) != 0 &&
            kept.insert(id).second)
            order.push_back(id);
        // After the last newline, start reaches or passes the end of the text and the loop ends. A
        // last line without a newline is still read.
        start = end + 1;
    }
    // Installed mods that the file does not name go last, in the order of installed_ids.
    for (const std::uint64_t id : installed_ids)
        if (kept.insert(id).second) order.push_back(id);
    return order;
}

void save_order(const fs::path& root, const std::vector<std::uint64_t>& ids) {
    const StoreLayout layout{root};
    ensure_safe_dir(layout.mods_root(), "mods 目录不安全");
    const fs::path file = layout.order_file();
    const fs::path temporary = temporary_sibling(file);
    const fs::path previous = sibling_path(file, ".previous");
    std::error_code ignored;
    // Clears the leftovers of an interrupted save, so neither name is in the way.
    fs::remove(temporary, ignored);
    fs::remove(previous, ignored);

    std::string text;
    // One ID per line in the given order, the form read_order reads back.
    for (const std::uint64_t id : ids) text += std::to_string(id) + "\n";
    std::error_code ec;
    switch (write_file_synced(temporary, text, ec)) {
        case WriteStatus::Ok: break;
        case WriteStatus::OpenFailed:
        case WriteStatus::WriteFailed:
            fs::remove(temporary, ignored);
            throw std::runtime_error("无法保存 Mod 排序：" + core::util::pathToUtf8(temporary) + "：" + ec.message());
    }

    const FileKind kind = file_kind(file, ec);
    // A link, a folder or any other non-regular entry at order.txt is refused before anything is
    // renamed.
    if (ec || (kind != FileKind::Regular && kind != FileKind::Missing)) {
        fs::remove(temporary, ignored);
        throw std::runtime_error("Mod 排序路径不安全");
    }
    // The existing file is set aside as the previous copy only when there is one.
    replace_keeping_previous(file, temporary, previous,
                             kind == FileKind::Regular ? ExistingFile::SetAside : ExistingFile::Absent);
}

}  // namespace plexo::mods
