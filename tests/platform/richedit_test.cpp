#include <gtest/gtest.h>

#include <string>

#include "platform/gdi/gdi.h"
#include "platform/richedit/richedit.h"
#include "platform/rtl/classes.h"
#include "platform/vcl/clipbrd.h"
#include "platform/graphics/graphics.h"

using namespace richedit;

namespace {

void LoadText(TRichEditPack& edit, const std::string& rtf) {
    rtl::TMemoryStream s;
    if (!rtf.empty()) s.WriteBuffer(rtf.data(), int64_t(rtf.size()));
    s.SetPosition(0);
    edit.LoadFromStream(s);
}

// Pixels that are not white in columns [l, r) of the painted control.
int Ink(const std::vector<uint32_t>& px, int w, int h, int l, int r) {
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = l; x < r; ++x) n += (px[size_t(y * w + x)] & 0xFFFFFF) != 0xFFFFFF;
    return n;
}

std::vector<uint32_t> Paint(TRichEditPack& edit) {
    gdi::BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(gdi::BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = edit.Width;
    bi.bmiHeader.biHeight = -edit.Height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    gdi::HBITMAP dib = gdi::CreateDIBSection(nullptr, &bi, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    gdi::HGDIOBJ old = gdi::SelectObject(dc, dib);
    {
        vcl::TCanvas canvas(dc);
        edit.PaintTo(canvas, 0, 0);
    }
    auto* p = static_cast<const uint32_t*>(bits);
    std::vector<uint32_t> px(p, p + size_t(edit.Width) * size_t(edit.Height));
    gdi::SelectObject(dc, old);
    gdi::DeleteDC(dc);
    gdi::DeleteObject(dib);
    return px;
}

}  // namespace

TEST(RichEditPack, LoadReplacesTheDocumentAndAFailedLoadKeepsIt) {
    TRichEditPack edit(nullptr);
    LoadText(edit, "{\\rtf1 first\\par second}");
    EXPECT_EQ(edit.Text(), "first\nsecond\n");
    EXPECT_THROW(LoadText(edit, "{\\rtf1 broken"), ERichEditError);
    EXPECT_EQ(edit.Text(), "first\nsecond\n");
    LoadText(edit, "{\\rtf1 third}");
    EXPECT_EQ(edit.Text(), "third\n");
    LoadText(edit, "");
    EXPECT_EQ(edit.Text(), "");
    EXPECT_TRUE(edit.Document().Paragraphs.empty());
}

TEST(RichEditPack, TypingChangesNothing) {
    TRichEditPack edit(nullptr);
    edit.ReadOnly = true;
    LoadText(edit, "{\\rtf1 text}");
    char key = 'x';
    edit.KeyPress(key);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(edit.Text(), "text\n");
}

TEST(RichEditPack, PaintsParagraphsWhereTheirAlignmentPutsThem) {
    TRichEditPack edit(nullptr);
    edit.SetBounds(0, 0, 300, 60);
    edit.Color = 0xFFFFFF;
    LoadText(edit, "{\\rtf1 \\pard\\qr\\fs28 Right}");
    auto right = Paint(edit);
    EXPECT_EQ(Ink(right, 300, 60, 0, 150), 0);
    EXPECT_GT(Ink(right, 300, 60, 150, 300), 20);
    LoadText(edit, "{\\rtf1 \\pard\\fs28 Left}");
    auto left = Paint(edit);
    EXPECT_GT(Ink(left, 300, 60, 0, 150), 20);
    EXPECT_EQ(Ink(left, 300, 60, 150, 300), 0);
}

namespace {

// Text of a line as the reader sees it: pieces joined, tabs as tabs.
std::string Joined(const std::vector<TLayoutLine>& lines, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) s += lines[i].Text();
    return s;
}

const std::string kLorem =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore "
    "magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo.";

std::string LongDocument(int paragraphs) {
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}";
    for (int i = 1; i <= paragraphs; ++i) rtf += "\\pard P" + std::to_string(i) + " " + kLorem + "\\par ";
    return rtf + "}";
}

}  // namespace

TEST(RichEditPack, WrapsAtTheControlsWidthWithoutLosingText) {
    struct Case {
        int width;
        int minLines, maxLines;
    } cases[] = {{2000, 1, 1}, {600, 2, 4}, {300, 4, 8}, {120, 9, 20}};
    TRichEditPack edit(nullptr);
    LoadText(edit, "{\\rtf1 " + kLorem + "}");
    int before = 0;
    for (const auto& c : cases) {
        edit.SetBounds(0, 0, c.width, 400);
        const auto& lines = edit.Lines();
        EXPECT_GE(int(lines.size()), c.minLines) << c.width;
        EXPECT_LE(int(lines.size()), c.maxLines) << c.width;
        EXPECT_GE(int(lines.size()), before) << "narrower never takes fewer lines";
        before = int(lines.size());
        // Lines break between words: joined, they give the paragraph back.
        EXPECT_EQ(Joined(lines, 0, lines.size()), kLorem) << c.width;
        for (const auto& l : lines) {
            ASSERT_FALSE(l.Pieces.empty());
            EXPECT_NE(l.Pieces.front().Text.front(), ' ') << "a wrapped line starts with a word";
            const TLayoutPiece& last = l.Pieces.back();
            if (last.Text == " ") continue;
            EXPECT_LE(last.X + last.Width, c.width - 2) << c.width << " " << l.Text();
        }
    }
}

