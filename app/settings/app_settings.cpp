#include "app/settings/app_settings.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/util/data_folder.h"
#include "core/util/path_utf8.h"

namespace app {

namespace fs = std::filesystem;

const AppSettings& appSettings() {
    static const AppSettings settings;
    return settings;
}

const std::string& appTitle() { return appSettings().title; }
std::int32_t appWindowWidth() { return appSettings().windowWidth; }
std::int32_t appWindowHeight() { return appSettings().windowHeight; }
std::int32_t appMinWidth() { return appSettings().minWidth < 0 ? 0 : appSettings().minWidth; }
std::int32_t appMinHeight() { return appSettings().minHeight < 0 ? 0 : appSettings().minHeight; }
bool appShowFrameStats() { return appSettings().showFrameStats; }
double appMaxFps() { return appSettings().maxFps; }
const std::string& appTrayTooltip() {
    const AppSettings& s = appSettings();
    return s.trayTooltip.empty() ? s.title : s.trayTooltip;
}
const std::string& appTrayIconPath() { return appSettings().trayIconPath; }

std::string resolveAssetPath(const std::string& relativePath) {
    if (relativePath.empty()) return {};
    const fs::path p = core::util::pathFromUtf8(relativePath);
    const fs::path last = p.filename();

    std::vector<fs::path> candidates;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) {
        candidates.push_back(cwd / p);
        candidates.push_back(cwd / "assets" / last);
    }
    // Beside the executable, then in <prefix>/share/plexo of an installed copy.
    const std::vector<fs::path> direct = core::util::programFilePaths(p);
    const std::vector<fs::path> flat = core::util::programFilePaths(fs::path("assets") / last);
    for (std::size_t i = 0; i < direct.size() && i < flat.size(); ++i) {
        candidates.push_back(direct[i]);
        candidates.push_back(flat[i]);
    }
    for (const fs::path& candidate : candidates) {
        std::error_code statError;
        if (fs::exists(fs::status(candidate, statError))) {
            std::error_code absError;
            const fs::path full = fs::absolute(candidate, absError);
            return core::util::pathToUtf8(absError ? candidate : full.lexically_normal());
        }
    }
    return {};
}

}  // namespace app
