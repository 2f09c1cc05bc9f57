#pragma once
// Runs the real plexoctl binary in a throw-away program directory: a copy of the built executable and
// its data/ folder in a temporary folder, so start.ini and the store land there. HOME and
// XDG_DATA_HOME point into the same folder, where the fake Steam library lives, so the scan finds it.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace plexo::testing {

struct CtlRun {
    int exit_code = -1;
    std::string out;
    std::string err;  // with run_on_terminal: everything written to the terminal
};

class CtlSandbox {
public:
    CtlSandbox();

    // Runs plexoctl with `args` in `work_dir()`; stdin is /dev/null, stdout and stderr are files.
    CtlRun run(const std::vector<std::string>& args) const;
    // The same, with stderr on a pseudo-terminal.
    CtlRun run_on_terminal(const std::vector<std::string>& args) const;
    // The same, started with SIGINT blocked and already pending, as if Ctrl-C had been pressed at once.
    CtlRun run_interrupted(const std::vector<std::string>& args) const;
    // The same, started through `wrapper` (an absolute program and its arguments, such as strace), which
    // is given plexoctl's path and `args`. A child killed by a signal has the exit code 128 + signal.
    CtlRun run_wrapped(const std::vector<std::string>& wrapper, const std::vector<std::string>& args) const;

    const std::filesystem::path& program_dir() const { return program_dir_; }
    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& work_dir() const { return work_dir_; }
    std::filesystem::path steam_root() const;  // home/.local/share/Steam
    std::filesystem::path local_data() const;  // the game's LocalData below steam_root()

    // Creates LocalData with one folder per user name, each holding an empty 0000.
    void make_game(const std::vector<std::string>& users) const;

private:
    enum class Launch { Plain, Terminal, Interrupted };
    CtlRun run_with(const std::vector<std::string>& args, Launch launch,
                    const std::vector<std::string>& wrapper = {}) const;

    TempDir temp_;
    std::filesystem::path program_dir_;
    std::filesystem::path home_;
    std::filesystem::path work_dir_;
};

// A ZIP archive holding `files` (name → bytes).
void write_zip(const std::filesystem::path& file, const std::map<std::string, std::string>& files);

}  // namespace plexo::testing
