/*
 * Formats byte counts through the core size helper and pads table cells by terminal columns rather
 * than by bytes. pad measures the cell with display_width and adds blanks only on one side.
 */
#include "app/plexoctl/text_format.h"

#include <cstdio>

#include "core/util/size_text.h"

namespace plexo::ctl {

std::string size_text(std::uint64_t bytes) { return core::util::sizeText(bytes); }

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        // The lead byte picks the sequence length. "你" is E4 BD A0: lead 0xE4 gives 3 bytes and 2
        // columns. "é" is C3 A9: 2 bytes and 1 column.
        width += length >= 3 ? 2 : 1;
        i += length;
    }
    return width;
}

std::string pad(std::string_view text, std::size_t width, Align align) {
    const std::size_t have = display_width(text);
    // A cell already at or past `width` gets no fill, so longer text comes back whole.
    const std::string fill(have < width ? width - have : 0, ' ');
    return align == Align::Left ? std::string(text) + fill : fill + std::string(text);
}

}  // namespace plexo::ctl