TEST(RichEditPack, WordsWiderThanALineAreCutBetweenCharacters) {
    TRichEditPack edit(nullptr);
    edit.SetBounds(0, 0, 100, 300);
    std::string word, rtfWord;
    for (int i = 0; i < 40; ++i) word += "\xC3\xA9", rtfWord += "\\u233?";  // é, two bytes each
    LoadText(edit, "{\\rtf1\\ansi " + std::string(40, 'w') + " {\\b " + std::string(40, 'x') + "}\\par " + rtfWord + "}");
    const auto& lines = edit.Lines();
    ASSERT_GT(lines.size(), 4u);
    std::string firstParagraph, second;
    for (const auto& l : lines) {
        for (const auto& p : l.Pieces) EXPECT_LE(p.X + p.Width, 98) << p.Text;
        (l.Paragraph == 0 ? firstParagraph : second) += l.Text();
    }
    EXPECT_EQ(firstParagraph, std::string(40, 'w') + " " + std::string(40, 'x'));
    EXPECT_EQ(second, word);  // never cut inside a character
}

TEST(RichEditPack, TabsStopAtTheParagraphsStopsOrEveryHalfInch) {
    TRichEditPack edit(nullptr);
    edit.SetBounds(0, 0, 600, 100);
    LoadText(edit, "{\\rtf1 \\pard\\tx1440\\tx2880 a\\tab b\\tab c\\par \\pard x\\tab y\\par}");
    const auto& lines = edit.Lines();
    ASSERT_EQ(lines.size(), 2u);
    auto xOf = [](const TLayoutLine& l, const std::string& text) {
        for (const auto& p : l.Pieces)
            if (p.Text == text) return p.X;
        return -1;
    };
    EXPECT_EQ(xOf(lines[0], "b"), 2 + 96);
    EXPECT_EQ(xOf(lines[0], "c"), 2 + 192);
    EXPECT_EQ(xOf(lines[1], "y"), 2 + 48);
    EXPECT_EQ(lines[0].Text(), "a\tb\tc");
}

TEST(RichEditPack, WrappedLinesKeepTheirAlignmentAndIndents) {
    TRichEditPack edit(nullptr);
    edit.SetBounds(0, 0, 300, 400);
    LoadText(edit, "{\\rtf1 \\pard\\qr " + kLorem + "\\par \\pard\\li720\\fi-360 " + kLorem + "\\par}");
    const auto& lines = edit.Lines();
    bool firstOfSecond = true;
    for (const auto& l : lines) {
        int right = 0;
        for (const auto& p : l.Pieces)
            if (p.Text != " ") right = p.X + p.Width;
        if (l.Paragraph == 0) {
            EXPECT_GE(right, 300 - 2 - 1) << l.Text();
        } else {
            // Hanging indent: the first line at a quarter inch, the others at half an inch.
            EXPECT_EQ(l.Pieces.front().X, firstOfSecond ? 2 + 24 : 2 + 48) << l.Text();
            firstOfSecond = false;
        }
    }
}

