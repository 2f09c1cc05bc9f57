/*
 * Checks, repairs and cuts UTF-8 byte strings. utf8SequenceLength judges one sequence, and
 * replaceInvalidUtf8 and ellipsize walk text with it; utf8Prefix cuts by bytes, stepping back only
 * over continuation bytes.
 */
#include "core/util/utf8.h"

namespace core::util {

std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte fixes the length and its payload bits; min is the smallest value that length
    // may encode, so overlong forms can be rejected.
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (at + len > bytes.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(bytes[at + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // For example C0 80 decodes to 0, below min 0x80, so it is rejected.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

std::string replaceInvalidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t len = utf8SequenceLength(bytes, i);
        // Only one byte is replaced and scanning resumes at the next, so E2 82 41 becomes two
        // U+FFFD and then "A".
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // A continuation byte at the cut means the character there started before it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace core::util

namespace core::util {

std::string ellipsize(std::string_view text, std::size_t maxChars) {
    const std::string clean = replaceInvalidUtf8(text);
    std::size_t at = 0;
    // Each step takes a whole sequence and never 0, because clean holds only well-formed text.
    for (std::size_t count = 0; count < maxChars && at < clean.size(); ++count) at += utf8SequenceLength(clean, at);
    if (at >= clean.size()) return clean;
    return clean.substr(0, at) + "...";
}

}  // namespace core::util
