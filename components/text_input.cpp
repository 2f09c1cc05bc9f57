/*
 * Implements a single- or multi-line text field whose persistent InputState lives in ui.states
 * under the field's qualified id. Each frame, textInput syncs that state from the caller's value
 * and snaps offsets to character starts with the InputModel UTF-8 helpers. It then rebuilds the
 * line layout only when text, font size or wrap width changed, scrolls the caret into view and
 * places the frame, selection, text, IME composition and caret nodes. Key events go to a
 * short-lived Editor, which applies them in a fixed order, keeps undo/redo snapshots and reports
 * edits through onChange. Pointer down and drag map points to byte offsets through offsetAtPoint.
 */
#include "components/text_input.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "components/placed_node.h"
#include "core/render/text_layout.h"
#include "core/render/text_utf8.h"

namespace components {

using namespace core::dsl;
using InputModel::InputState;
using InputModel::Line;

namespace InputModel {

namespace {

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// A well-formed sequence starts at `offset` (decodeUtf8At reports broken bytes as a one-byte "?").
bool wellFormedAt(std::string_view text, std::size_t offset, std::size_t& length) {
    const core::render::DecodedCodePoint d = core::render::decodeUtf8At(text, offset);
    length = d.length;
    if (d.length == 0) return false;
    // A zero length counts as broken. So does a decode that yields the replacement code point,
    // unless the byte there is a literal '?'.
    return !(d.codePoint == core::render::kReplacementCodePoint && text[offset] != '?');
}

}  // namespace

// Well-formed sequences are copied whole. Each broken byte becomes one fixed three-byte
// replacement sequence, and scanning resumes at the next byte.
std::string sanitizeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        if (wellFormedAt(text, i, length)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// Snaps offset to the start of the character containing it, after clamping it into [0, size]. It
// looks back at most three bytes for a lead byte whose sequence extends past offset. For "aé"
// (bytes 61 C3 A9), offset 2 gives 1, while offset 3, already a boundary, stays 3.
int characterStart(std::string_view text, int offset) {
    const int size = static_cast<int>(text.size());
    offset = std::clamp(offset, 0, size);
    for (int i = offset - 1; i >= std::max(offset - 3, 0); --i) {
        std::size_t length = 0;
        // Continuation bytes are skipped. The first non-continuation byte decides: it is returned
        // only if its sequence covers offset, and otherwise the search stops.
        if (isContinuation(static_cast<unsigned char>(text[i]))) continue;
        if (wellFormedAt(text, static_cast<std::size_t>(i), length) && i + static_cast<int>(length) > offset) return i;
        break;
    }
    return offset;
}

int nextCharacter(std::string_view text, int offset) {
    const int size = static_cast<int>(text.size());
    offset = characterStart(text, offset);
    if (offset >= size) return size;
    const std::size_t length = core::render::decodeUtf8At(text, static_cast<std::size_t>(offset)).length;
    // A broken byte still advances by at least one byte, and the result never passes the end.
    return std::min(offset + static_cast<int>(std::max<std::size_t>(length, 1)), size);
}

int previousCharacter(std::string_view text, int offset) {
    offset = characterStart(text, offset);
    if (offset <= 0) return 0;
    // Snaps first, then snaps the byte before. For "aé" at offset 3, this yields 1.
    return characterStart(text, offset - 1);
}

}  // namespace InputModel

// Builds the field's style from a theme. The selection is a translucent tint of the caret colour,
// and the focus shadow differs between dark and light themes.
TextInputStyle textInputStyle(const Theme& theme) {
    TextInputStyle s;
    s.background = theme.surface;
    s.border = scaleAlpha(theme.outline, 0.78f);
    s.focusedBorder = withAlpha(theme.accent, 0.86f);
    s.text = theme.text;
    s.placeholder = scaleAlpha(theme.text, 0.45f);
    s.caret = theme.accent;
    s.selection = withAlpha(s.caret, 0.24f);
    s.radius = 10;
    s.focusedShadow = theme.dark ? Shadow{true, 0, 8, 18, 0, {0, 0, 0, 0.28f}, false}
                                 : Shadow{true, 0, 5, 12, 0, {0.1f, 0.14f, 0.22f, 0.14f}, false};
    return s;
}

namespace {

constexpr float kCaretWidth = 1.5f;

// Sizes derived from the props: font size at least 1 and inner size never negative. Line height is
// the font size times 1.3, rounded, so 16 gives 21.
struct Geometry {
    bool multiLine = false;
    float width = 0;
    float height = 0;
    float fontSize = 16;
    float padding = 0;
    float innerW = 0;
    float innerH = 0;
    float lineHeight = 0;

