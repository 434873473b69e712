// Image lists: equal-sized small pictures kept as pixels with a transparent colour, drawn
// by index normally or greyed as a disabled control shows them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/graphics/graphics.h"

namespace vcl {

class TCustomImageList : public rtl::TComponent {
public:
    TCustomImageList(rtl::TComponent* owner, int width, int height);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FImages.size()); }
    // Adds the top-left Width x Height of the bitmap; pixels of the mask colour are
    // transparent. Returns the new image's index.
    int AddMasked(TBitmap& image, TColor mask);
    // Draws image Index with its top-left at (X, Y); nothing for an index out of range.
    // Disabled: every dark pixel as a grey shadow over a white highlight one pixel down
    // and right, light pixels left out.
    virtual void Draw(TCanvas& Canvas, int X, int Y, int Index, bool Enabled = true) const;

private:
    int FWidth, FHeight;
    // 0x00RRGGBB per pixel, -1 where transparent
    std::vector<std::vector<int32_t>> FImages;
};

class TImageList : public TCustomImageList {
public:
    explicit TImageList(rtl::TComponent* owner, int width = 16, int height = 16)
        : TCustomImageList(owner, width, height) {}
};

}  // namespace vcl