TEST(RichEditPack, KeysAndTheScrollBarMoveByLinesAndPages) {
    TRichEditPack edit(nullptr);
    edit.ReadOnly = true;
    edit.ScrollBars = TScrollStyle::ssBoth;
    edit.SetBounds(0, 0, 300, 200);
    LoadText(edit, LongDocument(6));
    ASSERT_TRUE(edit.ScrollBarShown());
    // The bar takes its width from the text.
    for (const auto& l : edit.Lines())
        for (const auto& p : l.Pieces) {
            if (p.Text == " ") continue;
            EXPECT_LE(p.X + p.Width, 300 - kScrollBarSize - 2);
        }
    const int page = edit.VisibleLineCount(), max = edit.MaxTopLine();
    ASSERT_GT(page, 3);
    ASSERT_GT(max, 2 * page);
    // the caret moves, and the view when the caret would leave it
    const int last = edit.LineCount() - 1;
    struct Step {
        uint16_t key;
        uint8_t shift;
        int top;  // -1: the last top line
        int caretLine;
    } steps[] = {
        {kVkUp, 0, 0, 0},
        {kVkDown, 0, 0, 1},
        {kVkDown, 0, 0, 2},
        {kVkNext, 0, page, 2 + page},
        {kVkPrior, 0, 0, 2},
        {kVkEnd, kShiftCtrl, -1, last},
        {kVkDown, 0, -1, last},
        {kVkNext, 0, -1, last},
        {kVkHome, kShiftCtrl, 0, 0},
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(edit.KeyDown(s.key, s.shift));
        EXPECT_EQ(edit.TopLine(), s.top < 0 ? max : s.top) << s.key;
        EXPECT_EQ(edit.CaretPos().Line, s.caretLine) << s.key;
    }
    for (int i = 0; i < page; ++i) EXPECT_TRUE(edit.KeyDown(kVkDown, 0));
    EXPECT_EQ(edit.CaretPos().Line, page);
    EXPECT_EQ(edit.TopLine(), 1) << "the view follows the caret a line";
    edit.SetTopLine(0);
    EXPECT_FALSE(edit.KeyDown('A', 0));
    // At the last top line the last line ends inside the view, and one more would not fit.
    int height = 1;
    for (size_t i = size_t(max); i < edit.Lines().size(); ++i) height += edit.Lines()[i].Height;
    EXPECT_LE(height, 200);
    EXPECT_GT(height + edit.Lines()[size_t(max - 1)].Height, 200);
    // Arrows a line, the track below the thumb a page, above it a page back.
    const int bar = 300 - kScrollBarSize / 2;
    edit.ClickAt(bar, 200 - 3);
    EXPECT_EQ(edit.TopLine(), 1);
    edit.ClickAt(bar, 150);
    EXPECT_EQ(edit.TopLine(), 1 + page);
    edit.ClickAt(bar, 3);
    EXPECT_EQ(edit.TopLine(), page);
    edit.ClickAt(bar, kScrollBarSize + 2);
    EXPECT_EQ(edit.TopLine(), 0);
    // A click in the text scrolls nothing; a new document starts at the top.
    edit.SetTopLine(5);
    edit.ClickAt(100, 100);
    EXPECT_EQ(edit.TopLine(), 5);
    LoadText(edit, LongDocument(2));
    EXPECT_EQ(edit.TopLine(), 0);
    // Short text: no bar, nothing to scroll.
    LoadText(edit, "{\\rtf1 short}");
    EXPECT_FALSE(edit.ScrollBarShown());
    EXPECT_TRUE(edit.KeyDown(kVkNext, 0));
    EXPECT_EQ(edit.TopLine(), 0);
}

// The wheel scrolls three lines a notch, as far as the keys go and no further; a short
// text, or Shift with the wheel (the text wraps: nothing lies to the side), is left to the
// parent.
TEST(RichEditPack, WheelScrollsByLinesToTheEnds) {
    TRichEditPack edit(nullptr);
    edit.ReadOnly = true;
    edit.ScrollBars = TScrollStyle::ssVertical;
    edit.SetBounds(0, 0, 300, 200);
    LoadText(edit, LongDocument(6));
    const int max = edit.MaxTopLine();
    ASSERT_GT(max, 9);
    const std::pair<int, int> steps[] = {{120, 0},  {-120, 3},        {-240, 9},   {120, 6},
                                         {-120 * 1000, max}, {-120, max}, {120, max - 3}, {120 * 1000, 0}};
    for (const auto& [delta, top] : steps) {
        EXPECT_TRUE(edit.MouseWheel(delta, 0, 50, 50)) << delta;
        EXPECT_EQ(edit.TopLine(), top) << delta;
    }
    EXPECT_FALSE(edit.MouseWheel(-120, kShiftShift, 50, 50));
    EXPECT_EQ(edit.TopLine(), 0);
    LoadText(edit, "{\\rtf1 short}");
    EXPECT_FALSE(edit.MouseWheel(-120, 0, 50, 50));
    EXPECT_EQ(edit.TopLine(), 0);
}

TEST(RichEditPack, PaintsTheScrolledLinesAndTheBar) {
    TRichEditPack edit(nullptr);
    edit.Color = 0xFFFFFF;
    edit.ScrollBars = TScrollStyle::ssVertical;
    edit.SetBounds(0, 0, 240, 120);
    // Every other paragraph empty: a scrolled view shows its text where the blank was.
    LoadText(edit, "{\\rtf1 \\pard one\\par\\par three\\par\\par five\\par\\par seven\\par\\par nine\\par\\par eleven\\par}");
    ASSERT_TRUE(edit.ScrollBarShown());
    const int lineHeight = edit.Lines()[0].Height;
    auto top = Paint(edit);
    // The bar is drawn at the right, the text never reaches it.
    EXPECT_GT(Ink(top, 240, 120, 240 - kScrollBarSize, 240), 100);
    EXPECT_EQ(Ink(top, 240, 120, 240 - kScrollBarSize - 2, 240 - kScrollBarSize), 0);
    auto rowInk = [&](const std::vector<uint32_t>& px, int line) {
        std::vector<uint32_t> rows(px.begin() + size_t(1 + line * lineHeight) * 240, px.begin() + size_t(1 + (line + 1) * lineHeight) * 240);
        return Ink(rows, 240, lineHeight, 0, 200);
    };
    EXPECT_GT(rowInk(top, 0), 20);
    EXPECT_EQ(rowInk(top, 1), 0);
    edit.SetTopLine(1);
    auto scrolled = Paint(edit);
    EXPECT_EQ(rowInk(scrolled, 0), 0);
    EXPECT_GT(rowInk(scrolled, 1), 20);
    // The bar's thumb moved down with the view.
    EXPECT_NE(top, scrolled);
    edit.ScrollBars = TScrollStyle::ssNone;
    edit.SetBounds(0, 0, 241, 120);
    EXPECT_FALSE(edit.ScrollBarShown());
    EXPECT_EQ(Ink(Paint(edit), 241, 120, 241 - kScrollBarSize, 241), 0);
}

