#pragma once
// Planning of a replacement task: the walk of the source tree that turns listed files into jobs,
// each with the identities of its source and target as they are now.

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "mods/mod_replace/replace_failure.h"
#include "mods/mod_replace/replace_files.h"

namespace mod_replace::detail {

struct PlanInput {
    int source_root_fd = -1;  // O_PATH descriptors of the checked roots
    int target_root_fd = -1;
    std::filesystem::path source_root;  // absolute, for the paths in jobs and failures
    std::filesystem::path target_root;
    const std::unordered_set<std::string>* listed_keys = nullptr;  // path keys; null: every file
};

struct PlanOutput {
    std::vector<ReplaceJob> jobs;
    std::optional<ReplaceFailure> failure;  // the first failure; it ends planning
};

// Walks the whole source tree without following links (sorted by name, so plans are repeatable).
// A link gives link_rejected, a special file unsupported_type, a listing error io_error. Each listed
// file must have a real target file reached through real folders; two files replacing the same
// target (by identity) give duplicate_target.
PlanOutput plan_jobs(const PlanInput& input);

}  // namespace mod_replace::detail
