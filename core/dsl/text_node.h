#pragma once
// How a Text node's fields become text layout settings, for measuring (layout) and drawing alike,
// so that a measured box and the drawn text wrap at the same places.

#include "core/dsl/layout.h"
#include "core/dsl/node.h"
#include "core/render/text_layout.h"

namespace core::dsl {

// Wrapping of `node` when its text box is `boxWidth` wide: off unless `wrap` is set; at wrapWidth
// when positive, else at the box width.
core::render::WrapSettings textWrap(const Node& node, float boxWidth);

// The measured size of a Text node's text (logical units) with `maxWidth` offered by layout.
TextExtent measureTextNode(const Node& node, float maxWidth);

// Makes measureTextNode the layout's text measurer (UI thread, before the first build).
void installTextMeasurer();

}  // namespace core::dsl
