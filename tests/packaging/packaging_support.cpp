/*
 * Starts the packaging tests' programs with a chosen environment, working folder and output files,
 * and lists what lies below a folder. startProgram forks and execs the program with stdin from
 * /dev/null and stdout and stderr sent to files. waitForProgram reaps the child and folds its
 * status into one exit code. runProgram chains the two and reads both files back. filesBelow,
 * pathsBelow and shippedFiles return sorted sets, which the tests compare with each other or with
 * a snapshot taken before a run.
 */
#include "tests/packaging/packaging_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace plexo::testing {

namespace fs = std::filesystem;

namespace {

// This process's environment with `overrides` ("NAME=value") replacing or adding entries.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    // An inherited entry is dropped when it starts with the NAME= part of any override, and the
    // overrides are appended at the end. For example, with the override HOME=/t/home, an inherited
    // HOME=/root is dropped while PATH is kept. An override without '=' gives an empty prefix,
    // which every entry starts with, so the whole inherited environment is dropped.
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const std::string& o : overrides) replaced |= text.starts_with(o.substr(0, o.find('=') + 1));
        if (!replaced) env.push_back(text);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The pointers point into the strings' own buffers, with a terminating null as execvpe needs. They
// stay valid only while `strings` lives unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (std::string& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

pid_t startProgram(std::vector<std::string> argv, const std::vector<std::string>& env_overrides, const fs::path& cwd,
                   const fs::path& out_file, const fs::path& err_file) {
    // Both arrays are built before the fork, so the child only opens files, redirects and execs.
    std::vector<std::string> env = environmentWith(env_overrides);
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    const pid_t pid = ::fork();
    // The parent returns here with the child's pid, or with -1 if fork failed.
    if (pid != 0) return pid;
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Any failure to open a file or to enter cwd ends the child with 127, the same code as a
    // failed exec.
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // No inherited pipe may outlive a failed test and keep its reader waiting.
    ::close_range(3, ~0U, 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
}

int waitForProgram(pid_t pid) {
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
                      const fs::path& scratch) {
    ProgramRun result;
    // The output files have fixed names in scratch and are truncated on each run, so runs that
    // share a scratch folder must not overlap.
    result.exit_code = waitForProgram(startProgram(argv, env, cwd, scratch / "out.txt", scratch / "err.txt"));
    result.out = readFile(scratch / "out.txt");
    result.err = readFile(scratch / "err.txt");
    return result;
}

std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Paths are relative to root with '/' separators. Directories are left out, so an empty
        // folder makes no difference.
        if (!entry.is_directory()) files.insert(entry.path().lexically_relative(root).generic_string());
    }
    return files;
}

std::set<std::string> pathsBelow(const fs::path& root) {
    std::set<std::string> paths;
    // Unlike filesBelow, directories are included and full paths are kept, so a new empty folder
    // also shows up.
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path().string());
    return paths;
}

bool onPath(const char* tool) {
    // The shell's `command -v` decides; any non-zero result counts as absent.
    return ::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::set<std::string> shippedFiles() {
    std::set<std::string> expected = {
        "bin/plexo",
        "bin/plexoctl",
        std::string("share/applications/") + kAppId + ".desktop",
        std::string("share/metainfo/") + kAppId + ".metainfo.xml",
        "share/man/man1/plexoctl.1",
        "share/bash-completion/completions/plexoctl",
    };
    for (const char* size : {"48x48", "128x128", "256x256", "512x512"})
        expected.insert(std::string("share/icons/hicolor/") + size + "/apps/" + kAppId + ".png");
    // Every file of the source tree's assets and data folders is shipped below share/plexo, except
    // the .keep placeholders.
    for (const char* folder : {"assets", "data"}) {
        for (const std::string& file : filesBelow(fs::path(PLEXO_SOURCE_DIR) / folder))
            if (!file.ends_with(".keep")) expected.insert(std::string("share/plexo/") + folder + "/" + file);
    }
    return expected;
}

}  // namespace plexo::testing
