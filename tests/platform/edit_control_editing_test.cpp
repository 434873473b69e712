// Editing in the editor control: typing, deleting, line breaks, the clipboard, undo up to
// MaxUndo, the modified flag and the change events; a read-only text refuses all of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/editor/edit_control.h"
#include "platform/vcl/clipbrd.h"
#include "platform/vcl/keynames.h"

namespace {

using namespace editor;

// The text without the line break that ends the last line.
std::string Plain(const TteEditControl& e) {
    std::string t = e.Text();
    if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.resize(t.size() - 2);
    return t;
}

void Type(TteEditControl& e, std::string_view text) {
    for (char c : text) {
        char k = c;
        e.KeyPress(k);
    }
}

struct Editor {
    TteEditControl E{nullptr};
    int Changes = 0, Moves = 0;
    Editor(std::string_view text) {
        E.SetText(text);
        E.TextReplaced();
        E.OnChange = [this](rtl::TObject*) { ++Changes; };
        E.OnSelectionChange = [this](rtl::TObject*) { ++Moves; };
    }
};

TEST(EditControlEditing, TypingDeletingAndLineBreaks) {
    Editor ed("Sub Main\r\nEnd Sub");
    TteEditControl& e = ed.E;
    EXPECT_FALSE(e.Modified);
    e.SetCaretXY({0, 8});
    e.KeyDown(VK_RETURN, 0);
    Type(e, "  x = 1");
    EXPECT_EQ(Plain(e), "Sub Main\r\n  x = 1\r\nEnd Sub");
    EXPECT_TRUE(e.Modified);
    EXPECT_EQ(e.CaretXY(), (TPosition{1, 7}));
    EXPECT_EQ(ed.Changes, 8);
    EXPECT_GT(ed.Moves, 0);

    e.KeyDown(VK_BACK, 0);  // "1"
    e.SetCaretXY({1, 0});
    e.KeyDown(VK_BACK, 0);  // joins with the line above
    EXPECT_EQ(Plain(e), "Sub Main  x = \r\nEnd Sub");
    e.SetCaretXY({0, 14});
    e.KeyDown(VK_DELETE, 0);  // joins the next line
    EXPECT_EQ(Plain(e), "Sub Main  x = End Sub");

    // Past the end of a line, typed text is placed after filling spaces.
    Editor far("ab");
    far.E.SetCaretXY({0, 4});
    Type(far.E, "c");
    EXPECT_EQ(Plain(far.E), "ab  c");

    // Multi-byte characters are deleted whole.
    Editor utf("x\xC3\xA9");
    utf.E.SetCaretXY({0, 3});
    utf.E.KeyDown(VK_BACK, 0);
    EXPECT_EQ(Plain(utf.E), "x");

    // Control characters are not text; a tab is when the control wants tabs.
    Editor ctl("");
    char k = '\x01';
    ctl.E.KeyPress(k);
    EXPECT_FALSE(ctl.E.Modified);
    ctl.E.WantTabs = false;
    k = '\t';
    ctl.E.KeyPress(k);
    EXPECT_FALSE(ctl.E.Modified);
}

TEST(EditControlEditing, SelectionClipboardAndLineCommands) {
    Editor ed("one two\r\nthree");
    TteEditControl& e = ed.E;
    e.SetCaretXY({0, 4});
    e.KeyDown(VK_RIGHT, ssShift | ssCtrl);  // select "two"
    ASSERT_TRUE(e.SelAvail());
    e.KeyDown('X', ssCtrl);
    EXPECT_EQ(Plain(e), "one \r\nthree");
    std::vector<uint8_t> got;
    ASSERT_TRUE(vcl::Clipboard().GetAsBytes(1, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "two");
    e.SetCaretXY({1, 0});
    e.KeyDown('V', ssCtrl);
    EXPECT_EQ(Plain(e), "one \r\ntwothree");
    EXPECT_EQ(e.CaretXY(), (TPosition{1, 3}));

    // Typing replaces a selection, across lines too.
    e.SetCaretXY({0, 1});
    e.KeyDown(VK_DOWN, ssShift);
    Type(e, "-");
    EXPECT_EQ(Plain(e), "o-wothree");

    vcl::Clipboard().Open();
    vcl::Clipboard().SetAsBytes(1, {'a', '\r', '\n', 'b'});
    vcl::Clipboard().Close();
    e.SetCaretXY({0, 0});
    e.KeyDown('V', ssCtrl);
    EXPECT_EQ(Plain(e), "a\r\nbo-wothree");

    e.SetCaretXY({1, 2});
    e.KeyDown('Y', ssShift | ssCtrl);  // to the end of the line
    EXPECT_EQ(Plain(e), "a\r\nbo");
    e.SetCaretXY({0, 0});
    e.KeyDown('Y', ssCtrl);  // the whole line
    EXPECT_EQ(Plain(e), "bo");
}

TEST(EditControlEditing, UndoUpToMaxUndo) {
    Editor ed("");
    TteEditControl& e = ed.E;
    e.MaxUndo = 3;
    Type(e, "abcde");
    EXPECT_EQ(Plain(e), "abcde");
    for (int i = 0; i < 5; ++i) e.KeyDown('Z', ssCtrl);
    EXPECT_EQ(Plain(e), "ab");  // three steps back, no more
    EXPECT_FALSE(e.CanUndo());
    EXPECT_EQ(e.CaretXY(), (TPosition{0, 2}));

    e.MaxUndo = 0;
    Type(e, "x");
    EXPECT_FALSE(e.CanUndo());
}

TEST(EditControlEditing, ReadOnlyRefusesEdits) {
    Editor ed("keep");
    TteEditControl& e = ed.E;
    e.ReadOnly = true;
    e.SetCaretXY({0, 4});
    Type(e, "x");
    e.KeyDown(VK_BACK, 0);
    e.KeyDown(VK_RETURN, 0);
    e.KeyDown('V', ssCtrl);
    e.ExecuteCommand(ecSelectAll);
    e.KeyDown('X', ssCtrl);
    e.KeyDown('Y', ssCtrl);
    EXPECT_EQ(Plain(e), "keep");
    EXPECT_FALSE(e.Modified);
    EXPECT_EQ(ed.Changes, 0);
}

}  // namespace

namespace {

// Runs steps on an editor: a step in double quotes is typed, any other is a key by name
// ("Ctrl+T", "Shift+Down*2").
void RunSteps(editor::TteEditControl& e, const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
        if (step.size() >= 2 && step.front() == '"' && step.back() == '"') {
            Type(e, step.substr(1, step.size() - 2));
            continue;
        }
        uint16_t vk = 0;
        uint8_t shift = 0;
        int count = 1;
        ASSERT_TRUE(vcl::ParseKeyName(step, vk, shift, count)) << step;
        for (int i = 0; i < count; ++i) e.KeyDown(vk, shift);
    }
}

}  // namespace

