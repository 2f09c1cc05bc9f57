#pragma once
// Comparing and vetting the relative paths of a replacement list.

#include <filesystem>
#include <string>

namespace mod_replace {

// The text two spellings of one game-relative path share: UTF-8, every backslash turned into a
// slash, ASCII letters lowered (other letters are left alone, as the game's file system does).
std::string path_key(const std::filesystem::path& relative);

// True for a non-empty relative path with no root and no empty, "." or ".." element, splitting at
// slashes and backslashes alike ("a//b", "a/" and `a\..\b` are refused). Only such paths are safe
// to join to a root.
bool is_safe_relative_path(const std::filesystem::path& relative);

}  // namespace mod_replace
