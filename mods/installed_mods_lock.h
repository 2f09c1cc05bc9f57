#pragma once
// The installed-mods lock, held for the whole of every operation that reads or changes the mod store
// or the game folder (install, legacy upgrade, listing, toggling, reordering, uninstalling).
//
// Within the process it is a recursive mutex: the legacy upgrade takes it itself and also runs inside
// an install that already holds it. Across processes, the outermost acquisition in a process also
// takes an exclusive flock on a lock file in the data folder, so the window and plexoctl, which
// share start.ini and the store, never change the store or the game folder at the same time. When the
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

    std::recursive_mutex mutex_;
    std::filesystem::path lock_file_;
    int depth_ = 0;  // guarded by mutex_
    int fd_ = -1;    // the flocked lock file while depth_ > 0, or -1
};

// Created on first use with "<data folder>/.plexo.lock" (core/util/data_folder.h), alive until exit.
InstalledModsLock& installed_mods_lock();

}  // namespace plexo::mods
