#include "mods/installed_mods_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace plexo::mods {

bool InstalledModsLock::lock_file_for_process(Wait wait) {
    // A fresh descriptor per outermost acquisition: flock belongs to the open file description, so a
    // forked child that locks again really competes with its parent instead of sharing its lock. The
    // one exception is a descriptor whose release failed: it may still hold the lock, and a second
    // descriptor of this process would then wait for it forever, so it is locked again instead.
    const int fd = held_fd_ >= 0 ? std::exchange(held_fd_, -1)
                                 : ::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return true;  // no lock file possible: the in-process lock still holds
    const int operation = wait == Wait::Block ? LOCK_EX : LOCK_EX | LOCK_NB;
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool held_elsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return !held_elsewhere;  // a file system without flock support falls back to the in-process lock
    }
    fd_ = fd;
    return true;
}

void InstalledModsLock::lock() {
    mutex_.lock();
    if (depth_ == 0) lock_file_for_process(Wait::Block);
    ++depth_;
}

bool InstalledModsLock::try_lock() {
    if (!mutex_.try_lock()) return false;
    if (depth_ == 0 && !lock_file_for_process(Wait::DontBlock)) {
        mutex_.unlock();
        return false;
    }
    ++depth_;
    return true;
}

void InstalledModsLock::unlock() {
    if (--depth_ == 0 && fd_ >= 0) release_file_lock();
    mutex_.unlock();
}

// The flock is released explicitly rather than by the close: a close that reports an error may or
// may not have dropped the descriptor, and the lock must not depend on which. A failed release keeps
// the descriptor for the next acquisition and is reported on stderr; it is never waited on (another
// process waits at most until this one exits, when the kernel drops the lock).
void InstalledModsLock::release_file_lock() {
    const int fd = std::exchange(fd_, -1);
    int rc;
    do {
        rc = ::flock(fd, LOCK_UN);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        held_fd_ = fd;
        std::fprintf(stderr, "无法释放 Mod 存储锁：%s：%s\n", lock_file_.c_str(), std::strerror(error));
        return;
    }
    // The lock is released whatever close reports; its error concerns nothing written through it.
    ::close(fd);
}

InstalledModsLock& installed_mods_lock(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::path key = std::filesystem::weakly_canonical(std::filesystem::absolute(root, ec), ec);
    if (ec) key = root.lexically_normal();
    // Never destroyed, so a worker that still runs during static destruction cannot touch a dead lock.
    static auto* registry_mutex = new std::mutex;
    static auto* registry = new std::map<std::filesystem::path, std::unique_ptr<InstalledModsLock>>;
    const std::scoped_lock guard(*registry_mutex);
    std::unique_ptr<InstalledModsLock>& lock = (*registry)[key];
    if (!lock) lock = std::make_unique<InstalledModsLock>(key / ".plexo.lock");
    return *lock;
}

}  // namespace plexo::mods
