// Bases of the explorer tree and list views: a tiled background picture behind the items
// and a choice of scroll-bar behaviour.
#pragma once

#include <cstdint>

#include "platform/vcl/forms.h"
#include "platform/graphics/graphics.h"

namespace shell {

enum class TQZScrollBarStyle { ssNormal, ssFlat, ssNone };

constexpr uint32_t TVS_NOSCROLL = 0x2000;
constexpr uint32_t LVS_NOSCROLL = 0x2000;

// Tiles a picture over [0, width) x [0, height) of the canvas at (x, y), row by row,
// starting at (originX, originY), each limited to at most 0 so the tiles move with the
// scrolled content.
void PaintTiles(vcl::TCanvas& canvas, int x, int y, int width, int height, vcl::TGraphic* tile, int originX,
                int originY);

class TQZCustomTreeView : public vcl::TWinControl {
public:
    explicit TQZCustomTreeView(rtl::TComponent* owner);
    vcl::TPicture& Background() { return FBackground; }
    void SetBackground(vcl::TPicture* picture);
    bool ScrollBars() const { return FScrollBars; }
    void SetScrollBars(bool value);
    // The window style bits this base adds.
    uint32_t StyleBits() const { return FScrollBars ? 0 : TVS_NOSCROLL; }
    int Invalidations() const { return FInvalidations; }
    int WindowCreations() const { return FWindowCreations; }
    void Invalidate() { ++FInvalidations; }

protected:
    virtual void RecreateWnd() { ++FWindowCreations; }
    bool HasBackground() const { return FBackground.Graphic() != nullptr; }

private:
    vcl::TPicture FBackground;
    bool FScrollBars = true;
    int FInvalidations = 0;
    int FWindowCreations = 0;
};

class TQZCustomListView : public vcl::TWinControl {
public:
    explicit TQZCustomListView(rtl::TComponent* owner);
    vcl::TPicture& Background() { return FBackground; }
    void SetBackground(vcl::TPicture* picture);
    TQZScrollBarStyle ScrollBarStyle() const { return FScrollBarStyle; }
    void SetScrollBarStyle(TQZScrollBarStyle value);
    uint32_t StyleBits() const { return FScrollBarStyle == TQZScrollBarStyle::ssNone ? LVS_NOSCROLL : 0; }
    bool HotTrack = false;
    bool FlatScrollBars() const { return FFlatScrollBars; }
    int WindowCreations() const { return FWindowCreations; }
    // The first item's position, where the tiles start (no items: 0, 0).
    int FirstItemLeft = 0, FirstItemTop = 0;
    // Paints the tiles over the top `height` pixels (client width wide) onto the canvas
    // at (0, 0); with no picture, or with HotTrack on, nothing.
    void PaintBackgroundTiles(vcl::TCanvas& canvas, int height);

protected:
    virtual void RecreateWnd() { ++FWindowCreations; }

private:
    vcl::TPicture FBackground;
    TQZScrollBarStyle FScrollBarStyle = TQZScrollBarStyle::ssNormal;
    bool FFlatScrollBars = false;
    int FWindowCreations = 0;
};

}  // namespace shell
