#pragma once
// The home page's figures: disk space of the installed mods, enabled against all, as the page shows
// them. No GL; tested as tables.

#include <cstdint>
#include <string>
#include <vector>

#include "mods/installed_mods.h"

namespace plexo::pages {

struct SpaceFigures {
    std::uint64_t enabled = 0;     // bytes of enabled mods
    std::uint64_t total = 0;       // bytes of all mods
    std::uint64_t notEnabled = 0;  // total - enabled
};

SpaceFigures spaceFigures(const std::vector<mods::InstalledMod>& mods);

// Sizes read as core::util::sizeText ("512 B", "1.5 KB", "20.0 GB").
// enabled / total as "7.5%" (one decimal below 10) or "42%"; "0%" when total is 0.
std::string percentText(std::uint64_t enabled, std::uint64_t total);

}  // namespace plexo::pages
