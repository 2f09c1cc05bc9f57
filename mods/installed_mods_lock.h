#pragma once
// The installed-mods lock, held for the whole of every operation that reads or changes the mod store
// or the game folder (install, legacy upgrade, listing, toggling, reordering, uninstalling).
//
// There is one lock per store: the root passed to the store functions (the data folder), however
// it is spelled. Within the process it is a recursive mutex: the legacy upgrade takes it itself and also
// runs inside an install that already holds it. Across processes, the outermost acquisition in a
// process also takes an exclusive flock on "<root>/.plexo.lock", so the window and plexoctl, which share
// start.ini and the store, never change the store or the game folder at the same time, while stores of
// two program directories never wait for each other. When the
// lock file cannot be opened (a read-only data folder) only the in-process lock is taken: the
// store cannot be written there anyway.

#include <filesystem>
#include <mutex>

namespace plexo::mods {

class InstalledModsLock {
public:
    explicit InstalledModsLock(std::filesystem::path lock_file) : lock_file_(std::move(lock_file)) {}
    InstalledModsLock(const InstalledModsLock&) = delete;  // one lock, shared by reference
    InstalledModsLock& operator=(const InstalledModsLock&) = delete;

    // Lockable: usable with std::scoped_lock and std::unique_lock.
    void lock();
    bool try_lock();
    void unlock();

    const std::filesystem::path& lock_file() const { return lock_file_; }

private:
    enum class Wait { Block, DontBlock };
    bool lock_file_for_process(Wait wait);  // false only when DontBlock and another process holds it
    void release_file_lock();

    std::recursive_mutex mutex_;
    std::filesystem::path lock_file_;
    int depth_ = 0;     // guarded by mutex_, like the descriptors
    int fd_ = -1;       // the flocked lock file while depth_ > 0, or -1
    int held_fd_ = -1;  // a descriptor whose release failed (it may still hold the lock), or -1
};

// The lock of the store below `root`, created on first use with "<root>/.plexo.lock" and alive until
// exit. Spellings of one folder (relative, with "..", through a link) give the same lock.
InstalledModsLock& installed_mods_lock(const std::filesystem::path& root);

}  // namespace plexo::mods
