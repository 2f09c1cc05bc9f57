#pragma once
// Small text helpers of the human output: sizes as the window shows them, and padding that keeps
// columns straight when cells hold Chinese text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plexo::ctl {

// Divided by 1024 while at least 1024, at most three times; no decimals for bytes, one otherwise:
// "512 B", "1.5 KB", "20.0 MB", "3.2 GB".
std::string size_text(std::uint64_t bytes);

// Columns a terminal gives `text`: two for characters of three or four UTF-8 bytes (CJK, full-width
// punctuation, emoji), one for the rest.
std::size_t display_width(std::string_view text);

enum class Align { Left, Right };

// `text` padded with blanks to `width` columns (never cut).
std::string pad(std::string_view text, std::size_t width, Align align = Align::Left);

}  // namespace plexo::ctl
