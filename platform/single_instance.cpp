/*
 * Keeps one running instance per data folder through a Unix socket whose name is derived from that
 * folder. On start, claimInstance takes a lock file beside the socket and calls deliver to pass
 * its arguments to a running instance. When nothing listens there, it replaces a stale socket of
 * its own user, binds, listens and hands the socket to an InstanceListener. The listener's thread
 * serves one connection at a time: it checks the peer's user and reads a header line plus
 * NUL-terminated arguments until the peer shuts its side. It then calls the handler and answers
 * kAnswer.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "core/util/hash.h"
#include "core/util/path_utf8.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "plexo-open 1\n";
constexpr std::string_view kAnswer = "ok\n";
// The largest request a listener reads is 1 MiB; anything longer is dropped unanswered.
constexpr std::size_t kMaxRequest = 1 << 20;
// Bounds each receive and send on a served connection, so a silent client holds the listener for
// at most about this long per call.
constexpr int kServeTimeoutMs = 2000;

// A descriptor closed on every way out.
struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Hands the descriptor over without closing it, as when the listening socket moves into the
    // InstanceListener.
    int release() { return std::exchange(fd, -1); }
};

std::string systemError(const char* operation, const fs::path& path, int error) {
    return std::string(operation) + "：" + core::util::pathToUtf8(path) + "：" + std::strerror(error);
}

// The strict '<' leaves room for the terminating NUL that addressOf copies.
bool fitsSocketAddress(const fs::path& path) { return !path.empty() && path.native().size() < sizeof(sockaddr_un{}.sun_path); }

sockaddr_un addressOf(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the terminator too; the path must pass fitsSocketAddress.
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

bool peerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED reports the peer's credentials, and only a peer with this process's effective
    // user ID passes.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

void setTimeout(int fd, int milliseconds) {
    // 2500 ms becomes {2 s, 500000 µs}.
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE.
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Everything the peer sends until it shuts its side down; nullopt past `limit` or on an error.
std::optional<std::string> readAll(int fd, std::size_t limit) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The size is checked after appending, so up to limit plus one buffer can arrive before
        // the read gives up.
        if (bytes.size() > limit) return std::nullopt;
    }
}

// After the header each argument must end in NUL. "plexo-open 1\na\0b\0" gives {"a", "b"}, the
// header alone gives an empty list, and trailing bytes without a NUL reject the whole request.
std::optional<std::vector<std::string>> parseRequest(std::string_view request) {
    if (!request.starts_with(kHeader)) return std::nullopt;
    request.remove_prefix(kHeader.size());
    std::vector<std::string> arguments;
    while (!request.empty()) {
        const std::size_t end = request.find('\0');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        arguments.emplace_back(request.substr(0, end));
        request.remove_prefix(end + 1);
    }
    return arguments;
}

// NoInstance means the path may be taken over. NoAnswer means something holds it or the exchange
// failed.
enum class Delivery { NoInstance, Delivered, NoAnswer };

Delivery deliver(const fs::path& socketPath, const std::vector<std::string>& arguments, int timeoutMs) {
    if (!fitsSocketAddress(socketPath)) return Delivery::NoInstance;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return Delivery::NoAnswer;
    const sockaddr_un address = addressOf(socketPath);
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Nothing there, or a socket file whose listener is gone.
        return errno == ENOENT || errno == ECONNREFUSED ? Delivery::NoInstance : Delivery::NoAnswer;
    }
    // A listener owned by another user never sees the arguments.
    if (!peerIsThisUser(fd.fd)) return Delivery::NoAnswer;
    setTimeout(fd.fd, timeoutMs);
    std::string request(kHeader);
    for (const std::string& argument : arguments) {
        request += argument;
        request += '\0';
    }
    // Shutting the write side makes the server's readAll see end of input and stop reading.
    if (!writeAll(fd.fd, request) || ::shutdown(fd.fd, SHUT_WR) != 0) return Delivery::NoAnswer;
    const std::optional<std::string> answer = readAll(fd.fd, 64);
    // Only the exact answer counts, read with a 64-byte limit.
    return answer && *answer == kAnswer ? Delivery::Delivered : Delivery::NoAnswer;
}

}  // namespace

fs::path instanceSocketPath(const fs::path& dataFolder) {
    std::error_code ec;
    // Different spellings of the same folder normalise to one key; when that fails, only lexical
    // normalisation is used.
    fs::path folder = fs::weakly_canonical(fs::absolute(dataFolder, ec), ec).lexically_normal();
    if (ec) folder = dataFolder.lexically_normal();
    // Drops a trailing separator, so "/data/" and "/data" give the same key; the root "/" has no
    // relative path and is kept.
    if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
    const std::string key = core::util::pathToUtf8(folder);
    char name[64];
    // The name carries the key's fnv1a64Bytes value as 16 hex digits.
    std::snprintf(name, sizeof name, "plexo-%016llx.sock",
                  static_cast<unsigned long long>(core::util::fnv1a64Bytes(key.data(), key.size())));
    // The runtime folder is used only when it is absolute, a directory owned by this user and
    // short enough. Otherwise the socket goes into the data folder, and an empty path results when
    // neither fits.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        struct ::stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
            const fs::path inRuntime = fs::path(runtime) / name;
            if (fitsSocketAddress(inRuntime)) return inRuntime;
        }
    }
    const fs::path inData = folder / ".plexo.sock";
    return fitsSocketAddress(inData) ? inData : fs::path();
}

bool sendToInstance(const fs::path& socketPath, const std::vector<std::string>& arguments, int timeoutMs) {
    return deliver(socketPath, arguments, timeoutMs) == Delivery::Delivered;
}

InstanceClaim claimInstance(const fs::path& socketPath, const std::vector<std::string>& arguments,
                            InstanceListener::Handler handler) {
    InstanceClaim claim;
    if (socketPath.empty()) {
        claim.problem = "没有可用的套接字路径，多个窗口可能同时运行";
        return claim;
    }
    // Held until the socket listens (or this process hands off), so two starts never both bind.
    fs::path lockPath = socketPath;
    lockPath += ".lock";
    // O_NOFOLLOW refuses a symlink. If the file cannot be opened the claim goes on without the
    // lock. The lock is released when `lock` closes on any return, after listen or on a failure.
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd >= 0) {
        while (::flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }

    // Waits up to 3000 ms for a running instance to answer.
    switch (deliver(socketPath, arguments, 3000)) {
        case Delivery::Delivered:
            claim.role = InstanceRole::HandedOff;
            return claim;
        case Delivery::NoAnswer:
            claim.problem = "已有实例占用 " + core::util::pathToUtf8(socketPath) + " 但没有应答";
            return claim;
        case Delivery::NoInstance:
            break;
    }

    // A socket file left by a killed instance is replaced; anything else there is not ours to remove.
    struct ::stat st {};
    // lstat does not follow a symlink, so a symlink at the path is refused rather than removed.
    if (::lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
            claim.problem = systemError("无法创建实例套接字", socketPath, EEXIST);
            return claim;
        }
        ::unlink(socketPath.c_str());
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) {
        claim.problem = systemError("无法创建实例套接字", socketPath, errno);
        return claim;
    }
    const sockaddr_un address = addressOf(socketPath);
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(fd.fd, 8) != 0) {
        const int error = errno;
        claim.problem = systemError("无法创建实例套接字", socketPath, error);
        ::unlink(socketPath.c_str());
        return claim;
    }
    claim.listener = std::make_unique<InstanceListener>(fd.release(), socketPath, std::move(handler));
    return claim;
}

InstanceListener::InstanceListener(int listeningFd, fs::path socketPath, Handler handler)
    : listeningFd_(listeningFd), socketPath_(std::move(socketPath)), handler_(std::move(handler)) {
    struct ::stat st {};
    // Device and inode identify the bound file later, in the destructor.
    if (::lstat(socketPath_.c_str(), &st) == 0) {
        boundDevice_ = st.st_dev;
        boundInode_ = st.st_ino;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

InstanceListener::~InstanceListener() {
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    if (thread_.joinable()) thread_.join();
    // Removed only while it is still the socket file this listener bound: a later instance may own the
    // path by now if this one was taken for dead.
    struct ::stat st {};
    // Only the socket file this listener bound is unlinked, even if the path has been reused
    // since.
    if (::lstat(socketPath_.c_str(), &st) == 0 && st.st_dev == boundDevice_ && st.st_ino == boundInode_)
        ::unlink(socketPath_.c_str());
    ::close(listeningFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void InstanceListener::run() {
    for (;;) {
        pollfd fds[2] = {{listeningFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The wake event or a poll error ends the thread; the wake event is checked before any
        // pending connection is accepted.
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int connection = ::accept4(listeningFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // Connections are served on this thread one after another, so a slow client delays the
        // next one by at most the serve time-outs.
        serve(connection);
    }
}

void InstanceListener::serve(int connection) {
    Fd fd(connection);
    if (!peerIsThisUser(fd.fd)) return;  // another user's process: refused unread
    setTimeout(fd.fd, kServeTimeoutMs);
    const std::optional<std::string> request = readAll(fd.fd, kMaxRequest);
    // An oversized, timed-out or failed read closes the connection unanswered, which the client
    // sees as NoAnswer.
    if (!request) return;
    std::optional<std::vector<std::string>> arguments = parseRequest(*request);
    if (!arguments) return;
    // The handler runs on the listener thread before the answer is sent, so the sender waits for
    // it within its own time-out.
    if (handler_) handler_(std::move(*arguments));
    writeAll(fd.fd, kAnswer);
}

}  // namespace platform