    explicit Geometry(const TextInputProps& p)
        : multiLine(p.multiLine),
          width(p.width),
          height(p.height),
          fontSize(std::max(p.fontSize, 1.0f)),
          padding(p.padding),
          innerW(std::max(p.width - 2 * p.padding, 0.0f)),
          innerH(std::max(p.height - 2 * p.padding, 0.0f)),
          lineHeight(std::round(fontSize * 1.3f)) {}

    float caretHeight() const { return fontSize * 1.18f; }
    // Top of line `index` in the field, before scrolling.
    float lineTop(int index) const {
        // A single-line field centres its one line vertically. With a height of 42 and a line
        // height of 21, the top is at 10.5.
        return multiLine ? padding + static_cast<float>(index) * lineHeight : (height - lineHeight) / 2;
    }
};

// Appends the lines of one paragraph [start, start + paragraph.size()) wrapped at `wrapWidth` the way
// the text primitive wraps: a cluster that would take a non-empty line past the width starts a new one.
void layoutLines(std::string_view paragraph, int start, float fontSize, float wrapWidth, std::vector<Line>& out) {
    // Caret stops are turned into pseudo-glyphs whose advance is the distance between neighbouring
    // stops, so layoutParagraph wraps whole clusters.
    const core::render::CaretMeasurement m = core::render::measureTextCarets({}, paragraph, fontSize);
    std::vector<core::render::CaretStop> stops = m.stops;
    // An empty paragraph still gets one stop at 0, which keeps the first/last indices below inside
    // the stop list.
    if (stops.empty()) stops.push_back({0, 0});
    std::vector<core::render::LayoutGlyph> glyphs(stops.size() - 1);
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        glyphs[i].advance = stops[i + 1].x - stops[i].x;
        core::render::GlyphQuad marker;
        marker.u0 = static_cast<float>(i);  // which cluster opens each line
        glyphs[i].quad = marker;
    }
    std::vector<core::render::TextLine> lines;
    core::render::layoutParagraph(glyphs, {core::render::TextWrap::AnyGlyph, wrapWidth}, lines);
    for (std::size_t li = 0; li < lines.size(); ++li) {
        // A line runs from the cluster carried by its first quad to the cluster that opens the
        // next line. The last line runs to the final stop.
        const std::size_t first = lines[li].quads.empty() ? 0 : static_cast<std::size_t>(lines[li].quads.front().u0);
        const std::size_t last = li + 1 < lines.size() && !lines[li + 1].quads.empty()
                                     ? static_cast<std::size_t>(lines[li + 1].quads.front().u0)
                                     : stops.size() - 1;
        Line line;
        // Byte offsets are shifted by start, so lines hold offsets into the whole text, not the
        // paragraph.
        line.start = start + static_cast<int>(stops[first].byteOffset);
        line.end = start + static_cast<int>(stops[last].byteOffset);
        const float x0 = stops[first].x;
        for (std::size_t i = first; i <= last; ++i) {
            // The stops of both line ends are kept, with x measured from the line's left edge, so
            // a caret at the end of a line still gets an x.
            line.stops.push_back({static_cast<std::size_t>(start) + stops[i].byteOffset, stops[i].x - x0});
        }
        line.width = stops[last].x - x0;
        out.push_back(std::move(line));
    }
}

void ensureLayout(InputState& st, const Geometry& g) {
    InputModel::LayoutCache& c = st.layout;
    const float wrap = g.multiLine ? g.innerW : 0;
    // The cache is reused until the text revision, the font size or the wrap width changes.
    if (c.valid && c.revision == st.revision && c.fontSize == g.fontSize && c.wrapWidth == wrap) return;
    c.lines.clear();
    if (!g.multiLine) {
        layoutLines(st.text, 0, g.fontSize, 0, c.lines);
    } else {
        std::size_t start = 0;
        const std::string_view text = st.text;
        while (true) {
            // Each newline ends a paragraph, and the newline byte belongs to no line. A trailing
            // newline yields one more empty paragraph: "ab\n" gives "ab" at 0 and "" at 3.
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            layoutLines(text.substr(start, end - start), static_cast<int>(start), g.fontSize, wrap, c.lines);
            if (end == text.size()) break;
            start = end + 1;
        }
    }
    c.valid = true;
    c.revision = st.revision;
    c.fontSize = g.fontSize;
    c.wrapWidth = wrap;
}

// The line holding the caret at `offset`: the last line starting at or before it, so a caret at a
// wrap point sits at the start of the next line.
int lineOf(const InputState& st, int offset) {
    const auto& lines = st.layout.lines;
    auto it = std::upper_bound(lines.begin(), lines.end(), offset, [](int o, const Line& l) { return o < l.start; });
    return it == lines.begin() ? 0 : static_cast<int>(it - lines.begin()) - 1;
}

float xOf(const Line& line, int offset) {
    auto it = std::upper_bound(line.stops.begin(), line.stops.end(), static_cast<std::size_t>(std::max(offset, 0)),
                               [](std::size_t o, const core::render::CaretStop& s) { return o < s.byteOffset; });
    // Returns the x of the last stop at or before offset. An offset before the first stop gives 0.
    return it == line.stops.begin() ? 0 : std::prev(it)->x;
}

// The caret stop of `line` nearest to x.
int offsetAt(const Line& line, float x) {
    if (line.stops.empty()) return line.start;
    auto it = std::lower_bound(line.stops.begin(), line.stops.end(), x,
                               [](const core::render::CaretStop& s, float v) { return s.x < v; });
    // Past the last stop, the line's last offset is returned. Otherwise the nearer of the two
    // neighbouring stops wins, and an exact tie goes right: stops at 0 and 10 give 0 for x 4 and
    // 10 for x 5.
    if (it == line.stops.end()) return static_cast<int>(line.stops.back().byteOffset);
    if (it != line.stops.begin() && x - std::prev(it)->x < it->x - x) --it;
    return static_cast<int>(it->byteOffset);
}

void clampSelection(InputState& st) {
    // The caret, the anchor and the focus are all pulled into range and onto character starts,
    // since text may have changed under them.
    st.cursor = InputModel::characterStart(st.text, st.cursor);
    st.anchor = InputModel::characterStart(st.text, st.anchor);
    st.focus = InputModel::characterStart(st.text, st.focus);
}

void syncWithValue(InputState& st, const std::string& value) {
    // A value differing from the last one seen replaces the text, bumps the revision, resets the
    // scroll and drops both histories. Echoes of the field's own edits match lastValue and keep
    // all of this.
    if (value != st.lastValue) {
        st.text = value;
        st.lastValue = value;
        ++st.revision;
        st.scrollX = st.scrollY = 0;
        st.undo.clear();
        st.redo.clear();
    }
    clampSelection(st);
}

void keepCaretVisible(InputState& st, const Geometry& g) {
    const auto& lines = st.layout.lines;
    if (lines.empty()) return;
    const int li = lineOf(st, st.cursor);
    if (!g.multiLine) {
        // Single line: the caret x must fit in [scrollX, scrollX + innerW - caret width]. With an
        // inner width of 200, a caret at 250 sets scrollX to 51.5. The result is then clamped so
        // the scroll never passes the end of the text.
        const float room = std::max(g.innerW - kCaretWidth, 0.0f);
        const float x = xOf(lines[0], st.cursor);
        if (x - st.scrollX > room) st.scrollX = x - room;
        if (x - st.scrollX < 0) st.scrollX = x;
        st.scrollX = std::clamp(st.scrollX, 0.0f, std::max(lines[0].width + kCaretWidth - g.innerW, 0.0f));
        st.scrollY = 0;
        return;
    }
    st.scrollX = 0;
    // Multi-line: scrollY moves just enough to show the caret's whole line, then is clamped to the
    // content height.
    const float top = static_cast<float>(li) * g.lineHeight;
    if (top < st.scrollY) st.scrollY = top;
    if (top + g.lineHeight > st.scrollY + g.innerH) st.scrollY = top + g.lineHeight - g.innerH;
    const float content = static_cast<float>(lines.size()) * g.lineHeight;
    st.scrollY = std::clamp(st.scrollY, 0.0f, std::max(content - g.innerH, 0.0f));
}

// One KeyboardEvent applied to the state, in the field's fixed order of steps.
class Editor {
public:
    // A fresh Editor is made per key event. Geometry is recomputed from the props each time.
    Editor(Ui& ui, InputState& st, const TextInputProps& p) : ui_(ui), st_(st), p_(p), g_(p) {}

