#pragma once
// A change of the enabled set and the load order together, as a profile switch makes it: more store
// files than one rename can replace (a marker per mod, and order.txt). It is made atomic by a record of
// the whole new state, P/mods/activation.target:
//
//   enabled 1 3
//   order 3 1 2
//
// (decimal ids, top first, each line ended by LF). Putting the record in place is the commit point of the
// transaction: from then on the change counts as made, and complete_pending_state brings the markers and
// order.txt to it and removes it — right away, or in the next recovery when the run was cut short.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "mods/apply_plan.h"

namespace plexo::mods {

// Writes the record (synced, through a temporary file and a rename). Throws "无法保存 Mod 状态：<path>：
// <reason>"; after a throw nothing is committed.
void commit_pending_state(const std::filesystem::path& root, const ModIdList& order, const ModIdSet& enabled);

// With a record: every installed mod's marker as the record says, order.txt as its order (its installed
// ids, then the installed mods it does not name), then the record removed. False without a record.
// Throws "Mod 状态记录无效：<path>", the marker and order writers' errors, or "无法删除 Mod 状态记录：<path>：
// <reason>"; the record then stays, and calling again finishes the change.
bool complete_pending_state(const std::filesystem::path& root, const std::vector<std::uint64_t>& installed_ids);

}  // namespace plexo::mods
