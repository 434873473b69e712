/*
 * Pixel drawing shared by the bar controls. Edges and focus frames are built from one-pixel brush
 * fills or single pixels. The caption functions all go through StripAccel, which turns a
 * "&"-marked caption into plain text and the index of its underlined character. DrawCaption and
 * EllipsisText measure in the canvas's current font, so that font must be set first. TClipScope
 * saves the clip box when it is built and puts it back when it is destroyed.
 */
#include "platform/vcl/edges.h"

#include <algorithm>
#include <cctype>

namespace vcl {

namespace {

// Fills row y from x1 up to, but not including, x2, and leaves the brush in that colour.
void hline(TCanvas& c, TColor color, int x1, int x2, int y) {
    c.Brush.Color = color;
    c.FillRect(TRect{x1, y, x2, y + 1});
}

void vline(TCanvas& c, TColor color, int x, int y1, int y2) {
    c.Brush.Color = color;
    c.FillRect(TRect{x, y1, x + 1, y2});
}

}  // namespace

void DrawEdge(TCanvas& Canvas, const TRect& R, TEdgeKind Kind) {
    // An empty or inverted rectangle draws nothing. Only the brush colour is put back afterwards.
    if (R.Width() <= 0 || R.Height() <= 0) return;
    Canvas.Brush.Clear = false;
    const TColor saved = Canvas.Brush.Color;
    if (Kind == TEdgeKind::Etched) {
        // a light frame one pixel down and right, the dark frame over it
        Canvas.Brush.Color = kEdgeHighlight;
        Canvas.FrameRect(TRect{R.Left + 1, R.Top + 1, R.Right, R.Bottom});
        Canvas.Brush.Color = kEdgeShadow;
        // The max keeps the dark frame at least one pixel wide and tall on a 1x1 rectangle.
        Canvas.FrameRect(TRect{R.Left, R.Top, std::max(R.Left + 1, R.Right - 1), std::max(R.Top + 1, R.Bottom - 1)});
    } else {
        const TColor lt = Kind == TEdgeKind::Raised ? kEdgeHighlight : kEdgeShadow;
        const TColor rb = Kind == TEdgeKind::Raised ? kEdgeShadow : kEdgeHighlight;
        hline(Canvas, lt, R.Left, R.Right, R.Top);
        vline(Canvas, lt, R.Left, R.Top, R.Bottom);
        // Bottom and right come last, so the shared corners end dark: for R{0,0,10,5} raised,
        // (9,0) and (0,4) are shadow.
        hline(Canvas, rb, R.Left, R.Right, R.Bottom - 1);
        vline(Canvas, rb, R.Right - 1, R.Top, R.Bottom);
    }
    Canvas.Brush.Color = saved;
}

// An "&" is dropped and the character after it kept, so "&&" gives one "&". Only the first mark
// counts, and a lone "&" at the very end stays: "a&b&c" gives "abc" and index 1.
std::string StripAccel(const std::string& Caption, int* AccelIndex) {
    std::string out;
    int accel = -1;
    for (size_t i = 0; i < Caption.size(); ++i) {
        if (Caption[i] == '&' && i + 1 < Caption.size()) {
            ++i;
            if (Caption[i] != '&' && accel < 0) accel = int(out.size());
        }
        out += Caption[i];
    }
    if (AccelIndex) *AccelIndex = accel;
    return out;
}

bool IsAccel(char Key, const std::string& Caption) {
    int accel = -1;
    const std::string text = StripAccel(Caption, &accel);
    // Compares the first byte of the marked character, upper-cased, so "&File" matches both 'f'
    // and 'F'. A caption with no mark never matches.
    return accel >= 0 && std::toupper(static_cast<unsigned char>(text[size_t(accel)])) == std::toupper(static_cast<unsigned char>(Key));
}

int CaptionWidth(TCanvas& Canvas, const std::string& Caption) { return Canvas.TextWidth(StripAccel(Caption)); }

void DrawCaption(TCanvas& Canvas, int X, int Y, const std::string& Caption, bool Enabled) {
    int accel = -1;
    const std::string text = StripAccel(Caption, &accel);
    const TColor color = Canvas.Font.Color, brush = Canvas.Brush.Color;
    const bool clear = Canvas.Brush.Clear;
    auto draw = [&](int x, int y, TColor c) {
        Canvas.Font.Color = c;
        Canvas.Brush.Clear = true;
        Canvas.TextOut(x, y, text);
        if (accel >= 0) {
            // the marked character's cell, underlined just below the baseline
            size_t len = 1;
            // Extends over UTF-8 continuation bytes (10xxxxxx), so a multi-byte character is
            // underlined whole.
            while (size_t(accel) + len < text.size() && (static_cast<unsigned char>(text[size_t(accel) + len]) & 0xC0) == 0x80)
                ++len;
            const int from = x + Canvas.TextWidth(text.substr(0, size_t(accel)));
            const int to = x + Canvas.TextWidth(text.substr(0, size_t(accel) + len));
            const int under = y + Canvas.TextHeight(text) - 2;
            Canvas.Brush.Clear = false;
            hline(Canvas, c, from, to, under);
        }
    };
    if (Enabled) {
        draw(X, Y, color);
    } else {
        draw(X + 1, Y + 1, kEdgeHighlight);
        draw(X, Y, kEdgeShadow);
    }
    Canvas.Font.Color = color;
    Canvas.Brush.Color = brush;
    Canvas.Brush.Clear = clear;
}

std::string EllipsisText(TCanvas& Canvas, const std::string& Text, int Width) {
    if (Canvas.TextWidth(Text) <= Width) return Text;
    // whole characters go from the end until the rest and the dots fit
    std::string head = Text;
    while (!head.empty()) {
        while (!head.empty() && (uint8_t(head.back()) & 0xC0) == 0x80) head.pop_back();
        // Continuation bytes go first, then the lead byte, so one whole UTF-8 character is removed
        // per turn. If nothing fits, "..." alone is returned.
        if (!head.empty()) head.pop_back();
        if (Canvas.TextWidth(head + "...") <= Width) break;
    }
    return head + "...";
}

void DrawFocusRect(TCanvas& c, const TRect& r) {
    // Marks every other pixel from the corner: with Left 0 and Right 5, the top and bottom rows
    // get x 0, 2 and 4.
    for (int x = r.Left; x < r.Right; x += 2) {
        c.SetPixel(x, r.Top, clBlack);
        c.SetPixel(x, r.Bottom - 1, clBlack);
    }
    for (int y = r.Top; y < r.Bottom; y += 2) {
        c.SetPixel(r.Left, y, clBlack);
        c.SetPixel(r.Right - 1, y, clBlack);
    }
}

TClipScope::TClipScope(TCanvas& Canvas, const TRect& R) : FDC(Canvas.Handle()) {
    if (!FDC) return;
    FHad = gdi::GetClipBox(FDC, &FSaved) != gdi::ERROR_REGION;
    gdi::IntersectClipRect(FDC, R.Left, R.Top, R.Right, R.Bottom);
}

TClipScope::~TClipScope() {
    if (!FDC) return;
    // The earlier clip comes back as its bounding box, or stays cleared when none could be read.
    gdi::SelectClipRgn(FDC, nullptr);
    if (FHad) gdi::IntersectClipRect(FDC, FSaved.left, FSaved.top, FSaved.right, FSaved.bottom);
}

}  // namespace vcl