TEST(RichEditPack, SpaceBeforeAndAfterParagraphs) {
    TRichEditPack edit(nullptr);
    edit.SetBounds(0, 0, 300, 400);
    LoadText(edit, "{\\rtf1 \\pard one\\par \\pard\\sb480\\sa720 two\\par \\pard three\\par \\pard\\sa99999999 four\\par}");
    const auto& lines = edit.Lines();
    ASSERT_EQ(lines.size(), 4u);
    const int plain = lines[0].Height;
    EXPECT_EQ(lines[1].Height, plain + 32 + 48);  // a third and half an inch
    EXPECT_EQ(lines[1].Ascent, lines[0].Ascent + 32);
    EXPECT_EQ(lines[2].Height, plain);
    EXPECT_EQ(lines[3].Height, plain + 31680 * 96 / 1440);  // kept to 22 inches
    ASSERT_EQ(edit.Document().Paragraphs.size(), 4u);
    EXPECT_EQ(edit.Document().Paragraphs[2].Format.SpaceBefore, 0);  // \pard resets
}

namespace {

std::string Slurp(const std::string& path) {
    rtl::TFileStream f(path, rtl::fmOpenRead);
    std::string data(size_t(f.Size()), '\0');
    f.ReadBuffer(data.data(), int64_t(data.size()));
    return data;
}

const char* const kSalesRtf = "/documents/sales.rtf";

}  // namespace

// A table as LibreOffice writes it: each row one paragraph whose cells are parted by tabs,
// with the cells' right edges; the paragraphs before and after it stay as they are.
TEST(RtfReader, TableRowsAsLibreOfficeWritesThem) {
    TRtfDocument doc = ReadRtf(Slurp(std::string(QZ_FIXTURES_DIR) + kSalesRtf));
    std::vector<std::string> rows;
    for (const auto& p : doc.Paragraphs)
        if (p.IsTableRow()) rows.push_back(p.Text());
    EXPECT_EQ(rows, (std::vector<std::string>{"Region\tQ1\tQ2\tQ3", "North\t1,200\t1,350\t1,410", "South\t980\t1,020\t1,105"}));
    for (const auto& p : doc.Paragraphs) {
        if (p.IsTableRow()) {
            EXPECT_EQ(p.CellX, (std::vector<int>{961, 1742, 2523, 3349}));
        }
    }
    EXPECT_NE(doc.PlainText().find("Quarterly sales\n"), std::string::npos) << doc.PlainText();
    EXPECT_NE(doc.PlainText().find("\nFigures in units sold.\n"), std::string::npos) << doc.PlainText();
}

// Rows written by hand: the definition after the cells, an empty cell, a cell of two
// paragraphs, a row left open at the end, and \cell outside any table (nothing happens).
TEST(RtfReader, TableRowsOfEveryShape) {
    struct Case {
        const char* rtf;
        std::vector<std::string> texts;
        std::vector<bool> rows;
    } cases[] = {
        {"{\\rtf1 \\intbl a\\cell b\\cell{\\trowd\\cellx500\\cellx900\\row}after\\par}", {"a\tb", "after"}, {true, false}},
        {"{\\rtf1 \\trowd\\cellx500\\cellx900\\cellx1200\\pard\\intbl\\cell x\\cell y\\cell\\row}", {"\tx\ty"}, {true}},
        {"{\\rtf1 \\trowd\\cellx800\\intbl one\\par two\\cell three\\cell\\row}", {"one\ntwo\tthree"}, {true}},
        {"{\\rtf1 \\trowd\\cellx800\\intbl open\\cell end}", {"open\tend"}, {true}},
        {"{\\rtf1 plain\\cell text\\par}", {"plaintext"}, {false}},
    };
    for (const auto& c : cases) {
        TRtfDocument doc = ReadRtf(c.rtf);
        std::vector<std::string> texts;
        std::vector<bool> rows;
        for (const auto& p : doc.Paragraphs) {
            texts.push_back(p.Text());
            rows.push_back(p.IsTableRow());
        }
        EXPECT_EQ(texts, c.texts) << c.rtf;
        EXPECT_EQ(rows, c.rows) << c.rtf;
    }
    // a row defined after its cells keeps that definition's edges
    EXPECT_EQ(ReadRtf(cases[0].rtf).Paragraphs[0].CellX, (std::vector<int>{500, 900}));
}

