#pragma once
// The per-file work of a replacement task: check that source and target are still the planned
// files, write a temporary file beside the target with the target's owner, group, mode and ACL,
// flush it, check the target once more and rename the temporary file over it.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "mods/mod_replace/replace_failure.h"
#include "mods/mod_replace/replace_files.h"

namespace mod_replace::detail {

struct SwapRoots {
    int source_root_fd = -1;  // O_PATH descriptors of the checked roots
    int target_root_fd = -1;
};

struct SwapOutcome {
    bool swapped = false;
    std::uint64_t bytes_copied = 0;
    std::vector<ReplaceFailure> failures;  // the file's failure, plus a cleanup failure if any
};

// The target's folder is not fsync'ed here; the caller syncs each folder that received a file once.
SwapOutcome swap_file(const ReplaceJob& job, const SwapRoots& roots);

// ".modreplace.<pid>.<n>.tmp" with a process-wide counter starting at 0.
std::string next_temp_name();

}  // namespace mod_replace::detail
