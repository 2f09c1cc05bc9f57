/*
 * Creates and names the nodes of a build and runs one build: reset, compose, layout, focus ring,
 * then the bookkeeping in finishBuild. node() takes the prefix built from rootId and the scope
 * stack for each id, adds the node under the top of the parent stack or as a root, and indexes it.
 * find() and qualify() use the same prefix, so a lookup by the id a component passed meets the id
 * its node was given.
 */
#include "core/dsl/ui.h"

#include <charconv>
#include <utility>

#include "core/dsl/layout.h"

namespace core::dsl {

namespace {

// Writes the qualified form of the id base + suffix under `prefix` into `out` (replacing its
// contents) without building base + suffix first.
void qualifyInto(std::string& out, std::string_view prefix, std::string_view base, std::string_view suffix = {}) {
    const std::size_t size = base.size() + suffix.size();
    auto at = [&](std::size_t i) { return i < base.size() ? base[i] : suffix[i - base.size()]; };
    bool keep = size == 0 || prefix.empty();
    // An id counts as already qualified only when it is longer than the prefix, has '.' right
    // after it and starts with every prefix character: with prefix "app", "app.list" is kept,
    // while "list" becomes "app.list" and "apps.x" becomes "app.apps.x".
    if (!keep && size > prefix.size() && at(prefix.size()) == '.') {
        keep = true;
        for (std::size_t i = 0; i < prefix.size() && keep; ++i) keep = at(i) == prefix[i];
    }
    out.clear();
    if (!keep) {
        out.reserve(prefix.size() + 1 + size);
        out.append(prefix);
        out.push_back('.');
    }
    out.append(base);
    out.append(suffix);
}

}  // namespace

Ui::Ui(std::string rootIdValue, ComposeFunction composeFunction)
    : rootId(std::move(rootIdValue)), compose(std::move(composeFunction)) {}

std::string_view Ui::prefix() const {
    // Without scopes the view is rootId itself and nothing is joined.
    if (scopes.empty()) return rootId;
    // Empty components are skipped so that no id starts with or contains "..".
    prefix_.clear();
    auto add = [this](std::string_view part) {
        if (part.empty()) return;
        if (!prefix_.empty()) prefix_.push_back('.');
        prefix_.append(part);
    };
    add(rootId);
    for (const std::string& scope : scopes) add(scope);
    // The view points into prefix_, so the next prefix() call replaces its contents.
    return prefix_;
}

std::string Ui::qualify(std::string_view id) const {
    std::string out;
    qualifyInto(out, prefix(), id);
    return out;
}

Node* Ui::find(std::string_view id) const {
    if (id.empty()) return nullptr;
    // An id passed already qualified is found as it is; otherwise it is qualified with the current
    // prefix and looked up again.
    if (Node* exact = nodesById.find(id)) return exact;
    return nodesById.find(qualify(id));
}

NodeBuilder Ui::node(NodeKind kind, std::string_view id) { return node(kind, id, {}); }

NodeBuilder Ui::node(NodeKind kind, std::string_view base, std::string_view suffix) {
    Node* n = arena_.create();
    n->kind = kind;
    const std::string_view prefix = this->prefix();
    // With prefix "app" and counter 17 this gives "app.<stem>.17"; with an empty prefix,
    // "<stem>.17".
    if (base.empty() && suffix.empty()) {
        // "<stem>.<counter>", qualified like any other id.
        const std::string_view stem = autoIdStem(kind);
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, autoIdCounter++);
        (void)ec;
        std::string& out = n->id;
        out.reserve(prefix.size() + 1 + stem.size() + 1 + static_cast<std::size_t>(end - digits));
        if (!prefix.empty()) {
            out.append(prefix);
            out.push_back('.');
        }
        out.append(stem);
        out.push_back('.');
        out.append(digits, end);
    } else {
        qualifyInto(n->id, prefix, base, suffix);
    }
    if (parents.empty()) {
        roots.push_back(n);
    } else {
        // The parent stack's top is set by NodeBuilder::children for the duration of its callback.
        parents.back()->children.push_back(n);
    }
    // Comes after the id is written, because the index hashes the id it finds on the node.
    nodesById.insert(n);
    return NodeBuilder{*this, *n};
}

void Ui::begin(std::string_view newRootId) {
    // build() passes rootId's own text; comparing data pointers skips copying the string onto
    // itself.
    if (newRootId.data() != rootId.data()) rootId.assign(newRootId);
    roots.clear();
    parents.clear();
    scopes.clear();
    nodesById.clear();
    // Roots, parents and the index are emptied first, so none of them keeps a pointer to a node
    // whose handlers are released here.
    arena_.clear();
    autoIdCounter = 0;
    // Builders read this copy, so they see one focus value for the whole build even if focusedId
    // changes meanwhile.
    focusedIdView = focusedId;
}

void Ui::build(const Screen& screen) {
    begin(rootId);
    if (compose) compose(*this, screen);
    // Nodes created after compose, such as the focus ring, become roots.
    parents.clear();
    layoutTree(*this, screen.width, screen.height);
    addFocusRing();
    // The first build and any build at a different logical size count as size changes.
    const bool sizeChanged = !built || lastWidth != screen.width || lastHeight != screen.height;
    lastWidth = screen.width;
    lastHeight = screen.height;
    built = true;
    finishBuild(sizeChanged);
}

void Ui::setNavFocus(std::string_view id) {
    navFocusId = qualify(id);
    focusRingShown = true;
    retained.rebuildRequested = true;
}

// A root above everything, placed after layout over the navigation focus's box as the last frame
// update found it on screen (scrolling included). It takes no pointer input.
void Ui::addFocusRing() {
    if (!focusRingShown || navFocusId.empty() || navFocusBox.w <= 0 || find(navFocusId) == nullptr) return;
    constexpr float kRingWidth = 2;
    constexpr float kGap = 2;
    Node& ring = node(NodeKind::Rect, "focus_ring");
    // For a box {10, 20, 100, 40} the ring frame is {6, 16, 108, 48}: 2 units of gap plus 2 of
    // ring on each side.
    ring.frame = {navFocusBox.x - kGap - kRingWidth, navFocusBox.y - kGap - kRingWidth,
                  navFocusBox.w + 2 * (kGap + kRingWidth), navFocusBox.h + 2 * (kGap + kRingWidth)};
    ring.width = fixedSize(ring.frame.w);
    ring.height = fixedSize(ring.frame.h);
    ring.fillColor = {0, 0, 0, 0};
    ring.border = {kRingWidth, focusRingColor};
    ring.radius = 10;
    ring.hitTest = 2;
    // Paint order sorts roots by zIndex, so the ring paints after every root with a smaller value.
    ring.zIndex = 1 << 30;
}

void Ui::pushScope(std::string_view scope) { scopes.emplace_back(scope); }

void Ui::popScope() {
    // A pop with no scope pushed is ignored.
    if (!scopes.empty()) scopes.pop_back();
}

}  // namespace core::dsl