    void apply(const core::KeyboardEvent& e) {
        // The text before the event is kept so finish can tell whether anything changed.
        const std::string before = st_.text;
        ensureLayout(st_, g_);
        if (e.composition != st_.composition) {
            st_.composition = e.composition;
            // The composition revision is bumped only on change; it names the composition node.
            ++st_.compositionRevision;
        }
        const core::KeyFlags& k = e.keys;
        // Undo and redo are handled alone, so other keys in the same event are ignored. A
        // successful restore always reports, even if the text comes back equal.
        if (k.undo || k.redo) {
            if (k.redo ? restore(st_.redo, st_.undo) : restore(st_.undo, st_.redo)) finish(before, /*applied=*/true);
            return;
        }
        // Steps run in a fixed order: select-all, copy/cut, caret moves, delete, backspace, typed
        // text, committed IME text, then Enter/Escape. Because of this order, select-all together
        // with typed text replaces everything.
        if (k.selectAll) {
            st_.anchor = 0;
            st_.focus = st_.cursor = static_cast<int>(st_.text.size());
        }
        if (k.copy && hasSelection()) ui_.writeClipboard(selected());
        if (k.cut && hasSelection()) {
            ui_.writeClipboard(selected());
            pushUndo();
            eraseSelection();
        }
        if (k.left) moveTo(InputModel::previousCharacter(st_.text, st_.cursor), e.shift);
        if (k.right) moveTo(InputModel::nextCharacter(st_.text, st_.cursor), e.shift);
        if (g_.multiLine && (k.up || k.down)) moveVertically(k.up ? -1 : 1, e.shift);
        if (k.home || k.end) {
            // In a single line, Home and End go to the ends of the whole text. In multiple lines,
            // they go to the ends of the caret's line.
            const int target = !g_.multiLine ? (k.home ? 0 : static_cast<int>(st_.text.size()))
                                             : lineEdge(k.home);
            moveTo(target, e.shift);
        }
        if (k.del) {
            if (hasSelection()) {
                pushUndo();
                eraseSelection();
            } else if (st_.cursor < static_cast<int>(st_.text.size())) {
                pushUndo();
                erase(st_.cursor, InputModel::nextCharacter(st_.text, st_.cursor));
            }
        }
        if (k.backspace) {
            if (hasSelection()) {
                pushUndo();
                eraseSelection();
            } else if (st_.cursor > 0) {
                pushUndo();
                erase(InputModel::previousCharacter(st_.text, st_.cursor), st_.cursor);
            }
        }
        // insert replaces any selection, so typing over a selection needs no separate erase.
        insert(e.text);
        insert(e.committed);
        if (k.enter) {
            if (g_.multiLine) {
                insert("\n");
            } else if (p_.onFinish) {
                p_.onFinish();
            }
        }
        if (k.escape && p_.onFinish) p_.onFinish();
        finish(before, /*applied=*/false);
    }

private:
    bool hasSelection() const { return st_.anchor != st_.focus; }
    int selMin() const { return std::min(st_.anchor, st_.focus); }
    int selMax() const { return std::max(st_.anchor, st_.focus); }
    std::string selected() const { return st_.text.substr(selMin(), selMax() - selMin()); }

