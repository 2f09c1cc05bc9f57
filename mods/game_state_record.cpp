// Format of P/mods/backup/game_state.txt (UTF-8, every line ended by LF):
//
//   plexo-game-state 1
//   <size> <mtime_ns> <device> <inode> <path>
//   …
//
// One line per game file, sorted by path key. The four numbers are decimal (mtime_ns may carry a
// leading '-'), separated by one space; <path> is the rest of the line: the game-relative path with
// '/' separators, as the manifests spell it. Example:
//
//   plexo-game-state 1
//   65536 1765632000123456789 2049 1835017 a/b.bytes
//
// A path holding CR or LF cannot be written on one line: such a file is left out of the record and is
// compared by content each time. Readers ignore lines they cannot parse and a file whose first line is
// not the header above; a later version of the format changes the number in the header.

#include "mods/game_state_record.h"

#include <charconv>
#include <system_error>

#include "core/util/path_utf8.h"
#include "mods/durable_write.h"
#include "mods/file_kind.h"
#include "mods/json.h"
#include "mods/mod_replace/path_key.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "plexo-game-state 1";
constexpr std::uint64_t kRecordMaxBytes = 268435456;

template <typename Number>
bool take_number(std::string_view& line, Number& value) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + space, value);
    if (ec != std::errc() || end != line.data() + space) return false;
    line.remove_prefix(space + 1);
    return true;
}

}  // namespace

FileStamp stamp_of(const struct ::stat& status) {
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.mtime_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    return stamp;
}

std::optional<FileStamp> read_stamp(const fs::path& path) {
    struct ::stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return stamp_of(status);
}

std::string game_state_record_text(const GameStateRecord& record) {
    std::string out(kHeader);
    out += '\n';
    for (const auto& [key, file] : record) {
        const std::string rel = core::util::pathToUtf8(file.rel);
        if (rel.find_first_of("\r\n") != std::string::npos) continue;
        const FileStamp& s = file.stamp;
        out += std::to_string(s.size) + ' ' + std::to_string(s.mtime_ns) + ' ' + std::to_string(s.device) + ' ' +
               std::to_string(s.inode) + ' ' + rel + '\n';
    }
    return out;
}

GameStateRecord parse_game_state_record(std::string_view text) {
    GameStateRecord record;
    const std::size_t header_end = text.find('\n');
    if (header_end == std::string_view::npos || text.substr(0, header_end) != kHeader) return record;
    text.remove_prefix(header_end + 1);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        FileStamp stamp;
        if (!take_number(line, stamp.size) || !take_number(line, stamp.mtime_ns) || !take_number(line, stamp.device) ||
            !take_number(line, stamp.inode) || line.empty())
            continue;
        fs::path rel = core::util::pathFromUtf8(std::string(line));
        if (!mod_replace::is_safe_relative_path(rel)) continue;
        std::string key = mod_replace::path_key(rel);
        record.insert_or_assign(std::move(key), RecordedFile{std::move(rel), stamp});
    }
    return record;
}

GameStateRecord read_game_state_record(const fs::path& root) {
    const fs::path file = StoreLayout{root}.game_state_record();
    std::error_code ec;
    if (file_kind(file, ec) != FileKind::Regular || ec) return {};
    try {
        return parse_game_state_record(json::read_file(file, kRecordMaxBytes, "记录文件过大"));
    } catch (...) {
        return {};
    }
}

bool write_game_state_record(const fs::path& root, const GameStateRecord& record) noexcept {
    try {
        const fs::path file = StoreLayout{root}.game_state_record();
        // Not synced: the record is only a shortcut. A crash that brings back an older record, or leaves
        // it empty or torn, makes checks read more files, never vouch for a wrong one: every rewrite of a
        // game file gives it a new inode or mtime, unparseable lines are ignored, and a crash between
        // a transaction's commit point and this write leaves an older record anyway.
        return write_and_rename(temporary_sibling(file), file, game_state_record_text(record),
                                Durability::AtomicOnly) == WriteStatus::Ok;
    } catch (...) {
        return false;
    }
}

}  // namespace plexo::mods
