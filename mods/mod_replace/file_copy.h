#pragma once
// The two halves of writing a replacement file: its content, and the owner, group, permission
// bits and POSIX access ACL of the file it will replace. Both return an errno value (0 on success).

#include <sys/stat.h>

#include <cstdint>

namespace mod_replace::detail {

// Copies everything from `source_fd` (at its current offset) to `temp_fd`, adding each written
// count to `bytes_written`. Uses copy_file_range (reflinks, in-kernel copy) and falls back to a
// 1 MiB read/write loop where the file systems do not support it. A write that reports success
// without writing anything gives EIO.
int copy_contents(int source_fd, int temp_fd, std::uint64_t& bytes_written);

// Gives `temp_fd` the owner and group (changed only when different), the permission bits and the
// access ACL (`system.posix_acl_access`, or none) of the entry `target_name` of the folder
// `target_dir_fd`, whose status is `target_status`. The ACL is read without opening the target, so a
// target the user cannot read still keeps its ACL.
int copy_owner_and_access(int temp_fd, int target_dir_fd, const char* target_name,
                          const struct ::stat& target_status);

}  // namespace mod_replace::detail
