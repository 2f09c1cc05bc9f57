/*
 * Turns a Text node's font and wrap fields into a text layout query and measures it;
 * installTextMeasurer hands that measurement to layout, which sizes text boxes with it.
 */
#include "core/dsl/text_node.h"

#include "core/render/text_measure.h"

namespace core::dsl {

core::render::WrapSettings textWrap(const Node& node, float boxWidth) {
    core::render::WrapSettings wrap;
    if (!node.wrap) return wrap;
    wrap.mode = core::render::TextWrap::AnyGlyph;
    // With wrap set and wrapWidth 0, a 300-wide box wraps at 300; with wrapWidth 120 it wraps at
    // 120 whatever the box width.
    wrap.width = node.wrapWidth > 0 ? node.wrapWidth : boxWidth;
    return wrap;
}

TextExtent measureTextNode(const Node& node, float maxWidth) {
    core::render::TextLayoutQuery query;
    query.family = node.fontFamily;
    query.text = node.text;
    query.size = node.fontSize;
    query.wrap = textWrap(node, maxWidth);
    query.lineHeight = node.lineHeight;
    const core::render::TextSize size = core::render::measureTextLayout(query);
    return {size.width, size.height};
}

void installTextMeasurer() { setTextMeasurer(measureTextNode); }

}  // namespace core::dsl
