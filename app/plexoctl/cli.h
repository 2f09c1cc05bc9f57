#pragma once
// plexoctl: the mod store without the window. Every command calls the same library function the
// window calls and prints that function's messages unchanged; the command-line layer only parses
// arguments, picks the program directory's files and formats the results.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace plexo::ctl {

// The process exit status. Scripts rely on these values.
enum class ExitCode : int {
    Ok = 0,          // the operation succeeded
    Failed = 1,      // the operation ran and reported a failure
    Usage = 2,       // the command line was wrong; nothing was done
    Unreported = 3,  // the operation succeeded, but its result could not be written (a closed pipe, a
                     // full disk): a script must not run it again as if it had failed
};

enum class Terminal { No, Yes };

struct Console {
    std::ostream& out;  // results (human text or the one JSON document)
    std::ostream& err;  // failure messages, usage errors, progress
    Terminal err_terminal = Terminal::No;  // err is an interactive terminal, so progress may be drawn
};

// Runs one command line (without the program name) against the store below `program_dir`, the data
// folder (core/util/data_folder.h) in the program.
ExitCode run(const std::vector<std::string>& args, const std::filesystem::path& program_dir, Console& console);

}  // namespace plexo::ctl