    InputModel::Snapshot snapshot() const { return {st_.text, st_.cursor, st_.anchor, st_.focus}; }

    // A snapshot equal to the top of the undo stack is skipped. The oldest snapshot is dropped
    // past kUndoLimit, and any new edit clears redo.
    void pushUndo() {
        const InputModel::Snapshot now = snapshot();
        if (!st_.undo.empty() && st_.undo.back() == now) return;
        st_.undo.push_back(now);
        if (st_.undo.size() > InputModel::kUndoLimit) st_.undo.pop_front();
        st_.redo.clear();
    }

    template <class From, class To>
    bool restore(From& from, To& to) {
        if (from.empty()) return false;
        to.push_back(snapshot());
        if (to.size() > InputModel::kUndoLimit) to.erase(to.begin());
        const InputModel::Snapshot s = from.back();
        from.pop_back();
        st_.text = s.text;
        st_.cursor = s.cursor;
        st_.anchor = s.anchor;
        st_.focus = s.focus;
        // The revision is bumped so the layout cache rebuilds for the restored text.
        ++st_.revision;
        clampSelection(st_);
        return true;
    }

    void moveTo(int target, bool extend) {
        st_.cursor = st_.focus = target;
        // Extending keeps the anchor, so the selection grows from where it started. Any move
        // forgets the remembered column.
        if (!extend) st_.anchor = target;
        st_.preferredX = -1;
    }

