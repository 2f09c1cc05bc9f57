#include "mods/json_string.h"

#include "core/util/ascii.h"

namespace plexo::json::detail {
namespace {

// Reads the four hex digits at text[pos]; -1 when fewer remain or one is not a hex digit.
long read_hex4(std::string_view text, std::size_t pos) {
    if (text.size() - pos < 4) return -1;
    long unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = core::util::asciiHexValue(text[pos + i]);
        if (digit < 0) return -1;
        // Example: "00e9" builds 0, 0, 14, then 233. The result is at most 0xFFFF.
        unit = unit * 16 + digit;
    }
    return unit;
}

// Encodes a code point in one to four bytes, and the lead byte carries the length. Example: 0xE9
// is below 0x800, so it becomes 0xC0|3 = 0xC3 followed by 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the escape whose backslash is at text[pos]; advances pos past it.
StringFault decode_escape(std::string_view text, std::size_t& pos, std::string& out) {
    ++pos;  // the backslash
    if (pos >= text.size()) return StringFault::BadEscape;
    // pos now points past the escape letter, so the one-letter cases are complete when they
    // return.
    const char letter = text[pos++];
    switch (letter) {
        case '"': out += '"'; return StringFault::None;
        case '/': out += '/'; return StringFault::None;
        case '\\': out += '\\'; return StringFault::None;
        case 'b': out += '\b'; return StringFault::None;
        case 'f': out += '\f'; return StringFault::None;
        case 'n': out += '\n'; return StringFault::None;
        case 'r': out += '\r'; return StringFault::None;
        case 't': out += '\t'; return StringFault::None;
        case 'u': break;
        default: return StringFault::BadEscape;
    }
    const long unit = read_hex4(text, pos);
    if (unit < 0) return StringFault::BadUnicodeEscape;
    // The four digits are skipped only after they were read successfully.
    pos += 4;
    // A low unit with no high unit before it cannot stand alone.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return StringFault::BadSurrogate;
    if (unit < 0xD800 || unit > 0xDBFF) {
        append_utf8(out, static_cast<unsigned long>(unit));
        return StringFault::None;
    }
    // A high unit: its low partner must follow at once.
    if (text.size() - pos < 2 || text[pos] != '\\' || text[pos + 1] != 'u') return StringFault::BadSurrogate;
    // The low unit's digits start after its backslash and 'u', two bytes further on.
    const long low = read_hex4(text, pos + 2);
    if (low < 0) return StringFault::BadUnicodeEscape;
    if (low < 0xDC00 || low > 0xDFFF) return StringFault::BadSurrogate;
    // Six bytes: the backslash, the 'u' and the four digits of the low unit.
    pos += 6;
    append_utf8(out, 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                         (static_cast<unsigned long>(low) - 0xDC00));
    return StringFault::None;
}

}  // namespace

StringFault decode_string(std::string_view text, std::size_t& pos, std::string& out) {
    ++pos;  // the opening quote
    for (;;) {
        if (pos >= text.size()) return StringFault::Unterminated;
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return StringFault::None;
        }
        // Raw control bytes, including a literal newline, are refused; they may appear only
        // escaped.
        if (static_cast<unsigned char>(c) < 0x20) return StringFault::ControlByte;
        if (c == '\\') {
            // decode_escape advances pos itself, so the loop continues without stepping.
            const StringFault fault = decode_escape(text, pos, out);
            if (fault != StringFault::None) return fault;
            continue;
        }
        // Copy the run of plain bytes in one go; raw bytes are not validated as UTF-8.
        std::size_t end = pos + 1;
        // The run stops at the bytes that need the checks above: a quote, a backslash or a control
        // byte.
        while (end < text.size() && text[end] != '"' && text[end] != '\\' &&
               static_cast<unsigned char>(text[end]) >= 0x20)
            ++end;
        out.append(text.substr(pos, end - pos));
        pos = end;
    }
}

}  // namespace plexo::json::detail
