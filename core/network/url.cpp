/*
 * Text-only URL helpers. escapeUrl copies each byte that copiedAsIs accepts and writes every other
 * byte as "%" plus two upper-case hex digits; urlExtension cuts off query and fragment before it
 * looks at the last path segment.
 */
#include "core/network/url.h"

namespace core::network {

bool isHttpUrl(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

namespace {

bool copiedAsIs(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // Unreserved marks, the reserved characters, and "%" so existing escapes survive.
    constexpr std::string_view kKept = "-._~!#$%&'()*+,/:;=?@[]";
    return kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string escapeUrl(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (copiedAsIs(c)) {
            out.push_back(ch);
        } else {
            // High nibble first: a space (0x20) becomes "%20", and byte 0xC3 becomes "%C3".
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string urlExtension(std::string_view url) {
    // With no "?" or "#", find_first_of gives npos and substr keeps the whole text.
    url = url.substr(0, url.find_first_of("?#"));
    const size_t slash = url.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
    const size_t dot = segment.rfind('.');
    // Only the last dot counts: "a.tar.gz" gives ".gz", and "x." gives ".".
    return dot == std::string_view::npos ? std::string() : std::string(segment.substr(dot));
}

}  // namespace core::network