    void moveVertically(int direction, bool extend) {
        ensureLayout(st_, g_);
        const auto& lines = st_.layout.lines;
        const int li = lineOf(st_, st_.cursor);
        // On the first vertical step, the caret's x is remembered as a column. Later steps reuse
        // it, so passing through a short line doesn't lose the column.
        if (st_.preferredX < 0) st_.preferredX = static_cast<int>(std::lround(xOf(lines[li], st_.cursor)));
        const int target = li + direction;
        // Moving past the first or last line leaves the caret where it is.
        if (target < 0 || target >= static_cast<int>(lines.size())) return;
        const int keep = st_.preferredX;
        moveTo(offsetAt(lines[target], static_cast<float>(keep)), extend);
        // moveTo clears the column, so it is restored for the next up/down.
        st_.preferredX = keep;
    }

    int lineEdge(bool start) {
        ensureLayout(st_, g_);
        const auto& lines = st_.layout.lines;
        const int li = lineOf(st_, st_.cursor);
        const Line& line = lines[li];
        if (start) return line.start;
        // The end of a line that wraps is the start of the next one, where the caret would show;
        // stop before its last character instead.
        const bool wraps = li + 1 < static_cast<int>(lines.size()) && lines[li + 1].start == line.end;
        return wraps ? InputModel::previousCharacter(st_.text, line.end) : line.end;
    }

    void erase(int from, int to) {
        // Removes bytes [from, to) and collapses the caret and selection to from.
        st_.text.erase(from, to - from);
        st_.cursor = st_.anchor = st_.focus = from;
        ++st_.revision;
    }
    void eraseSelection() { erase(selMin(), selMax()); }

    void insert(std::string_view raw) {
        if (raw.empty()) return;
        std::string text = InputModel::sanitizeUtf8(raw);
        // Text is sanitized first; carriage returns are always dropped, and newlines are dropped
        // in a single-line field.
        std::erase_if(text, [&](char c) { return c == '\r' || (!g_.multiLine && c == '\n'); });
        // If filtering leaves nothing but a selection exists, the replace below still erases the
        // selection.
        if (text.empty() && !hasSelection()) return;
        pushUndo();
        const int at = selMin();
        st_.text.replace(at, selMax() - at, text);
        // The caret lands right after the inserted text.
        st_.cursor = st_.anchor = st_.focus = at + static_cast<int>(text.size());
        st_.preferredX = -1;
        ++st_.revision;
    }

