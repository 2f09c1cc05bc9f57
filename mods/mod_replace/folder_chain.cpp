/*
 * Opens folders under a root one path element at a time with O_PATH, O_DIRECTORY and O_NOFOLLOW,
 * so every step is a checked folder descriptor. open_element does the single step and tells a link
 * or special entry (link, ELOOP) from other failures. open_folder_chain chains those steps.
 * sync_folder reuses the chain and then reopens the result readable to fsync it.
 */
#include "mods/mod_replace/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mod_replace::detail {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

OpenedFolder open_element(int dir_fd, const char* name) {
    OpenedFolder result;
    result.fd = UniqueFd(::openat(dir_fd, name, kFolderFlags));
    if (result.fd) return result;
    result.error = errno;
    // Depending on the entry, a link shows up as ELOOP or ENOTDIR; look at the entry itself.
    if (result.error == ELOOP || result.error == ENOTDIR) {
        struct ::stat st {};
        // ELOOP or ENOTDIR is rewritten only if the entry exists and is neither a regular file nor
        // a folder. A regular file in the way keeps ENOTDIR.
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            result.link = true;
            result.error = ELOOP;
        }
    }
    return result;
}

}  // namespace

OpenedFolder open_root_folder(const std::filesystem::path& root) {
    return open_element(AT_FDCWD, root.c_str());
}

OpenedFolder open_folder_chain(int root_fd, const std::filesystem::path& relative) {
    // Starting from "." gives a fresh, owned descriptor of the root, which is what an empty
    // `relative` returns.
    OpenedFolder current = open_element(root_fd, ".");
    for (const auto& element : relative) {
        // The first failing element ends the walk, and its error and link flag are returned.
        if (!current.ok()) break;
        // Empty elements, such as the one after a trailing slash, are skipped.
        if (element.empty()) continue;
        current = open_element(current.fd.get(), element.c_str());
    }
    return current;
}

UniqueFd reopen_readable(int dir_fd) {
    return UniqueFd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderSync sync_folder(int root_fd, const std::filesystem::path& relative) {
    const OpenedFolder opened = open_folder_chain(root_fd, relative);
    if (!opened.ok()) return {opened.error, opened.link};
    // An O_PATH descriptor cannot be fsync'ed, so the folder is reopened readable through "."
    // first.
    const UniqueFd readable = reopen_readable(opened.fd.get());
    if (!readable || ::fsync(readable.get()) != 0) return {errno, false};
    return {};
}

}  // namespace mod_replace::detail
