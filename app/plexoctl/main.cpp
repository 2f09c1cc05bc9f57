#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "app/plexoctl/cli.h"
#include "core/util/data_folder.h"
#include "core/util/path_utf8.h"
#include "core/util/program_dir.h"

namespace {

// Help and version are answered without a data folder, so they never create or move anything.
bool only_asks_for_information(const std::vector<std::string>& args) {
    if (args.empty() || args.front() == "help") return true;
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a == "-h" || a == "--help" || a == "--version"; });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    plexo::ctl::Console console{std::cout, std::cerr,
                                ::isatty(STDERR_FILENO) == 1 ? plexo::ctl::Terminal::Yes : plexo::ctl::Terminal::No};
    const bool open = !only_asks_for_information(args);
    if (open) {
        core::util::DataFolder data = core::util::openDataFolder(core::util::programDirectory());
        for (const std::string& notice : data.notices) std::cerr << "plexoctl：" << notice << "\n";
        core::util::useDataFolder(std::move(data));
    }
    const core::util::DataFolder& data = core::util::dataFolder();
    const plexo::ctl::ExitCode code = plexo::ctl::run(args, data.folder, console);
    if (open && code == plexo::ctl::ExitCode::Failed && data.read_only)
        std::cerr << "plexoctl：" << core::util::readOnlyDataFolderNotice(data) << "\n";
    std::cout.flush();
    // Output that never arrived (a closed pipe, a full disk) must not look like success to a script, nor
    // like a failure of an operation that happened.
    if (!std::cout && code == plexo::ctl::ExitCode::Ok) return static_cast<int>(plexo::ctl::ExitCode::Unreported);
    return static_cast<int>(code);
}