// Word deletion, block indents, redo and overwrite mode through their default keys, each
// undone and redone as one step.
TEST(EditControlEditing, CommandsByKeys) {
    struct Case {
        const char* name;
        const char* text;
        editor::TPosition caret;
        std::vector<std::string> steps;
        const char* result;
        editor::TPosition caretAfter;
    } cases[] = {
        // Ctrl+T: the rest of the word and the spaces after it
        {"delete word", "Dim abc  def", {0, 4}, {"Ctrl+T"}, "Dim def", {0, 4}},
        {"delete word mid-word", "Dim abc  def", {0, 5}, {"Ctrl+T"}, "Dim adef", {0, 5}},
        {"delete word before punctuation", "x = y(1)", {0, 4}, {"Ctrl+T"}, "x = 1)", {0, 4}},
        {"delete last word of a line", "Dim abc\r\nnext", {0, 4}, {"Ctrl+T"}, "Dim \r\nnext", {0, 4}},
        {"delete word at a line's end joins", "ab\r\n  cd", {0, 2}, {"Ctrl+T"}, "ab  cd", {0, 2}},
        {"delete word at the very end", "ab", {0, 2}, {"Ctrl+T"}, "ab", {0, 2}},
        {"delete word past the end", "ab\r\ncd", {0, 5}, {"Ctrl+T"}, "ab   cd", {0, 5}},
        {"delete word takes a selection", "one two", {0, 0}, {"Shift+Right*2", "Ctrl+T"}, "e two", {0, 0}},
        // Ctrl+Backspace: back to the start of the word
        {"delete last word", "Dim abc def", {0, 11}, {"Ctrl+Backspace"}, "Dim abc ", {0, 8}},
        {"delete last word with spaces", "Dim abc  ", {0, 9}, {"Ctrl+Backspace"}, "Dim ", {0, 4}},
        {"delete last word at a line's start joins", "ab\r\ncd", {1, 0}, {"Ctrl+Backspace"}, "abcd", {0, 2}},
        {"delete last word at the very start", "ab", {0, 0}, {"Ctrl+Backspace"}, "ab", {0, 0}},
        {"delete last word past the end moves", "ab", {0, 5}, {"Ctrl+Backspace"}, "ab", {0, 2}},
        // Ctrl+Shift+I and Ctrl+Shift+U: TabIndent (4) spaces
        {"indent caret line", "a\r\nb", {1, 1}, {"Shift+Ctrl+I"}, "a\r\n    b", {1, 5}},
        {"indent selection", "a\r\nb\r\nc", {0, 0}, {"Shift+Down", "Shift+Right", "Shift+Ctrl+I"}, "    a\r\n    b\r\nc", {1, 5}},
        {"indent stops at a selection ending at column 1", "a\r\nb\r\nc", {0, 0}, {"Shift+Down", "Shift+Ctrl+I"},
         "    a\r\nb\r\nc", {1, 0}},
        {"unindent", "      a\r\n  b\r\nc", {0, 7}, {"Shift+Down*2", "Shift+Ctrl+U"}, "  a\r\nb\r\nc", {2, 7}},
        {"unindent a tab", "\tx", {0, 2}, {"Shift+Ctrl+U"}, "x", {0, 1}},
        {"unindent nothing to take", "x\r\ny", {0, 1}, {"Shift+Ctrl+U"}, "x\r\ny", {0, 1}},
        {"indent twice, unindent once", "x", {0, 0}, {"Shift+Ctrl+I*2", "Shift+Ctrl+U"}, "    x", {0, 0}},
        // Ins: overwrite mode replaces whole characters, appends at the end, and goes back
        {"overwrite", "abcd", {0, 1}, {"Ins", "\"XY\""}, "aXYd", {0, 3}},
        {"overwrite a two-byte character", "a\xC3\xA9z", {0, 1}, {"Ins", "\"Q\""}, "aQz", {0, 2}},
        {"overwrite past the end", "ab", {0, 1}, {"Ins", "\"XYZ\""}, "aXYZ", {0, 4}},
        {"overwrite a selection", "abcdef", {0, 1}, {"Shift+Right*3", "Ins", "\"Z\""}, "aZef", {0, 2}},
        {"insert again", "abcd", {0, 1}, {"Ins", "Ins", "\"X\""}, "aXbcd", {0, 2}},
        // Ctrl+Shift+Z and Alt+Shift+Backspace: redo what was undone
        {"undo redo", "a", {0, 1}, {"\"bc\"", "Ctrl+Z*2", "Shift+Ctrl+Z"}, "ab", {0, 2}},
        {"redo lost by an edit", "a", {0, 1}, {"\"b\"", "Ctrl+Z", "\"c\"", "Shift+Ctrl+Z"}, "ac", {0, 2}},
        {"redo by Alt", "a", {0, 1}, {"\"b\"", "Alt+Backspace", "Shift+Alt+Backspace"}, "ab", {0, 2}},
        {"undo a word deletion", "Dim abc def", {0, 4}, {"Ctrl+T", "Ctrl+Z"}, "Dim abc def", {0, 4}},
        {"undo an indent of many lines", "a\r\nb", {0, 0}, {"Ctrl+A", "Shift+Ctrl+I", "Ctrl+Z"}, "a\r\nb", {1, 1}},
        {"redo an unindent", "    a", {0, 5}, {"Shift+Ctrl+U", "Ctrl+Z", "Shift+Ctrl+Z"}, "a", {0, 1}},
        {"undo an overwrite", "abc", {0, 0}, {"Ins", "\"X\"", "Ctrl+Z"}, "abc", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor ed(c.text);
        ed.E.TabIndent = 4;
        ed.E.SetCaretXY(c.caret);
        RunSteps(ed.E, c.steps);
        EXPECT_EQ(Plain(ed.E), c.result);
        EXPECT_EQ(ed.E.CaretXY(), c.caretAfter);
        const bool changed = Plain(ed.E) != c.text;
        if (changed) {
            EXPECT_TRUE(ed.E.Modified);
        }
        // Whatever the steps did comes back with enough undo.
        if (changed && ed.E.CanUndo()) {
            while (ed.E.CanUndo()) ed.E.KeyDown('Z', editor::ssCtrl);
            EXPECT_EQ(Plain(ed.E), c.text) << "after undoing everything";
        }
    }
}

TEST(EditControlEditing, RedoDepthAndReadOnly) {
    Editor ed("");
    TteEditControl& e = ed.E;
    e.MaxUndo = 3;
    Type(e, "abcde");
    for (int i = 0; i < 5; ++i) e.ExecuteCommand(ecUndo);
    EXPECT_EQ(Plain(e), "ab") << "three steps back at most";
    EXPECT_FALSE(e.CanUndo());
    EXPECT_TRUE(e.CanRedo());
    for (int i = 0; i < 5; ++i) e.ExecuteCommand(ecRedo);
    EXPECT_EQ(Plain(e), "abcde");
    EXPECT_FALSE(e.CanRedo());
    e.ClearUndo();
    EXPECT_FALSE(e.CanUndo());

    // Nothing edits a read-only text, and its mode stays insert.
    Editor ro("  one two");
    ro.E.ReadOnly = true;
    ro.E.SetCaretXY({0, 2});
    RunSteps(ro.E, {"Ctrl+T", "Ctrl+Backspace", "Shift+Ctrl+I", "Shift+Ctrl+U", "Ins", "\"x\""});
    EXPECT_EQ(Plain(ro.E), "  one two");
    EXPECT_FALSE(ro.E.Modified);
    EXPECT_TRUE(ro.E.InsertMode);
}

namespace {

// Every kind of edit goes back and forth through undo and redo, one edit a step, text and
// caret alike: an undo puts back the text and the caret as they were before its edit, a redo
// the text after it and the caret where the undo found it.
TEST(EditControlEditing, UndoAndRedoRetraceEveryKindOfEdit) {
    Editor ed("Sub Main\r\n\tx = 1\r\nEnd Sub");
    TteEditControl& e = ed.E;
    e.MaxUndo = 100;
    e.ScrollPastEOL = true;
    struct State {
        std::string Text;
        TPosition Caret;
    };
    struct Edit {
        State Before, After;
    };
    std::vector<Edit> edits;
    // moves first (no edit), then the one key that edits
    auto step = [&](const std::vector<std::string>& moves, const std::string& key) {
        RunSteps(e, moves);
        Edit made{{Plain(e), e.CaretXY()}, {}};
        RunSteps(e, {key});
        made.After = {Plain(e), e.CaretXY()};
        edits.push_back(made);
    };
    e.SetCaretXY({0, 12});  // past the end: filled with spaces
    step({}, "\"'\"");
    step({}, "\"c\"");
    vcl::Clipboard().Open();
    vcl::Clipboard().SetAsBytes(1, {'a', '\r', '\n', 'b', '\r', '\n'});
    vcl::Clipboard().Close();
    e.SetCaretXY({1, 1});
    step({}, "Ctrl+V");
    step({"Ctrl+Home", "Shift+Down*2"}, "Shift+Ctrl+I");
    step({}, "Shift+Ctrl+U");
    step({}, "Ctrl+Y");
    step({"Ctrl+End"}, "Ctrl+Y");
    step({"Ctrl+A"}, "Del");
    step({}, "Enter");
    step({}, "\"z\"");
    step({"Ins", "Home"}, "\"Q\"");
    ASSERT_EQ(edits.size(), 11u);
    EXPECT_EQ(edits[1].After.Text, "Sub Main    'c\r\n\tx = 1\r\nEnd Sub");
    for (size_t i = 0; i < edits.size(); ++i) EXPECT_NE(edits[i].Before.Text, edits[i].After.Text) << "edit " << i;
    std::vector<TPosition> undoneAt(edits.size());
    for (size_t i = edits.size(); i-- > 0;) {
        SCOPED_TRACE("undoing edit " + std::to_string(i));
        ASSERT_TRUE(e.CanUndo());
        undoneAt[i] = e.CaretXY();
        e.ExecuteCommand(ecUndo);
        EXPECT_EQ(Plain(e), edits[i].Before.Text);
        EXPECT_EQ(e.CaretXY(), edits[i].Before.Caret);
    }
    EXPECT_FALSE(e.CanUndo());
    EXPECT_EQ(Plain(e), "Sub Main\r\n\tx = 1\r\nEnd Sub");
    for (size_t i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE("redoing edit " + std::to_string(i));
        ASSERT_TRUE(e.CanRedo());
        e.ExecuteCommand(ecRedo);
        EXPECT_EQ(Plain(e), edits[i].After.Text);
        EXPECT_EQ(e.CaretXY(), undoneAt[i]);
    }
    EXPECT_FALSE(e.CanRedo());
}

// A key costs the same however long the text grew: no copy of the text or the line for undo,
// no walk through the line to find the caret's column, no rescan of what the key left alone.
TEST(EditControlEditing, TypingCostsNoMoreAsTheTextGrows) {
    for (const bool breaks : {false, true}) {
        Editor ed("");
        TteEditControl& e = ed.E;
        e.Width = 400;
        e.Height = 300;
        constexpr int kKeys = 30010;  // the last ten keys are letters
        std::string expected;
        for (int i = 0; i < kKeys; ++i) {
            if (breaks && i % 60 == 59) {
                e.KeyDown(VK_RETURN, 0);
                expected += "\r\n";
            } else {
                const char c = char('a' + i % 26);
                Type(e, std::string(1, c));
                expected += c;
            }
        }
        EXPECT_EQ(Plain(e), expected) << breaks;
        EXPECT_LE(e.EditedBytes(), 4 * kKeys) << breaks;
        EXPECT_LE(e.MeasuredChars(), 4 * kKeys) << breaks;
        // undo takes back the last keys one by one
        for (int i = 0; i < 10; ++i) e.ExecuteCommand(ecUndo);
        EXPECT_EQ(Plain(e), expected.substr(0, expected.size() - 10)) << breaks;
    }
}

}  // namespace
