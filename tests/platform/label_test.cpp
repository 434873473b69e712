// Labels: where their caption's ink lands (alignment, layout, wrapping, clipping), the
// accelerator's underline, the greyed disabled text, their background and their size.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/vcl/forms.h"
#include "canvas_probe.h"

using namespace vcl;
using namespace canvas_probe;

namespace {

// The starting values mark an empty box: the first dark pixel sets all four edges. Right and
// Bottom are exclusive. When Count is 0 the box means nothing.
struct TInk {
    int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1, Count = 0;
};

// The box around the dark pixels of a picture.
TInk inkOf(TBitmap& b, int w, int h) {
    TInk k;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (dark(at(b, x, y))) {
                k.Left = std::min(k.Left, x);
                // x + 1 keeps Right exclusive, so Right - Left is the ink's width in pixels.
                k.Right = std::max(k.Right, x + 1);
                k.Top = std::min(k.Top, y);
                k.Bottom = std::max(k.Bottom, y + 1);
                ++k.Count;
            }
    return k;
}

class LabelTest : public ::testing::Test {
protected:
    // The form is 240 × 100 and white. The label covers columns 20 to 219 and rows 10 to 69, which
    // are the bounds the ink checks use.
    static constexpr int W = 240, H = 100;
    TForm form{nullptr};
    TLabel* label = nullptr;
    std::unique_ptr<TBitmap> shot;

