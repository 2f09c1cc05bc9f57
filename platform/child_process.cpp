/*
 * Runs an external program to completion or until a time limit. Its stdin reads /dev/null, and its
 * stdout and stderr are captured through non-blocking pipes. runChild alternates a non-blocking
 * waitpid with short poll slices until the child exits or the deadline passes. On time-out it
 * either kills and reaps the child, or hands the pipes to a detached thread that drains them and
 * reaps it later. findProgram resolves a name the way a PATH search does.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Move-only owner of a descriptor: it closes the descriptor on destruction or reset, and -1 means
// none is held.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

bool makePipe(Pipe& pipe) {
    int fds[2];
    // The pipe is close-on-exec, so other children do not inherit it. The child gets its ends only
    // through dup2, which clears that flag on descriptors 1 and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe.read = Fd(fds[0]);
    pipe.write = Fd(fds[1]);
    return true;
}

// Reads what is available on `fd` without blocking; false once it reached end of file or failed.
bool drainAvailable(Fd& fd, std::string* sink) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            if (sink != nullptr) sink->append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // A read of 0 (end of file) or a real error closes the descriptor; the callers treat -1 as
        // "this stream is finished".
        fd.reset();
        return false;
    }
}

// Waits up to `wait` for either pipe to have data and reads it.
void pumpOutput(Fd& out, Fd& err, std::string* outSink, std::string* errSink, std::chrono::milliseconds wait) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out.get() >= 0) fds[count++] = {out.get(), POLLIN, 0};
    if (err.get() >= 0) fds[count++] = {err.get(), POLLIN, 0};
    if (count == 0) {
        // With both streams closed there is nothing to poll, so the function sleeps instead,
        // keeping the caller's loop from spinning.
        std::this_thread::sleep_for(wait);
        return;
    }
    const int ready = ::poll(fds, count, static_cast<int>(wait.count()));
    // A time-out, or a failure such as EINTR, reads nothing; the caller simply loops again.
    if (ready <= 0) return;
    if (out.get() >= 0) drainAvailable(out, outSink);
    if (err.get() >= 0) drainAvailable(err, errSink);
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

ChildResult notStarted(const std::string& program, int error) {
    ChildResult result;
    result.message = "无法启动 " + program + "：" + std::strerror(error);
    return result;
}

void fillStatus(ChildResult& result, int status) {
    if (WIFEXITED(status)) {
        result.outcome = ChildOutcome::Exited;
        result.exitStatus = WEXITSTATUS(status);
    } else {
        result.outcome = ChildOutcome::Signalled;
    }
}

// Keeps reading a child that outlived its time-out until its pipes close, then reaps it, so it
// neither blocks on a full pipe nor stays a zombie.
void reapLater(pid_t pid, Fd out, Fd err) {
    std::thread([pid, out = std::move(out), err = std::move(err)]() mutable {
        // Signals meant for the process (the exit signals) must not land on this helper thread.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        while (out.get() >= 0 || err.get() >= 0) pumpOutput(out, err, nullptr, nullptr, std::chrono::milliseconds(1000));
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

std::optional<std::filesystem::path> findProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    auto executable = [](const std::filesystem::path& candidate) {
        struct stat st {};
        return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos) {
        if (executable(program)) return std::filesystem::path(program);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // Using <= lets a trailing ":" produce a final empty entry. For example, "/usr/bin:" tries
    // "/usr/bin" and then ".".
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string dir = list.substr(start, end - start);
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
        if (executable(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

ChildResult runChild(const ChildOptions& options) {
    if (options.args.empty() || options.args[0].empty()) return notStarted("", ENOENT);
    const std::string& program = options.args[0];

    Pipe out, err;
    if (!makePipe(out) || !makePipe(err)) return notStarted(program, errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    // Closes every descriptor from 3 upward in the child, so it receives only stdin, stdout and
    // stderr.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no signals blocked, and the listed signals are reset to default
    // handling, whatever the parent has set.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(options.args.size() + 1);
    for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return notStarted(program, spawned);

    // The parent must close its write ends; otherwise the read ends would never see end of file
    // once the child exits.
    out.write.reset();
    err.write.reset();
    setNonBlocking(out.read.get());
    setNonBlocking(err.read.get());

    ChildResult result;
    // Without a time-out the deadline is the largest time point, so the loop ends only when the
    // child exits or waitpid fails.
    const auto deadline = options.timeout ? Clock::now() + *options.timeout : Clock::time_point::max();
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // A grandchild (a browser started by xdg-open) may keep the pipes open: take only what is
            // already there.
            if (out.read.get() >= 0) drainAvailable(out.read, &result.output);
            if (err.read.get() >= 0) drainAvailable(err.read, &result.errorOutput);
            fillStatus(result, status);
            return result;
        }
        // Any waitpid failure other than EINTR stops waiting and reports Signalled, with whatever
        // output was read so far.
        if (done < 0 && errno != EINTR) {
            result.outcome = ChildOutcome::Signalled;
            return result;
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pumpOutput(out.read, err.read, &result.output, &result.errorOutput,
                   std::min(left + std::chrono::milliseconds(1), std::chrono::milliseconds(20)));
    }

    result.outcome = ChildOutcome::TimedOut;
    // The pipes are still open at this point. On the Kill path they close when out and err go out
    // of scope, after the child has been reaped.
    if (options.onTimeout == OnTimeout::Kill) {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        reapLater(pid, std::move(out.read), std::move(err.read));
    }
    return result;
}

}  // namespace platform
