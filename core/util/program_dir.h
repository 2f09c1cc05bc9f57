#pragma once
// Where the running executable lives. The program directory holds start.ini, the mod store,
// assets/ and data/, so everything that writes beside the program starts here.

#include <filesystem>

namespace core::util {

// Full path of the running executable (/proc/self/exe), or an empty path when it cannot be read.
std::filesystem::path executablePath();

// The folder of the executable; the current directory when the executable's path is unknown.
std::filesystem::path programDirectory();

}  // namespace core::util
