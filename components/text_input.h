#pragma once
// A single-line or multi-line editable text field built from plain nodes each frame.
//
// The application owns the value: the field shows `value` and reports every edit through
// `onChange`; echoing the reported text back as the next value is the normal use and keeps caret,
// selection, scroll and undo history. A value the field did not report (the application clears a
// search box) replaces the text and drops the history. The editing state is the StateStore entry
// InputModel::InputState of the field's qualified id.
//
// Keys (one KeyboardEvent per frame, while the field's ".hit" node has focus): undo / redo, select
// all, copy and cut (to the window's clipboard), arrows, Home / End, Delete / Backspace, typed and
// committed text (paste arrives as typed text), Enter (a line break, or onFinish in a single-line
// field) and Escape (onFinish, the text unchanged; the Escape never reaches the window). Inserted
// text drops carriage returns (and line feeds in a single-line field); invalid UTF-8 becomes U+FFFD,
// so the caret never lands inside a character. At most 128 undo snapshots are kept.
//
// Nodes (ids under `id`): id (Stack, clipping) > ".hit" (Rect: body, focus target, caret rectangle
// for the input method), ".selection.<n>" (Rects), ".text|<revision>|v" or "|p" (Text: the value or
// the placeholder), ".composition.bg" (Rect), ".composition|<revision>" (Text), ".cursor" (Rect,
// only while focused).

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "components/state_tags.h"
#include "components/theme.h"
#include "core/dsl/ui.h"
#include "core/render/text_measure.h"

namespace components {

namespace InputModel {

struct Snapshot {
    std::string text;
    int cursor = 0;
    int anchor = 0;
    int focus = 0;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// One visual line of the laid-out text: bytes [start, end) and the caret stops within it, x
// relative to the line's left end (logical units).
struct Line {
    int start = 0;
    int end = 0;
    std::vector<core::render::CaretStop> stops;  // byte offsets into the whole text
    float width = 0;
};

struct LayoutCache {
    bool valid = false;
    std::uint64_t revision = 0;
    float fontSize = 0;
    float wrapWidth = 0;  // <= 0: one line (single-line field)
    std::vector<Line> lines;
};

inline constexpr std::size_t kUndoLimit = 128;

struct InputState {
    static constexpr int kStateTag = kInputStateTag;

    std::string text;
    std::string composition;
    int cursor = 0;
    int anchor = 0;
    int focus = 0;
    int preferredX = -1;
    float scrollX = 0;
    float scrollY = 0;
    std::uint64_t revision = 0;
    std::uint64_t compositionRevision = 0;
    std::string lastValue;
    float lastClickTime = -1;
    LayoutCache layout;
    std::deque<Snapshot> undo;
    std::vector<Snapshot> redo;
};

// `text` with every byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view text);
// The start of the character containing byte `offset` (clamped into the text).
int characterStart(std::string_view text, int offset);
int nextCharacter(std::string_view text, int offset);
int previousCharacter(std::string_view text, int offset);

}  // namespace InputModel

struct TextInputStyle {
    Color background;
    Color border;
    Color focusedBorder;
    Color text;
    Color placeholder;
    Color caret;
    Color selection;
    float radius = 10;
    core::dsl::Shadow focusedShadow;
};

TextInputStyle textInputStyle(const Theme& theme);

struct TextInputProps {
    std::string id;
    std::string value;
    std::string placeholder;
    bool multiLine = false;
    float width = 260;
    float height = 42;
    float fontSize = 16;
    float padding = 12;
    TextInputStyle style = textInputStyle(darkTheme());
    core::dsl::TransitionParams transition{true, 0.16f, 0, 4, core::dsl::kTransitionBorder | core::dsl::kTransitionShadow};
    std::function<void(const std::string&)> onChange;
    std::function<void()> onFinish;  // Enter in a single-line field, Escape
    std::function<void(bool)> onFocusChange;
};

void textInput(core::dsl::Ui& ui, const TextInputProps& props);

}  // namespace components
