#pragma once
// The installed-mods lock: one process-wide recursive mutex held for the whole of every operation that
// reads or changes the mod store or the game folder (install, legacy upgrade, listing, toggling,
// reordering, uninstalling). It is recursive because the legacy upgrade takes it itself and also runs
// inside an install that already holds it.

#include <mutex>

namespace plexo::mods {

// Created on first use, alive until exit. Lock it with std::scoped_lock / std::unique_lock.
std::recursive_mutex& installed_mods_lock();

}  // namespace plexo::mods
