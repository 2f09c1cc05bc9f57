// Plexo: one GUI process with one UI thread. `--version` prints the version; other arguments are ignored.
#include <cstring>
#include <iostream>

#include "app/main_loop.h"
#include "core/util/data_folder.h"
#include "core/util/program_dir.h"
#include "core/util/version.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "plexo " << core::util::kPlexoVersion << "\n";
            return 0;
        }
    }
    core::util::DataFolder data = core::util::openDataFolder(core::util::programDirectory());
    for (const std::string& notice : data.notices) std::cerr << "plexo：" << notice << "\n";
    core::util::useDataFolder(std::move(data));
    return app::runApplication();
}
