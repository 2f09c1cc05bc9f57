#pragma once
// Running a helper program (file dialog, URL opener) as a child process.
//
// The program is looked up in PATH and started with posix_spawnp: no shell ever parses the arguments,
// so a path or URL with blanks, quotes or `;` reaches the child as one argument. The child gets
// /dev/null as standard input, pipes for standard output and error, no other descriptor of this
// process, and the default signal mask and dispositions (the UI process blocks its exit signals for
// the signal-watcher thread, and a child must not inherit that).
//
// Blocking: runChild waits for the child (up to the time-out) on the calling thread. Callers on the
// UI thread must run it on a thread of its own.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class OnTimeout {
    Kill,          // SIGKILL the child and reap it
    LeaveRunning,  // let it run on; a detached thread reaps it when it ends
};

struct ChildOptions {
    std::vector<std::string> args;  // args[0] is the program, looked up in PATH
    // Longest wait for the child to end; nothing waits for ever.
    std::optional<std::chrono::milliseconds> timeout;
    OnTimeout onTimeout = OnTimeout::Kill;
};

enum class ChildOutcome {
    NotStarted,  // the program was not found or could not be started (see message)
    Exited,      // exitStatus holds its status
    Signalled,   // ended by a signal
    TimedOut,    // still running when the time-out passed
};

struct ChildResult {
    ChildOutcome outcome = ChildOutcome::NotStarted;
    int exitStatus = -1;
    std::string output;       // everything it wrote to standard output (until it ended or timed out)
    std::string errorOutput;  // the same for standard error
    std::string message;      // why it could not be started: "无法启动 <program>：<system text>"
};

ChildResult runChild(const ChildOptions& options);

// The executable file named `program` in PATH (or `program` itself when it holds a '/'); nothing when
// there is none.
std::optional<std::filesystem::path> findProgram(const std::string& program);

}  // namespace platform
