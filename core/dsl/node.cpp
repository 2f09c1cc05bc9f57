/*
 * Maps node kinds to the stems of their automatic ids and empties a node's handler slots; the two
 * functions share no state.
 */
#include "core/dsl/node.h"

namespace core::dsl {

std::string_view autoIdStem(NodeKind kind) {
    // The switch names every enumerator, so only a value cast from an int outside them reaches the
    // final return.
    switch (kind) {
        case NodeKind::Row: return "__row";
        case NodeKind::Column: return "__column";
        case NodeKind::Stack: return "__stack";
        case NodeKind::Flow: return "__stack";  // flows share the stack stem
        case NodeKind::Rect: return "__rect";
        case NodeKind::Polygon: return "__polygon";
        case NodeKind::Text: return "__text";
        case NodeKind::Image: return "__image";
        case NodeKind::Svg: return "__svg";
    }
    return "__stack";  // unknown kinds behave as stacks
}

void releaseHandlers(Node& node) {
    // A handler added to Node but not named here keeps its captures alive until the node's slot is
    // reused or destroyed.
    node.onClick = nullptr;
    node.onPointerDown = nullptr;
    node.onPointerUp = nullptr;
    node.onPointerMove = nullptr;
    node.onRightClick = nullptr;
    node.onHoverChange = nullptr;
    node.onFocusChange = nullptr;
    node.onKey = nullptr;
    node.onScroll = nullptr;
    node.onScrollChange = nullptr;
    node.onDrag = nullptr;
    node.onTimeout = nullptr;
    node.onFrame = nullptr;
    node.onEscape = nullptr;
    node.onFind = nullptr;
    node.onNavigate = nullptr;
    node.onValueChange = nullptr;
}

}  // namespace core::dsl
