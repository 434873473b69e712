// Text on device contexts through FreeType: metrics, extents, clipping, the opaque
// background, and styles that share one baseline.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/gdi/gdi.h"

namespace {

using namespace gdi;

// A white 32-bit surface with a memory context over it.
class Surface {
public:
    // Builds a 32-bit bitmap with a negative biHeight, which makes it top-down, so row 0 is the
    // top row as the pixel checks assume. The bitmap is selected into a fresh memory context, and
    // the object it displaces is kept in old for the destructor. The surface is then painted
    // white, so any pixel other than 0xFFFFFF counts as ink.
    Surface(int w, int h) : width(w), height(h) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bmp);
        RECT r{0, 0, w, h};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    // Puts the displaced object back first, so the bitmap is no longer in the context when the
    // context and then the bitmap are deleted.
    ~Surface() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bmp);
    }
    // Pixels that are not white inside a rectangle.
    int Inked(int l, int t, int r, int b) const {
        // Counts over the half-open rectangle, so Inked(0, 0, 10, 30) covers columns 0 to 9 and
        // rows 0 to 29.
        int n = 0;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) n += GetPixel(dc, x, y) != 0xFFFFFF;
        return n;
    }
    // Lowest row holding ink, or -1.
    int LowestInk(int l, int r) const {
        // Scans from the bottom row up and returns the first row with ink in columns l to r-1. For
        // text with no descender, that row is the baseline.
        for (int y = height - 1; y >= 0; --y)
            for (int x = l; x < r; ++x)
                if (GetPixel(dc, x, y) != 0xFFFFFF) return y;
        return -1;
    }
    // Turns one pixel row into a string of '#' for ink and '.' for white, so a whole inked row
    // compares equal to a string of '#'.
    std::string Row(int l, int r, int y) const {
        std::string s;
        for (int x = l; x < r; ++x) s += GetPixel(dc, x, y) != 0xFFFFFF ? '#' : '.';
        return s;
    }
    // Public so the tests can call the drawing functions on dc directly.
    int width, height;
    HBITMAP bmp;
    HDC dc;
    HGDIOBJ old;
};

