#pragma once
// Test seam: lets a test make one step of the per-file work fail with a chosen errno, or do
// something to the disk at a precise moment (swap a file after planning, block a task while
// another one is queued). Production code never installs a hook; an unset hook costs one atomic load.
//
// The hook runs on engine threads right before these steps of each file, with the stage that a
// failure of the step reports: `source` (source check), `target` (target check), `temp_create`,
// `security`, `copy`, `replace` (the identity check and rename) and `cleanup` (deleting the
// temporary file after a failure). A non-zero return value makes that step fail with that errno.

#include <filesystem>
#include <functional>

#include "mods/mod_replace/replace_failure.h"

namespace mod_replace::testing {

using FaultHook = std::function<int(FailureStage stage, const std::filesystem::path& target)>;

// Installs `hook` for all later steps (an empty function removes it). Thread-safe.
void set_fault_hook(FaultHook hook);

}  // namespace mod_replace::testing

namespace mod_replace::detail {

// The errno the installed hook asks for at this step, or 0.
int injected_fault(FailureStage stage, const std::filesystem::path& target);

}  // namespace mod_replace::detail
