/*
 * Writes and replays the two-line activation record that makes a change of enabled markers and
 * load order atomic. commit_pending_state turns the wanted enabled set and order into text with
 * id_line and writes it in one piece. complete_pending_state reads it back strictly through
 * read_record and parse_ids. It then brings each installed mod's marker into line and rebuilds
 * order.txt, writing only what differs. The record is removed last, so a run cut short leaves it
 * in place and a repeat call redoes the same idempotent steps.
 */
#include "mods/pending_state.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/util/path_utf8.h"
#include "mods/durable_write.h"
#include "mods/enabled_state.h"
#include "mods/file_kind.h"
#include "mods/json.h"
#include "mods/load_order.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// Caps the record at 64 MiB when read.
constexpr std::uint64_t kRecordMaxBytes = 64ull << 20;

struct Record {
    ModIdList order;
    ModIdSet enabled;
};

// The ids after `word ` on one line, or false when the line is not exactly that.
bool parse_ids(std::string_view line, std::string_view word, std::vector<std::uint64_t>& ids) {
    if (!line.starts_with(word)) return false;
    line.remove_prefix(word.size());
    while (!line.empty()) {
        // Each id must follow exactly one space, so "enabled" with nothing after it is a valid
        // empty list. A line such as "enabledx 1" fails, because the character after the word is
        // not a space. "order 3 1 2" gives 3, 1, 2.
        if (line.front() != ' ') return false;
        line.remove_prefix(1);
        // find returns npos on the last id; min clamps the end to the rest of the line.
        const std::size_t end = std::min(line.find(' '), line.size());
        std::uint64_t id = 0;
        if (!parse_decimal_id(line.substr(0, end), id)) return false;
        ids.push_back(id);
        line.remove_prefix(end);
    }
    return true;
}

Record read_record(const fs::path& file) {
    const std::string invalid = "Mod 状态记录无效：" + core::util::pathToUtf8(file);
    const std::string text = json::read_file(file, kRecordMaxBytes, invalid);
    const std::size_t first_end = text.find('\n');
    const std::size_t second_end = first_end == std::string::npos ? first_end : text.find('\n', first_end + 1);
    // There must be exactly two LFs, and the second must be the last byte. For "enabled 1 3\norder
    // 3 1 2\n" (24 bytes), first_end is 11 and second_end is 23. A missing final LF or a third
    // line is refused.
    if (second_end != text.size() - 1) throw std::runtime_error(invalid);
    const std::string_view all(text);
    std::vector<std::uint64_t> enabled;
    Record record;
    if (!parse_ids(all.substr(0, first_end), "enabled", enabled) ||
        !parse_ids(all.substr(first_end + 1, second_end - first_end - 1), "order", record.order))
        throw std::runtime_error(invalid);
    // Repeated ids in the enabled line collapse in the set; repeats in order are kept here and
    // dropped later by `placed`.
    record.enabled.insert(enabled.begin(), enabled.end());
    return record;
}

std::string id_line(std::string_view word, const auto& ids) {
    std::string line(word);
    for (const std::uint64_t id : ids) {
        line += ' ';
        line += std::to_string(id);
    }
    return line + "\n";
}

}  // namespace

void commit_pending_state(const fs::path& root, const ModIdList& order, const ModIdSet& enabled) {
    // Enabled comes first and order second, the layout read_record requires.
    write_record(StoreLayout{root}.pending_state_file(), id_line("enabled", enabled) + id_line("order", order),
                 "无法保存 Mod 状态");
}

bool complete_pending_state(const fs::path& root, const std::vector<std::uint64_t>& installed_ids) {
    const StoreLayout layout{root};
    const fs::path file = layout.pending_state_file();
    std::error_code ec;
    // Only an error-free Missing means there is no record; a lookup error falls through to
    // read_record rather than being taken as absent.
    if (file_kind(file, ec) == FileKind::Missing && !ec) return false;
    const Record record = read_record(file);

    const std::vector<std::uint64_t> marked = read_enabled(root);
    const std::unordered_set<std::uint64_t> has_marker(marked.begin(), marked.end());
    // Only installed mods are touched, and a marker is written or removed only when it disagrees
    // with the record, so a repeated completion changes nothing further.
    for (const std::uint64_t id : installed_ids) {
        const bool wanted = record.enabled.count(id) != 0;
        if (wanted && has_marker.count(id) == 0) write_enabled(root, id);
        if (!wanted && has_marker.count(id) != 0) remove_enabled(root, id);
    }

    const std::unordered_set<std::uint64_t> installed(installed_ids.begin(), installed_ids.end());
    std::unordered_set<std::uint64_t> placed;
    ModIdList order;
    // The record's installed ids come first, in its order and without repeats, then the installed
    // mods it does not name. Record order 3 1 2 5 with installed 1 2 3 4 gives 3 1 2 4.
    for (const std::uint64_t id : record.order)
        if (installed.count(id) != 0 && placed.insert(id).second) order.push_back(id);
    for (const std::uint64_t id : installed_ids)
        if (placed.insert(id).second) order.push_back(id);
    if (read_order(root, installed_ids) != order) save_order(root, order);

    // The record goes only after the markers and order.txt agree with it; any throw before this
    // point keeps it for the next recovery.
    fs::remove(file, ec);
    if (ec) throw std::runtime_error("无法删除 Mod 状态记录：" + core::util::pathToUtf8(file) + "：" + ec.message());
    // The directory is synced so the removal itself survives a crash.
    sync_directory_quietly(layout.mods_root());
    return true;
}

}  // namespace plexo::mods
