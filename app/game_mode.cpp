/*
 * Decides Game Mode from two environment variables, read through `lookup` or, when it is empty,
 * through getenv; SteamGamepadUI counts only when exactly "1".
 */
#include "app/game_mode.h"

#include <cstdlib>
#include <cstring>

namespace app {

bool steamGameMode(const EnvironmentLookup& lookup) {
    const auto read = [&lookup](const char* name) -> const char* { return lookup ? lookup(name) : std::getenv(name); };
    const char* gamepadUi = read("SteamGamepadUI");
    if (gamepadUi != nullptr && std::strcmp(gamepadUi, "1") == 0) return true;
    const char* gamescope = read("GAMESCOPE_WAYLAND_DISPLAY");
    return gamescope != nullptr && *gamescope != '\0';
}

}  // namespace app
