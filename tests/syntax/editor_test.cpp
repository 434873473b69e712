// The editor control stand-in driving a highlighter through the scanning contract.
#include "platform/editor/editor.h"

#include <gtest/gtest.h>

#include "highlighter_test_util.h"
#include "syntax/cpp.h"
#include "syntax/general.h"

using namespace syntax;
using namespace syntax_test;

TEST(EditorControl, LinesAndStoredRanges) {
    TDcjCppSyn h;
    editor::TteCustomEdit edit;
    edit.SetText("a\r\nb /* c\nd\re */ f\n");
    ASSERT_EQ(edit.LineCount(), 4);
    EXPECT_EQ(edit.Lines(3), "e */ f");
    EXPECT_EQ(edit.LineRange(2), 0u);  // no highlighter yet
    edit.SetHighlighter(&h);
    std::vector<uintptr_t> want = {6, 6, 1, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(edit.LineRange(i), want[size_t(i)]) << i;
    // Text() joins the lines again with "\r\n" after each one, whatever break they had before.
    EXPECT_EQ(edit.Text(), "a\r\nb /* c\r\nd\r\ne */ f\r\n");
}

// After an edit the editor rescans from the changed line and stops at the first line whose stored
// start range agrees with the new one. ScannedLines counts the lines scanned, so each difference
// shows how far a rescan went.
TEST(EditorControl, RescanStopsWhereStoredRangesAgree) {
    TDcjCppSyn h;
    editor::TteCustomEdit edit;
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "int x" + std::to_string(i) + ";\n";
    edit.SetText(text);
    edit.SetHighlighter(&h);
    int64_t before = edit.ScannedLines();
    edit.PutLine(500, "int y;");  // no range change: only that line and the check of the next
    EXPECT_EQ(edit.ScannedLines() - before, 1);
    before = edit.ScannedLines();
    edit.PutLine(500, "/* open");  // every later line turns into comment
    EXPECT_EQ(edit.ScannedLines() - before, 500);
    EXPECT_EQ(edit.LineRange(999), 1u);
    before = edit.ScannedLines();
    edit.InsertText(700, 0, "*/");  // closes at 700: the rest turns back into code
    EXPECT_EQ(edit.ScannedLines() - before, 300);
    EXPECT_EQ(edit.LineRange(701), 6u);
    // Deleting the opening line leaves no open comment, so the lines after it start in code again.
    edit.DeleteLine(500);
    EXPECT_EQ(edit.LineRange(600), 6u);
}

// Between BeginUpdate and EndUpdate edits change only the text; the ranges are recomputed when the
// lock ends.
TEST(EditorControl, UpdateLockDefersTheRescan) {
    TDcjCppSyn h;
    editor::TteCustomEdit edit;
    edit.SetText("a\nb\nc\nd");
    edit.SetHighlighter(&h);
    edit.BeginUpdate();
    edit.PutLine(0, "/*");
    edit.PutLine(2, "*/");
    EXPECT_EQ(edit.LineRange(1), 6u);  // not yet
    int64_t before = edit.ScannedLines();
    edit.EndUpdate();
    EXPECT_EQ(edit.LineRange(1), 1u);
    EXPECT_EQ(edit.LineRange(2), 1u);
    EXPECT_EQ(edit.LineRange(3), 6u);
    EXPECT_EQ(edit.ScannedLines() - before, 3);
}

// A selection splits tokens at its edges and paints its part in the selection colours instead of
// the token's attribute.
TEST(EditorControl, PaintWalksTokensWithColoursAndSelection) {
    TDcjCppSyn h;
    h.KeyAttri()->SetForeground(editor::clBlue);
    editor::TteCustomEdit edit;
    edit.SetText("/* a\nb */ int x;");
    edit.SetHighlighter(&h);
    edit.SetSelection(1, 7, 1, 5);  // reversed: columns 5..7 of line 1
    TRecordingCanvas canvas;
    edit.Paint(canvas, 1, 5);
    std::vector<std::string> texts;
    for (auto& t : canvas.Texts) texts.push_back(std::to_string(t.row) + ":" + std::to_string(t.column) + ":" + t.text);
    // The selection end column is exclusive: "int" at columns 5 to 7 is drawn as the selected "in"
    // and the unselected "t".
    EXPECT_EQ(texts, (std::vector<std::string>{"0:0:b */", "0:4: ", "0:5:in", "0:7:t", "0:8: ", "0:9:x", "0:10:;"}));
    EXPECT_EQ(canvas.Texts[0].font, clWindowText);
    EXPECT_TRUE(canvas.Texts[0].style.Contains(fsItalic));  // range stored for line 1: inside the comment
    EXPECT_EQ(canvas.Texts[2].brush, editor::clHighlight);
    EXPECT_EQ(canvas.Texts[2].font, editor::clHighlightText);
    EXPECT_EQ(canvas.Texts[3].font, editor::clBlue);
    EXPECT_EQ(canvas.Texts[3].brush, clWindow);
    EXPECT_TRUE(canvas.Texts[3].style.Contains(fsBold));
}

// An editor is in the highlighter's editor list only while that highlighter is set on it, and it
// forgets the highlighter when the highlighter is destroyed.
TEST(EditorControl, HighlighterListAndRepaints) {
    editor::TteCustomEdit edit;
    edit.SetText("x");
    {
        TteGeneralSyn g;
        TDcjCppSyn c;
        edit.SetHighlighter(&g);
        EXPECT_EQ(g.Editors().Count(), 1);
        int n = edit.InvalidateCount();
        g.KeyAttri()->SetBackground(editor::clRed);
        // A changed attribute repaints each registered editor exactly once.
        EXPECT_EQ(edit.InvalidateCount(), n + 1);
        edit.SetHighlighter(&c);
        EXPECT_EQ(g.Editors().Count(), 0);
        EXPECT_EQ(c.Editors().Count(), 1);
    }  // the highlighter goes first: the editor forgets it
    EXPECT_EQ(edit.Highlighter(), nullptr);
    TRecordingCanvas canvas;
    // With no highlighter the whole line is drawn as one text.
    edit.Paint(canvas, 0, 1);
    ASSERT_EQ(canvas.Texts.size(), 1u);
    EXPECT_EQ(canvas.Texts[0].text, "x");
}
