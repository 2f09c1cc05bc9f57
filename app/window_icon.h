#pragma once
// The window icon, from the application's logo asset.

#include <string>

struct GLFWwindow;

namespace app {

// Sets the window icon from AppSettings.iconPath. Any failure (not found, unreadable, undecodable)
// leaves the default icon without a message.
void applyWindowIcon(GLFWwindow* window);

// The same from a given asset path (resolved with resolveAssetPath); true when the icon was set.
bool applyWindowIconFrom(GLFWwindow* window, const std::string& assetPath);

}  // namespace app
