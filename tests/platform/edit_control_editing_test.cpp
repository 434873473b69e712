// Editing in the editor control: typing, deleting, line breaks, the clipboard, undo up to
// MaxUndo, the modified flag and the change events; a read-only text refuses all of them.
#include <gtest/gtest.h>

#include <string>

#include "platform/editor/edit_control.h"
#include "platform/vcl/clipbrd.h"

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
