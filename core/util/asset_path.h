#pragma once
// Finding the files the program is delivered with (icons, fonts) wherever it was started from.

#include <string>

namespace core::util {

// Absolute UTF-8 path of the first existing candidate for an asset path, trying in order
// cwd/p, cwd/assets/<last component of p>, exe-dir/p, exe-dir/assets/<last component of p>, and the
// same two below <prefix>/share/plexo for an installed copy.
// Empty when none exists or p is empty.
std::string resolveAssetPath(const std::string& relativePath);

}  // namespace core::util
