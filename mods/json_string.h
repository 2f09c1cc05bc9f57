#pragma once
// Internal to the JSON readers (general and strict mod.json): decoding of one string literal with a
// precise fault, so each reader can word the fault its own way. No compatibility promise.

#include <cstddef>
#include <string>
#include <string_view>

namespace plexo::json::detail {

enum class StringFault {
    None,
    Unterminated,       // the text ended before the closing quote
    ControlByte,        // a raw byte below 0x20
    BadEscape,          // unknown escape letter, or a backslash as the last byte
    BadUnicodeEscape,   // \u without four hexadecimal digits
    BadSurrogate,       // a lone low unit, or a high unit not followed at once by \u and a low unit
};

// Decodes the string whose opening quote is at text[pos]. On success appends the UTF-8 bytes to `out`
// and leaves `pos` just after the closing quote. On a fault `pos` is unspecified.
StringFault decode_string(std::string_view text, std::size_t& pos, std::string& out);

// True for the whitespace bytes of both readers: space, tab, LF, VT, FF, CR.
inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline void skip_spaces(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
}

}  // namespace plexo::json::detail
