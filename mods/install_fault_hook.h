#pragma once
// Test seam of the install transaction: a function called at named points between its steps, so a
// test can end the installing process there and check what a crash at that moment leaves behind.
// Nothing sets it outside tests.
//
// Points: "staging-created", "entry-written" (after every package file), "backups-copied",
// "backup-committed" (after every backup moved into the shared backup), "record-written",
// "manifest-written", "mod-renamed".

#include <string_view>

namespace plexo::mods {

using InstallFaultHook = void (*)(std::string_view point);

void set_install_fault_hook(InstallFaultHook hook) noexcept;

// Calls the hook, if any.
void install_fault_point(std::string_view point) noexcept;

}  // namespace plexo::mods
