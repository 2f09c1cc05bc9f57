// Steam's Game Mode as the environment tells it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/game_mode.h"

namespace {

// Each case supplies its own variables through a lookup that returns nullptr for any name missing
// from the case's map, so no case depends on the real environment. The cases cover an empty
// environment, the value "0", an empty display name, and SteamDeck alone.
TEST(GameMode, RecognisedByTheGamepadInterfaceOrGamescopeOnly) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool gameMode;
    };
    const Case cases[] = {
        {{}, false},
        {{{"SteamGamepadUI", "1"}}, true},
        {{{"SteamGamepadUI", "0"}}, false},
        {{{"GAMESCOPE_WAYLAND_DISPLAY", "gamescope-0"}}, true},
        {{{"GAMESCOPE_WAYLAND_DISPLAY", ""}}, false},
        {{{"SteamDeck", "1"}}, false},  // the Deck's desktop session sets it too
        {{{"SteamDeck", "1"}, {"SteamGamepadUI", "1"}}, true},
    };
    for (const Case& c : cases) {
        const bool found = app::steamGameMode([&c](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it != c.environment.end() ? it->second.c_str() : nullptr;
        });
        // The failure message identifies a case only by its variable count, so the five
        // one-variable cases print the same text.
        EXPECT_EQ(found, c.gameMode) << c.environment.size() << " variables";
    }
}

}  // namespace