    void SetUp() override {
        form.SetBounds(0, 0, W, H);
        form.Color = clWhite;
        label = new TLabel(&form);
        // The label is made a child of the form, so the form's PaintTo paints it.
        label->SetParent(&form);
        label->SetBounds(20, 10, 200, 60);
    }
    // Each call replaces shot and destroys the previous bitmap. Pixels needed across two paints
    // must therefore be copied out first, as the accelerator test does before painting again.
    TBitmap& paint() {
        shot = canvasOf(W, H);
        form.PaintTo(*shot->Canvas(), 0, 0);
        return *shot;
    }
    TInk ink() { return inkOf(paint(), W, H); }
    // The canvas font the label paints with, for measuring.
    int textWidth(const std::string& s) {
        // A canvas with no context, given the label's font, measures text the same way the label
        // paints it.
        TCanvas c;
        c.Font.Assign(label->Font);
        return c.TextWidth(s);
    }
    int lineHeight() {
        TCanvas c;
        c.Font.Assign(label->Font);
        // "Wg" has both a tall letter and a descender, so its height is a full line.
        return c.TextHeight("Wg");
    }
};

TEST_F(LabelTest, CaptionInkFollowsAlignmentAndLayoutInsideTheBounds) {
    struct Case {
        TAlignment align;
        TTextLayout layout;
        const char* what;
    } cases[] = {
        {TAlignment::taLeftJustify, TTextLayout::tlTop, "left, top"},
        {TAlignment::taRightJustify, TTextLayout::tlTop, "right, top"},
        {TAlignment::taCenter, TTextLayout::tlCenter, "centred both ways"},
        {TAlignment::taLeftJustify, TTextLayout::tlBottom, "left, bottom"},
    };
    label->Caption = "Media length:";
    const int tw = textWidth(label->Caption), lh = lineHeight();
    for (const Case& c : cases) {
        label->Alignment = c.align;
        label->Layout = c.layout;
        const TInk k = ink();
        ASSERT_GT(k.Count, 20) << c.what;
        EXPECT_GE(k.Left, 20) << c.what;
        EXPECT_LE(k.Right, 220) << c.what;
        EXPECT_GE(k.Top, 10) << c.what;
        EXPECT_LE(k.Bottom, 70) << c.what;
        // Ink can be a few pixels narrower than the advance width because of side bearings, hence
        // the 4-pixel slack.
        EXPECT_GT(k.Right - k.Left, tw - 4) << c.what << ": the whole caption";
        switch (c.align) {
            case TAlignment::taLeftJustify: EXPECT_LE(k.Left, 22) << c.what; break;
            case TAlignment::taRightJustify: EXPECT_GE(k.Right, 217) << c.what; break;
            // The centre of columns 20 to 220 is 120. For layout, the centre of rows 10 to 70 is
            // 40.
            case TAlignment::taCenter: EXPECT_NEAR((k.Left + k.Right) / 2, 120, 3) << c.what; break;
        }
        switch (c.layout) {
            case TTextLayout::tlTop: EXPECT_LE(k.Bottom, 10 + lh) << c.what; break;
            case TTextLayout::tlCenter: EXPECT_NEAR((k.Top + k.Bottom) / 2, 40, 4) << c.what; break;
            case TTextLayout::tlBottom: EXPECT_GE(k.Top, 70 - lh) << c.what; break;
        }
    }
}

TEST_F(LabelTest, CaptionIsClippedToTheBounds) {
    label->Caption = "A caption much wider than its label is cut off at the right edge";
    // The bounds are columns 20 to 69 and rows 10 to 17, smaller than the caption both ways.
    label->SetBounds(20, 10, 50, 8);
    const TInk k = ink();
    ASSERT_GT(k.Count, 10);
    EXPECT_GE(k.Left, 20);
    EXPECT_LE(k.Right, 70);
    EXPECT_LE(k.Bottom, 18);
}

// The progress window's file line: a label 13 pixels high, as the system's font was, with a
// name holding an underscore, which lies lower than that in our font. The underscore's ink
// is there under the space between "big" and "17", as wide as the character.
TEST_F(LabelTest, AnUnderscoreBelowALowLabelIsDrawn) {
    // This is a 13-pixel label at (8, 8), covering rows 8 to 20.
    label->SetBounds(8, 8, 371, 13);
    // from and to bound the fourth character's cell: from where "big" ends to where "big_" ends.
    const int from = 8 + textWidth("big"), to = 8 + textWidth("big_");
    label->Caption = "big 17.bin";
    const TInk spaced = ink();
    ASSERT_GT(spaced.Count, 10);
    EXPECT_EQ(darkIn(*shot, from, 0, to, H), 0) << "a space leaves no ink";
    label->Caption = "big_17.bin";
    paint();
    int underscore = 0, lowest = -1;
    for (int y = 0; y < H; ++y)
        for (int x = from; x < to; ++x)
            if (dark(at(*shot, x, y))) {
                ++underscore;
                lowest = std::max(lowest, y);
            }
    EXPECT_GE(underscore, to - from - 2) << "a stroke as wide as the underscore";
    // The underscore's lowest row sits within 3 rows of the spaced caption's bottom. The check
    // below lets it reach the bottom of a full line from the label's top, which may lie past row
    // 20.
    EXPECT_GE(lowest, spaced.Bottom - 3) << "at the bottom of the line";
    EXPECT_LE(lowest, 8 + lineHeight()) << "within the line";
}

TEST(Label, LinesBreakAtLineEndsAndWithWordWrapAtSpaces) {
    struct Case {
        const char* caption;
        bool wrap;
        int width;
        bool accel;
        std::vector<std::string> lines;
    } cases[] = {
        {"one two three", false, 1, true, {"one two three"}},
        {"one two  three", true, 1, true, {"one", "two", "three"}},  // the spaces at a break go
        {"one two three", true, 1000, true, {"one two three"}},
        {"first\nsecond\r\nthird\rfourth", false, 1000, true, {"first", "second", "third", "fourth"}},
        {"a\n\nb", true, 1000, true, {"a", "", "b"}},
        {"", false, 100, true, {""}},
        {"&Save && exit", false, 1000, true, {"Save & exit"}},
        {"&Save && exit", false, 1000, false, {"&Save && exit"}},
        {"trailing&", false, 1000, true, {"trailing&"}},
    };
    TCanvas measure;
    for (const Case& c : cases) {
        // No owner or parent is needed, since Lines only measures with the canvas given.
        TLabel l(nullptr);
        l.Caption = c.caption;
        l.WordWrap = c.wrap;
        // A width of 1 forces a break at every space, and words wider than that stay whole.
        l.Width = c.width;
        l.ShowAccelChar = c.accel;
        EXPECT_EQ(l.Lines(measure), c.lines) << c.caption;
    }
    TLabel l(nullptr);
    l.Caption = "Encrypting files with a password, please wait while the files are written";
    l.WordWrap = true;
    l.Width = 90;
    const std::vector<std::string> lines = l.Lines(measure);
    EXPECT_GT(lines.size(), 3u);
    // Every wrapped line fits the 90-pixel width when measured with the same canvas.
    for (const std::string& s : lines) EXPECT_LE(measure.TextWidth(s), 90) << s;
}

TEST_F(LabelTest, WrappedCaptionPaintsItsLinesUnderEachOther) {
    label->Caption = "one two three four five six seven eight nine ten";
    // The label is 60 wide, so each wrapped line must end by column 80.
    label->SetBounds(20, 10, 60, 80);
    const TInk one = ink();
    label->WordWrap = true;
    const TInk wrapped = ink();
    const int lh = lineHeight();
    EXPECT_LE(one.Bottom, 10 + lh) << "without WordWrap the caption stays on one line";
    // Ink reaching three line heights below the top means a fourth line was drawn.
    EXPECT_GE(wrapped.Bottom, 10 + 3 * lh) << "four lines or more";
    EXPECT_LE(wrapped.Right, 80);
    EXPECT_GT(darkIn(*shot, 20, 10 + 2 * lh, 80, 10 + 3 * lh), 10) << "the third line";
}

TEST_F(LabelTest, AcceleratorUnderlinesItsCharacterOnly) {
    label->Caption = "Hx";
    TBitmap& plain = paint();
    std::vector<TColor> before;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) before.push_back(at(plain, x, y));
    label->Caption = "&Hx";
    TBitmap& marked = paint();
    // The underline row is two above the bottom of the first line, which starts at the label's top
    // edge, row 10.
    const int under = 10 + lineHeight() - 2, hw = textWidth("H");
    int changed = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (at(marked, x, y) != before[size_t(y * W + x)]) {
                ++changed;
                EXPECT_EQ(y, under) << "only the underline's row changes, at x " << x;
                EXPECT_GE(x, 20);
                EXPECT_LT(x, 20 + hw) << "under the H alone";
            }
    EXPECT_GE(changed, hw - 2) << "an underline as wide as the H";

