/*
 * Lays out, paints and works scroll bars. TScrollBarLayout::Make splits a bar's length into two
 * arrow buttons and a track, then sizes and places a thumb on the track from Extent, Page and
 * Position. PartAt and PositionAt map a pixel along the bar back to a part or a position.
 * PaintScrollBar draws from a layout with raised faces and triangle arrows. TOwnScrollBar keeps
 * what Update gives it, rebuilds the layout on every call, and carries drag state from MouseDown
 * through MouseMove to MouseUp.
 */
#include "platform/vcl/scrollbars.h"

#include <algorithm>

namespace vcl {

namespace {

enum class TArrow { Up, Down, Left, Right };

// A button with a black triangle of four rows pointing its way.
void arrowButton(TCanvas& c, const TRect& r, TArrow dir) {
    PaintRaisedFace(c, r);
    c.Brush.Color = clBlack;
    // The centre pixel; for an even size the minus one picks the left or upper of the two middle
    // pixels, e.g. Left 0, Right 16 gives cx 7.
    const int cx = (r.Left + r.Right - 1) / 2, cy = (r.Top + r.Bottom - 1) / 2;
    for (int k = 0; k < 4; ++k) {
        switch (dir) {  // row k is 2k+1 pixels long
            // The tip row (k 0, one pixel) is at cy-2 and the seven-pixel base at cy+1; the other
            // cases mirror this.
            case TArrow::Up: c.FillRect(TRect{cx - k, cy - 2 + k, cx + k + 1, cy - 1 + k}); break;
            case TArrow::Down: c.FillRect(TRect{cx - k, cy + 1 - k, cx + k + 1, cy + 2 - k}); break;
            case TArrow::Left: c.FillRect(TRect{cx - 2 + k, cy - k, cx - 1 + k, cy + k + 1}); break;
            case TArrow::Right: c.FillRect(TRect{cx + 1 - k, cy - k, cx + 2 - k, cy + k + 1}); break;
        }
    }
}

constexpr TColor kScrollTrack = 0xE0E0E0;

}  // namespace

void PaintRaisedFace(TCanvas& c, const TRect& r) {
    c.Brush.Clear = false;
    c.Brush.Color = clBtnFace;
    c.FillRect(r);
    auto line = [&c](TColor color, int x1, int y1, int x2, int y2) {
        c.Pen.Color = color;
        c.MoveTo(x1, y1);
        c.LineTo(x2, y2);
    };
    // A two-pixel bevel: white on the outer top and left, gray inside the bottom and right, black
    // on the outer bottom and right.
    line(clWhite, r.Left, r.Bottom - 2, r.Left, r.Top);
    line(clWhite, r.Left, r.Top, r.Right - 1, r.Top);
    line(0x808080, r.Left + 1, r.Bottom - 2, r.Right - 2, r.Bottom - 2);
    line(0x808080, r.Right - 2, r.Bottom - 2, r.Right - 2, r.Top);
    line(clBlack, r.Left, r.Bottom - 1, r.Right - 1, r.Bottom - 1);
    line(clBlack, r.Right - 1, r.Bottom - 1, r.Right - 1, r.Top - 1);
}

TScrollBarLayout TScrollBarLayout::Make(bool Horizontal, int Length, int Breadth, int Extent, int Page, int Position) {
    TScrollBarLayout l;
    l.Length = Length;
    l.Extent = Extent;
    l.Page = Page;
    // Each arrow button is as long as the bar is broad, but at most half the length so both fit;
    // e.g. Length 30, Breadth 17 gives Arrow 15 and Track 0.
    l.Arrow = std::max(0, std::min(Breadth, Length / 2));
    l.Track = std::max(0, Length - 2 * l.Arrow);
    // the thumb: its share of the track, at least half the system's thumb and at most the track
    const int minimum = gdi::GetSystemMetrics(Horizontal ? gdi::SM_CXHTHUMB : gdi::SM_CYVTHUMB) / 2;
    // With no room for the minimum, or nothing to show, Thumb stays 0 and PartAt reports None
    // between the arrows. Otherwise Track 200, Page 50, Extent 400 gives a thumb of 25, raised to
    // the minimum if smaller; int64 keeps the product from overflowing.
    if (l.Track >= minimum && Extent > 0 && l.Track > 0)
        l.Thumb = std::min(l.Track, std::max(gdi::GetSystemMetrics(gdi::SM_CYVTHUMB) / 2,
                                             int(int64_t(l.Track) * std::max(0, Page) / Extent)));
    l.ThumbStart = l.Arrow;
    // the thumb's free way stands for the positions
    if (Extent > Page && l.Thumb > 0)
        l.ThumbStart += int(int64_t(l.Track - l.Thumb) * std::clamp(Position, 0, Extent - Page) / (Extent - Page));
    return l;
}

TScrollBarPart TScrollBarLayout::PartAt(int Along) const {
    // The arrows are tested first, so they win wherever they overlap the track.
    if (Along < Arrow) return TScrollBarPart::LineUp;
    if (Along >= Length - Arrow) return TScrollBarPart::LineDown;
    if (Thumb <= 0) return TScrollBarPart::None;
    if (Along < ThumbStart) return TScrollBarPart::PageUp;
    if (Along < ThumbStart + Thumb) return TScrollBarPart::Thumb;
    return TScrollBarPart::PageDown;
}

int TScrollBarLayout::PositionAt(int ThumbAt) const {
    const int way = Track - Thumb;
    if (way <= 0 || Extent <= Page) return 0;
    const int thumb = std::clamp(ThumbAt, Arrow, Arrow + way);
    // Rounds to nearest: with way 175 and thumb-Arrow 87, (87*350+87)/175 gives 174, not the 175
    // that placed the thumb.
    return int((int64_t(thumb - Arrow) * (Extent - Page) + way / 2) / way);
}

void PaintScrollBar(TCanvas& Canvas, const TRect& R, bool Horizontal, const TScrollBarLayout& L) {
    Canvas.Brush.Clear = false;
    Canvas.Brush.Color = kScrollTrack;
    Canvas.FillRect(R);
    if (Horizontal) {
        arrowButton(Canvas, TRect{R.Left, R.Top, R.Left + L.Arrow, R.Bottom}, TArrow::Left);
        arrowButton(Canvas, TRect{R.Right - L.Arrow, R.Top, R.Right, R.Bottom}, TArrow::Right);
        // No thumb while the whole content is shown.
        if (L.Thumb > 0 && L.Extent > L.Page)
            PaintRaisedFace(Canvas, TRect{R.Left + L.ThumbStart, R.Top, R.Left + L.ThumbStart + L.Thumb, R.Bottom});
    } else {
        arrowButton(Canvas, TRect{R.Left, R.Top, R.Right, R.Top + L.Arrow}, TArrow::Up);
        arrowButton(Canvas, TRect{R.Left, R.Bottom - L.Arrow, R.Right, R.Bottom}, TArrow::Down);
        if (L.Thumb > 0 && L.Extent > L.Page)
            PaintRaisedFace(Canvas, TRect{R.Left, R.Top + L.ThumbStart, R.Right, R.Top + L.ThumbStart + L.Thumb});
    }
}

// ---- TOwnScrollBar ------------------------------------------------------------------------------

void TOwnScrollBar::Update(const TRect& Bounds, int Extent, int Page, int Position, int Line) {
    FBounds = Bounds;
    FExtent = std::max(0, Extent);
    FPage = std::max(0, Page);
    // Extent and Page are stored first because MaxPosition reads them.
    FPosition = std::clamp(Position, 0, MaxPosition());
    FLine = std::max(1, Line);
    // A bar that is hidden can no longer be dragged.
    if (!Shown()) FDragging = false;
}

TScrollBarLayout TOwnScrollBar::Layout() const {
    const int length = FHorizontal ? FBounds.Width() : FBounds.Height();
    const int breadth = FHorizontal ? FBounds.Height() : FBounds.Width();
    return TScrollBarLayout::Make(FHorizontal, length, breadth, FExtent, FPage, FPosition);
}

bool TOwnScrollBar::MouseDown(int X, int Y, int& Position) {
    if (!Shown() || !PtInRect(FBounds, TPoint{X, Y})) return false;
    const TScrollBarLayout l = Layout();
    const int a = along(X, Y);
    // A page of at least 1, so a press on the track always moves.
    const int page = std::max(1, FPage);
    Position = FPosition;
    switch (l.PartAt(a)) {
        case TScrollBarPart::LineUp: Position = FPosition - FLine; break;
        case TScrollBarPart::LineDown: Position = FPosition + FLine; break;
        case TScrollBarPart::PageUp: Position = FPosition - page; break;
        case TScrollBarPart::PageDown: Position = FPosition + page; break;
        case TScrollBarPart::Thumb:
            FDragging = true;
            FDragFrom = a;
            FDragThumb = l.ThumbStart;
            FDragPosition = FPosition;
            break;
        case TScrollBarPart::None: break;
    }
    // A thumb press leaves the position unchanged; every result is kept to 0..MaxPosition and
    // stored.
    Position = FPosition = std::clamp(Position, 0, MaxPosition());
    return true;
}

bool TOwnScrollBar::MouseMove(int X, int Y, int& Position) {
    if (!FDragging) return false;
    const TScrollBarLayout l = Layout();
    // The thumb follows the mouse's offset from the press, kept between the arrows.
    const int thumb = std::clamp(FDragThumb + along(X, Y) - FDragFrom, l.Arrow, l.Arrow + std::max(0, l.Track - l.Thumb));
    // back where it was taken, the position it had
    Position = FPosition = thumb == FDragThumb ? FDragPosition : std::clamp(l.PositionAt(thumb), 0, MaxPosition());
    return true;
}

bool TOwnScrollBar::MouseUp(int X, int Y, int& Position) {
    if (!FDragging) return false;
    // Applies the last point while FDragging is still set, since MouseMove ignores calls once it
    // is cleared.
    MouseMove(X, Y, Position);
    FDragging = false;
    return true;
}

void TOwnScrollBar::Paint(TCanvas& Canvas, int X, int Y) const {
    if (!Shown()) return;
    // FBounds is in the control's coordinates, so it is shifted by the control's origin on the
    // canvas.
    PaintScrollBar(Canvas, TRect{X + FBounds.Left, Y + FBounds.Top, X + FBounds.Right, Y + FBounds.Bottom}, FHorizontal,
                   Layout());
}

}  // namespace vcl
