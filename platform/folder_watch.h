#pragma once
// Tells when entries appear, disappear or are rewritten in a few folders (not their sub-folders),
// through inotify on a thread of its own. Folders that do not exist yet are watched from the moment
// they appear, as long as their parent is watched too.
//
// Entries whose names start with a dot are not reported: they are bookkeeping (lock files, sockets,
// staging folders), and a lock file opened for writing by every reader would otherwise make each
// reload report a change, and so on forever.
//
// Bursts are coalesced: `onChange` runs once `quietMs` after the last event of a burst, on the watch
// thread, so a store operation that writes a dozen records wakes the reader once. It is given the
// names of the entries the burst changed, sorted and each once ("" stands for a watched folder
// itself, removed or moved).

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class FolderWatch {
public:
    using ChangeHandler = std::function<void(const std::set<std::string>& names)>;
    FolderWatch(std::vector<std::filesystem::path> folders, ChangeHandler onChange, int quietMs = 200);
    ~FolderWatch();  // stops the thread
    FolderWatch(const FolderWatch&) = delete;  // the thread holds `this`
    FolderWatch& operator=(const FolderWatch&) = delete;

    // False when inotify could not be had (the watch then never reports).
    bool active() const { return inotifyFd_ >= 0; }

private:
    void addWatches();
    void run();

    std::vector<std::filesystem::path> folders_;
    ChangeHandler onChange_;
    int quietMs_;
    int inotifyFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace platform
