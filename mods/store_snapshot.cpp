/*
 * Builds a StoreSnapshot from three store reads: the installed ids, listed and then sorted
 * ascending, the load order read against those ids, and the enabled ids gathered into a set.
 */
#include "mods/store_snapshot.h"

#include <algorithm>

#include "mods/enabled_state.h"
#include "mods/installed_mods.h"
#include "mods/load_order.h"

namespace plexo::mods {

StoreSnapshot read_snapshot(const std::filesystem::path& root) {
    StoreSnapshot snapshot;
    for (const InstalledMod& mod : list_installed(root)) snapshot.installed_ids.push_back(mod.id);
    // Sorted before read_order so that the ascending order StoreSnapshot promises holds, and
    // read_order is given the sorted list.
    std::sort(snapshot.installed_ids.begin(), snapshot.installed_ids.end());
    snapshot.order = read_order(root, snapshot.installed_ids);
    const std::vector<std::uint64_t> enabled = read_enabled(root);
    snapshot.enabled.insert(enabled.begin(), enabled.end());
    return snapshot;
}

}  // namespace plexo::mods
