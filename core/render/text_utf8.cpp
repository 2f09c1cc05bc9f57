/*
 * Decodes one UTF-8 code point at a byte offset, checking the lead byte, the length, the
 * continuation bytes, overlong forms, surrogates and the U+10FFFF ceiling. Any failure gives "?"
 * with length 1, so the caller resumes at the next byte.
 */
#include "core/render/text_utf8.h"

namespace core::render {

DecodedCodePoint decodeUtf8At(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(offset);
    if (lead < 0x80) return {lead, 1};

    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {kReplacementCodePoint, 1};
    }
    // Catches a truncated sequence at the end of the text.
    if (text.size() - offset < length) return {kReplacementCodePoint, 1};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(offset + i);
        if ((next & 0xC0) != 0x80) return {kReplacementCodePoint, 1};
        value = (value << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, so it is rejected as overlong.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {kReplacementCodePoint, 1};
    }
    return {value, length};
}

}  // namespace core::render
