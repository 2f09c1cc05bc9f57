/*
 * Starts an Xvfb X server at 1280x800 and points DISPLAY at it. startDeckScreen runs launch once
 * per process through function-local statics, so later calls get the first result and its problem
 * text again. launch forks a child that execs Xvfb with -displayfd on a pipe, reads the display
 * number from the pipe, and then checks the display with xDisplayPresent.
 */
#include "tests/deck/deck_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/skip_policy.h"

namespace plexo::testing {

namespace {

// Xvfb writes its display number to -displayfd once it accepts clients.
bool launch(std::string& problem) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        problem = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        problem = std::string("fork: ") + std::strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        // Xvfb gets SIGTERM when the test process dies. The getppid check covers a parent that
        // died before the prctl call, since no signal would come then.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        close(pipeFds[0]);
        // Xvfb's output is discarded. The pipe's write end stays open across exec so Xvfb can
        // write the number to it.
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        const std::string fd = std::to_string(pipeFds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 if Xvfb exits without writing, which ends
    // the loop.
    close(pipeFds[1]);
    std::string number;
    pollfd readable{pipeFds[0], POLLIN, 0};
    // Reads until a newline arrives, with each poll waiting up to 20 seconds.
    while (number.find('\n') == std::string::npos && poll(&readable, 1, 20000) > 0) {
        char buffer[16];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        problem = "Xvfb (1280x800) did not start";
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    if (xDisplayPresent()) return true;
    problem = "Xvfb (1280x800) started on :" + number + " but does not accept a connection";
    return false;
}

}  // namespace

bool startDeckScreen(std::string& problem) {
    // launch runs only on the first call. failure keeps its message, which is copied out on every
    // call.
    static std::string failure;
    static const bool started = launch(failure);
    problem = failure;
    return started;
}

}  // namespace plexo::testing
