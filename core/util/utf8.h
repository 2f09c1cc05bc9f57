#pragma once
// UTF-8 text rules shared by everything that cuts, cleans or checks text before it is shown, written
// into a JSON document or sent to a server. Text from outside (servers, packages) may be malformed;
// a JSON writer copies bytes as they are, so malformed input would produce an invalid document.

#include <cstddef>
#include <string>
#include <string_view>

namespace core::util {

// Length of the well-formed UTF-8 sequence starting at `bytes[at]` (1 to 4), or 0 when the bytes
// there are not one (stray continuation byte, overlong form, surrogate, value above U+10FFFF, cut
// off by the end). `at` must be inside `bytes`.
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at);

// `bytes` with every malformed byte replaced by U+FFFD; well-formed text is returned unchanged.
std::string replaceInvalidUtf8(std::string_view bytes);

// The longest prefix of the UTF-8 text `text` that is at most `maxBytes` long and does not end
// inside a character.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace core::util

namespace core::util {

// The first `maxChars` characters of `text` followed by "..." when anything was cut. Malformed bytes
// become U+FFFD first, so a sequence cut by whoever shortened the text before never reaches the
// renderer half.
std::string ellipsize(std::string_view text, std::size_t maxChars);

}  // namespace core::util
