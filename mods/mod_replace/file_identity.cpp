/*
 * Turns an lstat-style status into a FileIdentity and sorts out entries the engine will not work
 * through. classify_stat is the one place that decides the result: anything neither a regular file
 * nor a folder becomes link with ELOOP, and a wrong kind gives ENOTDIR or EISDIR while still
 * carrying the identity. read_identity works from a path and read_identity_at from an open folder.
 */
#include "mods/mod_replace/file_identity.h"

#include <fcntl.h>

#include <cerrno>

namespace mod_replace {

namespace {

IdentityResult classify_stat(const struct ::stat& st, Expect expect) {
    IdentityResult result;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        result.error = ELOOP;
        result.link = true;
        return result;
    }
    if (expect == Expect::directory && !S_ISDIR(st.st_mode)) {
        result.error = ENOTDIR;
    } else if (expect == Expect::file && S_ISDIR(st.st_mode)) {
        result.error = EISDIR;
    }
    // Filled in even when `error` is ENOTDIR or EISDIR, so a caller may still see which object was
    // met.
    result.identity = identity_of(st);
    return result;
}

}  // namespace

FileIdentity identity_of(const struct ::stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

IdentityResult read_identity(const std::filesystem::path& path, Expect expect) {
    // A trailing slash would make the kernel follow a link in the last element despite
    // AT_SYMLINK_NOFOLLOW, so it is stripped first ("/" itself stays).
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // An empty path has nothing to stat and is reported as ENOENT.
    if (text.empty()) return IdentityResult{{}, ENOENT, false};
    struct ::stat st {};
    if (::fstatat(AT_FDCWD, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return IdentityResult{{}, errno, false};
    }
    return classify_stat(st, expect);
}

IdentityResult read_identity_at(int dir_fd, const char* name, Expect expect, struct ::stat* status) {
    struct ::stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return IdentityResult{{}, errno, false};
    // Copied before classification, so the caller gets the status of a link or a wrong-kind entry
    // too.
    if (status != nullptr) *status = st;
    return classify_stat(st, expect);
}

// For example device 2049 and inode 131 give "2049:131".
std::string identity_key(const FileIdentity& identity) {
    return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

}  // namespace mod_replace
