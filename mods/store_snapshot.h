#pragma once
// What every activation operation reads first: the installed mods, their load order and the enabled
// set. Call it under the installed-mods lock.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "mods/apply_plan.h"

namespace plexo::mods {

struct StoreSnapshot {
    std::vector<std::uint64_t> installed_ids;  // ascending
    ModIdList order;
    ModIdSet enabled;
};

// Throws list_installed's, read_order's and read_enabled's errors.
StoreSnapshot read_snapshot(const std::filesystem::path& root);

}  // namespace plexo::mods
