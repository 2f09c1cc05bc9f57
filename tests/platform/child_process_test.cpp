#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/child_process.h"
#include "tests/support/stand_in_programs.h"

namespace {

using platform::ChildOutcome;
using platform::OnTimeout;
using platform::runChild;
using Clock = std::chrono::steady_clock;

TEST(ChildProcess, ArgumentsReachTheChildUnparsed) {
    plexo::testing::StandInPrograms programs;
    programs.add("echoargs", "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done; printf 'err' >&2");
    // Each argument carries shell syntax such as spaces, ';', $(...) and quotes. The script wraps
    // each one in <>, so any splitting or expansion by a shell would change the output.
    const auto result = runChild({{"echoargs", "a b", "x;rm -rf /", "$(id)", "游戏 目录", "'q'"}, std::chrono::seconds(10)});
    ASSERT_EQ(result.outcome, ChildOutcome::Exited) << result.message;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "<a b>\n<x;rm -rf />\n<$(id)>\n<游戏 目录>\n<'q'>\n");
    EXPECT_EQ(result.errorOutput, "err");
}

TEST(ChildProcess, ExitStatusAndMissingProgram) {
    plexo::testing::StandInPrograms programs;
    programs.add("fails", "exit 4");
    const auto failed = runChild({{"fails"}, std::chrono::seconds(10)});
    EXPECT_EQ(failed.outcome, ChildOutcome::Exited);
    EXPECT_EQ(failed.exitStatus, 4);

    const auto missing = runChild({{"no-such-program"}, std::chrono::seconds(10)});
    EXPECT_EQ(missing.outcome, ChildOutcome::NotStarted);
    EXPECT_NE(missing.message.find("无法启动 no-such-program："), std::string::npos) << missing.message;
    EXPECT_FALSE(platform::findProgram("no-such-program"));
    EXPECT_TRUE(platform::findProgram("fails"));
}

// The child sees no descriptor of this process beyond 0-2, and none of its blocked signals.
TEST(ChildProcess, ChildGetsNoInheritedDescriptorsAndAnEmptySignalMask) {
    plexo::testing::StandInPrograms programs;
    programs.add("inspect",
                 "cd /proc/$$/fd && for f in *; do echo \"fd $f\"; done\n"
                 "while read -r line; do case \"$line\" in SigBlk*) echo \"$line\";; esac; done < /proc/$$/status");
    // Deliberately without O_CLOEXEC, and high enough not to meet the shell's own descriptors.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // dup2 onto 57 yields a descriptor without close-on-exec. Only runChild's own descriptor
    // handling can keep it out of the child.
    const int leaked = ::dup2(opened, 57);
    ::close(opened);
    ASSERT_EQ(leaked, 57);
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    // A blocked mask is normally inherited across exec. Blocking SIGTERM here shows that runChild
    // clears it, since the child reports SigBlk as all zero. The old mask is restored straight
    // after the call.
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    const auto result = runChild({{"inspect"}, std::chrono::seconds(10)});
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(leaked);
    ASSERT_EQ(result.outcome, ChildOutcome::Exited) << result.message;
    EXPECT_EQ(result.output.find("fd " + std::to_string(leaked) + "\n"), std::string::npos) << result.output;
    for (const char* standard : {"fd 0\n", "fd 1\n", "fd 2\n"}) {
        EXPECT_NE(result.output.find(standard), std::string::npos) << result.output;
    }
    EXPECT_NE(result.output.find("SigBlk:\t0000000000000000"), std::string::npos) << result.output;
}

TEST(ChildProcess, TimeOutKillsOrLeavesTheChild) {
    plexo::testing::StandInPrograms programs;
    // The script logs its own pid and then execs sleep, so the pid it writes is the sleeping
    // process itself.
    programs.add("slow", "echo started; echo pid $$ > \"$LOG\"; exec /bin/sleep 30");
    auto started = Clock::now();
    // With Kill, the 300 ms timeout returns TimedOut well within 5 s, and the output read before
    // the kill is kept.
    const auto killed = runChild({{"slow"}, std::chrono::milliseconds(300), OnTimeout::Kill});
    EXPECT_EQ(killed.outcome, ChildOutcome::TimedOut);
    EXPECT_EQ(killed.output, "started\n");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));

    started = Clock::now();
    // LeaveRunning also returns promptly with TimedOut, but the sleeping child must still exist
    // afterwards.
    const auto left = runChild({{"slow"}, std::chrono::milliseconds(300), OnTimeout::LeaveRunning});
    EXPECT_EQ(left.outcome, ChildOutcome::TimedOut);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    const std::string log = programs.log("slow");
    // The log reads "pid N", and substr(4) drops the "pid " prefix.
    const pid_t pid = std::stoi(log.substr(4));
    // Signal 0 only tests whether the process exists; nothing is delivered.
    EXPECT_EQ(::kill(pid, 0), 0) << "left running";
    ::kill(pid, SIGKILL);  // the detached reaper collects it
}

}  // namespace
