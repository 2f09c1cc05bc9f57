/*
 * Converts between UTF-8 strings and paths by copying bytes through std::u8string, and checks
 * UTF-8 by walking whole sequences.
 */
#include "core/util/path_utf8.h"

#include "core/util/utf8.h"

namespace core::util {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8SequenceLength(bytes, i);
        // A length of zero ends the walk as invalid; empty input passes.
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace core::util
