// The text field fed KeyboardEvents through the fake window, with an application that echoes
// onChange back as the next value (the normal use) unless a test replaces the value itself.
#include <gtest/gtest.h>

#include "components/text_input.h"
#include "tests/components/component_harness.h"

namespace {

using namespace core::dsl;
using namespace components;
using plexo::testing::ComponentHarness;

// Compose rebuilds the field from value, multiLine and width on every frame, and onChange writes
// the reported text back into value, which is the echo the field expects. The constructor clicks
// (20, 20) inside the field, so every case starts focused. Cases that change multiLine or width
// run a frame with the flag before typing.
struct Field {
    ComponentHarness h;
    std::string value;
    int changes = 0;
    int finishes = 0;
    bool multiLine = false;
    float width = 300;

    Field() {
        h.compose = [this](Ui& ui, const Screen&) {
            TextInputProps p;
            p.id = "field";
            p.value = value;
            p.placeholder = "搜索";
            p.multiLine = multiLine;
            p.width = width;
            p.height = multiLine ? 120 : 42;
            p.onChange = [this](const std::string& text) {
                value = text;
                ++changes;
            };
            p.onFinish = [this] { ++finishes; };
            textInput(ui, p);
        };
        h.frame();
        h.click(20, 20);  // focus
    }
    // The field's stored state under "t.field": text, caret, selection ends, undo history, line
    // layout, scroll and composition.
    InputModel::InputState& state() { return h.ui.states.get<InputModel::InputState>("t.field"); }
    void keys(void (*set)(core::KeyFlags&), bool shift = false) { h.key(set, shift); }
    void type(const std::string& text) { h.type(text); }
};

void backspace(core::KeyFlags& k) { k.backspace = true; }
void del(core::KeyFlags& k) { k.del = true; }
void left(core::KeyFlags& k) { k.left = true; }
void right(core::KeyFlags& k) { k.right = true; }
void up(core::KeyFlags& k) { k.up = true; }
void down(core::KeyFlags& k) { k.down = true; }
void home(core::KeyFlags& k) { k.home = true; }
void end(core::KeyFlags& k) { k.end = true; }
void undo(core::KeyFlags& k) { k.undo = true; }
void redo(core::KeyFlags& k) { k.redo = true; }
void selectAll(core::KeyFlags& k) { k.selectAll = true; }
void copy(core::KeyFlags& k) { k.copy = true; }
void cut(core::KeyFlags& k) { k.cut = true; }
void enter(core::KeyFlags& k) { k.enter = true; }
void escape(core::KeyFlags& k) { k.escape = true; }

TEST(TextInput, TypingAndBackspaceWorkOnWholeCharacters) {
    Field f;
    EXPECT_EQ(f.h.ui.focusedId, "t.field.hit");
    EXPECT_TRUE(f.h.has("t.field.cursor"));
    // With an empty value the placeholder is the text node ending in "p"; once text exists, the
    // node ends in "v" and carries the revision.
    EXPECT_TRUE(f.h.has("t.field.text|0|p"));
    f.type("a中");
    EXPECT_EQ(f.value, "a中");
    // Carets are byte offsets: "a中" is 1 + 3 bytes, so the caret is at 4.
    EXPECT_EQ(f.state().cursor, 4);
    f.keys(backspace);
    EXPECT_EQ(f.value, "a");  // all three bytes of 中
    f.type("中b");
    // From "a中b" with the caret at 5, two lefts step over b and then over all of 中 to reach 1.
    f.keys(left);
    f.keys(left);
    EXPECT_EQ(f.state().cursor, 1);
    f.keys(del);
    EXPECT_EQ(f.value, "ab");
    f.keys(right);
    f.keys(home);
    EXPECT_EQ(f.state().cursor, 0);
    f.keys(end);
    EXPECT_EQ(f.state().cursor, 2);
    EXPECT_TRUE(f.h.has("t.field.text|" + std::to_string(f.state().revision) + "|v"));
    EXPECT_EQ(f.h.node("t.field.text|" + std::to_string(f.state().revision) + "|v").text, "ab");
}

// Each case pastes between "a" and "b" in a fresh field. Single-line drops the CR LF pair,
// multi-line keeps one line break, each stray byte becomes the same three-byte sequence, and a
// 20000-byte paste is kept whole.
TEST(TextInput, PastedLineBreaksAndBrokenBytes) {
    struct Case {
        bool multiLine;
        std::string pasted;
        std::string result;
    };
    const Case cases[] = {
        {false, "x\r\ny", "axyb"},
        {true, "x\r\ny", "ax\nyb"},
        {false, "\xff\xe4\xb8", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {false, std::string(20000, 'z'), "a" + std::string(20000, 'z') + "b"},
    };
    for (const Case& c : cases) {
        Field f;
        f.multiLine = c.multiLine;
        f.h.frame(1.0f / 60, InputAccess::Enabled, true);
        f.type("ab");
        f.keys(left);
        core::KeyboardEvent paste;
        paste.text = c.pasted;
        paste.keys.paste = true;
        f.h.keys(paste);
        EXPECT_EQ(f.value, c.result);
        // The caret follows the insertion and sits on a character boundary.
        EXPECT_EQ(f.state().cursor, static_cast<int>(c.result.size()) - 1);
        // One left from just before "b" must land on a character start, even after replaced bytes
        // or long text.
        f.keys(left);
        EXPECT_EQ(f.state().cursor, InputModel::characterStart(f.value, f.state().cursor));
    }
}

TEST(TextInput, UndoRedoAndTheirLimits) {
    Field f;
    // Each type call is one undo step: one undo removes "c", and after the redo two undos go back
    // through "ab" to "".
    f.type("ab");
    f.type("c");
    f.keys(undo);
    EXPECT_EQ(f.value, "ab");
    f.keys(redo);  // Ctrl+Y
    EXPECT_EQ(f.value, "abc");
    f.keys(undo);
    f.keys(undo);
    EXPECT_EQ(f.value, "");
    // Ctrl+Shift+Z arrives as the redo flag too (the window maps it).
    f.keys(redo, /*shift=*/true);
    EXPECT_EQ(f.value, "ab");
    f.keys(redo);
    EXPECT_EQ(f.value, "abc");
    f.keys(redo);  // nothing left: no change reported
    EXPECT_EQ(f.value, "abc");

    // Deleting a selection is undoable like cutting it.
    f.keys(left, true);
    f.keys(backspace);
    EXPECT_EQ(f.value, "ab");
    f.keys(undo);
    EXPECT_EQ(f.value, "abc");
    f.keys(selectAll);
    f.keys(del);
    EXPECT_EQ(f.value, "");
    f.keys(undo);
    EXPECT_EQ(f.value, "abc");

    // 129 snapshots: the oldest ("") is gone, so undoing everything stops at "x".
    Field g;
    for (int i = 0; i < 129; ++i) g.type("x");
    // The history is capped at 128 entries.
    EXPECT_EQ(g.state().undo.size(), 128u);
    for (int i = 0; i < 200; ++i) g.keys(undo);
    EXPECT_EQ(g.value, "x");
}

// An echo of the field's own text keeps the caret and history. A value the field did not report
// replaces the text and clears both.
TEST(TextInput, AnOutsideValueDropsTheHistoryAnEchoKeepsIt) {
    Field f;
    f.type("abc");
    f.keys(left);
    EXPECT_EQ(f.state().undo.size(), 1u);
    EXPECT_EQ(f.state().cursor, 2);  // the echo kept the caret
    f.value = "";  // the application clears the box
    f.h.frame(1.0f / 60, InputAccess::Enabled, true);
    EXPECT_EQ(f.state().text, "");
    EXPECT_EQ(f.state().cursor, 0);
    EXPECT_TRUE(f.state().undo.empty());
    f.keys(undo);
    EXPECT_EQ(f.value, "");
}

// Two shift-lefts select the six bytes of "世界". Copy adds one clipboard entry, cut a second and
// the select-all copy a third, so the final count of 3 shows the copy with nothing selected added
// none.
TEST(TextInput, ClipboardSelectionAndShiftMovement) {
    Field f;
    f.type("hello 世界");
    f.keys(left, true);
    f.keys(left, true);
    f.keys(copy);
    ASSERT_EQ(f.h.window.clipboard.size(), 1u);
    EXPECT_EQ(f.h.window.clipboard[0], "世界");
    EXPECT_EQ(f.h.node("t.field.selection.0").fillColor.a, textInputStyle(darkTheme()).selection.a);
    f.keys(cut);
    EXPECT_EQ(f.h.window.clipboard.back(), "世界");
    EXPECT_EQ(f.value, "hello ");
    f.keys(undo);
    EXPECT_EQ(f.value, "hello 世界");
    f.keys(selectAll);
    f.keys(copy);
    EXPECT_EQ(f.h.window.clipboard.back(), "hello 世界");
    f.keys(right);  // collapses the selection at the caret
    EXPECT_FALSE(f.h.has("t.field.selection.0"));
    f.keys(copy);  // nothing selected: the clipboard is left alone
    EXPECT_EQ(f.h.window.clipboard.size(), 3u);
}

// In a single-line field, Escape and Enter call onFinish but not onChange, and Escape is marked
// used. A multi-line field inserts a line break on Enter and never finishes.
TEST(TextInput, EnterAndEscapeFinishWithoutChangingTheText) {
    Field f;
    f.type("abc");
    const int changes = f.changes;
    f.keys(escape);
    EXPECT_EQ(f.finishes, 1);
    EXPECT_EQ(f.value, "abc");
    EXPECT_EQ(f.changes, changes);
    EXPECT_EQ(f.h.ui.lastEscape(), EscapeOutcome::Used);
    f.keys(enter);
    EXPECT_EQ(f.finishes, 2);
    EXPECT_EQ(f.value, "abc");

    Field m;
    m.multiLine = true;
    m.h.frame(1.0f / 60, InputAccess::Enabled, true);
    m.type("a");
    m.keys(enter);
    m.type("b");
    EXPECT_EQ(m.value, "a\nb");
    EXPECT_EQ(m.finishes, 0);
}

// 40 'm's overflow 100 units, so the layout wraps into at least three lines. Each line starts at
// the byte where the previous one ends, and the last line ends at 40.
TEST(TextInput, MultiLineWrapsLikeTheTextAndMovesByLines) {
    Field f;
    f.multiLine = true;
    f.width = 124;  // 100 units inside the padding
    f.h.frame(1.0f / 60, InputAccess::Enabled, true);
    f.type(std::string(40, 'm'));
    const auto& lines = f.state().layout.lines;
    ASSERT_GE(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_LE(line.width, 100.01f);
    EXPECT_EQ(lines[1].start, lines[0].end);  // no byte lost at a wrap
    EXPECT_EQ(lines.back().end, 40);
    // Home, End, Up and Down act on the caret's visual line, not on the whole text.
    f.keys(home);
    EXPECT_EQ(f.state().cursor, lines.back().start);
    f.keys(up);
    EXPECT_EQ(f.state().cursor, lines[lines.size() - 2].start);
    f.keys(end);  // a wrapped line ends before its last character, still on that line
    const auto& before = lines[lines.size() - 2];
    EXPECT_EQ(f.state().cursor, before.end - 1);
    f.keys(down);
    EXPECT_GE(f.state().cursor, lines.back().start);
    f.keys(up, true);
    EXPECT_NE(f.state().anchor, f.state().focus);
}

TEST(TextInput, ClickPlacesTheCaretAndCompositionIsDrawnThere) {
    Field f;
    f.type("abcdef");
    f.h.click(12, 21);  // before the first character (padding 12)
    EXPECT_EQ(f.state().cursor, 0);
    // x 290 is past the text but still inside the 300-wide field, so the caret goes to the end,
    // byte 6.
    f.h.click(290, 21);  // past the end
    EXPECT_EQ(f.state().cursor, 6);

    core::KeyboardEvent composing;
    composing.composition = "zhong";
    composing.composing = true;
    // A composition is only drawn: value stays as it was, and the composing text gets its own node
    // whose id carries compositionRevision.
    f.h.keys(composing);
    EXPECT_EQ(f.value, "abcdef");
    const std::string compId = "t.field.composition|" + std::to_string(f.state().compositionRevision);
    ASSERT_TRUE(f.h.has(compId));
    EXPECT_EQ(f.h.node(compId).text, "zhong");
    const core::Rect caretBefore = f.h.frameOf("t.field.composition.bg");
    const float endX = 12 + f.state().layout.lines[0].width;
    EXPECT_NEAR(caretBefore.x, endX, 0.01);
    EXPECT_GT(caretBefore.w, 0);
    // The input method's caret rectangle follows the composition.
    ASSERT_FALSE(f.h.window.carets.empty());
    // The last caret rectangle handed to the window sits at the composition's end.
    EXPECT_NEAR(f.h.window.carets.back().x, endX + caretBefore.w, 0.5);

    core::KeyboardEvent commit;
    commit.committed = "中";
    f.h.keys(commit);
    EXPECT_EQ(f.value, "abcdef中");
    EXPECT_EQ(f.state().composition, "");
}

// 200 'w's are wider than the field, so it scrolls to keep the caret's right edge within 300 − 12.
// Home scrolls back to 0 and puts the caret at the 12 padding.
TEST(TextInput, LongSingleLineScrollsToKeepTheCaretVisible) {
    Field f;
    f.type(std::string(200, 'w'));
    EXPECT_GT(f.state().scrollX, 0);
    const core::Rect caret = f.h.frameOf("t.field.cursor");
    EXPECT_LE(caret.x + caret.w, 300 - 12 + 0.01);
    f.keys(home);
    EXPECT_EQ(f.state().scrollX, 0);
    EXPECT_NEAR(f.h.frameOf("t.field.cursor").x, 12, 0.01);
}

// s has 'a' at byte 0, 中 at 1..3, a lone 0xff at 4 and 'b' at 5, six bytes in all. Offsets inside
// 中 snap back to 1, the lone byte counts as one character, and 99 clamps to 6.
TEST(TextInputModel, CharacterBoundaries) {
    const std::string s = "a中\xff" "b";
    EXPECT_EQ(InputModel::characterStart(s, 2), 1);
    EXPECT_EQ(InputModel::characterStart(s, 3), 1);
    EXPECT_EQ(InputModel::characterStart(s, 4), 4);
    EXPECT_EQ(InputModel::characterStart(s, 99), 6);
    EXPECT_EQ(InputModel::nextCharacter(s, 1), 4);
    EXPECT_EQ(InputModel::nextCharacter(s, 4), 5);
    EXPECT_EQ(InputModel::previousCharacter(s, 4), 1);
    EXPECT_EQ(InputModel::previousCharacter(s, 5), 4);
    // Each byte of the invalid pair is replaced on its own, which gives two three-byte sequences
    // after "?".
    EXPECT_EQ(InputModel::sanitizeUtf8("?\xc0\x80"), "?\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
