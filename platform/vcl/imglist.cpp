/*
 * Keeps each added bitmap as a list-sized array of colours where -1 marks a transparent pixel, and
 * draws those arrays pixel by pixel: enabled images in their own colours, disabled ones as an
 * embossed shape.
 */
#include "platform/vcl/imglist.h"

#include <algorithm>

namespace vcl {

namespace {

constexpr gdi::COLORREF kShadow = 0x808080, kHighlight = 0xFFFFFF;

}  // namespace

TCustomImageList::TCustomImageList(rtl::TComponent* owner, int width, int height)
    : rtl::TComponent(owner), FWidth(std::max(1, width)), FHeight(std::max(1, height)) {}

int TCustomImageList::AddMasked(TBitmap& image, TColor mask) {
    const gdi::COLORREF key = ColorToRGB(mask);
    // Cells start transparent, so a bitmap smaller than the list leaves the rest clear; a larger
    // one is cropped.
    std::vector<int32_t> pixels(size_t(FWidth) * size_t(FHeight), -1);
    TCanvas* c = image.Canvas();
    const int w = std::min(FWidth, image.Width()), h = std::min(FHeight, image.Height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            gdi::COLORREF p = gdi::COLORREF(c->GetPixel(x, y)) & 0xFFFFFF;
            if (p != key) pixels[size_t(y) * size_t(FWidth) + size_t(x)] = int32_t(p);
        }
    FImages.push_back(std::move(pixels));
    return Count() - 1;
}

void TCustomImageList::Draw(TCanvas& Canvas, int X, int Y, int Index, bool Enabled) const {
    gdi::HDC dc = Canvas.Handle();
    // No device context or an index out of range draws nothing.
    if (!dc || Index < 0 || Index >= Count()) return;
    const std::vector<int32_t>& img = FImages[size_t(Index)];
    auto at = [&](int x, int y) { return img[size_t(y) * size_t(FWidth) + size_t(x)]; };
    if (Enabled) {
        for (int y = 0; y < FHeight; ++y)
            for (int x = 0; x < FWidth; ++x)
                if (int32_t p = at(x, y); p >= 0) gdi::SetPixel(dc, X + x, Y + y, gdi::COLORREF(p));
        return;
    }
    // A pixel counts as drawn when it is clearly darker than white.
    auto dark = [&](int x, int y) {
        int32_t p = at(x, y);
        // The threshold is 3 * 0xC0 = 576: grey 0x808080 sums to 384 and counts; white sums to 765
        // and does not.
        return p >= 0 && (p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF) < 3 * 0xC0;
    };
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x)
            if (dark(x, y)) gdi::SetPixel(dc, X + x + 1, Y + y + 1, kHighlight);
    // The shadow goes second so it covers the offset highlight, which stays visible only along
    // lower-right edges.
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x)
            if (dark(x, y)) gdi::SetPixel(dc, X + x, Y + y, kShadow);
}

}  // namespace vcl
