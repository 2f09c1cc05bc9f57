/*
 * Turns errno values into error codes and failure kinds, and turns failure kinds and stages into
 * their short names. classify gives "not found" errors the kind its caller passes in, so each
 * stage decides what a missing entry means. Permission, busy and space errors always get the same
 * kind, and every other value becomes io_error.
 */
#include "mods/mod_replace/replace_failure.h"

#include <cerrno>

namespace mod_replace {

std::error_code errno_code(int error) {
    // Zero gives a default-constructed code, which tests false, so ReplaceFailure::error stays
    // empty where no call failed. Any other value uses the generic category, so ENOSPC compares
    // equal to std::errc::no_space_on_device.
    return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

FailureKind classify(int error, FailureKind not_found_kind) {
    // For example, classify(ENOTDIR, path_missing) gives path_missing, classify(EDQUOT, anything)
    // gives disk_full, and an errno not listed here, such as EROFS, gives io_error.
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return not_found_kind;
    case EACCES:
    case EPERM:
        return FailureKind::access_denied;
    case ETXTBSY:
    case EBUSY:
        return FailureKind::file_in_use;
    case ENOSPC:
    case EDQUOT:
        return FailureKind::disk_full;
    // This includes an error of 0, which gives io_error rather than some "no failure" kind.
    default:
        return FailureKind::io_error;
    }
}

std::string_view kind_name(FailureKind kind) {
    switch (kind) {
    case FailureKind::invalid_request: return "invalid_request";
    case FailureKind::source_missing: return "source_missing";
    case FailureKind::unsupported_type: return "unsupported_type";
    case FailureKind::source_changed: return "source_changed";
    case FailureKind::source_root_missing: return "source_root_missing";
    case FailureKind::path_missing: return "path_missing";
    case FailureKind::target_missing: return "target_missing";
    case FailureKind::target_is_directory: return "target_is_directory";
    case FailureKind::target_changed: return "target_changed";
    case FailureKind::access_denied: return "access_denied";
    case FailureKind::link_rejected: return "link_rejected";
    case FailureKind::duplicate_target: return "duplicate_target";
    case FailureKind::file_in_use: return "file_in_use";
    case FailureKind::disk_full: return "disk_full";
    case FailureKind::replace_failed: return "replace_failed";
    case FailureKind::temp_create_failed: return "temp_create_failed";
    case FailureKind::cleanup_failed: return "cleanup_failed";
    case FailureKind::io_error: return "io_error";
    case FailureKind::dropped: return "dropped";
    }
    // Reached only for a value outside the enumerators, such as a stored number cast back, like
    // the unused 10.
    return "unknown";
}

std::string_view stage_name(FailureStage stage) {
    switch (stage) {
    case FailureStage::request: return "request";
    case FailureStage::root: return "root";
    case FailureStage::lock: return "lock";
    case FailureStage::scan: return "scan";
    case FailureStage::source: return "source";
    case FailureStage::target: return "target";
    case FailureStage::temp_create: return "temp_create";
    case FailureStage::copy: return "copy";
    case FailureStage::security: return "security";
    case FailureStage::replace: return "replace";
    case FailureStage::cleanup: return "cleanup";
    }
    // Reached only for a number that names no stage.
    return "unknown";
}

}  // namespace mod_replace
