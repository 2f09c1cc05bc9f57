#include "app/plexoctl/termination_deferral.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a forked child, since the signal is meant to end the process once the deferral goes.
TEST(TerminationDeferral, HoldsASignalBackUntilItEndsAndThenLetsItAct) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipe_fds[0]);
        {
            const char before = plexo::ctl::TerminationDeferral::pending() ? '1' : '0';
            plexo::ctl::TerminationDeferral deferral;
            ::raise(SIGTERM);
            const char report[2] = {before, plexo::ctl::TerminationDeferral::pending() ? '1' : '0'};
            if (::write(pipe_fds[1], report, sizeof report) != 2) ::_exit(3);
        }
        ::_exit(0);  // not reached: SIGTERM acts when the deferral ends
    }
    ::close(pipe_fds[1]);
    char report[2] = {};
    EXPECT_EQ(::read(pipe_fds[0], report, sizeof report), 2);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(report[0], '0');
    EXPECT_EQ(report[1], '1') << "the signal should be pending while deferred";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child survived its SIGTERM";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
