#pragma once
// mod_replace: replaces files that already exist under a target root with the same-named files
// from a source root — the way the game's data files are overwritten with a mod's or a backup's
// version.
//
// Guarantees:
// - each file is swapped in by one rename from a temporary file written beside it
//   (".modreplace.<pid>.<n>.tmp"). All temporary files of a task are written first and made durable
//   together by one syncfs of the target's file system; only then are they renamed, so no rename comes
//   before its data is on disk. (A task larger than the descriptor limit allows to keep open does this
//   in windows, one syncfs each: file_swap.h, prepared_file_window.) Each folder that received a file is fsync'ed once, after its renames,
//   before the task completes. The game never sees a half-written file. The price: while a task runs,
//   the game folder's disk holds a temporary copy of every file of the window at once.
// - the new file keeps the owner, group, permission bits and POSIX access ACL of the file it replaces;
// - the identity (device, inode) of every source and target file is recorded when the work is
//   planned and checked again right before use: a file that was swapped, re-created or turned into
//   a link meanwhile is not touched (source_changed / target_changed / link_rejected);
// - no symbolic link is followed: the last element of each root must be a real folder, and
//   everything below a root is reached with O_NOFOLLOW from the root's descriptor;
// - one task at a time per target root, however the root is spelled (TargetLocks); tasks on the
//   same root run in request order, tasks on different roots in parallel;
// - up to `max_parallel` files (further limited by the pool size) are copied at once on the
//   engine's own worker pool;
// - failures never throw: each is a ReplaceFailure in the result, and a failed file never stops the
//   others. Request, root, lock and planning failures end the task before any file is touched.
//   No temporary file is left behind unless deleting it failed, which is itself reported
//   (cleanup_failed, with the temporary file as `target`).
//
// Typical use (one batch of files from one source root):
//   ReplaceResult r = mod_replace::replace_files(game / "0000", mod / "0000", rel_paths, 4)->wait();
//   if (!r.failures.empty()) { /* roll back */ }

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "mods/mod_replace/file_identity.h"
#include "mods/mod_replace/replace_failure.h"
#include "mods/mod_replace/task_state.h"

namespace mod_replace {

// One planned file.
struct ReplaceJob {
    std::filesystem::path relative;  // as found in the source tree
    std::filesystem::path source;    // absolute source root / relative
    std::filesystem::path target;    // absolute target root / relative
    FileIdentity source_identity;
    FileIdentity target_identity;
};

// Starts a task that replaces, under `target_root`, every listed file with the same-named file of
// `source_root`, and returns at once; call `wait()` on the returned state for the result.
//
// `files` lists relative paths (forward slashes; matched case-insensitively for ASCII letters).
// Each must be a safe relative path (is_safe_relative_path) and no two may share a path key, else
// the task fails with invalid_request. Every listed file must exist in the source tree, else one
// source_missing failure per missing file and nothing is replaced. Without a list, every file of
// the source tree is replaced. An empty list completes at once with nothing done.
// `max_parallel` 0 is an invalid request.
//
// The whole source tree is walked: a link or a special file anywhere in it fails the task
// (link_rejected / unsupported_type) before anything is written.
std::shared_ptr<detail::TaskState> replace_files(const std::filesystem::path& target_root,
                                                 const std::filesystem::path& source_root,
                                                 std::optional<std::vector<std::filesystem::path>> files,
                                                 std::uint64_t max_parallel);

}  // namespace mod_replace
