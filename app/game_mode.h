#pragma once
// Whether Steam started the program in its Game Mode, the Steam Deck's controller-only session run by
// the gamescope compositor. There the main window starts full screen and the secondary windows open
// full screen: gamescope shows one window at a time, full screen, whatever size it asks for.
//
// Recognised by the environment Steam and gamescope set for what they start:
//   SteamGamepadUI=1            Steam's gamepad interface (Game Mode, also Big Picture) started it
//   GAMESCOPE_WAYLAND_DISPLAY   set (not empty): it runs inside gamescope
// SteamDeck=1 alone is not enough: Steam sets it on a Deck in the desktop session too, where the
// program is an ordinary window.

#include <functional>

namespace app {

// Reads a variable; null when unset. getenv by default.
using EnvironmentLookup = std::function<const char*(const char*)>;

bool steamGameMode(const EnvironmentLookup& lookup = {});

}  // namespace app
