#pragma once
// Owner of one POSIX file descriptor, closed when the owner goes away. The engine works on folder
// descriptors (openat/renameat relative to a folder it has checked), so every descriptor it opens
// must be released on every path, including exceptions inside a worker.

#include <unistd.h>

#include <cerrno>

#include <utility>

namespace mod_replace::detail {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;  // two owners would close the descriptor twice
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Closes now and returns close()'s errno (0 on success): a failed close of a written file is a
    // lost write on some file systems, so the copy path must see it.
    int close_checked() {
        if (fd_ < 0) return 0;
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0 ? 0 : errno;
    }
    // Gives up ownership (for fdopendir, which takes the descriptor over).
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

}  // namespace mod_replace::detail
