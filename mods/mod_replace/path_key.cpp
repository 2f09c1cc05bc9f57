#include "mods/mod_replace/path_key.h"

#include <algorithm>
#include <string_view>

#include "core/util/ascii.h"
#include "core/util/path_utf8.h"

namespace mod_replace {

std::string path_key(const std::filesystem::path& relative) {
    std::string key = core::util::asciiLower(core::util::pathToUtf8(relative));
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

bool is_safe_relative_path(const std::filesystem::path& relative) {
    // Backslashes count as separators too: the key of `a\..\b` is "a/../b", and a path whose key
    // climbs out of its root must not slip through as one odd file name.
    const std::string& text = relative.native();
    if (text.empty() || relative.has_root_name() || relative.has_root_directory()) return false;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find_first_of("/\\", begin);
        if (end == std::string::npos) end = text.size();
        const std::string_view element(text.data() + begin, end - begin);
        if (element.empty() || element == "." || element == "..") return false;
        begin = end + 1;
    }
    return true;
}

}  // namespace mod_replace
