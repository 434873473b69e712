/*
 * Paints tiled background pictures for the tree and list view bases and keeps their scroll-bar
 * settings. Where a real control would repaint or rebuild its window, these bases count
 * invalidations and window recreations instead.
 */
#include "explorer/view_bases.h"

#include <algorithm>

namespace shell {

void PaintTiles(vcl::TCanvas& canvas, int x, int y, int width, int height, vcl::TGraphic* tile, int originX,
                int originY) {
    if (!tile || tile->Width() <= 0 || tile->Height() <= 0) return;
    // An origin above 0 is clamped to 0, and a negative one starts the first tile partly off the
    // canvas: originX -37 with 32-pixel tiles draws at -37, -5, 27 and onward until width is
    // reached.
    int left = std::min(originX, 0), top = std::min(originY, 0);
    for (int ty = top; ty < height; ty += tile->Height())
        for (int tx = left; tx < width; tx += tile->Width()) canvas.Draw(x + tx, y + ty, tile);
}

TQZCustomTreeView::TQZCustomTreeView(rtl::TComponent* owner) : vcl::TWinControl(owner) {
    FBackground.OnChange = [this](rtl::TObject*) { Invalidate(); };
}

void TQZCustomTreeView::SetBackground(vcl::TPicture* picture) {
    FBackground.Assign(picture);
    Invalidate();
}

void TQZCustomTreeView::SetScrollBars(bool value) {
    if (value == FScrollBars) return;
    FScrollBars = value;
    RecreateWnd();
}

TQZCustomListView::TQZCustomListView(rtl::TComponent* owner) : vcl::TWinControl(owner) {}

void TQZCustomListView::SetBackground(vcl::TPicture* picture) { FBackground.Assign(picture); }

void TQZCustomListView::SetScrollBarStyle(TQZScrollBarStyle value) {
    if (value == FScrollBarStyle) return;
    if (FScrollBarStyle == TQZScrollBarStyle::ssFlat) FFlatScrollBars = false;
    // Leaving or entering ssNone rebuilds the window once, since that style adds LVS_NOSCROLL; a
    // move between ssNormal and ssFlat only toggles the flat flag.
    if (FScrollBarStyle == TQZScrollBarStyle::ssNone) {
        FScrollBarStyle = value;
        RecreateWnd();
    }
    FScrollBarStyle = value;
    if (value == TQZScrollBarStyle::ssFlat) FFlatScrollBars = true;
    if (value == TQZScrollBarStyle::ssNone) RecreateWnd();
}

void TQZCustomListView::PaintBackgroundTiles(vcl::TCanvas& canvas, int height) {
    if (!FBackground.Graphic() || HotTrack) return;
    vcl::TBitmap bmp;
    bmp.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    // The picture is tiled over a bitmap filled with the button-face colour, and the result is
    // copied to the canvas in one Draw.
    bmp.SetSize(Width, height);
    bmp.Canvas()->Brush.Color = vcl::clBtnFace;
    bmp.Canvas()->Brush.Clear = false;
    bmp.Canvas()->FillRect(vcl::Rect(0, 0, Width, height));
    PaintTiles(*bmp.Canvas(), 0, 0, Width, height, FBackground.Graphic(), std::min(FirstItemLeft, 0), FirstItemTop);
    canvas.Draw(0, 0, &bmp);
}

}  // namespace shell
