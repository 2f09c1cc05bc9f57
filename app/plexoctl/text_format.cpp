#include "app/plexoctl/text_format.h"

#include <cstdio>

namespace plexo::ctl {

std::string size_text(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[64];
    if (unit == 0) {
        std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
    }
    return buffer;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        width += length >= 3 ? 2 : 1;
        i += length;
    }
    return width;
}

std::string pad(std::string_view text, std::size_t width, Align align) {
    const std::size_t have = display_width(text);
    const std::string fill(have < width ? width - have : 0, ' ');
    return align == Align::Left ? std::string(text) + fill : fill + std::string(text);
}

}  // namespace plexo::ctl
