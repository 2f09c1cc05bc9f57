#include "mods/installed_mods_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

namespace plexo::mods {

bool InstalledModsLock::lock_file_for_process(Wait wait) {
    // A fresh descriptor per outermost acquisition: flock belongs to the open file description, so a
    // forked child that locks again really competes with its parent instead of sharing its lock.
    const int fd = ::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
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
    if (--depth_ == 0 && fd_ >= 0) {
        ::close(fd_);  // releases the flock
        fd_ = -1;
    }
    mutex_.unlock();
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