    void finish(const std::string& before, bool applied) {
        ensureLayout(st_, g_);
        keepCaretVisible(st_, g_);
        // Layout and scrolling always run, but onChange fires only when the text changed or an
        // undo/redo was applied.
        if (!applied && st_.text == before) return;
        // The field reported this text; echoing it back as the value must not reset the history.
        st_.lastValue = st_.text;
        if (p_.onChange) p_.onChange(st_.text);
    }

    Ui& ui_;
    InputState& st_;
    const TextInputProps& p_;
    Geometry g_;
};

int offsetAtPoint(InputState& st, const Geometry& g, double px, double py, const core::Rect& frame) {
    ensureLayout(st, g);
    // The drawn frame may be scaled relative to the props' width. The point is divided by that
    // ratio, the padding is removed and the scroll is added.
    const float sx = frame.w > 0 && g.width > 0 ? frame.w / g.width : 1;
    const float lx = static_cast<float>((px - frame.x) / sx) - g.padding + st.scrollX;
    const float ly = static_cast<float>((py - frame.y) / sx);
    const auto& lines = st.layout.lines;
    int li = 0;
    // The multi-line row is the floor of (y - padding + scrollY) / lineHeight. With padding 8 and
    // a line height of 21, y 40 gives row 1. The result is then clamped to the existing lines.
    if (g.multiLine) li = static_cast<int>(std::floor((ly - g.padding + st.scrollY) / g.lineHeight));
    li = std::clamp(li, 0, static_cast<int>(lines.size()) - 1);
    return offsetAt(lines[li], lx);
}

}  // namespace

void textInput(Ui& ui, const TextInputProps& p) {
    const Geometry g(p);
    const TextInputStyle& style = p.style;
    const std::string qualified = ui.qualify(p.id);
    // The state persists across frames under the qualified id.
    InputState& st = ui.states.get<InputState>(qualified);
    syncWithValue(st, p.value);
    ensureLayout(st, g);
    keepCaretVisible(st, g);
    // The field counts as focused when the focused id is its hit node's qualified id.
    const bool focused = !ui.focusedId.empty() && ui.focusedId == qualified + ".hit";

    const auto& lines = st.layout.lines;
    const int caretLine = lineOf(st, st.cursor);
    const float lineTop = g.lineTop(caretLine) - st.scrollY;
    const float caretX = g.padding + xOf(lines[caretLine], st.cursor) - st.scrollX;
    // Uncommitted IME text is drawn at the caret, and the caret is drawn after it, shifted by its
    // width.
    const float compositionW =
        st.composition.empty() ? 0 : core::render::measureText({}, st.composition, g.fontSize);
    const float caretTop = lineTop + (g.lineHeight - g.caretHeight()) / 2;

    Node& root = ui.node(NodeKind::Stack, p.id);
    root.width = fixedSize(p.width);
    root.height = fixedSize(p.height);
    root.clipChildren = true;
    NodeBuilder{ui, root}.children([&] {
        // The handlers run after this call returns, so they capture a shared copy of the props and
        // a pointer to the state rather than the arguments.
        auto shared = std::make_shared<const TextInputProps>(p);
        InputState* state = &st;
        Node& hit = placedNode(ui, NodeKind::Rect, p.id, ".hit", 0, 0, p.width, p.height);
        hit.fillColor = style.background;
        hit.border = {1, focused ? style.focusedBorder : style.border};
        hit.radius = style.radius;
        if (focused) {
            hit.shadow = style.focusedShadow;
        } else {
            hit.shadow.enabled = false;
        }
        hit.interactive = true;
        hit.focusable = true;
        hit.cursor = 1;
        hit.transition = p.transition;
        hit.acceptsIme = true;
        hit.caretRect = {caretX + compositionW, caretTop, kCaretWidth, g.fontSize};
        hit.onKey = [&ui, state, shared](const core::KeyboardEvent& e) { Editor(ui, *state, *shared).apply(e); };
        hit.onPointerDown = [state, shared](const core::PointerEvent& e, const core::Rect& frame) {
            // A press collapses the selection at the clicked offset.
            const int at = offsetAtPoint(*state, Geometry(*shared), e.x, e.y, frame);
            state->cursor = state->anchor = state->focus = at;
            state->preferredX = -1;
        };
        hit.onDrag = [state, shared](const DragEvent& e) {
            // A drag moves only the caret and focus, so the anchor set on press marks the other
            // end of the selection.
            const int at = offsetAtPoint(*state, Geometry(*shared), e.x, e.y, e.frame);
            state->cursor = state->focus = at;
            state->preferredX = -1;
        };
        if (p.onFocusChange) hit.onFocusChange = p.onFocusChange;

        // Selection: one rectangle per line it touches; a selected line break shows as a short stub.
        const int selMin = std::min(st.anchor, st.focus);
        const int selMax = std::max(st.anchor, st.focus);
        int n = 0;
        if (selMin != selMax) {
            for (int li = 0; li < static_cast<int>(lines.size()); ++li) {
                const Line& line = lines[li];
                if (line.end < selMin || line.start > selMax) continue;
                const int a = std::max(selMin, line.start);
                const int b = std::min(selMax, line.end);
                // A selection running past a line end that is followed by a newline gets a stub
                // 0.3 font sizes wide. Soft wraps get no stub.
                const bool breakSelected = selMax > line.end && li + 1 < static_cast<int>(lines.size()) &&
                                           lines[li + 1].start > line.end;
                const float x0 = xOf(line, a);
                const float x1 = xOf(line, b) + (breakSelected ? g.fontSize * 0.3f : 0);
                // Pieces with no width are skipped, such as a selection that only touches a line's
                // start.
                if (x1 <= x0) continue;
                Node& sel = placedNode(ui, NodeKind::Rect, p.id, ".selection." + std::to_string(n++),
                                   g.padding + x0 - st.scrollX, g.lineTop(li) - st.scrollY, x1 - x0, g.lineHeight);
                sel.fillColor = style.selection;
            }
        }

        const bool placeholder = st.text.empty() && st.composition.empty();
        // The id changes with every revision and between placeholder and value, so each edit
        // places a differently named text node.
        const std::string textId = ".text|" + std::to_string(st.revision) + (placeholder ? "|p" : "|v");
        const float textTop = g.lineTop(0) - st.scrollY;
        const float contentH = static_cast<float>(lines.size()) * g.lineHeight;
        // Multi-line text is wrapped to the inner width and scrolls vertically. Single-line text
        // shifts left by scrollX and is made at least the inner width.
        Node& text = g.multiLine ? placedNode(ui, NodeKind::Text, p.id, textId, g.padding, textTop, g.innerW,
                                          std::max(contentH, g.innerH))
                                 : placedNode(ui, NodeKind::Text, p.id, textId, g.padding - st.scrollX, textTop,
                                          std::max(lines[0].width + g.fontSize, g.innerW), g.lineHeight);
        text.text = placeholder ? p.placeholder : st.text;
        text.textColor = placeholder ? style.placeholder : style.text;
        text.fontSize = g.fontSize;
        text.lineHeight = g.lineHeight;
        text.textVAlign = g.multiLine ? 0 : 1;
        if (g.multiLine) {
            text.wrap = true;
            text.wrapWidth = g.innerW;
        }

        // The composition's background and text are placed at the caret on every frame; with no
        // composition, both have zero text width.
        Node& compBg = placedNode(ui, NodeKind::Rect, p.id, ".composition.bg", caretX, lineTop, compositionW, g.lineHeight);
        compBg.fillColor = withAlpha(style.background, 0.82f);
        compBg.radius = 2;
        Node& comp = placedNode(ui, NodeKind::Text, p.id, ".composition|" + std::to_string(st.compositionRevision), caretX,
                            lineTop, compositionW + g.fontSize, g.lineHeight);
        comp.text = st.composition;
        comp.textColor = style.text;
        comp.fontSize = g.fontSize;
        comp.lineHeight = g.lineHeight;
        comp.textVAlign = 1;

        // The caret rect is drawn only while focused.
        if (focused) {
            Node& caret = placedNode(ui, NodeKind::Rect, p.id, ".cursor", caretX + compositionW, caretTop, kCaretWidth,
                                 g.caretHeight());
            caret.fillColor = style.caret;
            caret.radius = 1;
        }
    });
}

}  // namespace components
