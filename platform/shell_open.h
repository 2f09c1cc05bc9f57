#pragma once
// Opening a folder, a web address or a steam:// link with the desktop's default handler:
// `xdg-open TARGET`, started without a shell.
//
// Blocking: up to kShellOpenWait. Callers on the UI thread run it on a thread of its own.

#include <chrono>
#include <string>

namespace platform {

// xdg-open may hand the target to a handler that keeps it waiting (Steam for steam:// links); one
// still running after this long has taken the target and counts as success.
inline constexpr std::chrono::milliseconds kShellOpenWait{5000};

// True when xdg-open exited 0 or was still running after kShellOpenWait; false for an empty target,
// when xdg-open could not be started, or when it failed.
bool openWithShell(const std::string& target, std::chrono::milliseconds wait = kShellOpenWait);

}  // namespace platform
