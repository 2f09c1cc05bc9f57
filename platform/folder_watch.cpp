#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace platform {

namespace {

constexpr std::uint32_t kEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderWatch::FolderWatch(std::vector<std::filesystem::path> folders, ChangeHandler onChange, int quietMs)
    : folders_(std::move(folders)), onChange_(std::move(onChange)), quietMs_(quietMs) {
    inotifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (inotifyFd_ < 0 || wakeFd_ < 0) return;
    addWatches();
    thread_ = std::thread([this] { run(); });
}

FolderWatch::~FolderWatch() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Adding a folder already watched gives its old watch back, so this is repeated after every burst to
// pick up folders created meanwhile (and folders replaced by new ones).
void FolderWatch::addWatches() {
    for (const std::filesystem::path& folder : folders_)
        ::inotify_add_watch(inotifyFd_, folder.c_str(), kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
}

void FolderWatch::run() {
    std::set<std::string> changed;  // the burst so far; a report is due while it is not empty
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, changed.empty() ? -1 : quietMs_);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
        if (ready == 0) {  // the burst is over
            addWatches();
            if (onChange_) onChange_(changed);
            changed.clear();
            continue;
        }
        ssize_t got;
        while ((got = ::read(inotifyFd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const std::string name = event->len > 0 ? std::string(event->name) : std::string();
                if (!name.starts_with('.') && (event->mask & IN_IGNORED) == 0) changed.insert(name);
                at += sizeof(inotify_event) + event->len;
            }
        }
    }
}

}  // namespace platform
