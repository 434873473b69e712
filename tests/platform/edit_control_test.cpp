// The editor control on a form: key bindings as caret and selection scenarios, the
// read-only text, the clipboard, tabs, and painting through a highlighter.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/editor/edit_control.h"
#include "platform/rtl/scope_guard.h"
#include "platform/vcl/clipbrd.h"

namespace {

using namespace editor;

// A highlighter that shows the word "begin" in bold red on yellow, comments in braces (which
// may run over lines) green, and everything else plain.
class WordScanner : public THighlighterScanner {
public:
    TIdentChars GetIdentifierChars() override { return {}; }
    bool IsEndOfLine() override { return start >= line.size(); }
    uintptr_t GetRange() override { return inComment; }
    std::string GetToken() override { return line.substr(start, end - start); }
    int GetTokenStart() override { return int(start); }
    void NextToken() override {
        start = end;
        scan();
    }
    void SetCanvas(TTokenCanvas* c) override { canvas = c; }
    void SetLine(std::string_view text, int) override {
        line = std::string(text);
        start = end = 0;
        scan();
    }
    void SetRange(uint8_t r) override { inComment = r != 0; }
    void ResetRange() override { inComment = false; }
    void AddEditor(THighlighterClient*) override {}
    void RemoveEditor(THighlighterClient*) override {}

private:
    void scan() {
        if (start >= line.size()) return;
        if (inComment || line[start] == '{') {
            inComment = true;
            end = line.find('}', start);
            if (end == std::string::npos) end = line.size();
            else {
                ++end;
                inComment = false;
            }
            if (canvas) {
                canvas->SetBrushColor(clWindow);
                canvas->SetFontColor(clGreen);
                canvas->SetFontStyle({});
            }
            return;
        }
        bool word = std::isalpha(static_cast<unsigned char>(line[start]));
        end = start + 1;
        while (end < line.size() && bool(std::isalpha(static_cast<unsigned char>(line[end]))) == word) ++end;
        if (!canvas) return;
        bool key = GetToken() == "begin";
        canvas->SetBrushColor(key ? clYellow : clWindow);
        canvas->SetFontColor(key ? clRed : clWindowText);
        canvas->SetFontStyle(key ? TFontStyles{fsBold} : TFontStyles{});
    }
    std::string line;
    bool inComment = false;
    size_t start = 0, end = 0;
    TTokenCanvas* canvas = nullptr;
};

struct Editor {
    Editor() : edit(nullptr) {
        edit.SetBounds(0, 0, 200, 5 * edit.LineHeight());  // five rows
        edit.ReadOnly = true;
        edit.ScrollPastEOL = false;
        edit.TabIndent = 4;
        edit.SetText(kText);
        edit.TextReplaced();
    }
    static constexpr const char* kText =
        "program demo;\n"       // 0
        "begin\n"               // 1
        "  x := y + 1;\n"       // 2
        "\n"                    // 3
        "  write_ln(x);\n"      // 4
        "end.\n"                // 5
        "{ one }\n"             // 6
        "{ two }\n"             // 7
        "last line";            // 8
    TteEditControl edit;
};

TEST(EditControl, SeventyThreeBindingsOneCommandEach) {
    const auto& b = DefaultKeyBindings();
    EXPECT_EQ(b.size(), 73u);
    std::set<std::pair<uint16_t, uint8_t>> keys;
    for (const auto& k : b) keys.insert({k.Key, k.Shift});
    EXPECT_EQ(keys.size(), b.size());
}

TEST(EditControl, KeySequencesMoveCaretAndSelection) {
    using K = std::pair<uint16_t, uint8_t>;
    struct Case {
        const char* name;
        std::vector<K> keys;
        TPosition caret, selBegin, selEnd;
        int top;
    } cases[] = {
        {"down twice, end", {{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_END, 0}}, {2, 13}, {2, 13}, {2, 13}, 0},
        {"column kept short on empty line", {{VK_END, 0}, {VK_DOWN, 0}, {VK_DOWN, 0}, {VK_DOWN, 0}}, {3, 0}, {3, 0},
         {3, 0}, 0},
        {"right wraps at line end", {{VK_END, 0}, {VK_RIGHT, 0}}, {1, 0}, {1, 0}, {1, 0}, 0},
        {"left wraps to previous end", {{VK_DOWN, 0}, {VK_LEFT, 0}}, {0, 13}, {0, 13}, {0, 13}, 0},
        {"word right", {{VK_RIGHT, ssCtrl}, {VK_RIGHT, ssCtrl}}, {0, 13}, {0, 13}, {0, 13}, 0},
        {"word left from line end", {{VK_END, 0}, {VK_LEFT, ssCtrl}}, {0, 8}, {0, 8}, {0, 8}, 0},
        {"shift+right selects", {{VK_RIGHT, ssShift}, {VK_RIGHT, ssShift}}, {0, 2}, {0, 0}, {0, 2}, 0},
        {"shift+ctrl+right selects a word", {{VK_RIGHT, ssShift | ssCtrl}}, {0, 8}, {0, 0}, {0, 8}, 0},
        {"a plain move drops the selection", {{VK_RIGHT, ssShift}, {VK_RIGHT, 0}}, {0, 2}, {0, 2}, {0, 2}, 0},
        {"shift+end selects to line end", {{VK_DOWN, 0}, {VK_END, ssShift}}, {1, 5}, {1, 0}, {1, 5}, 0},
        {"ctrl+end goes to the text's end", {{VK_END, ssCtrl}}, {8, 9}, {8, 9}, {8, 9}, 4},
        {"ctrl+home back", {{VK_END, ssCtrl}, {VK_HOME, ssCtrl}}, {0, 0}, {0, 0}, {0, 0}, 0},
        {"shift+ctrl+end selects all below", {{VK_DOWN, 0}, {VK_END, ssShift | ssCtrl}}, {8, 9}, {1, 0}, {8, 9}, 4},
        {"page down moves caret and view", {{VK_NEXT, 0}}, {5, 0}, {5, 0}, {5, 0}, 4},
        {"page down twice stops at the end", {{VK_NEXT, 0}, {VK_NEXT, 0}}, {8, 0}, {8, 0}, {8, 0}, 4},
        {"page up after page down", {{VK_NEXT, 0}, {VK_PRIOR, 0}}, {0, 0}, {0, 0}, {0, 0}, 0},
        {"ctrl+pgdn goes to the page's bottom", {{VK_NEXT, ssCtrl}}, {4, 0}, {4, 0}, {4, 0}, 0},
        {"shift+ctrl+pgdn selects to it", {{VK_NEXT, ssShift | ssCtrl}}, {4, 0}, {0, 0}, {4, 0}, 0},
        {"ctrl+down scrolls, caret kept inside", {{VK_DOWN, ssCtrl}, {VK_DOWN, ssCtrl}}, {2, 0}, {2, 0}, {2, 0}, 2},
        {"ctrl+up at the top does nothing", {{VK_UP, ssCtrl}}, {0, 0}, {0, 0}, {0, 0}, 0},
        {"ctrl+a selects all", {{'A', ssCtrl}}, {8, 9}, {0, 0}, {8, 9}, 4},
        {"bookmark set and gone to", {{VK_DOWN, 0}, {'3', ssShift | ssCtrl}, {VK_END, ssCtrl}, {'3', ssCtrl}},
         {1, 0}, {1, 0}, {1, 0}, 1},
        {"unset bookmark does nothing", {{VK_DOWN, 0}, {'7', ssCtrl}}, {1, 0}, {1, 0}, {1, 0}, 0},
        {"editing keys change nothing",
         {{VK_DOWN, 0}, {VK_DELETE, 0}, {VK_BACK, 0}, {VK_RETURN, 0}, {'V', ssCtrl}, {'Y', ssCtrl}, {'X', ssCtrl}},
         {1, 0}, {1, 0}, {1, 0}, 0},
    };
    for (const auto& c : cases) {
        Editor e;
        for (const auto& k : c.keys) EXPECT_TRUE(e.edit.KeyDown(k.first, k.second)) << c.name;
        EXPECT_EQ(e.edit.CaretXY(), c.caret) << c.name;
        EXPECT_EQ(e.edit.BlockBegin(), c.selBegin) << c.name;
        EXPECT_EQ(e.edit.BlockEnd(), c.selEnd) << c.name;
        EXPECT_EQ(e.edit.TopLine(), c.top) << c.name;
        EXPECT_EQ(e.edit.LineCount(), 9) << c.name;
        EXPECT_EQ(e.edit.Lines(1), "begin") << c.name;
    }
}

TEST(EditControl, UnboundKeyIsRefused) {
    Editor e;
    EXPECT_FALSE(e.edit.KeyDown('Q', ssCtrl));
    EXPECT_FALSE(e.edit.KeyDown(VK_UP, ssAlt));
}

// The wheel scrolls the view three lines a notch (towards the user: down) and stops at the
// ends; the caret and the selection stay where they were, out of view or not.
TEST(EditControl, WheelScrollsTheViewNotTheCaret) {
    struct Case {
        const char* name;
        std::vector<int> deltas;
        int top;
    } cases[] = {
        {"one notch down", {-120}, 3},
        {"two notches stop at the last page", {-120, -120}, 4},
        {"one turn of two notches", {-240}, 4},
        {"down and back up", {-120, 120}, 0},
        {"up at the top stays", {120}, 0},
        {"far down, then one up", {-1200, 120}, 1},
        {"less than a line of a fine wheel", {-30}, 0},
    };
    for (const auto& c : cases) {
        Editor e;
        e.edit.KeyDown(VK_DOWN, 0);
        e.edit.KeyDown(VK_RIGHT, ssShift);
        for (int d : c.deltas) EXPECT_TRUE(e.edit.MouseWheel(d, 0, 10, 10)) << c.name;
        EXPECT_EQ(e.edit.TopLine(), c.top) << c.name;
        EXPECT_EQ(e.edit.CaretXY(), (TPosition{1, 1})) << c.name;
        EXPECT_EQ(e.edit.BlockBegin(), (TPosition{1, 0})) << c.name;
        EXPECT_EQ(e.edit.LeftChar(), 0) << c.name;
    }
    // a key brings the view back to the caret
    Editor e;
    e.edit.MouseWheel(-240, 0, 0, 0);
    e.edit.KeyDown(VK_DOWN, 0);
    EXPECT_EQ(e.edit.CaretXY(), (TPosition{1, 0}));
    EXPECT_EQ(e.edit.TopLine(), 1);
}

TEST(EditControl, ShiftWheelScrollsSidewaysToTheLongestLineShown) {
    Editor e;
    const int cols = e.edit.CharsInWindow();
    // line 4 grows longer than the window by ten characters
    e.edit.SetText(std::string("short\n") + "  " + std::string(size_t(cols + 8), 'x') + "\nend");
    e.edit.TextReplaced();
    EXPECT_TRUE(e.edit.MouseWheel(-120, ssShift, 0, 0));
    EXPECT_EQ(e.edit.LeftChar(), 3);
    EXPECT_EQ(e.edit.TopLine(), 0);
    e.edit.MouseWheel(-120 * 10, ssShift, 0, 0);
    EXPECT_EQ(e.edit.LeftChar(), 11);  // the long line's end is in the last column
    e.edit.MouseWheel(120, ssShift, 0, 0);
    EXPECT_EQ(e.edit.LeftChar(), 8);
    e.edit.MouseWheel(120 * 10, ssShift, 0, 0);
    EXPECT_EQ(e.edit.LeftChar(), 0);
    EXPECT_EQ(e.edit.CaretXY(), (TPosition{0, 0}));
}

// A control with nothing to scroll leaves the wheel to its parent.
TEST(EditControl, WheelWithNothingToScrollIsPassedOn) {
    Editor e;
    e.edit.SetText("one line");
    e.edit.TextReplaced();
    EXPECT_FALSE(e.edit.MouseWheel(-120, 0, 0, 0));
    EXPECT_FALSE(e.edit.MouseWheel(-120, ssShift, 0, 0));
    Editor tall;
    tall.edit.Height = 20 * tall.edit.LineHeight();  // the nine lines fit
    EXPECT_FALSE(tall.edit.MouseWheel(120, 0, 0, 0));
    EXPECT_EQ(tall.edit.TopLine(), 0);
}

TEST(EditControl, CopyPutsTheSelectionOnTheClipboard) {
    Editor e;
    e.edit.KeyDown(VK_DOWN, 0);
    e.edit.KeyDown(VK_DOWN, ssShift);
    e.edit.KeyDown(VK_END, ssShift);
    EXPECT_EQ(e.edit.SelText(), "begin\r\n  x := y + 1;");
    ASSERT_TRUE(e.edit.KeyDown('C', ssCtrl));
    std::vector<uint8_t> got;
    ASSERT_TRUE(vcl::Clipboard().GetAsBytes(1, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "begin\r\n  x := y + 1;");
    // Ctrl+Ins copies too; with nothing selected the clipboard stays
    e.edit.KeyDown(VK_HOME, ssCtrl);
    e.edit.KeyDown(VK_INSERT, ssCtrl);
    ASSERT_TRUE(vcl::Clipboard().GetAsBytes(1, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "begin\r\n  x := y + 1;");
}

// The desktop's clipboard holds LF line ends, as its other programs paste them; its text
// comes back with CR LF, and an LF-only text from another program pastes as lines too.
TEST(EditControl, TheDesktopsClipboardHasLineFeeds) {
    std::string desktop;
    vcl::TClipboardTextBridge bridge;
    bridge.SetText = [&](const std::string& text) { desktop = text; };
    bridge.GetText = [&](std::string& text) {
        text = desktop;
        return !desktop.empty();
    };
    vcl::SetClipboardTextBridge(&bridge);
    rtl::ScopeGuard unbridge([] { vcl::SetClipboardTextBridge(nullptr); });
    Editor e;
    e.edit.KeyDown(VK_DOWN, 0);
    e.edit.KeyDown(VK_DOWN, ssShift);
    e.edit.KeyDown(VK_END, ssShift);
    ASSERT_TRUE(e.edit.KeyDown('C', ssCtrl));
    EXPECT_EQ(desktop, "begin\n  x := y + 1;");
    std::vector<uint8_t> got;
    ASSERT_TRUE(vcl::Clipboard().GetAsBytes(1, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "begin\r\n  x := y + 1;");
    // another program's text, with either line end, and a lone CR kept as it is
    desktop = "one\ntwo\r\nthree\rfour\n";
    ASSERT_TRUE(vcl::Clipboard().GetAsBytes(1, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "one\r\ntwo\r\nthree\rfour\r\n");
}

TEST(EditControl, TabsExpandToTabIndent) {
    TteEditControl edit(nullptr);
    edit.TabIndent = 4;
    edit.SetText("\tab\tc\n");
    EXPECT_EQ(edit.DisplayColumn(0, 1), 4);
    EXPECT_EQ(edit.DisplayColumn(0, 3), 6);
    EXPECT_EQ(edit.DisplayColumn(0, 4), 8);
    edit.TabIndent = 8;
    EXPECT_EQ(edit.DisplayColumn(0, 4), 16);
}

// Paints the control onto a white 32-bit surface.
struct Painted {
    explicit Painted(TteEditControl& edit) : w(edit.Width), h(edit.Height) {
        gdi::BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(gdi::BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        bmp = gdi::CreateDIBSection(nullptr, &bi, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = gdi::CreateCompatibleDC(nullptr);
        old = gdi::SelectObject(dc, bmp);
        vcl::TCanvas canvas(dc);
        edit.PaintTo(canvas, 0, 0);
    }
    ~Painted() {
        gdi::SelectObject(dc, old);
        gdi::DeleteDC(dc);
        gdi::DeleteObject(bmp);
    }
    gdi::COLORREF At(int x, int y) const { return gdi::GetPixel(dc, x, y); }
    int Count(int l, int t, int r, int b, gdi::COLORREF c) const {
        int n = 0;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) n += At(x, y) == c;
        return n;
    }
    // Lowest row with a pixel other than the background.
    int LowestInk(int l, int r, int t, int b, gdi::COLORREF background) const {
        for (int y = b - 1; y >= t; --y)
            for (int x = l; x < r; ++x)
                if (At(x, y) != background) return y;
        return -1;
    }
    int w, h;
    gdi::HBITMAP bmp;
    gdi::HDC dc;
    gdi::HGDIOBJ old;
};

TEST(EditControl, PaintsTokensInTheirColoursAndStyles) {
    TteEditControl edit(nullptr);
    WordScanner scanner;
    edit.SetHighlighter(&scanner);
    edit.RightEdge = -1;
    edit.SetText("begin bxgin\n\tbegin\n");
    const int cw = edit.CharWidth(), lh = edit.LineHeight();
    edit.SetBounds(0, 0, 20 * cw, 3 * lh);
    edit.SetCaretXY({2, 0});
    Painted p(edit);
    const gdi::COLORREF red = gdi::RGB(255, 0, 0), yellow = gdi::RGB(255, 255, 0), black = 0;
    // the keyword's cells have the token's background, its ink the token's colour
    EXPECT_EQ(p.At(1, 1), yellow);
    EXPECT_GT(p.Count(0, 0, 5 * cw, lh, red), 0);
    EXPECT_EQ(p.Count(6 * cw, 0, 11 * cw, lh, yellow), 0);
    // bold "begin" has more ink than the plain word of the same shape
    int boldInk = p.Count(0, 0, 5 * cw, lh, red), plainInk = p.Count(6 * cw, 0, 11 * cw, lh, black);
    EXPECT_GT(boldInk, plainInk);
    // one baseline for bold and plain text: the descenders of both g end on the same row
    EXPECT_EQ(p.LowestInk(0, 5 * cw, 0, lh, yellow), p.LowestInk(6 * cw, 11 * cw, 0, lh, gdi::RGB(255, 255, 255)));
    // the tab puts the second "begin" at column 4 of TabIndent 4
    edit.TabIndent = 4;
    Painted q(edit);
    EXPECT_EQ(q.At(4 * cw + 1, lh + 1), yellow);
    EXPECT_NE(q.At(3 * cw + 1, lh + 1), yellow);
    edit.SetHighlighter(nullptr);
}

TEST(EditControl, SelectionCaretAndRightEdgeAreDrawn) {
    TteEditControl edit(nullptr);
    edit.SetText("abcdef\nghijkl\n");
    const int cw = edit.CharWidth(), lh = edit.LineHeight();
    edit.SetBounds(0, 0, 20 * cw, 3 * lh);
    edit.RightEdge = 10;
    edit.SetCaretXY({0, 1});
    edit.KeyDown(VK_RIGHT, ssShift);
    edit.KeyDown(VK_RIGHT, ssShift);  // "bc" selected
    Painted p(edit);
    const gdi::COLORREF highlight = vcl::ColorToRGB(clHighlight);
    EXPECT_EQ(p.At(cw + cw / 2, 1), highlight);
    EXPECT_EQ(p.At(2 * cw + cw / 2, 1), highlight);
    EXPECT_NE(p.At(4 * cw + cw / 2, 1), highlight);
    EXPECT_EQ(p.At(10 * cw, 2 * lh + 2), gdi::RGB(192, 192, 192));
    // the caret bar at the start of its cell (column 3), in the window text colour
    EXPECT_EQ(p.At(3 * cw, lh / 2), vcl::ColorToRGB(clWindowText));
}

TEST(EditControl, RangesAreScannedWhenLinesAreShown) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += i % 100 == 5 ? "{ a comment\n" : i % 100 == 9 ? "end }\n" : "begin x\n";
    WordScanner lazyScanner, eagerScanner;
    TteEditControl lazy(nullptr);
    lazy.SetHighlighter(&lazyScanner);
    lazy.SetText(text);
    lazy.SetBounds(0, 0, 20 * lazy.CharWidth(), 10 * lazy.LineHeight());
    EXPECT_EQ(lazy.ScannedLines(), 0);
    Painted first(lazy);
    EXPECT_LT(lazy.ScannedLines(), 20);
    lazy.KeyDown(VK_END, ssCtrl);
    Painted last(lazy);
    EXPECT_GE(lazy.ScannedLines(), 19990);
    // the same ranges as a model that scans everything at once
    TteCustomEdit eager;
    eager.SetHighlighter(&eagerScanner);
    eager.SetText(text);
    for (int i : {0, 5, 6, 9, 10, 105, 107, 19905, 19907, 19909, 19999}) EXPECT_EQ(lazy.LineRange(i), eager.LineRange(i)) << i;
    // an edit forgets the ranges from its line on; a comment opened early reaches far lines
    int64_t before = lazy.ScannedLines();
    lazy.PutLine(1, "{ opened");
    eager.PutLine(1, "{ opened");
    EXPECT_EQ(lazy.ScannedLines(), before);
    for (int i : {2, 3, 5, 9, 10, 11, 19999}) EXPECT_EQ(lazy.LineRange(i), eager.LineRange(i)) << i;
    lazy.SetHighlighter(nullptr);
}

}  // namespace

namespace {

// An editor with both scroll bars over text longer and wider than its view: 40 lines, the
// 21st 124 characters long.
struct Scrolled {
    Scrolled() : edit(nullptr) {
        edit.ScrollBars = vcl::TScrollStyle::ssBoth;
        edit.ReadOnly = true;
        edit.ScrollPastEOL = false;
        edit.RightEdge = -1;
        std::string text;
        for (int i = 1; i <= 40; ++i) {
            text += "line " + std::to_string(i) + " alpha_beta gamma";
            if (i == 21) text += std::string(100, 'x');
            text += "\n";
        }
        edit.SetText(text);
        edit.TextReplaced();
        cw = edit.CharWidth();
        lh = edit.LineHeight();
        bar = gdi::GetSystemMetrics(gdi::SM_CXVSCROLL);
        edit.SetBounds(0, 0, 40 * cw + bar, 10 * lh + bar);  // 40 columns, 10 rows and the bars
    }
    TteEditControl edit;
    int cw = 0, lh = 0, bar = 0;
};

}  // namespace

// Both bars take their room from the text; the arrows scroll a line (a character), the
// track a page, the thumb follows a drag and comes back where it was taken.
TEST(EditControl, ScrollBarsScrollByArrowsTrackAndThumb) {
    Scrolled s;
    TteEditControl& e = s.edit;
    EXPECT_EQ(e.LinesInWindow(), 10);
    EXPECT_EQ(e.CharsInWindow(), 40);
    const int right = e.Width - s.bar / 2, bottom = e.Height - s.bar / 2;
    const int textBottom = e.Height - s.bar, textRight = e.Width - s.bar;
    struct Press {
        int x, y;
        int top, left;
    } presses[] = {
        {right, textBottom - 2, 1, 0},   // down arrow
        {right, textBottom - 2, 2, 0},
        {right, 2, 1, 0},                // up arrow
        {right, textBottom - s.bar - 3, 11, 0},  // the track below the thumb: a page
        {right, s.bar + 1, 1, 0},        // above it: a page back
        {right, 2, 0, 0},
        {right, 2, 0, 0},                // at the top already
        {textRight - 2, bottom, 0, 0},   // the right arrow: nothing shown is wider than the view
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_TRUE(e.MouseDown(vcl::TMouseButton::mbLeft, 0, p.x, p.y));
        e.MouseUp(vcl::TMouseButton::mbLeft, 0, p.x, p.y);
        EXPECT_EQ(e.TopLine(), p.top);
        EXPECT_EQ(e.LeftChar(), p.left);
    }
    EXPECT_EQ(e.CaretXY(), (TPosition{0, 0}));  // bars move the view, not the caret
    // the long line in view: the horizontal bar has somewhere to go
    e.SetTopLine(15);
    EXPECT_TRUE(e.MouseDown(vcl::TMouseButton::mbLeft, 0, textRight - 2, bottom));
    EXPECT_EQ(e.LeftChar(), 1);
    EXPECT_TRUE(e.MouseDown(vcl::TMouseButton::mbLeft, 0, 2, bottom));
    EXPECT_EQ(e.LeftChar(), 0);
    // the vertical thumb dragged to the bottom and back to where it was taken
    e.SetTopLine(0);
    EXPECT_TRUE(e.MouseDown(vcl::TMouseButton::mbLeft, 0, right, s.bar + 2));
    EXPECT_TRUE(e.MouseMove(0, right, e.Height));
    EXPECT_EQ(e.TopLine(), 30);
    EXPECT_TRUE(e.MouseMove(0, right, s.bar + 2));
    EXPECT_EQ(e.TopLine(), 0);
    EXPECT_TRUE(e.MouseMove(0, right, s.bar + 2 + (textBottom - 2 * s.bar) / 4));
    EXPECT_TRUE(e.MouseUp(vcl::TMouseButton::mbLeft, 0, right, s.bar + 2 + (textBottom - 2 * s.bar) / 4));
    EXPECT_GT(e.TopLine(), 5);
    EXPECT_LT(e.TopLine(), 12);
    EXPECT_FALSE(e.MouseMove(0, right, 0));  // released: moves do nothing
    // the bars are painted, and the text stops short of them
    e.SetTopLine(0);
    Painted p(e);
    EXPECT_NE(p.At(right, textBottom / 2), gdi::RGB(255, 255, 255));
    EXPECT_NE(p.At(textRight / 2, bottom), gdi::RGB(255, 255, 255));
}

// A press places the caret at the nearest character boundary; a drag selects from there; a
// press with Shift extends; a double click selects the word and its second press keeps it.
TEST(EditControl, PressesPlaceTheCaretAndDragsSelect) {
    Scrolled s;
    TteEditControl& e = s.edit;
    int changes = 0;
    e.OnSelectionChange = [&](rtl::TObject*) { ++changes; };
    const int cw = s.cw, lh = s.lh;
    // a click (headless: no press before it) places the caret
    e.ClickAt(3 * cw, 0);
    EXPECT_EQ(e.CaretXY(), (TPosition{0, 3}));
    EXPECT_EQ(changes, 1);
    e.MouseDown(vcl::TMouseButton::mbLeft, 0, 5 * cw + cw / 3, 2 * lh + 2);  // nearer the left of column 6
    e.MouseUp(vcl::TMouseButton::mbLeft, 0, 5 * cw + cw / 3, 2 * lh + 2);
    EXPECT_EQ(e.CaretXY(), (TPosition{2, 5}));
    EXPECT_FALSE(e.SelAvail());
    EXPECT_EQ(changes, 2);
    e.MouseDown(vcl::TMouseButton::mbLeft, 0, 7 * cw - 1, 0);  // nearer its right
    EXPECT_EQ(e.CaretXY(), (TPosition{0, 7}));
    e.MouseMove(0, 12 * cw, lh + 1);
    e.MouseUp(vcl::TMouseButton::mbLeft, 0, 12 * cw, lh + 1);
    EXPECT_EQ(e.SelText(), "alpha_beta gamma\r\nline 2 alpha");
    // past the end of a line: its end
    e.MouseDown(vcl::TMouseButton::mbLeft, 0, 39 * cw, lh);
    EXPECT_EQ(e.CaretXY(), (TPosition{1, 23}));
    e.MouseUp(vcl::TMouseButton::mbLeft, 0, 39 * cw, lh);
    e.MouseDown(vcl::TMouseButton::mbLeft, ssShift, 2 * cw, 0);
    e.MouseUp(vcl::TMouseButton::mbLeft, ssShift, 2 * cw, 0);
    EXPECT_EQ(e.BlockBegin(), (TPosition{0, 2}));
    EXPECT_EQ(e.BlockEnd(), (TPosition{1, 23}));
    // a drag below the view scrolls the text up to the caret
    e.MouseDown(vcl::TMouseButton::mbLeft, 0, 0, 0);
    e.MouseMove(0, 3 * cw, 12 * lh);
    EXPECT_EQ(e.CaretXY().Line, 12);
    EXPECT_EQ(e.TopLine(), 3);
    e.MouseUp(vcl::TMouseButton::mbLeft, 0, 3 * cw, 9 * lh + 1);
    EXPECT_EQ(e.CaretXY(), (TPosition{12, 3}));
    EXPECT_EQ(e.BlockBegin(), (TPosition{0, 0}));
    // a double click: the first press places the caret, the double click selects the word
    e.SetTopLine(0);
    const int x = 10 * cw, y = 4 * lh + 1;  // inside "alpha_beta" of line 5
    e.MouseDown(vcl::TMouseButton::mbLeft, 0, x, y);
    e.MouseUp(vcl::TMouseButton::mbLeft, 0, x, y);
    e.DblClick();
    e.MouseDown(vcl::TMouseButton::mbLeft, 0, x, y);
    e.MouseUp(vcl::TMouseButton::mbLeft, 0, x, y);
    EXPECT_EQ(e.SelText(), "alpha_beta");
}

// Long lines scroll sideways: the caret at the end of the long line brings it into view,
// and the view and the bar follow.
TEST(EditControl, LongLinesScrollSideways) {
    Scrolled s;
    TteEditControl& e = s.edit;
    e.SetCaretXY({20, 0});
    EXPECT_TRUE(e.KeyDown(VK_END, 0));
    EXPECT_EQ(e.CaretXY(), (TPosition{20, 124}));
    EXPECT_EQ(e.LeftChar(), 124 - 40 + 1);
    EXPECT_NE(e.DescribeState().find("left column 86"), std::string::npos) << e.DescribeState();
    EXPECT_TRUE(e.MouseWheel(120, ssShift, 10, 10));
    EXPECT_EQ(e.LeftChar(), 82);
    EXPECT_TRUE(e.KeyDown(VK_HOME, 0));
    EXPECT_EQ(e.LeftChar(), 0);
}
