#pragma once
// What the packaging tests share: running a program with a given environment, the file lists of a
// folder, and the list of files an installation of Plexo holds.

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace plexo::testing {

inline constexpr const char* kAppId = "io.github.plexo.Plexo";

struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Starts argv[0] (an absolute path, or a name looked up in PATH) in `cwd` with the environment of this
// process plus `env_overrides` ("NAME=value"), stdin from /dev/null, stdout and stderr into the files.
pid_t startProgram(std::vector<std::string> argv, const std::vector<std::string>& env_overrides,
                   const std::filesystem::path& cwd, const std::filesystem::path& out_file,
                   const std::filesystem::path& err_file);

// Waits for the process; its exit status, or 128 + the signal that ended it.
int waitForProgram(pid_t pid);

// startProgram and waitForProgram, with the output collected through files in `scratch`.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::filesystem::path& cwd, const std::filesystem::path& scratch);

// Every file (not folder) below `root`, relative and '/'-separated.
std::set<std::string> filesBelow(const std::filesystem::path& root);

// Every path below `root`, folders included.
std::set<std::string> pathsBelow(const std::filesystem::path& root);

// Whether a program of that name is on PATH.
bool onPath(const char* tool);

// The files an installation holds, relative to its prefix.
std::set<std::string> shippedFiles();

}  // namespace plexo::testing
