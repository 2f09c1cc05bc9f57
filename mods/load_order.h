#pragma once
// The load order, P/mods/order.txt: one decimal mod id per line, each ended by LF, top line first.
// The first enabled mod in this order that supplies a game file wins that file. The installer never
// writes the file, so a new mod stays absent from it and sorts after the listed ones until the
// order is next saved.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace plexo::mods {

// The effective order over exactly `installed_ids`: the ids of order.txt that are installed, in file
// order, first occurrence winning, followed by every installed id the file does not name, in the
// order of `installed_ids`. Blank, malformed, out-of-range, unknown and repeated lines are dropped
// silently (one trailing CR per line is tolerated). A missing file contributes nothing.
// Throws std::runtime_error "无法读取 Mod 排序" when the file exists but cannot be opened or read
// (a link or a folder at that path included).
std::vector<std::uint64_t> read_order(const std::filesystem::path& root,
                                      const std::vector<std::uint64_t>& installed_ids);

// Replaces order.txt with `ids`, via order.txt.tmp, keeping the old file as order.txt.previous until
// the new one is in place (and putting it back when that rename fails). Throws "mods 目录不安全",
// "无法保存 Mod 排序", "Mod 排序路径不安全" (order.txt is not a regular file) or a filesystem_error of
// the failed rename; no order.txt.tmp is left behind.
void save_order(const std::filesystem::path& root, const std::vector<std::uint64_t>& ids);

}  // namespace plexo::mods