// Each row of a table is a line of its own with its cells in columns: a cell starts at its
// column's left edge in every row, and a cell of two paragraphs makes the row two lines.
TEST(RichEditPack, TableRowsAreLinesWithTheirCellsInColumns) {
    TRichEditPack edit(nullptr);
    edit.ReadOnly = true;
    edit.SetBounds(0, 0, 600, 300);
    rtl::TFileStream f(std::string(QZ_FIXTURES_DIR) + kSalesRtf, rtl::fmOpenRead);
    edit.LoadFromStream(f);
    std::vector<const TLayoutLine*> rows;
    for (const auto& l : edit.Lines())
        if (edit.Document().Paragraphs[size_t(l.Paragraph)].IsTableRow()) rows.push_back(&l);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1]->Text(), "North\t1,200\t1,350\t1,410");
    // the cells' texts in every row start at the same places, each past the one before
    auto starts = [](const TLayoutLine& l) {
        std::vector<int> xs;
        bool next = true;
        for (const auto& p : l.Pieces) {
            if (p.Text.empty()) next = true;
            else if (next) xs.push_back(p.X), next = false;
        }
        return xs;
    };
    const std::vector<int> first = starts(*rows[0]);
    ASSERT_EQ(first.size(), 4u);
    for (size_t i = 1; i < first.size(); ++i) EXPECT_GT(first[i], first[i - 1]);
    EXPECT_EQ(first[1], 2 + 961 * 96 / 1440 + 2);  // the first cell's edge, then the cell's margin
    for (const auto* r : rows) EXPECT_EQ(starts(*r), first) << r->Text();
    // a cell of two lines
    LoadText(edit, "{\\rtf1 \\trowd\\cellx1440\\cellx2880\\intbl top\\par bottom\\cell right\\cell\\row}");
    ASSERT_EQ(edit.LineCount(), 2);
    EXPECT_EQ(edit.Lines()[0].Text(), "top\tright");
    EXPECT_EQ(edit.Lines()[1].Text(), "bottom\t");
}

// Read-only, the text still selects: Shift with the keys, Ctrl+A, the mouse (a press, a
// drag, Shift with a press, a double click), and Ctrl+C copies the selection as text with
// its paragraphs and rows on lines of their own and the cells parted by tabs.
TEST(RichEditPack, SelectsByKeysAndMouseAndCopies) {
    TRichEditPack edit(nullptr);
    edit.ReadOnly = true;
    edit.ScrollBars = TScrollStyle::ssBoth;
    edit.SetBounds(0, 0, 400, 200);
    LoadText(edit, "{\\rtf1 \\pard First paragraph here\\par\\trowd\\cellx1440\\cellx2880\\intbl A1\\cell B1\\cell\\row"
                   "\\pard Last words\\par}");
    ASSERT_EQ(edit.LineCount(), 3);
    EXPECT_FALSE(edit.SelAvail());
    EXPECT_TRUE(edit.KeyDown('A', kShiftCtrl));
    EXPECT_EQ(edit.SelText(), "First paragraph here\r\nA1\tB1\r\nLast words");
    EXPECT_TRUE(edit.KeyDown('C', kShiftCtrl));
    std::vector<uint8_t> bytes;
    vcl::Clipboard().Open();
    ASSERT_TRUE(vcl::Clipboard().GetAsBytes(vcl::CF_TEXT, bytes));
    vcl::Clipboard().Close();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "First paragraph here\r\nA1\tB1\r\nLast words");
    EXPECT_NE(edit.DescribeState().find("selection \"First paragraph here\\nA1\\tB1\\nLast words\""), std::string::npos)
        << edit.DescribeState();
    // keys: Right moves the caret, Shift extends
    EXPECT_TRUE(edit.KeyDown(kVkHome, kShiftCtrl | kShiftShift));
    EXPECT_TRUE(edit.KeyDown(kVkRight, 0));
    EXPECT_FALSE(edit.SelAvail());
    struct Step {
        uint16_t key;
        uint8_t shift;
        const char* selected;
    } steps[] = {
        {kVkRight, kShiftShift, "i"},
        {kVkEnd, kShiftShift, "irst paragraph here"},
        {kVkDown, kShiftShift, "irst paragraph here\r\nA1\tB1"},  // as far as the shorter line goes
        {kVkEnd, kShiftShift | kShiftCtrl, "irst paragraph here\r\nA1\tB1\r\nLast words"},
        {kVkLeft, kShiftShift, "irst paragraph here\r\nA1\tB1\r\nLast word"},
        {kVkUp, kShiftShift, "irst paragraph here\r\nA1"},  // under "Last word": A1's cell
        {kVkHome, kShiftShift, "irst paragraph here\r\n"},
        {kVkLeft, kShiftShift, "irst paragraph here"},
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(edit.KeyDown(s.key, s.shift)) << s.selected;
        EXPECT_EQ(edit.SelText(), s.selected);
    }
    // the mouse: a drag over the first line's first word, Shift with a press, a double click
    const TLayoutLine& first = edit.Lines()[0];
    const int y = 1 + first.Height / 2, wordEnd = first.Pieces[0].X + first.Pieces[0].Width;
    EXPECT_TRUE(edit.MouseDown(vcl::TMouseButton::mbLeft, 0, 0, y));
    EXPECT_TRUE(edit.MouseMove(0, wordEnd / 2, y));
    EXPECT_TRUE(edit.MouseUp(vcl::TMouseButton::mbLeft, 0, wordEnd + 1, y));
    EXPECT_EQ(edit.SelText(), "First");
    edit.ClickAt(wordEnd + 1, y);  // the click that ends the press: nothing more
    EXPECT_EQ(edit.SelText(), "First");
    const int lastY = 1 + first.Height + edit.Lines()[1].Height + 2;
    EXPECT_TRUE(edit.MouseDown(vcl::TMouseButton::mbLeft, kShiftShift, 300, lastY));
    EXPECT_TRUE(edit.MouseUp(vcl::TMouseButton::mbLeft, kShiftShift, 300, lastY));
    EXPECT_EQ(edit.SelText(), "First paragraph here\r\nA1\tB1\r\nLast words");
    edit.ClickAt(300, lastY);
    const TLayoutPiece& b1 = edit.Lines()[1].Pieces.back();
    const int rowY = 1 + first.Height + 2;
    EXPECT_TRUE(edit.MouseDown(vcl::TMouseButton::mbLeft, 0, b1.X + 3, rowY));
    EXPECT_TRUE(edit.MouseUp(vcl::TMouseButton::mbLeft, 0, b1.X + 3, rowY));
    edit.DblClick();
    EXPECT_TRUE(edit.MouseDown(vcl::TMouseButton::mbLeft, 0, b1.X + 3, rowY));
    edit.MouseUp(vcl::TMouseButton::mbLeft, 0, b1.X + 3, rowY);
    EXPECT_EQ(edit.SelText(), "B1");
    // the selection is painted on the highlight colour
    const auto px = Paint(edit);
    int highlighted = 0;
    for (int x = b1.X; x < b1.X + b1.Width; ++x) highlighted += (px[size_t(rowY * 400 + x)] & 0xFFFFFF) == 0x000080;
    EXPECT_GT(highlighted, 0);
    // a new width lays the text out anew: the places are gone with the old lines
    edit.SetBounds(0, 0, 300, 200);
    EXPECT_FALSE(edit.SelAvail());
}