    // "&&" is a plain "&", as is every "&" with ShowAccelChar off: no underline
    label->Caption = "A&&B";
    const TInk doubled = ink();
    std::vector<TColor> escaped;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) escaped.push_back(at(*shot, x, y));
    label->Caption = "A&B";
    label->ShowAccelChar = false;
    paint();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(at(*shot, x, y), escaped[size_t(y * W + x)]) << x << "," << y;
    EXPECT_GT(doubled.Right - doubled.Left, textWidth("A&B") - 4) << "three characters drawn";
}

TEST_F(LabelTest, DisabledCaptionIsGreyOverWhite) {
    form.Color = clBtnFace;
    label->Caption = "Password";
    // A disabled caption has no black. It is drawn as a light copy and a shadow copy, checked
    // below.
    label->SetEnabled(false);
    TBitmap& b = paint();
    int grey = 0, white = 0;
    for (int y = 10; y < 70; ++y)
        for (int x = 20; x < 220; ++x) {
            const TColor c = at(b, x, y);
            // TColor keeps red in the low byte. Pixels with equal channels between 0x60 and 0xA0
            // count as shadow, smoothed edges included.
            const int r = c & 0xFF, g = (c >> 8) & 0xFF, bl = (c >> 16) & 0xFF;
            grey += r == g && g == bl && r >= 0x60 && r <= 0xA0;  // the shadow grey, smoothed
            white += at(b, x, y) == clWhite;
        }
    EXPECT_EQ(darkIn(b, 0, 0, W, H), 0) << "no black text";
    EXPECT_GT(grey, 10);
    // The background is clBtnFace, so white pixels can only come from the light copy.
    EXPECT_GT(white, 3) << "the light copy one pixel down and right";
    label->SetEnabled(true);
    EXPECT_GT(darkIn(paint(), 20, 10, 220, 70), 20);
}