// A negative height is the character-height form, which the metrics test expects to give a cell 13
// to 18 pixels tall. At most LF_FACESIZE - 1 characters of the face name are copied.
HFONT MakeFont(const char* face, int height, bool bold = false, bool italic = false, bool underline = false) {
    LOGFONT lf;
    lf.lfHeight = height;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

// Face names match regardless of case, since "courier new" maps like "Courier New". An unlisted or
// empty face falls back to the sans files, with bold and italic choosing the variant.
TEST(GdiText, FontMappingTable) {
    struct Case {
        const char* face;
        bool bold, italic;
        const char* file;
    } cases[] = {
        {"Courier New", false, false, "DejaVuSansMono.ttf"},
        {"courier new", true, false, "DejaVuSansMono-Bold.ttf"},
        {"Courier New", false, true, "DejaVuSansMono-Oblique.ttf"},
        {"Courier New", true, true, "DejaVuSansMono-BoldOblique.ttf"},
        {"MS Sans Serif", false, false, "DejaVuSans.ttf"},
        {"Arial", true, false, "DejaVuSans-Bold.ttf"},
        {"", false, true, "DejaVuSans-Oblique.ttf"},
    };
    for (const auto& c : cases) {
        // Only the part after the last '/' is compared. With no '/', rfind gives npos, npos + 1
        // wraps to 0, and the whole string is compared.
        std::string f = FontFileFor(c.face, c.bold, c.italic);
        EXPECT_EQ(f.substr(f.rfind('/') + 1), c.file) << c.face;
    }
}

TEST(GdiText, MonospacedMetricsAndExtents) {
    Surface s(200, 40);
    HFONT f = MakeFont("Courier New", -13);
    HGDIOBJ old = SelectObject(s.dc, f);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(GetCurrentObject(s.dc, OBJ_FONT), f);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(s.dc, &tm));
    // The height is ascent plus descent, with no extra leading.
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_GE(tm.tmHeight, 13);
    EXPECT_LE(tm.tmHeight, 18);
    // The TMPF_FIXED_PITCH bit has an inverted meaning: it is clear for a fixed-pitch font, so 0
    // here means monospaced.
    EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
    EXPECT_GE(tm.tmAveCharWidth, 7);
    EXPECT_LE(tm.tmAveCharWidth, 9);
    SIZE a, b;
    ASSERT_TRUE(GetTextExtentPoint32(s.dc, "iiii", 4, &a));
    ASSERT_TRUE(GetTextExtentPoint32(s.dc, "WWWW", 4, &b));
    // In a monospaced font every character advances by the average width, so four narrow and four
    // wide letters both measure 4 × tmAveCharWidth.
    EXPECT_EQ(a.cx, 4 * tm.tmAveCharWidth);
    EXPECT_EQ(a.cx, b.cx);
    EXPECT_EQ(a.cy, tm.tmHeight);
    // a multi-byte character is one cell
    ASSERT_TRUE(GetTextExtentPoint32(s.dc, "\xC3\xA9", 2, &a));
    EXPECT_EQ(a.cx, tm.tmAveCharWidth);
    LOGFONT back;
    // GetObject returns the bytes it wrote, which is the whole LOGFONT. The face name comes back
    // as given, not as the file it maps to.
    ASSERT_EQ(GetObject(f, sizeof back, &back), int(sizeof back));
    EXPECT_STREQ(back.lfFaceName, "Courier New");
    // The old font is restored before the font is deleted; every test here keeps this order.
    SelectObject(s.dc, old);
    EXPECT_TRUE(DeleteObject(f));
}