// ---- the caret and the table borders ------------------------------------------------------

namespace {

// A rich edit on a form, focused or not.
struct TEditOnForm {
    vcl::TForm form{nullptr};
    TRichEditPack* edit = new TRichEditPack(&form);
    explicit TEditOnForm(const std::string& rtf, bool focused = true, int w = 300, int h = 120) {
        form.SetBounds(0, 0, w, h);
        edit->SetParent(&form);
        edit->SetBounds(0, 0, w, h);
        edit->Color = 0xFFFFFF;
        edit->ReadOnly = true;
        edit->TabStop = true;
        if (focused) form.ActiveControl = edit;
        LoadText(*edit, rtf);
    }
};

// The pixels of column x from row top to row bottom (exclusive) that are black.
int BlackInColumn(const std::vector<uint32_t>& px, int w, int x, int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y) n += (px[size_t(y * w + x)] & 0xFFFFFF) == 0;
    return n;
}

int BlackInRow(const std::vector<uint32_t>& px, int w, int y, int left, int right) {
    int n = 0;
    for (int x = left; x < right; ++x) n += (px[size_t(y * w + x)] & 0xFFFFFF) == 0;
    return n;
}

}  // namespace

// The focused control shows a caret where the selection ends, as tall as the text there; a
// click puts it at the nearest character, the keys move it (Shift selecting, the caret at the
// moving end), and the description gives its line and column. Without the focus no caret.
TEST(RichEditPack, AFocusedControlShowsItsCaret) {
    TEditOnForm f("{\\rtf1 \\pard Hello world\\par second line\\par}");
    TRichEditPack& edit = *f.edit;
    ASSERT_EQ(edit.LineCount(), 2);
    EXPECT_NE(edit.DescribeState().find(" caret 1:1"), std::string::npos) << edit.DescribeState();
    EXPECT_TRUE(edit.KeyDown(kVkEnd, 0));
    EXPECT_EQ(edit.CaretPos(), (TTextPos{0, 11}));
    EXPECT_NE(edit.DescribeState().find(" caret 1:12"), std::string::npos) << edit.DescribeState();
    const TLayoutLine& first = edit.Lines()[0];
    const int endX = first.Pieces.back().X + first.Pieces.back().Width;
    auto px = Paint(edit);
    EXPECT_GE(BlackInColumn(px, 300, endX, 1, 1 + first.Height), first.Height - 3) << "the caret after \"world\"";
    // not focused: no caret
    f.form.ActiveControl = nullptr;
    px = Paint(edit);
    EXPECT_EQ(BlackInColumn(px, 300, endX, 1, 1 + first.Height), 0);
    f.form.ActiveControl = &edit;
    // keys: Down to the next line's end (as far as it goes), Home, Shift+Right selects
    struct Step {
        uint16_t key;
        uint8_t shift;
        TTextPos caret;
        const char* selected;
    } steps[] = {
        {kVkDown, 0, {1, 11}, ""},
        {kVkHome, 0, {1, 0}, ""},
        {kVkRight, kShiftShift, {1, 1}, "s"},
        {kVkUp, kShiftShift, {0, 1}, "ello world\r\n"},
        {kVkEnd, kShiftShift | kShiftCtrl, {1, 11}, "second line"},
        {kVkHome, kShiftCtrl, {0, 0}, ""},
        {kVkNext, 0, {1, 0}, ""},
        {kVkPrior, 0, {0, 0}, ""},
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(edit.KeyDown(s.key, s.shift)) << s.key;
        EXPECT_EQ(edit.CaretPos(), s.caret) << s.key;
        EXPECT_EQ(edit.SelText(), s.selected) << s.key;
    }
    // a click places the caret at the nearest character: just before "world"
    const TLayoutPiece& world = first.Pieces.back();
    ASSERT_EQ(world.Text, "world");
    edit.ClickAt(world.X + 1, 1 + first.Height / 2);
    EXPECT_EQ(edit.CaretPos(), (TTextPos{0, 6}));
    px = Paint(edit);
    EXPECT_GE(BlackInColumn(px, 300, world.X, 1, 1 + first.Height), first.Height - 3);
}

