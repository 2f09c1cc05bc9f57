/*
 * Puts store files on disk whole. write_file_synced writes one file through a descriptor and can
 * fsync it. write_and_rename, write_record and replace_keeping_previous build on it: they write a
 * sibling, rename it over the target, then sync the folder so the rename itself survives. The
 * order is fixed: data synced, then the rename, then the folder sync. sync_directory throws on
 * failure and sync_directory_quietly swallows it, and each caller picks one by whether a finished
 * rename may still be reported as failed.
 */
#include "mods/durable_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "core/util/path_utf8.h"
#include "mods/file_kind.h"

namespace plexo::mods {

namespace fs = std::filesystem;

WriteStatus write_file_synced(const std::filesystem::path& file, std::string_view bytes, std::error_code& ec,
                              Durability durability) noexcept {
    ec.clear();
    // O_NOFOLLOW makes a link at the path fail the open instead of being written through. O_TRUNC
    // discards whatever an earlier attempt left at the same path.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return WriteStatus::OpenFailed;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal that interrupts the write retries it. A short write loops with `done` advanced,
        // e.g. 10 of 25 bytes written continues from offset 10.
        if (n < 0 && errno == EINTR) continue;
        // A zero return would loop forever, so it counts as an I/O failure (EIO).
        if (n <= 0) {
            ec.assign(n < 0 ? errno : EIO, std::generic_category());
            ::close(fd);
            return WriteStatus::WriteFailed;
        }
        done += static_cast<std::size_t>(n);
    }
    if (durability == Durability::Synced && ::fsync(fd) != 0) {
        ec.assign(errno, std::generic_category());
        ::close(fd);
        return WriteStatus::WriteFailed;
    }
    if (::close(fd) != 0) {
        ec.assign(errno, std::generic_category());
        return WriteStatus::WriteFailed;
    }
    return WriteStatus::Ok;
}

void sync_directory(const fs::path& folder) {
    // An empty folder, as for a bare file name, means the current directory.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && ::fsync(fd) != 0) error = errno;
    if (fd >= 0) ::close(fd);
    if (error != 0) throw fs::filesystem_error("fsync", folder, std::error_code(error, std::generic_category()));
}

void sync_directory_quietly(const std::filesystem::path& folder) noexcept {
    try {
        sync_directory(folder);
    } catch (...) {
    }
}

fs::path sibling_path(const fs::path& file, std::string_view suffix) {
    fs::path path = file;
    path += suffix;
    return path;
}

fs::path temporary_sibling(const fs::path& file) { return sibling_path(file, ".tmp"); }

WriteStatus write_and_rename(const fs::path& temporary, const fs::path& file, std::string_view bytes,
                             Durability durability) {
    std::error_code ec;
    const WriteStatus status = write_file_synced(temporary, bytes, ec, durability);
    // Only WriteFailed leaves a partly written temporary file to remove; OpenFailed returns
    // without touching the path.
    if (status == WriteStatus::WriteFailed) fs::remove(temporary, ec);
    if (status != WriteStatus::Ok) return status;
    fs::rename(temporary, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("rename", temporary, file, ec);
    }
    // AtomicOnly skips the folder sync as well as the file's fsync.
    if (durability == Durability::Synced) sync_directory_quietly(file.parent_path());
    return WriteStatus::Ok;
}

void write_record(const fs::path& file, std::string_view bytes, std::string_view message,
                  FolderSyncFailure folder_sync_failure) {
    const fs::path temporary = temporary_sibling(file);
    const auto fail = [&](const std::error_code& error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::runtime_error(std::string(message) + "：" + core::util::pathToUtf8(file) + "：" + error.message());
    };
    std::error_code ec;
    if (write_file_synced(temporary, bytes, ec) != WriteStatus::Ok) fail(ec);
    fs::rename(temporary, file, ec);
    if (ec) fail(ec);
    if (folder_sync_failure == FolderSyncFailure::Ignored) {
        sync_directory_quietly(file.parent_path());
        return;
    }
    try {
        sync_directory(file.parent_path());
    } catch (const fs::filesystem_error& e) {
        // The rename already happened, so the record stays in place and only the exception reports
        // the failed folder sync.
        fail(e.code());
    }
}

void replace_keeping_previous(const fs::path& file, const fs::path& temporary, const fs::path& previous,
                              ExistingFile existing) {
    std::error_code ignored;
    // The old version is renamed back only when `file` is cleanly missing and `previous` is a
    // regular file. A lookup error or an existing `file` leaves both alone, so nothing is
    // overwritten.
    const auto undo = [&] {
        fs::remove(temporary, ignored);
        std::error_code probe;
        if (file_kind(file, probe) == FileKind::Missing && !probe && file_kind(previous, probe) == FileKind::Regular)
            fs::rename(previous, file, ignored);
    };
    std::error_code ec;
    if (existing == ExistingFile::SetAside) {
        fs::rename(file, previous, ec);
        if (ec) {
            undo();
            throw fs::filesystem_error("rename", file, previous, ec);
        }
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        undo();
        throw fs::filesystem_error("rename", temporary, file, ec);
    }
    // Reached only once the new version is in place. With ExistingFile::Absent there is usually no
    // `previous`, and that removal error is ignored.
    fs::remove(previous, ignored);
    sync_directory_quietly(file.parent_path());
}

}  // namespace plexo::mods
