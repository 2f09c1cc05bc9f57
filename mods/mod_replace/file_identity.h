#pragma once
// Identity of a file or folder: the device and inode numbers. Two paths that name the same object
// (however spelled, through hard links or `.`/`..`) have equal identities; an object that was
// swapped, deleted and re-created, or replaced by a link gets a different one. The engine records
// identities when it plans and compares them again right before it touches anything.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace mod_replace {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// What kind of object the caller expects to find at a path.
enum class Expect { file, directory };

// Outcome of reading an identity. `error` is an errno value (0 on success). `link` is set when the
// object is a symbolic link or another entry that is neither a regular file nor a folder (a FIFO,
// socket or device); the engine refuses to work through any of those, and `error` is then ELOOP.
// An object of the wrong kind gives ENOTDIR (a folder was expected) or EISDIR (a file was expected).
struct IdentityResult {
    FileIdentity identity;
    int error = 0;
    bool link = false;

    bool ok() const { return error == 0; }
};

FileIdentity identity_of(const struct ::stat& st);

// Reads the identity of `path` without following a link in its last element (earlier elements
// are resolved by the kernel as usual, so a game library reached through a linked home folder
// still works).
IdentityResult read_identity(const std::filesystem::path& path, Expect expect);

// Same for the entry `name` of the open folder `dir_fd`; `status`, when given, receives the entry's
// full status (owner, group, mode) whenever it could be read.
IdentityResult read_identity_at(int dir_fd, const char* name, Expect expect, struct ::stat* status = nullptr);

// "device:inode" in decimal: the text two spellings of one folder share.
std::string identity_key(const FileIdentity& identity);

}  // namespace mod_replace
