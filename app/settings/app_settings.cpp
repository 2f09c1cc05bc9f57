/*
 * Gives the compiled-in settings record and small accessors over it. Every accessor reads the one
 * function-local static, so the returned references stay valid until exit.
 */
#include "app/settings/app_settings.h"

namespace app {

const AppSettings& appSettings() {
    static const AppSettings settings;
    return settings;
}

const std::string& appTitle() { return appSettings().title; }
std::int32_t appWindowWidth() { return appSettings().windowWidth; }
std::int32_t appWindowHeight() { return appSettings().windowHeight; }
// A negative minimum is clamped to 0, so a size hint never comes out below zero.
std::int32_t appMinWidth() { return appSettings().minWidth < 0 ? 0 : appSettings().minWidth; }
std::int32_t appMinHeight() { return appSettings().minHeight < 0 ? 0 : appSettings().minHeight; }
bool appShowFrameStats() { return appSettings().showFrameStats; }
double appMaxFps() { return appSettings().maxFps; }
const std::string& appTrayTooltip() {
    const AppSettings& s = appSettings();
    // Both branches refer into the static record, so returning a reference is never dangling.
    return s.trayTooltip.empty() ? s.title : s.trayTooltip;
}
const std::string& appTrayIconPath() { return appSettings().trayIconPath; }

}  // namespace app
