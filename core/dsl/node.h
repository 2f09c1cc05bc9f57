#pragma once
// Node: one record of the per-frame UI tree.
//
// A compose function creates a fresh tree of nodes every build (Ui::node); layout writes their
// frames; the frame update and the painter read them. Nothing in a node survives the next build:
// whatever must persist (hover, scroll offsets, animations, component state) is kept by the Ui
// under the node's id. The id is therefore the identity of everything on screen.
//
// A node is one flat record, so a build is a sequence of field stores. Fields most nodes leave
// empty (handlers, state bindings, image sources) take one pointer each (Callback, CompactString)
// to keep the record small: a page builds thousands of nodes per frame. Callers set the fields
// directly after Ui::node returns.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dsl/callback.h"
#include "core/dsl/compact_string.h"
#include "core/dsl/input_events.h"

namespace core::dsl {

// Unknown values lay out as Stack and paint nothing.
enum class NodeKind : int {
    Row = 0,     // children left to right
    Column = 1,  // children top to bottom
    Stack = 2,   // children on top of each other
    Flow = 3,    // children left to right, wrapping into lines
    Rect = 4,    // rounded rectangle: fill, gradient, border, shadow, backdrop blur
    Polygon = 5,
    Text = 6,
    Image = 7,
    Svg = 8,
};

// Stem of the automatic id of an unnamed node of `kind` ("__row", "__text", ...).
std::string_view autoIdStem(NodeKind kind);

enum class SizeMode : int { Fixed = 0, Auto = 1, Fill = 2 };

// The size rule of one axis. `value` is read only in Fixed mode (logical units).
struct SizeSpec {
    SizeMode mode = SizeMode::Auto;
    float value = 0;
};

inline SizeSpec fixedSize(float value) { return {SizeMode::Fixed, value}; }
inline SizeSpec fillSize() { return {SizeMode::Fill, 0}; }
inline SizeSpec autoSize() { return {SizeMode::Auto, 0}; }

// Straight (not premultiplied) RGBA in 0..1.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kWhite{1, 1, 1, 1};

// Margins and paddings: left, top, right, bottom.
struct Edges {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    static Edges all(float v) { return {v, v, v, v}; }
    static Edges symmetric(float horizontal, float vertical) { return {horizontal, vertical, horizontal, vertical}; }
};

struct Gradient {
    bool useGradient = false;
    Color start = kWhite;
    Color end = kWhite;
    int direction = 1;  // 0 left to right, otherwise top to bottom
};

// Drawn inside the edge.
struct Border {
    float width = 0;
    Color color = kWhite;
};

struct Shadow {
    bool enabled = false;
    float offsetX = 0;
    float offsetY = 4;
    float blur = 8;
    float spread = 0;
    Color color{0, 0, 0, 0.28f};
    bool inset = false;
};

// 2-D transform applied when painting and hit testing; the origin is a fraction of the frame.
struct NodeTransform {
    float translateX = 0;
    float translateY = 0;
    float scaleX = 1;
    float scaleY = 1;
    float rotation = 0;  // radians
    float originX = 0.5f;
    float originY = 0.5f;
};

// Which animated properties a transition covers.
enum TransitionProperty : int {
    kTransitionFrame = 0x01,
    kTransitionFill = 0x02,
    kTransitionTextColor = 0x04,
    kTransitionOpacity = 0x08,
    kTransitionRadius = 0x10,
    kTransitionBorder = 0x20,
    kTransitionShadow = 0x40,
    kTransitionBackdropBlur = 0x80,
    kTransitionTransform = 0x100,
    kTransitionAll = ~0,
};

// Animated property changes of a node. The same record is the parameter set of a Transition.
struct TransitionParams {
    bool enabled = false;
    float duration = 0.18f;  // seconds
    float delay = 0;         // seconds
    int easing = 4;          // see ease()
    int propertyMask = kTransitionAll;
};

struct Point {
    float x = 0;
    float y = 0;
};

using ClickHandler = Callback<void()>;
using PointerHandler = Callback<void(const PointerEvent&, const Rect&)>;
// True requests a rebuild.
using PointerMoveHandler = Callback<bool(const PointerEvent&, const Rect&)>;
using BoolHandler = Callback<void(bool)>;
using KeyHandler = Callback<void(const KeyboardEvent&)>;
using ScrollHandler = Callback<void(const ScrollEvent&)>;
using FloatHandler = Callback<void(float)>;
using DragHandler = Callback<void(const DragEvent&)>;
// True: the command was used. `focused` is the id of the control the navigation focus is on (or empty).
using NavigateHandler = Callback<bool(NavigationCommand, std::string_view focused)>;

struct Node {
    // --- identity
    NodeKind kind = NodeKind::Stack;
    std::string id;  // qualified; fixed by Ui::node, never reassigned

    // --- position: offset inside a Stack parent, of an overlay child, or of a root
    bool hasX = false;
    bool hasY = false;
    float x = 0;
    float y = 0;

    // --- size
    SizeSpec width;
    SizeSpec height;

    // --- spacing
    Edges margin;
    Edges padding;
    float gap = 0;      // between children (between the items of a line in a Flow)
    float lineGap = 0;  // between the lines of a Flow
    int justify = 0;    // main axis: 0 start, 1 centre, 2 end (Stack and overlays: vertical)
    int align = 0;      // cross axis: 0 start, 1 centre, 2 end (Stack and overlays: horizontal)

    // --- layout result
    Rect frame;  // written by layout; logical units, window coordinates
    // Paint, hit-test and per-frame order among siblings and among roots: stable ascending, so equal
    // values keep creation order. Layout always uses creation order.
    int zIndex = 0;
    bool clipChildren = false;

