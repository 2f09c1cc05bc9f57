/*
 * Keeps the hook in one process-wide atomic pointer, so setting and calling it from different
 * threads never race.
 */
#include "mods/install_fault_hook.h"

#include <atomic>

namespace plexo::mods {

namespace {
std::atomic<InstallFaultHook> g_hook{nullptr};
}

void set_install_fault_hook(InstallFaultHook hook) noexcept { g_hook.store(hook); }

void install_fault_point(std::string_view point) noexcept {
    if (const InstallFaultHook hook = g_hook.load()) hook(point);
}

}  // namespace plexo::mods
