/*
 * Sums installed mods' byte sizes into enabled, total and not-enabled figures and turns the
 * enabled share into the percentage text the home page shows.
 */
#include "pages/home/home_model.h"

#include <cstdio>

namespace plexo::pages {

SpaceFigures spaceFigures(const std::vector<mods::InstalledMod>& mods) {
    SpaceFigures figures;
    for (const mods::InstalledMod& mod : mods) {
        figures.total += mod.size_bytes;
        if (mod.enabled) figures.enabled += mod.size_bytes;
    }
    // The guard keeps the unsigned difference from wrapping.
    figures.notEnabled = figures.total > figures.enabled ? figures.total - figures.enabled : 0;
    return figures;
}

std::string percentText(std::uint64_t enabled, std::uint64_t total) {
    if (total == 0) return "0%";
    const double p = static_cast<double>(enabled) * 100.0 / static_cast<double>(total);
    char buffer[32];
    // For example, 3 of 40 bytes gives 7.5 and prints "7.5%"; 21 of 50 gives 42.0 and prints
    // "42%".
    std::snprintf(buffer, sizeof buffer, p < 10.0 ? "%.1f%%" : "%.0f%%", p);
    return buffer;
}

}  // namespace plexo::pages
