#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/plexoctl/cli.h"
#include "game/start_config.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    plexo::ctl::Console console{std::cout, std::cerr,
                                ::isatty(STDERR_FILENO) == 1 ? plexo::ctl::Terminal::Yes : plexo::ctl::Terminal::No};
    const plexo::ctl::ExitCode code = plexo::ctl::run(args, plexo::game::program_directory(), console);
    std::cout.flush();
    // Output that never arrived (a closed pipe, a full disk) must not look like success to a script, nor
    // like a failure of an operation that happened.
    if (!std::cout && code == plexo::ctl::ExitCode::Ok) return static_cast<int>(plexo::ctl::ExitCode::Unreported);
    return static_cast<int>(code);
}
