// Scroll bars as the system draws and works them: arrow buttons at both ends, a track
// between them and a thumb on it as long as the shown part's share of the whole. A control
// that scrolls content of its own (lines of text) keeps its bars in TOwnScrollBar.
#pragma once

#include "platform/graphics/graphics.h"

namespace vcl {

// The bars a control shows.
enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
inline bool HasVertical(TScrollStyle s) { return s == TScrollStyle::ssVertical || s == TScrollStyle::ssBoth; }
inline bool HasHorizontal(TScrollStyle s) { return s == TScrollStyle::ssHorizontal || s == TScrollStyle::ssBoth; }

enum class TScrollBarPart { None, LineUp, LineDown, PageUp, PageDown, Thumb };

// A bar's parts along its length, in pixels from its start. Extent is the whole content,
// Page the part shown and Position the first unit shown (0 to Extent less Page), in any
// unit (pixels, lines, characters).
struct TScrollBarLayout {
    int Length = 0, Arrow = 0, Track = 0, Thumb = 0, ThumbStart = 0;
    int Extent = 0, Page = 0;

    static TScrollBarLayout Make(bool Horizontal, int Length, int Breadth, int Extent, int Page, int Position);
    TScrollBarPart PartAt(int Along) const;
    // The position the thumb stands for when its start is at ThumbAt (kept on the track).
    int PositionAt(int ThumbAt) const;
};

// Draws a bar filling R: its track, arrow buttons and thumb (none while all is shown).
void PaintScrollBar(TCanvas& Canvas, const TRect& R, bool Horizontal, const TScrollBarLayout& L);
// A raised button face: light top and left, dark bottom and right.
void PaintRaisedFace(TCanvas& Canvas, const TRect& R);

// One bar of a control that draws and works it itself. The control tells it where it is and
// what it shows before it paints or takes the mouse; a press on an arrow scrolls by Line, on
// the track by a page, and a press on the thumb drags it until the release.
class TOwnScrollBar {
public:
    explicit TOwnScrollBar(bool Horizontal) : FHorizontal(Horizontal) {}
    bool Horizontal() const { return FHorizontal; }
    // Bounds in the control's coordinates (empty: no bar); the units of the content.
    void Update(const TRect& Bounds, int Extent, int Page, int Position, int Line = 1);
    bool Shown() const { return FBounds.Right > FBounds.Left && FBounds.Bottom > FBounds.Top; }
    const TRect& Bounds() const { return FBounds; }
    int Position() const { return FPosition; }
    int MaxPosition() const { return FExtent > FPage ? FExtent - FPage : 0; }
    TScrollBarLayout Layout() const;
    // A press at a point of the control: false off the bar; on it, true, with the position
    // the press scrolls to.
    bool MouseDown(int X, int Y, int& Position);
    // While the thumb is dragged: true, with the position its place stands for.
    bool MouseMove(int X, int Y, int& Position);
    // The release ends a drag; true when there was one.
    bool MouseUp(int X, int Y, int& Position);
    bool Dragging() const { return FDragging; }
    // Paints the bar for a control whose origin is at (X, Y) of the canvas.
    void Paint(TCanvas& Canvas, int X, int Y) const;

private:
    int along(int X, int Y) const { return FHorizontal ? X - FBounds.Left : Y - FBounds.Top; }
    bool FHorizontal;
    TRect FBounds{0, 0, 0, 0};
    int FExtent = 0, FPage = 0, FPosition = 0, FLine = 1;
    bool FDragging = false;
    int FDragFrom = 0, FDragThumb = 0, FDragPosition = 0;
};

}  // namespace vcl
