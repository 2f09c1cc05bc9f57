#pragma once
// Fault injection for write failures while the tests run as root (as CI does), where chmod alone stops
// nothing. The body runs in a forked child; it cannot use gtest assertions there, so it returns ""
// on success or a description of what went wrong, which the parent reports.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace plexo::testing {

struct ChildOutcome {
    bool ran = false;    // false only when this machine cannot restrict a child; `detail` then names the
                         // missing capability (lacks(...), for GTEST_SKIP)
    std::string detail;  // when ran: "" on success, else the body's text, how the child ended, or why the
                         // child could not be started (a failure of the run, never a skip)
};

// How making a folder read-only for the calling process went.
enum class Restriction {
    Made,          // `folder` is a read-only bind mount in this process's own mount namespace
    NotPermitted,  // the kernel or the container refuses private mounts here: a missing capability
    Failed,        // anything else (a missing folder, a bad path): a fault of the test run
};
// In a child process only: unshares the mount namespace, then bind-mounts `folder` read-only over
// itself. `error` receives the failing call's errno.
Restriction mountFolderReadOnly(const std::filesystem::path& folder, int& error);

// Runs `body` in a child in which nothing inside `folder` can be written: a read-only bind mount in a
// private mount namespace. Where mounts are not permitted, `folder` itself is made read-only with
// chmod for the child's run, and a root child drops to the user nobody (then the folders above it are
// opened for traversal, and everything root-owned inside is read-only to it as well).
ChildOutcome runWithReadOnlyFolder(const std::filesystem::path& folder, const std::function<std::string()>& body);

// Runs `body` in a child in which `folder` (an existing, empty folder) is a fresh tmpfs of `bytes`, so a
// test can fill the disk and watch a write fail with ENOSPC. Needs mount rights; otherwise ran = false.
ChildOutcome runWithTinyDisk(const std::filesystem::path& folder, const std::function<std::string()>& body,
                             std::size_t bytes = 16 * 1024);

// Runs `body` in a child without root's rights (the user nobody when the tests run as root), so
// permission bits apply to it.
ChildOutcome runUnprivileged(const std::function<std::string()>& body);

}  // namespace plexo::testing
