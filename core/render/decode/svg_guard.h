#pragma once
// A check run before librsvg sees a document: librsvg's own limits stop entity bombs at once, but a
// document of a few kilobytes whose <use> elements reference groups of further <use> elements
// (10 x 10 x ... deep) still keeps it busy for minutes. Internal to this library.

#include <string_view>

namespace core::render::image::detail {

// Elements the document would draw with every <use> expanded.
inline constexpr long kMaxSvgExpandedElements = 200000;

// True when the document parses as XML (no network, no external entities) and, with every <use>
// and internal entity expanded, holds at most kMaxSvgExpandedElements elements without a reference
// cycle. Parsing problems are left to librsvg (true), so this refuses only what is known to be big
// (and everything when libxml2 cannot be opened).
bool svgExpansionWithinLimit(std::string_view svg);

}  // namespace core::render::image::detail
