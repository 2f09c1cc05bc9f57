#pragma once
// The result of an operation the UI starts: it never throws, and says what happened in Chinese.

#include <string>

namespace plexo::mods {

struct ModActionResult {
    bool ok = false;
    std::string message;  // UTF-8, shown to the user as it is
};

}  // namespace plexo::mods
