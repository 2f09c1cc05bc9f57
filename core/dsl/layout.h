#pragma once
// Layout: writes every node's frame (logical units, window coordinates) after a build.
//
// A small flexbox-like engine. Rows and columns share free space by grow and overflow by shrink,
// stacks put their children on top of each other, flows wrap children into lines, and overlay
// children are taken out of their parent's flow and placed over it. A leaf without a fixed size
// takes the space its parent offers; builders give text and images explicit sizes. The one
// exception is a pluggable text measurer: when one is installed, an Auto axis of a Text leaf takes
// the measured size of its text instead.
//
// Every node gets a LayoutBox, built fresh for each layout. layout(box, available, force)
// computes the box's size; place(box, x, y) then positions it and its children.

#include <cstdint>
#include <functional>
#include <limits>

#include "core/dsl/node.h"

namespace core::dsl {

class Ui;

struct TextExtent {
    float width = 0;
    float height = 0;
};

// Measures a Text node's text. `maxWidth` is the content width the layout offers (<= 0: no
// limit); whether the text wraps there is the measurer's business (node.wrap, node.wrapWidth).
using TextMeasureFunction = std::function<TextExtent(const Node& node, float maxWidth)>;

// The measurer every layout uses unless LayoutOptions names another; empty by default. The text
// subsystem installs its own at start-up (UI thread, before the first build).
void setTextMeasurer(TextMeasureFunction measure);
const TextMeasureFunction& textMeasurer();

struct LayoutOptions {
    TextMeasureFunction measureText;
};

enum class BoxType : int { Row = 0, Column = 1, Stack = 2, Flow = 3 };

// A node's layout inputs and result. Children are the boxes of the node's children in creation
// order, stored contiguously in the layout's box list: [firstChild, firstChild + childCount).
struct LayoutBox {
    BoxType type = BoxType::Stack;  // Row, Column, Flow; every other kind behaves as a Stack
    SizeSpec width;
    SizeSpec height;
    Edges margin;
    Edges padding;
    bool hasX = false;
    bool hasY = false;
    float x = 0;
    float y = 0;
    float gap = 0;
    float lineGap = 0;
    int justify = 0;
    int align = 0;
    float minW = 0;  // max(node min, 0)
    float minH = 0;
    float maxW = std::numeric_limits<float>::max();  // node max when > 0, else unbounded
    float maxH = std::numeric_limits<float>::max();
    float grow = 0;  // max(node value, 0)
    float shrink = 0;
    bool overlay = false;
    float w = 0;  // resolved size
    float h = 0;
    core::Rect rect;
    std::uint32_t firstChild = 0;
    std::uint32_t childCount = 0;
    std::uint32_t overlayCount = 0;    // children with `overlay`
    std::uint32_t fillChildCount = 0;  // non-overlay children with a Fill axis
    // The inner width a Flow's lines were measured in; placement breaks lines the same way.
    float lineWidth = 0;
    Node* node = nullptr;
};

// The size a box may take on one axis before its content is known: the clamped available size
// when forced or Fill (and available > 0), the clamped value when Fixed, otherwise the available
// size unclamped (Auto measures its content within it). clamp(v) = max(v, min), at most max(max, min).
float resolve(const SizeSpec& spec, float available, float min, float max, bool force);

// Lays out every root of the current build with (width, height) available, no forced size, at
// (x if hasX else 0, y if hasY else 0), and stores each box's rect in its node's frame.
void layoutTree(Ui& ui, float width, float height);
void layoutTree(Ui& ui, float width, float height, const LayoutOptions& options);

}  // namespace core::dsl
