#pragma once
// Driving the game folder to one side of an ApplyPlan: `After` applies a change, `Before` rolls it
// back. Only the plan's changed files are written, each by a rename from a temporary file (so the
// game never sees a half-written file), and nothing is ever followed through a symbolic link.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/apply_plan.h"
#include "mods/mod_replace/replace_failure.h"

namespace plexo::mods {

struct ApplyResult {
    std::uint64_t changed_files = 0;                   // files created, replaced or deleted
    std::vector<mod_replace::ReplaceFailure> failures;  // empty on success
    std::uint64_t bytes_copied = 0;
};

enum class PlanSide { Before, After };

// Brings every changed file of `plan` under game_dir/0000 to the state of `side`:
// 1. files whose target is missing are copied in as new files (through "<target>.modapply.tmp",
//    creating their folders); files that must not exist are deleted; files that exist are queued
//    by source root. The first failure here stops the run.
// 2. each queue is replaced by mod_replace (up to 4 files at a time); a queue with failures stops
//    the run with all of them.
// 3. the plan's created folders that are now empty real directories are removed.
// Never throws: an unexpected error becomes an io_error failure.
ApplyResult execute(const std::filesystem::path& game_dir, const ApplyPlan& plan, PlanSide side);

// The plan with which a failed `execute` is rolled back: the same plan without the files whose own
// change failed. Those are still as they were (a file changes only by its final rename or unlink), and
// rewriting one that is locked or on a read-only disk would only fail again and report a complete
// rollback as incomplete. Every other changed file is driven back, attempted or not.
ApplyPlan rollback_plan(const ApplyPlan& plan, const std::filesystem::path& game_dir, const ApplyResult& failed_run);

// "替换 Mod 文件失败（<N> 个文件）" for a result with N failures, empty without failures.
std::string replace_message(const ApplyResult& result);

// "；恢复操作前状态未完成" when the rollback had failures, else empty.
std::string rollback_suffix(const ApplyResult& rollback_result);

}  // namespace plexo::mods
