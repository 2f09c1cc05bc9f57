#pragma once
// Conversions between UTF-8 text (files, records, messages) and filesystem paths.
// On Linux a path is a byte string, so the conversion keeps the bytes; the functions exist so that
// callers never depend on the native encoding of `std::filesystem::path`.

#include <filesystem>
#include <string>
#include <string_view>

namespace core::util {

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace core::util
