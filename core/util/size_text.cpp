/*
 * Scales a byte count by 1024 at most three times and prints it with its unit.
 */
#include "core/util/size_text.h"

#include <cstdio>

namespace core::util {

std::string sizeText(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 gives 1.5 after one pass, so "1.5 KB"; past GB the value only grows, 5 TB reading
    // "5120.0 GB".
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

}  // namespace core::util
