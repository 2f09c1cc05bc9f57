#pragma once
// URL text helpers shared by the HTTP client, downloads and the image cache.

#include <string>
#include <string_view>

namespace core::network {

// True when `text` starts with "http://" or "https://" (case-sensitive).
bool isHttpUrl(std::string_view text);

// Percent-escapes every byte that may not appear in a URL as it is (space, quotes, angle brackets,
// backslash, caret, backquote, braces, bar, control bytes, every non-ASCII byte) as "%XX" in upper
// case. Letters, digits, "-._~", the reserved characters and "%" itself are copied, so escaping an
// already escaped URL changes nothing.
std::string escapeUrl(std::string_view text);

// The extension of the last path segment of `url` (".png"), ignoring query and fragment; empty
// when the segment has no ".". The rule is purely textual: "https://host.com" gives ".com".
std::string urlExtension(std::string_view url);

}  // namespace core::network
