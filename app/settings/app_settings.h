#pragma once
// Window-level settings of the application. They are compiled in: there is no settings file,
// environment variable or command-line option for them (start.ini only says where the game is).

#include <array>
#include <cstdint>
#include <string>

#include "core/util/asset_path.h"

namespace app {

struct AppSettings {
    std::string title = "plexo";                         // window title; tray tooltip when trayTooltip is empty
    std::string rootId = "plexo";                        // root prefix of every node id of the main window
    std::array<float, 4> clearColor{0.965f, 0.965f, 0.985f, 1.0f};
    std::int32_t windowWidth = 1440;                     // logical units, scaled by the content scale
    std::int32_t windowHeight = 900;
    std::int32_t minWidth = 1440;                        // the window can grow but not shrink below this
    std::int32_t minHeight = 900;
    bool showFrameStats = false;                         // frame statistics in the title
    double maxFps = 90.0;                                // <= 0: no cap, follow the monitor
    std::string iconPath = "assets/plexo/logo.png";      // window icon, a relative asset path
    std::string textFontFile;                            // overrides the text font file when not empty
    std::string iconFontFile;                            // overrides the icon font file when not empty
    bool trayEnabled = false;
    std::string trayTooltip;                             // empty: title
    std::string trayIconPath;
};

// The record, created on first call (thread-safe) and alive until exit.
const AppSettings& appSettings();

// Accessors; the minimum sizes never come back negative.
const std::string& appTitle();
std::int32_t appWindowWidth();
std::int32_t appWindowHeight();
std::int32_t appMinWidth();
std::int32_t appMinHeight();
bool appShowFrameStats();
double appMaxFps();
const std::string& appTrayTooltip();
const std::string& appTrayIconPath();

// The asset lookup lives in core/util so that the layers below the app can use it too.
using core::util::resolveAssetPath;

}  // namespace app
