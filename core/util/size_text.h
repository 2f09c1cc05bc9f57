#pragma once
// A byte count as the user reads it: "512 B", "1.5 KB", "20.0 GB". Divided by 1024 while at least 1024,
// at most three times (GB is the largest unit); bytes without decimals, the others with one.

#include <cstdint>
#include <string>

namespace core::util {

std::string sizeText(std::uint64_t bytes);

}  // namespace core::util
