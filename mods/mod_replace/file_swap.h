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
#include "mods/mod_replace/unique_fd.h"

namespace mod_replace::detail {

struct SwapRoots {
    int source_root_fd = -1;  // O_PATH descriptors of the checked roots
    int target_root_fd = -1;
};

// A written temporary file waiting for its rename. The target's folder stays open from the checks to
// the rename, as one swap always did: the rename happens in the folder that was checked, and needs no
// further open that could fail and strand the temporary file.
struct PreparedSwap {
    UniqueFd folder;  // O_PATH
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
// each folder that received a file once. Each prepared file holds a descriptor until it is committed or
// discarded, so a caller bounds how many it prepares at once (prepared_file_window).
SwapOutcome commit_swap(const ReplaceJob& job, const SwapRoots& roots, const PreparedSwap& prepared);

// Deletes a prepared temporary file that will not be committed (the flush before the renames failed).
// Returns the cleanup failure, if any.
std::optional<ReplaceFailure> discard_prepared(const ReplaceJob& job, const SwapRoots& roots,
                                               const PreparedSwap& prepared);

// How many files a task prepares before it flushes and commits them: as many as the process's
// descriptor limit leaves room for (half of what remains above a reserve), at least 64.
std::size_t prepared_file_window();

// ".modreplace.<pid>.<n>.tmp" with a process-wide counter starting at 0.
std::string next_temp_name();

}  // namespace mod_replace::detail
