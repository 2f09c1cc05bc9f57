#include "mods/installed_mods_lock.h"

namespace plexo::mods {

std::recursive_mutex& installed_mods_lock() {
    // Never destroyed, so a worker that still runs during static destruction cannot touch a dead mutex.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

}  // namespace plexo::mods
