#pragma once
// ASCII-only character rules. Game paths, INI values, URL schemes and header names compare letters
// without regard to case only in the ASCII range; every other byte, UTF-8 included, is compared as is.

#include <string>
#include <string_view>

namespace core::util {

// `c` with A-Z lowered; every other byte unchanged.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A-Z lowered; every other byte kept.
inline std::string asciiLower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = asciiLower(c);
    return lowered;
}

// True when `a` and `b` differ at most in the case of ASCII letters.
constexpr bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// True when `text` is not empty and every byte of it is one of 0-9.
constexpr bool asciiAllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The value of the hexadecimal digit `c` (either case), or -1 for any other byte.
constexpr int asciiHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `text` with every "%XX" (two hexadecimal digits) replaced by that byte; a '%' not followed by two
// digits stays as it is.
inline std::string percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && asciiHexValue(text[i + 1]) >= 0 && asciiHexValue(text[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(asciiHexValue(text[i + 1]) * 16 + asciiHexValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

}  // namespace core::util
