#pragma once
// The strict reader of the mod.json found inside a mod package. Unlike plexo::json it accepts exactly
// one shape — an object with the string members `name` and `txt`, in either order — and words every
// deviation for the user, because its message becomes the package's failure reason.

#include <string>
#include <string_view>

namespace plexo::mods {

struct ModInfo {
    std::string name;  // UTF-8, may be empty
    std::string txt;   // UTF-8, may be empty
};

// Parses the bytes of a package's mod.json. Throws InstallError (code 4) with a message such as
// "mod.json 格式无效" or "mod.json 包含不支持的字段：<key>".
ModInfo parse_mod_info(std::string_view bytes);

}  // namespace plexo::mods
