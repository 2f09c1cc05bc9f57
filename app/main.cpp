// Plexo: one GUI process with one UI thread. Arguments are ignored.
#include <thread>

#include "app/main_loop.h"
#include "game/start_config.h"
#include "mods/store_recovery.h"

int main() {
    // What a killed earlier run left in the store and the game folder is settled beside the window:
    // every store operation of the pages takes the installed-mods lock and so waits for it, while the
    // window does not.
    std::thread recovery([] {
        try {
            const std::filesystem::path dir = plexo::game::program_directory();
            const plexo::game::StartConfig config = plexo::game::load_start_config(plexo::game::start_config_path(dir));
            plexo::mods::recover_store(dir, config.game_user_dir);
        } catch (const std::exception&) {
            // Every store operation runs the recovery again and reports what stops it.
        }
    });
    const int code = app::runApplication();
    recovery.join();
    return code;
}