TEST(GdiText, ProportionalFontHasVaryingWidths) {
    Surface s(100, 20);
    HFONT f = MakeFont("MS Sans Serif", -11);
    SelectObject(s.dc, f);
    SIZE a, b;
    ASSERT_TRUE(GetTextExtentPoint32(s.dc, "iiii", 4, &a));
    ASSERT_TRUE(GetTextExtentPoint32(s.dc, "WWWW", 4, &b));
    EXPECT_LT(a.cx, b.cx);
    // Selecting the stock font releases f before it is deleted.
    SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST(GdiText, OpaqueAndTransparentBackground) {
    Surface s(120, 30);
    HFONT f = MakeFont("Courier New", -13);
    SelectObject(s.dc, f);
    // The background mode is still the default here, so each character cell is first filled
    // yellow, and then glyph pixels are drawn in blue.
    SetTextColor(s.dc, RGB(0, 0, 255));
    SetBkColor(s.dc, RGB(255, 255, 0));
    ASSERT_TRUE(TextOut(s.dc, 2, 2, "Ab", 2));
    // the cell of a space is background, and glyph pixels carry the text colour
    EXPECT_EQ(GetPixel(s.dc, 3, 3), RGB(255, 255, 0));
    bool blue = false;
    for (int y = 2; y < 20; ++y)
        for (int x = 2; x < 20; ++x) blue |= GetPixel(s.dc, x, y) == RGB(0, 0, 255);
    EXPECT_TRUE(blue);
    // In transparent mode only glyph pixels are drawn, so the same spot in the second "Ab" keeps
    // the surface's white.
    SetBkMode(s.dc, TRANSPARENT);
    ASSERT_TRUE(TextOut(s.dc, 60, 2, "Ab", 2));
    EXPECT_EQ(GetPixel(s.dc, 61, 3), 0xFFFFFFu);
    EXPECT_GT(s.Inked(60, 2, 80, 20), 10);
    SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST(GdiText, ExtTextOutClipsAndFills) {
    Surface s(100, 30);
    HFONT f = MakeFont("Courier New", -13);
    SelectObject(s.dc, f);
    SetBkMode(s.dc, TRANSPARENT);
    SetBkColor(s.dc, RGB(0, 255, 0));
    RECT r{10, 5, 20, 25};
    // ETO_OPAQUE fills r with the background colour even though the mode is transparent.
    // ETO_CLIPPED keeps the glyphs inside columns 10 to 19 and rows 5 to 24, even though the text
    // starts at x 0 and runs well past r.
    ASSERT_TRUE(ExtTextOut(s.dc, 0, 5, ETO_CLIPPED | ETO_OPAQUE, &r, "MMMMMMMM", 8, nullptr));
    EXPECT_EQ(s.Inked(0, 0, 10, 30), 0);
    EXPECT_EQ(s.Inked(20, 0, 100, 30), 0);
    // Pixel (10, 5) is r's top-left corner, so it holds the green fill.
    EXPECT_EQ(GetPixel(s.dc, 10, 5), RGB(0, 255, 0));
    // a context's clip rectangle holds too
    IntersectClipRect(s.dc, 40, 0, 45, 30);
    ASSERT_TRUE(TextOut(s.dc, 30, 5, "MMMMMM", 6));
    SelectClipRgn(s.dc, nullptr);
    EXPECT_EQ(s.Inked(20, 0, 40, 30), 0);
    EXPECT_EQ(s.Inked(45, 0, 100, 30), 0);
    EXPECT_GT(s.Inked(40, 0, 45, 30), 0);
    // drawing off the surface is no fault
    EXPECT_TRUE(TextOut(s.dc, -500, -500, "MM", 2));
    EXPECT_TRUE(TextOut(s.dc, 99, 29, "MM", 2));
    SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST(GdiText, BoldDiffersAndBaselineStaysAcrossStyles) {
    Surface s(300, 40);
    HFONT plain = MakeFont("Courier New", -13), bold = MakeFont("Courier New", -13, true),
          italic = MakeFont("Courier New", -13, false, true);
    SetBkMode(s.dc, TRANSPARENT);
    SelectObject(s.dc, plain);
    TextOut(s.dc, 0, 0, "begin", 5);
    SelectObject(s.dc, bold);
    TextOut(s.dc, 100, 0, "begin", 5);
    SelectObject(s.dc, italic);
    TextOut(s.dc, 200, 0, "begin", 5);
    // Bold strokes are thicker, so the same word in a 100-column band leaves more ink.
    int inkPlain = s.Inked(0, 0, 100, 40), inkBold = s.Inked(100, 0, 200, 40);
    EXPECT_GT(inkBold, inkPlain);
    // "begin" has no descender: the lowest ink row is the baseline
    EXPECT_EQ(s.LowestInk(0, 100), s.LowestInk(100, 200));
    EXPECT_EQ(s.LowestInk(0, 100), s.LowestInk(200, 300));
    TEXTMETRIC a, b;
    SelectObject(s.dc, plain);
    GetTextMetrics(s.dc, &a);
    SelectObject(s.dc, bold);
    GetTextMetrics(s.dc, &b);
    // Bold keeps the plain font's ascent, height and average width, so mixed styles line up on one
    // grid.
    EXPECT_EQ(a.tmAscent, b.tmAscent);
    EXPECT_EQ(a.tmHeight, b.tmHeight);
    EXPECT_EQ(a.tmAveCharWidth, b.tmAveCharWidth);
    SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(plain);
    DeleteObject(bold);
    DeleteObject(italic);
}

TEST(GdiText, UnderlineDrawsBelowTheBaseline) {
    Surface s(100, 30);
    HFONT u = MakeFont("Courier New", -13, false, false, true);
    SelectObject(s.dc, u);
    SetBkMode(s.dc, TRANSPARENT);
    // Spaces have no glyph ink, so the only ink is the underline.
    TextOut(s.dc, 0, 0, "  ", 2);  // spaces: only the line
    TEXTMETRIC tm;
    GetTextMetrics(s.dc, &tm);
    // The text is drawn at y 0, so the baseline lies tmAscent rows down, and the underline must be
    // at or below it.
    int y = s.LowestInk(0, 100);
    ASSERT_GE(y, tm.tmAscent);
    // The line covers both cells without gaps: with an average width of 8, the row reads as 16
    // '#'.
    EXPECT_EQ(s.Row(0, 2 * tm.tmAveCharWidth, y), std::string(size_t(2 * tm.tmAveCharWidth), '#'));
    SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(u);
}

TEST(GdiText, BadHandlesAndArgumentsFail) {
    EXPECT_FALSE(TextOut(nullptr, 0, 0, "a", 1));
    Surface s(10, 10);
    EXPECT_FALSE(TextOut(s.dc, 0, 0, nullptr, 3));
    EXPECT_FALSE(TextOut(s.dc, 0, 0, "a", -1));
    EXPECT_FALSE(GetTextExtentPoint32(s.dc, "a", 1, nullptr));
    EXPECT_EQ(CreateFontIndirect(nullptr), nullptr);
    // A stock object cannot be deleted, so the call fails.
    EXPECT_FALSE(DeleteObject(GetStockObject(SYSTEM_FONT)));
    // invalid UTF-8 bytes draw as single characters instead of failing
    SIZE sz;
    ASSERT_TRUE(GetTextExtentPoint32(s.dc, "\xFF\xC3", 2, &sz));
    // Each invalid byte is measured as a character of its own, so the width is positive rather
    // than zero.
    EXPECT_GT(sz.cx, 0);
}

}  // namespace

#include "platform/graphics/graphics.h"

namespace {

TEST(CanvasText, FontStylesAndBrushOnACanvas) {
    Surface s(200, 40);
    vcl::TCanvas c(s.dc);
    c.Font.Name = "Courier New";
    c.Font.Size = 10;
    // Size is in points and Height is the negative character-height form. Size 10 gives -13, the
    // same height MakeFont passes in the tests above.
    EXPECT_EQ(c.Font.Height(), -13);
    int w = c.TextWidth("abcd");
    EXPECT_EQ(w, 4 * c.TextWidth("i"));
    EXPECT_GE(c.TextHeight("x"), 13);
    c.Font.Color = vcl::clBlack;
    // TColor keeps red in the low byte, so 0x00FFFF is red 0xFF, green 0xFF and blue 0, which is
    // RGB(255, 255, 0).
    c.Brush.Color = 0x00FFFF;  // yellow
    c.TextOut(0, 0, "ab");
    EXPECT_EQ(gdi::GetPixel(s.dc, 1, 1), gdi::RGB(255, 255, 0));
    // A clear brush means a transparent background, so only glyph pixels change and (101, 1) stays
    // white.
    c.Brush.Clear = true;
    c.Font.Style = vcl::fsBold;
    c.TextOut(100, 0, "ab");
    EXPECT_EQ(gdi::GetPixel(s.dc, 101, 1), 0xFFFFFFu);
    // clipped to the rectangle, the cells outside untouched
    c.Brush.Clear = false;
    // The text starts at x 40 but is clipped to columns 50 to 59, so the cells on either side stay
    // white.
    c.TextRect(vcl::Rect(50, 20, 60, 40), 40, 20, "MMMM");
    EXPECT_EQ(s.Inked(40, 20, 50, 40), 0);
    EXPECT_GT(s.Inked(50, 20, 60, 40), 0);
    EXPECT_EQ(s.Inked(60, 20, 100, 40), 0);
    // without a context the canvas still measures
    vcl::TCanvas none;
    none.Font = c.Font;
    // Measuring needs only the font, so a canvas with no context gives the same width as one with
    // a context.
    EXPECT_EQ(none.TextWidth("abcd"), w);
}

}  // namespace