    // --- constraints
    float minWidth = 0;  // <= 0: none
    float minHeight = 0;
    float maxWidth = 0;  // <= 0: unbounded
    float maxHeight = 0;
    float grow = 0;    // share of free space in a Row or Column
    float shrink = 0;  // share of overflow in a Row or Column
    bool overlay = false;  // out of the parent's flow, placed over it

    // --- fill
    Color fillColor = kWhite;
    Gradient gradient;

    // --- border and shadow
    Border border;
    Shadow shadow;

    // --- transform
    NodeTransform transform;

    // --- shape
    float radius = 0;  // clamped to half the shorter side when drawn
    float backdropBlur = 0;
    // Multiplies this node's and its descendants' opacity; a subtree at <= 0.001 is neither
    // painted nor hit, but still takes layout space.
    float opacity = 1;

    // --- polygon: points relative to the frame's top-left
    std::vector<Point> points;

    // --- text
    std::string text;
    std::string fontFamily;  // empty: the default family
    float fontSize = 16;     // pixels at scale 1
    int fontWeight = 400;
    Color textColor = kWhite;
    float wrapWidth = 0;  // <= 0: no wrapping
    bool wrap = false;
    int textAlign = 0;   // 0 left, 1 centre, 2 right
    int textVAlign = 0;  // 0 top, 1 middle, 2 bottom
    float lineHeight = 0;  // <= 0: 1.2 x font size

    // --- image
    CompactString imageSource;  // file path, asset path or URL
    CompactString svgSource;    // SVG path or SVG text
    int imageFit = 0;         // 0 cover, 1 contain, 2 stretch
    bool imageFlip = false;
    bool useTint = false;
    Color tint = kWhite;

    // --- interaction
    bool interactive = false;  // receives hover, press and click
    bool focusable = false;    // a press gives it keyboard focus
    bool disabled = false;     // no pointer or keyboard handling for it and its subtree
    int hitTest = 0;  // 0 frame (through the inverse transform when transformed), 1 always inverse, 2 never
    int cursor = 0;   // 1 hand cursor while hovered
    bool acceptsIme = false;
    Rect caretRect;  // relative to the frame; where the input method's candidate window goes
    Color hoverColor = kWhite;
    Color pressColor = kWhite;
    bool useStateColors = false;     // hoverColor / pressColor apply
    bool animateStateColors = true;  // blend toward them over time instead of switching

    // --- handlers (releaseHandlers below must name every one of them)
    ClickHandler onClick;               // release of a press that began here, still over the node
    PointerHandler onPointerDown;       // press started on the node
    PointerHandler onPointerUp;         // release after a press on the node
    PointerMoveHandler onPointerMove;   // pointer moved or hover changed while the node is the target
    PointerHandler onRightClick;        // right button pressed while the node is the target
    BoolHandler onHoverChange;
    BoolHandler onFocusChange;
    KeyHandler onKey;                   // key or text input while focused
    ScrollHandler onScroll;             // wheel over the node; makes it a scroll target
    FloatHandler onScrollChange;        // the offset of the scroll state under this node's id changed
    DragHandler onDrag;                 // moved more than 2 pixels while pressed
    ClickHandler onTimeout;             // once, timeoutSeconds after the node first appears
    FloatHandler onFrame;               // every frame with the frame delta; keeps frames coming
    // Escape pressed while no focused node takes keys: the topmost node (in paint order) with this
    // handler runs it. Open dialogs, menus and pop-ups close through it.
    ClickHandler onEscape;
    // Ctrl+F pressed, whatever has the focus: the topmost node with this handler runs it (a page
    // puts the focus in its search field).
    ClickHandler onFind;
    // Controller and keyboard navigation commands: offered to the nodes with this handler (and, for
    // Back, with onEscape) topmost first, before the Ui's own focus movement, until one uses it.
    NavigateHandler onNavigate;

    // --- timer
    float timeoutSeconds = 0;

    // --- bindings: ids of retained state this node shows or drives
    CompactString pressSource;       // scaled by the press blend of that Rect or Polygon
    CompactString hoverOpacitySource;  // opacity follows the hover blend of that Rect or Polygon
    CompactString scrollId;          // viewport of that scroll state
    CompactString scrollBarFor;      // dragging this node scrolls that scroll state
    CompactString scrollContentFor;  // translated by minus the offset of that scroll state
    CompactString scrollThumbFor;    // positioned along the track by that scroll state
    CompactString valueId;           // owns a 0..1 value
    CompactString valueSetter;       // the pointer position on this node sets that value
    CompactString widthFromValue;    // width follows that value
    CompactString xFromValue;        // horizontal offset follows that value
    CompactString opacityFromValue;  // opacity follows that value
    float pressScale = 1;
    float opacityMin = 0;
    float opacityMax = 1;

    // --- scroll and value parameters, read when the node registers a scroll or value state
    float scrollInitialOffset = 0;
    float scrollMaxOffset = 0;
    float scrollWheelStep = 48;
    // > 0: an offset change that crosses a multiple of this step rebuilds, so a list that builds only
    // the rows meeting its viewport (one step per row) gets its new rows; other changes only repaint.
    float scrollRebuildStep = 0;
    float value = 0;
    float valueMin = 0;
    float valueMax = 1;
    float trackLength = 0;
    FloatHandler onValueChange;

    // --- transition
    TransitionParams transition;
    bool animateFrame = false;  // the frame bit of the transition also needs this
    CompactString contentKey;   // a change repaints the old and the new area

    // --- children, in creation order. Owned by the Ui that built them and destroyed at the next
    // build's begin, like the node itself.
    std::vector<Node*> children;
};

// Empties every handler slot of `node`, destroying whatever the handlers captured.
void releaseHandlers(Node& node);

}  // namespace core::dsl