// Cell borders are kept as the row asks for them: a side given with a border style has a
// border, one given as none (\brdrnone, \brdrnil, or \brdrtbl as Word writes it) has none,
// and a row's definition given again after its cells counts as the last one.
TEST(RtfReader, TableCellBordersAsTheRowAsksForThem) {
    struct Case {
        const char* rtf;
        std::vector<uint8_t> borders;
    } cases[] = {
        {"\\trowd\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\brdrcf1\\cellx1440\\cellx2880"
         "\\intbl a\\cell b\\cell\\row",
         {kBorderTop | kBorderLeft | kBorderBottom | kBorderRight, 0}},
        {"\\trowd\\clbrdrt\\brdrtbl\\clbrdrl\\brdrnone\\clbrdrb\\brdrnil\\clbrdrr\\brdrdb\\cellx1440\\intbl a\\cell\\row",
         {kBorderRight}},
        {"\\trowd\\cellx1440\\intbl a\\cell\\trowd\\clbrdrb\\brdrs\\cellx1440\\row", {kBorderBottom}},
        {"\\trowd\\clbrdrb\\brdrs\\cellx1440\\clbrdrt\\brdrs\\cellx1000\\intbl a\\cell\\row", {kBorderBottom}},
        {"\\intbl a\\cell\\row", {0}},
    };
    for (const auto& c : cases) {
        const TRtfDocument doc = ReadRtf(std::string("{\\rtf1 ") + c.rtf + "}");
        ASSERT_EQ(doc.Paragraphs.size(), 1u) << c.rtf;
        EXPECT_EQ(doc.Paragraphs[0].CellBorders, c.borders) << c.rtf;
        EXPECT_EQ(doc.Paragraphs[0].CellBorders.size(), doc.Paragraphs[0].CellX.size()) << c.rtf;
    }
}

// The borders a row asks for are drawn along its cells' edges: the first cell framed on all
// four sides, the second with a bottom border only, across both lines of a two-line cell.
TEST(RichEditPack, TableRowsDrawTheirCellBorders) {
    TEditOnForm f("{\\rtf1 \\trowd\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx1440"
                  "\\clbrdrb\\brdrs\\cellx2880\\intbl top\\par bottom\\cell right\\cell\\row\\pard after\\par}",
                  false);
    TRichEditPack& edit = *f.edit;
    ASSERT_EQ(edit.LineCount(), 3);
    const int rowHeight = edit.Lines()[0].Height + edit.Lines()[1].Height;
    const int top = 1, bottom = 1 + rowHeight - 1;
    const int firstRight = 2 + 1440 * 96 / 1440, secondRight = 2 + 2880 * 96 / 1440;
    const auto px = Paint(edit);
    EXPECT_EQ(BlackInColumn(px, 300, 0, top, top + rowHeight), rowHeight) << "the first cell's left";
    EXPECT_EQ(BlackInColumn(px, 300, firstRight, top, top + rowHeight), rowHeight) << "its right";
    EXPECT_EQ(BlackInRow(px, 300, top, 0, firstRight + 1), firstRight + 1) << "its top";
    EXPECT_EQ(BlackInRow(px, 300, top, firstRight + 1, secondRight + 1), 0) << "no top over the second";
    EXPECT_EQ(BlackInRow(px, 300, bottom, 0, secondRight + 1), secondRight + 1) << "both bottoms";
    EXPECT_EQ(BlackInColumn(px, 300, secondRight, top, bottom), 0) << "no right on the second (above the bottom border)";
    // the paragraph after the table has no borders
    const int afterTop = top + rowHeight;
    EXPECT_EQ(BlackInColumn(px, 300, 0, afterTop + 1, afterTop + edit.Lines()[2].Height), 0);
    // without borders asked for, a table shows none
    LoadText(edit, "{\\rtf1 \\trowd\\cellx1440\\cellx2880\\intbl a\\cell b\\cell\\row}");
    const auto plain = Paint(edit);
    EXPECT_EQ(BlackInColumn(plain, 300, 0, 0, 120), 0);
    EXPECT_EQ(BlackInColumn(plain, 300, firstRight, 0, 120), 0);
}