TEST_F(LabelTest, BackgroundIsTheParentsColourItsOwnOrWhatLiesBeneath) {
    label->Caption = "";
    form.Color = clWhite;
    // ParentColor is on by default, so the label's own red is ignored until it is turned off.
    label->Color = 0x0000FF;
    EXPECT_EQ(at(paint(), 100, 40), clWhite) << "ParentColor: the parent's white";
    label->ParentColor = false;
    EXPECT_EQ(at(paint(), 100, 40), 0x0000FF) << "its own red";
    // Column 10 lies left of the label's column 20.
    EXPECT_EQ(at(*shot, 10, 40), clWhite) << "only inside its bounds";

    auto b = canvasOf(W, H);
    b->Canvas()->Brush.Color = 0x00FF00;
    b->Canvas()->FillRect(Bounds(0, 0, W, H));
    label->Transparent = true;
    label->Caption = "Over green";
    // The label paints alone at its own offset onto a canvas already filled green.
    label->PaintTo(*b->Canvas(), 20, 10);
    EXPECT_EQ(at(*b, 100, 40), 0x00FF00) << "transparent: the green stays";
    EXPECT_GT(darkIn(*b, 20, 10, 220, 70), 20) << "and the caption is drawn over it";
}

TEST_F(LabelTest, AutoSizeTakesTheTextsSize) {
    const int lh = lineHeight();
    struct Case {
        const char* caption;
        TAlignment align;
        bool wrap;
        int width;
        int expectLeft, expectWidth, expectHeight;
    } cases[] = {
        {"&Extract to", TAlignment::taLeftJustify, false, 200, 20, textWidth("Extract to"), lh},
        {"Two\nlines", TAlignment::taLeftJustify, false, 200, 20, std::max(textWidth("Two"), textWidth("lines")), 2 * lh},
        {"Right", TAlignment::taRightJustify, false, 200, 220 - textWidth("Right"), textWidth("Right"), lh},
        {"", TAlignment::taLeftJustify, false, 200, 20, textWidth(" "), lh},
        {"aaa bbb", TAlignment::taLeftJustify, true, textWidth("aaa") + 2, 20, std::max(textWidth("aaa"), textWidth("bbb")),
         2 * lh},
    };
    for (const Case& c : cases) {
        label->SetBounds(20, 10, c.width, 60);
        label->Caption = c.caption;
        label->Alignment = c.align;
        label->WordWrap = c.wrap;
        label->AutoSize = false;
        paint();
        EXPECT_EQ(label->Width, c.width) << c.caption << ": without AutoSize the bounds stay";
        label->AutoSize = true;
        // With AutoSize on, AdjustBounds resizes at once. The paint just before, with AutoSize
        // off, left the bounds alone.
        label->AdjustBounds();
        EXPECT_EQ(label->Left, c.expectLeft) << c.caption;
        EXPECT_EQ(label->Width, c.expectWidth) << c.caption;
        EXPECT_EQ(label->Height, c.expectHeight) << c.caption;
    }
    // painting sizes it too, after a change of caption
    label->SetBounds(20, 10, 5, 5);
    label->Alignment = TAlignment::taLeftJustify;
    label->WordWrap = false;
    label->Caption = "Grown";
    paint();
    EXPECT_EQ(label->Width, textWidth("Grown"));
    EXPECT_EQ(label->Height, lh);
}

TEST(Label, DescribesWhatDiffersFromAPlainLabel) {
    TLabel l(nullptr);
    l.SetName("Label1");
    l.Caption = "&Folders";
    std::string out;
    l.Describe(out, 0);
    // Bounds print as (0,0,0,0) because SetBounds was never called. The caption keeps its '&'.
    EXPECT_EQ(out, "TLabel Label1 (0,0,0,0) \"&Folders\"\n");
    l.Alignment = TAlignment::taCenter;
    l.Layout = TTextLayout::tlBottom;
    l.WordWrap = true;
    l.AutoSize = true;
    l.ShowAccelChar = false;
    l.ParentColor = false;
    l.Color = 0xFF;
    // Only properties that differ from a plain label are listed. Color is written as '$' and eight
    // hex digits.
    EXPECT_EQ(l.DescribeState(),
              "Alignment: taCenter Layout: tlBottom WordWrap AutoSize ShowAccelChar: off Color: $000000FF");
    l.Transparent = true;
    // With Transparent set, Color drops out of the list and Transparent takes its place.
    EXPECT_EQ(l.DescribeState(), "Alignment: taCenter Layout: tlBottom WordWrap AutoSize ShowAccelChar: off Transparent");
}

}  // namespace
