/*
 * Stub tray functions for this platform: no icon is installed, so every query reports false.
 */
#include "platform/tray_icon.h"

namespace platform {

bool showTrayIcon(const std::string& /*iconPath*/) { return false; }
bool trayIconShown() { return false; }
void removeTrayIcon() {}
bool takeTrayShowRequest() { return false; }
bool takeTrayExitRequest() { return false; }

}  // namespace platform
