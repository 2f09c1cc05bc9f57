#pragma once
// UTF-8 decoding for text layout. Broken input never stops drawing: every byte that does not start a
// well-formed sequence becomes "?" on its own, so the rest of the string survives.

#include <cstddef>
#include <string_view>

namespace core::render {

struct DecodedCodePoint {
    char32_t codePoint = 0;
    std::size_t length = 0;  // bytes consumed, ≥ 1 unless at the end of the text
};

inline constexpr char32_t kReplacementCodePoint = U'?';

// The code point starting at byte `offset` of `text`. A lead byte followed by too few continuation
// bytes, an invalid lead byte, an overlong form, a surrogate or a value above U+10FFFF decodes as
// "?" consuming one byte. At or past the end: {0, 0}.
DecodedCodePoint decodeUtf8At(std::string_view text, std::size_t offset);

}  // namespace core::render
