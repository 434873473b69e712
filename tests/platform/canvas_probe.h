// Reading back what a control painted onto a bitmap.
#pragma once

#include <memory>

#include "platform/graphics/graphics.h"

namespace canvas_probe {

// The colour of a pixel, as 0x00BBGGRR.
inline vcl::TColor at(vcl::TBitmap& b, int x, int y) { return vcl::TColor(b.Canvas()->GetPixel(x, y)) & 0xFFFFFF; }

// Text is smoothed: a pixel of black text is anything clearly dark.
inline bool dark(vcl::TColor c) { return (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) < 3 * 100; }

inline int darkIn(vcl::TBitmap& b, int l, int t, int r, int bottom) {
    int n = 0;
    for (int y = t; y < bottom; ++y)
        for (int x = l; x < r; ++x) n += dark(at(b, x, y));
    return n;
}

// A 24-bit bitmap to paint on.
inline std::unique_ptr<vcl::TBitmap> canvasOf(int w, int h) {
    auto b = std::make_unique<vcl::TBitmap>();
    b->SetPixelFormat(vcl::TPixelFormat::pf24bit);
    b->SetSize(w, h);
    return b;
}

}  // namespace canvas_probe
