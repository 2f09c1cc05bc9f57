#pragma once
// What a Ui keeps between frames for painting and interaction, keyed by node id.
//
// The node tree is thrown away at every build; these records are not. Each frame update walks the
// tree, finds (or creates) the record of every node id, hands the node's resolved properties to the
// record's transitions and primitive, and notes whether anything visible changed. A record whose id
// no longer appears after a build is dropped with everything it holds (text layout, atlas
// references). Roles, one record per id:
//
//   layout history     the node's frame in the last frame
//   interaction        InteractionState (hover, press, drag)
//   content key        last contentKey and the bounds drawn with it
//   painted bounds     where the node drew last (logical units, clipped), empty when hidden
//   timer              the onTimeout timer
//   container          animated transform of a row, column or stack
//   rect / polygon / text / image   the primitive and the transitions of its properties
//
// Scroll and value states are keyed by their own ids (scrollId, valueId) and live while some node
// of the last build declares them.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dsl/animation.h"
#include "core/dsl/input_events.h"
#include "core/dsl/interaction.h"
#include "core/dsl/node.h"
#include "core/dsl/ui_window.h"
#include "core/render/image_primitive.h"
#include "core/render/polygon_primitive.h"
#include "core/render/rect_primitive.h"
#include "core/render/text_primitive.h"

namespace core::dsl {

// Offset, blur, spread and colour of a shadow as one animated value; a disabled shadow animates
// towards alpha 0.
using ShadowValue = std::array<float, 8>;
using ShadowTransition = BasicTransition<ShadowValue>;

struct RectRecord {
    core::render::RectPrimitive primitive;
    RectTransition frame;
    ColorTransition fill;  // after the hover and press blend
    Transition radius;
    Transition blur;
    Transition opacity;
    Transition borderWidth;
    ColorTransition borderColor;
    ShadowTransition shadow;
    TransformTransition transform;
    StateBlend blend;
};

struct PolygonRecord {
    core::render::PolygonPrimitive primitive;
    RectTransition frame;
    ColorTransition fill;
    Transition opacity;
    TransformTransition transform;
    StateBlend blend;
};

// The properties that decide where a text's glyphs land; a change re-measures its bounds.
struct TextGeometry {
    std::string text;
    std::string family;
    float size = 0;
    core::render::WrapSettings wrap;
    float lineHeight = 0;
    float anchorX = 0;
    float anchorY = 0;
    int align = 0;
    int verticalAlign = 0;
    core::render::TextTransform transform;
    core::render::PerspectiveMatrix perspective;

    bool operator==(const TextGeometry& o) const;
};

struct TextRecord {
    core::render::TextPrimitive primitive;
    RectTransition frame;
    ColorTransition color;
    Transition opacity;
    TransformTransition transform;
    TextGeometry geometry;          // as last handed to the primitive
    bool measured = false;
    core::render::PixelRect glyphBounds;  // of the current vertices, framebuffer pixels
    core::render::Color drawnColor;       // text colour with the opacity applied
};

// An image node as resolved for painting, framebuffer pixels.
struct ImageParams {
    NodeKind kind = NodeKind::Image;
    core::render::PixelRect rect;
    core::render::ShapeTransform transform;
    float radius = 0;
    float opacity = 1;
    int fit = 0;
    bool flip = false;
    bool useTint = false;
    core::render::Color tint{1, 1, 1, 1};

    friend bool operator==(const ImageParams&, const ImageParams&) = default;
};

struct ImageRecord {
    RectTransition frame;
    Transition opacity;
    TransformTransition transform;
    std::string source;  // imageSource or svgSource, as last handed to the primitive
    ImageParams params;
    core::render::image::ImagePrimitive primitive;  // dropping the record frees its texture
};

struct NodeRecord {
    std::uint64_t seenFrame = 0;

    bool hasFrame = false;
    Rect lastFrame;

    bool hasInteraction = false;
    InteractionState interaction;

    std::string contentKey;
    Rect contentBounds;

    Rect paintedBounds;

    bool hasTimer = false;
    Timer timer;

    std::unique_ptr<TransformTransition> container;
    std::unique_ptr<RectRecord> rect;
    std::unique_ptr<PolygonRecord> polygon;
    std::unique_ptr<TextRecord> text;
    std::unique_ptr<ImageRecord> image;
};

struct ScrollState {
    float offset = 0;           // logical units, 0 = top
    float maxOffset = 0;
    float wheelStep = 48;       // at least 1
    Rect viewport;              // frame of the node whose id is the scroll id
    float dragStartOffset = 0;  // when a thumb drag started
};

// A 0..1 slider-like value owned by a node (valueId) and set by dragging on another (valueSetter).
struct ValueState {
    float value = 0;      // within [min, max]
    float min = 0;
    float max = 1;
    float trackLength = 0;
    float declared = 0;   // the owner's `value` at the last build; a change there is taken over
    bool dragging = false;

    // Position of the value within its range, 0..1.
    float fraction() const;
};

// One element of a build's structure signature, in tree order.
struct StructureEntry {
    std::string id;
    NodeKind kind = NodeKind::Stack;
    int zIndex = 0;
    bool clipChildren = false;
    std::uint32_t childCount = 0;
};

enum class DrawKind : std::uint8_t { Rect, Polygon, Text, Image };

// One primitive to draw, in paint order: collected by the frame update, consumed by paint.
struct DrawItem {
    DrawKind kind = DrawKind::Rect;
    NodeRecord* record = nullptr;
    core::render::PixelRect bounds;  // what the draw can touch, framebuffer pixels
    core::render::PixelRect clip;    // the clip of its clipping ancestors, when `clipped`
    bool clipped = false;
};

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
struct KeyEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};
template <class T>
using IdMap = std::unordered_map<std::string, T, KeyHash, KeyEqual>;

// The retained tables and per-frame painting state of one Ui.
struct UiRetained {
    IdMap<NodeRecord> nodes;
    IdMap<ScrollState> scrolls;
    IdMap<ValueState> values;

    std::vector<StructureEntry> structure;  // of the last build
    std::vector<Rect> dirtyRects;           // logical units, collected until the next paint
    std::vector<Rect> backdrops;            // painted bounds of backdrop-blurred rectangles this frame
    std::vector<DrawItem> drawList;         // this frame's primitives in paint order

    // The record of every node in walk order, valid from the first frame after a build until the
    // next build: frames in between walk the same tree and skip the id lookups.
    std::vector<NodeRecord*> walkRecords;
    bool walkRecordsValid = false;

    std::uint64_t frameNumber = 0;
    double clock = 0;  // seconds of frame time (the sum of dt), for GIF frames
    bool recordsMayBeStale = true;  // a build happened since unseen records were last dropped
    bool fullRepaint = true;
    bool changed = false;
    bool rebuildRequested = false;
    bool animating = false;
    bool handCursorRequested = false;

    bool cursorSet = false;
    CursorShape cursor = CursorShape::Arrow;
    bool clipboardPending = false;
    std::string clipboard;  // written to the window at the end of the frame's keyboard routing
    bool caretSet = false;
    Rect caret;  // framebuffer pixels, as last given to the input method

    EscapeOutcome escape = EscapeOutcome::NotPressed;  // of the current update
    std::string capturedId;                 // the pressed node that keeps the pointer
    std::vector<std::string> focusReleases;  // ids that gave up focus since the last build
    bool inputMethodActive = false;
};

}  // namespace core::dsl
