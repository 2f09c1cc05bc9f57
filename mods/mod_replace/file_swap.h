#pragma once
// The per-file work of a replacement task, in two halves so that a task can make all its new files
// durable with one sync between them:
// - prepare: check that source and target are still the planned files and write a temporary file
//   beside the target with the target's owner, group, mode and ACL. The content is not yet flushed.
// - commit (only after the caller has made the temporary file's data durable): check the target and
//   the temporary file once more and rename the temporary file over the target.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_replace/file_identity.h"
#include "mods/mod_replace/replace_failure.h"
#include "mods/mod_replace/replace_files.h"

namespace mod_replace::detail {

struct SwapRoots {
    int source_root_fd = -1;  // O_PATH descriptors of the checked roots
    int target_root_fd = -1;
};

// A written temporary file waiting for its rename, in the target's folder.
struct PreparedSwap {
    std::string temp_name;
    FileIdentity temp_identity;  // so the commit renames the file this task wrote and nothing else
};

struct SwapOutcome {
    bool swapped = false;
    std::uint64_t bytes_copied = 0;
    std::optional<PreparedSwap> prepared;  // set by a successful prepare_swap
    std::vector<ReplaceFailure> failures;  // the file's failure, plus a cleanup failure if any
};

// Passes 1-4. On failure the temporary file is already deleted (or its deletion failure reported).
SwapOutcome prepare_swap(const ReplaceJob& job, const SwapRoots& roots);

// Pass 5: the last checks and the rename. The target's folder is not fsync'ed here; the caller syncs
// each folder that received a file once.
SwapOutcome commit_swap(const ReplaceJob& job, const SwapRoots& roots, const PreparedSwap& prepared);

// Deletes a prepared temporary file that will not be committed (the flush before the renames failed).
// Returns the cleanup failure, if any.
std::optional<ReplaceFailure> discard_prepared(const ReplaceJob& job, const SwapRoots& roots,
                                               const PreparedSwap& prepared);

// ".modreplace.<pid>.<n>.tmp" with a process-wide counter starting at 0.
std::string next_temp_name();

}  // namespace mod_replace::detail
