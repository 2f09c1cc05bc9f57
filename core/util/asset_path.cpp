/*
 * Finds a shipped asset by trying candidates in order, the current directory first, then the
 * executable's folder and the installed share folder, and returns the first that exists as an
 * absolute, normalised UTF-8 path.
 */
#include "core/util/asset_path.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/util/data_folder.h"
#include "core/util/path_utf8.h"

namespace core::util {

namespace fs = std::filesystem;

std::string resolveAssetPath(const std::string& relativePath) {
    if (relativePath.empty()) return {};
    const fs::path p = pathFromUtf8(relativePath);
    const fs::path last = p.filename();

    std::vector<fs::path> candidates;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) {
        candidates.push_back(cwd / p);
        // Only the last component is kept, so "icons/app.svg" is also tried as assets/app.svg.
        candidates.push_back(cwd / "assets" / last);
    }
    // Beside the executable, then in <prefix>/share/plexo of an installed copy.
    const std::vector<fs::path> direct = programFilePaths(p);
    const std::vector<fs::path> flat = programFilePaths(fs::path("assets") / last);
    // Interleaving keeps each location's exact path ahead of its flat assets/ form.
    for (std::size_t i = 0; i < direct.size() && i < flat.size(); ++i) {
        candidates.push_back(direct[i]);
        candidates.push_back(flat[i]);
    }
    for (const fs::path& candidate : candidates) {
        std::error_code statError;
        if (fs::exists(fs::status(candidate, statError))) {
            std::error_code absError;
            const fs::path full = fs::absolute(candidate, absError);
            // When absolute() fails, the candidate is returned as built.
            return pathToUtf8(absError ? candidate : full.lexically_normal());
        }
    }
    return {};
}

}  // namespace core::util
