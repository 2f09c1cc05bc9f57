/*
 * Builds a throw-away copy of the plexoctl program and runs it in a child process. The constructor
 * copies the built binary and its data folder into a fresh program directory. run_with forks a
 * child that execs that copy with a rewritten environment, /dev/null as stdin, and files or a
 * pseudo-terminal as outputs. The public run variants only pick a Launch mode or a wrapper prefix.
 * Every run truncates the same stdout.txt and stderr.txt in the temporary folder, so runs of one
 * sandbox must not overlap.
 */
#include "tests/app/plexoctl/ctl_sandbox.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/zip_builder.h"

// Gives access to this process's full environment, which the child's environment is built from.
extern char** environ;

namespace plexo::testing {

namespace fs = std::filesystem;

namespace {

// The environment of this test with HOME and XDG_DATA_HOME replaced, so the Steam scan looks into the
// sandbox (and sanitizer settings still reach the child).
std::vector<std::string> child_environment(const fs::path& home) {
    std::vector<std::string> env;
    // environ ends with a null pointer. Every other entry keeps its place, so sanitizer and locale
    // settings pass through unchanged.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("HOME=") || text.starts_with("XDG_DATA_HOME=")) continue;
        env.emplace_back(text);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    return env;
}

// The pointers point into `strings`, so that vector must stay alive and unchanged while the list
// is used. The trailing nullptr ends the list as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (std::string& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

CtlSandbox::CtlSandbox()
    : program_dir_(temp_ / "Plexo 工具箱"), home_(temp_ / "home"), work_dir_(temp_ / "work") {
    // The data folder beside the built binary is copied as well, so the copy finds it next to
    // itself as it would when installed.
    const fs::path built(PLEXOCTL_BINARY);
    fs::create_directories(program_dir_);
    fs::create_directories(home_);
    fs::create_directories(work_dir_);
    fs::copy_file(built, program_dir_ / "plexoctl");
    fs::copy(built.parent_path() / "data", program_dir_ / "data", fs::copy_options::recursive);
}

fs::path CtlSandbox::steam_root() const { return home_ / ".local/share/Steam"; }

fs::path CtlSandbox::local_data() const {
    return steam_root() / "steamapps" / "common" / "Yu-Gi-Oh!  Master Duel" / "LocalData";
}

void CtlSandbox::make_game(const std::vector<std::string>& users) const {
    fs::create_directories(local_data());
    // Each user folder gets a 0000 folder, the level that mod archive paths such as 0000/3a/...
    // are addressed from.
    for (const std::string& user : users) fs::create_directories(local_data() / user / "0000");
}

CtlRun CtlSandbox::run(const std::vector<std::string>& args) const { return run_with(args, Launch::Plain); }

CtlRun CtlSandbox::run_on_terminal(const std::vector<std::string>& args) const {
    return run_with(args, Launch::Terminal);
}

CtlRun CtlSandbox::run_interrupted(const std::vector<std::string>& args) const {
    return run_with(args, Launch::Interrupted);
}

CtlRun CtlSandbox::run_wrapped(const std::vector<std::string>& wrapper, const std::vector<std::string>& args) const {
    return run_with(args, Launch::Plain, wrapper);
}

CtlRun CtlSandbox::run_with(const std::vector<std::string>& args, Launch launch,
                            const std::vector<std::string>& wrapper) const {
    const bool terminal = launch == Launch::Terminal;
    const fs::path out_file = temp_ / "stdout.txt";
    const fs::path err_file = temp_ / "stderr.txt";
    // The wrapper comes first, so execve starts it with plexoctl's path and the arguments after
    // it. execve does not search PATH, so wrapper[0] must be absolute.
    std::vector<std::string> argv_strings = wrapper;
    argv_strings.push_back((program_dir_ / "plexoctl").string());
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = child_environment(home_);
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);

    int master = -1;
    int slave = -1;
    // Only Terminal mode opens a pty; otherwise master and slave stay -1.
    if (terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = terminal ? slave : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failure to open any descriptor or to enter work_dir ends the child with 127, the same
        // code as a failed execve.
        if (in < 0 || out < 0 || err < 0 || ::chdir(work_dir_.c_str()) != 0) ::_exit(127);
        // setsid puts the child in its own session, apart from the test's terminal.
        if (terminal) ::setsid();
        if (launch == Launch::Interrupted) {
            // A blocked signal stays pending across execve, and so does the mask.
            sigset_t interrupt;
            sigemptyset(&interrupt);
            sigaddset(&interrupt, SIGINT);
            ::sigprocmask(SIG_BLOCK, &interrupt, nullptr);
            ::raise(SIGINT);
        }
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // plexoctl does not inherit the parent's end of the pty.
        if (master >= 0) ::close(master);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    CtlRun result;
    if (terminal) {
        ::close(slave);
        // Read until the child's side closes (EIO on Linux), so a chatty child never blocks on a full pty.
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                result.err.append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        ::close(master);
    }
    int status = 0;
    // Retrying on EINTR keeps a signal to the test from leaving the child unreaped and status
    // unset.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal maps to 128 + signal, as in shells: SIGKILL (9) gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(out_file);
    // In terminal mode err already holds the pty output, and stderr.txt may still be from an
    // earlier run, so it is not read.
    if (!terminal) result.err = readFile(err_file);
    return result;
}

void write_zip(const fs::path& file, const std::map<std::string, std::string>& files) {
    std::vector<ZipEntryInput> entries;
    // std::map iterates in name order, so entries are written sorted by name whatever order the
    // caller listed them in.
    for (const auto& [name, data] : files) entries.push_back(zipFile(name, data));
    writeZip(file, entries);
}

}  // namespace plexo::testing
