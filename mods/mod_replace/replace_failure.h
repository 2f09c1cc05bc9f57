#pragma once
// One failed item of a replacement task. Failures are data, never exceptions: a task collects one
// record per failed file (or one for the whole request) and the other files carry on.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace mod_replace {

// The numbers are stable: callers may store or compare them. 10 is unused.
enum class FailureKind : std::uint32_t {
    invalid_request = 0,      // zero parallelism, or a listed path that is unsafe or listed twice
    source_missing = 1,       // a listed file has no source file, or opening the source found nothing
    unsupported_type = 2,     // the source tree holds something that is neither file nor folder
    source_changed = 3,       // the source file is no longer the one that was planned
    source_root_missing = 4,  // the source root cannot be resolved or does not exist
    path_missing = 5,         // the target root, or a folder on the way to a target, is missing
    target_missing = 6,       // the target file does not exist
    target_is_directory = 7,  // the target is a folder
    target_changed = 8,       // the target or its folder chain is no longer the planned one
    access_denied = 9,        // EACCES, EPERM
    link_rejected = 11,       // a symbolic link (or other special entry) was met
    duplicate_target = 12,    // two source files would replace the same target file
    file_in_use = 13,         // ETXTBSY, EBUSY
    disk_full = 14,           // ENOSPC, EDQUOT
    replace_failed = 15,      // the final rename found no file or folder
    temp_create_failed = 16,  // the temporary file could not be created (not found)
    cleanup_failed = 17,      // the temporary file could not be deleted after a failure
    io_error = 18,            // anything else, including an exception inside a worker
    dropped = 19,             // the task was withdrawn while waiting for its root's lock
};

// Where in the task the failure happened.
enum class FailureStage : std::uint32_t {
    request = 0,
    root = 1,
    lock = 2,
    scan = 3,
    source = 4,
    target = 5,
    temp_create = 6,
    copy = 7,
    security = 8,
    replace = 9,
    cleanup = 10,
};

struct ReplaceFailure {
    FailureKind kind = FailureKind::io_error;
    std::filesystem::path source;  // may be empty
    std::filesystem::path target;  // may be empty
    FailureStage stage = FailureStage::request;
    std::error_code error;  // the errno value (generic category); empty where no system call failed
};

// `error` (an errno value) as an error code; 0 gives the empty code.
std::error_code errno_code(int error);

// Maps an errno value to a failure kind: "not found" errors (ENOENT, ENOTDIR) keep
// `not_found_kind`, which each stage chooses; the other classes are fixed.
FailureKind classify(int error, FailureKind not_found_kind);

// Short English names ("source_missing", "copy") for diagnostics and test output.
std::string_view kind_name(FailureKind kind);
std::string_view stage_name(FailureStage stage);

}  // namespace mod_replace
