#pragma once
// The notification-area (tray) icon. This program never enables it on Linux: there is no portable
// tray with the menu the main loop expects, so the icon is never shown and no request ever arrives.
// The main loop still polls these functions, so a platform with a tray only has to fill them in.

#include <string>

namespace platform {

// Installs the icon; false when no icon was installed (always, here).
bool showTrayIcon(const std::string& iconPath);
bool trayIconShown();
void removeTrayIcon();
// Read-and-clear requests from the tray menu.
bool takeTrayShowRequest();
bool takeTrayExitRequest();

}  // namespace platform