// LibreOffice's table keeps its borders: the first row framed all round, the rows under it
// with their sides and bottoms (the top is the row above's bottom); painted, the first cell's
// left edge runs down all three rows.
TEST(RichEditPack, LibreOfficesTableShowsItsBorders) {
    TEditOnForm f(Slurp(std::string(QZ_FIXTURES_DIR) + kSalesRtf), false, 600, 200);
    std::vector<const TRtfParagraph*> rows;
    for (const auto& p : f.edit->Document().Paragraphs)
        if (p.IsTableRow()) rows.push_back(&p);
    ASSERT_EQ(rows.size(), 3u);
    const uint8_t sides = kBorderLeft | kBorderBottom | kBorderRight;
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r]->CellBorders.size(), 4u) << r;
        for (uint8_t b : rows[r]->CellBorders) EXPECT_EQ(b & sides, sides) << r;
        for (uint8_t b : rows[r]->CellBorders) EXPECT_EQ((b & kBorderTop) != 0, r == 0) << r;
    }
    int top = 1, height = 0;
    const auto& lines = f.edit->Lines();
    size_t i = 0;
    for (; i < lines.size() && !f.edit->Document().Paragraphs[size_t(lines[i].Paragraph)].IsTableRow(); ++i)
        top += lines[i].Height;
    for (; i < lines.size() && f.edit->Document().Paragraphs[size_t(lines[i].Paragraph)].IsTableRow(); ++i)
        height += lines[i].Height;
    ASSERT_GT(height, 0);
    const auto px = Paint(*f.edit);
    EXPECT_EQ(BlackInColumn(px, 600, 0, top, top + height), height);
    EXPECT_EQ(BlackInColumn(px, 600, 0, 1, top), 0) << "the paragraph above has none";
}

// Up, Down, PgUp and PgDn keep the caret at the x it had when they started, over lines of
// other sizes: the character column would land far off on a line of narrow letters. A move
// sideways or a click starts from the caret's new x.
TEST(RichEditPack, UpAndDownKeepTheCaretsX) {
    TEditOnForm f("{\\rtf1 \\pard\\fs48 WWWW\\par\\fs16 " + std::string(40, 'i') + "\\par\\fs48 WWWW\\par}", true, 400, 200);
    TRichEditPack& edit = *f.edit;
    ASSERT_EQ(edit.LineCount(), 3);
    ASSERT_EQ(edit.VisibleLineCount(), 3);
    const auto& lines = edit.Lines();
    const TLayoutPiece& wide = lines[0].Pieces.at(0);
    ASSERT_EQ(wide.Text, "WWWW");
    const int x = wide.X + wide.Width / 2, y0 = 1 + lines[0].Height / 2, y1 = 1 + lines[0].Height + lines[1].Height / 2;
    edit.ClickAt(x, y0);
    ASSERT_EQ(edit.CaretPos(), (TTextPos{0, 2}));
    // on the narrow line the place under the same x is far past the second character
    const TTextPos under = edit.PositionAt(x, y1);
    ASSERT_EQ(under.Line, 1);
    ASSERT_GT(under.Offset, 4);
    ASSERT_LT(under.Offset, 40);
    struct Step {
        uint16_t key;
        uint8_t shift;
        TTextPos caret;
    } steps[] = {
        {kVkDown, 0, under},       {kVkDown, 0, {2, 2}},           {kVkUp, 0, under},
        {kVkUp, 0, {0, 2}},        {kVkDown, 0, under},            {kVkNext, 0, {2, 2}},
        {kVkPrior, 0, {0, 2}},     {kVkDown, kShiftShift, under},  {kVkDown, kShiftShift, {2, 2}},
        {kVkUp, kShiftShift, under}, {kVkPrior, kShiftShift, {0, 2}}, {kVkNext, kShiftShift, {2, 2}},
        // a move sideways starts again from where the caret is
        {kVkUp, 0, under},         {kVkHome, 0, {1, 0}},           {kVkUp, 0, {0, 0}},
        {kVkEnd, 0, {0, 4}},       {kVkDown, 0, edit.PositionAt(wide.X + wide.Width, y1)},
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(edit.KeyDown(s.key, s.shift)) << s.key;
        EXPECT_EQ(edit.CaretPos(), s.caret) << s.key << " to " << s.caret.Line << ":" << s.caret.Offset;
    }
    EXPECT_EQ(edit.SelStart(), edit.CaretPos()) << "a move without Shift selects nothing";
    // Shift keeps the anchor where the vertical moves began
    edit.ClickAt(x, y0);
    EXPECT_TRUE(edit.KeyDown(kVkDown, kShiftShift));
    EXPECT_EQ(edit.SelText(), "WW\r\n" + std::string(size_t(under.Offset), 'i'));
    // a click starts again from its place
    const TLayoutPiece& narrow = lines[1].Pieces.at(0);
    edit.ClickAt(narrow.X + narrow.Width + 5, y1);
    EXPECT_EQ(edit.CaretPos(), (TTextPos{1, 40}));
    EXPECT_TRUE(edit.KeyDown(kVkUp, 0));
    EXPECT_EQ(edit.CaretPos(), edit.PositionAt(narrow.X + narrow.Width, y0));
}
