// Fills beyond a solid colour: pattern brushes tiled from the brush origin, the binary raster
// operations (mix modes) of pens and brushes, colours computed for each pixel (gradients),
// and the area a flood fill reaches. They read and write the device's pixels through a copy
// of the box they touch, so they work on a device of any pixel format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gdi/geometry.h"

namespace gdi {

// Binary raster operations: how a pen's or brush's colour P mixes with the destination D.
constexpr int R2_BLACK = 1, R2_NOTMERGEPEN = 2, R2_MASKNOTPEN = 3, R2_NOTCOPYPEN = 4, R2_MASKPENNOT = 5, R2_NOT = 6,
              R2_XORPEN = 7, R2_NOTMASKPEN = 8, R2_MASKPEN = 9, R2_NOTXORPEN = 10, R2_NOP = 11, R2_MERGENOTPEN = 12,
              R2_COPYPEN = 13, R2_MERGEPENNOT = 14, R2_MERGEPEN = 15, R2_WHITE = 16;
// The mix a ternary raster operation that leaves out the source is: its bits for a clear source.
constexpr int Rop2Of(uint8_t rop3) { return 1 + ((rop3 & 0x03) | (rop3 >> 2 & 0x0C)); }
// Whether a ternary raster operation's result depends on the source.
constexpr bool RopUsesSource(uint8_t rop3) { return (((rop3 >> 2) ^ rop3) & 0x33) != 0; }

// A brush's pattern: its pixels row by row from the top.
struct Pattern {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;
    // a monochrome pattern: a zero pixel takes the text colour, a one the background colour
    bool mono = false;
};

// What fills an area: a colour, or a pattern whose pixel (0, 0) lies on the origin (device
// pixels) and repeats from there; mono patterns in the fore (text) and back colours.
struct Fill {
    COLORREF color = 0;
    std::shared_ptr<const Pattern> pattern;
    int originX = 0, originY = 0;
    COLORREF fore = 0, back = 0xFFFFFF;
    int rop2 = R2_COPYPEN;

    // the fill's own colour at a device pixel, before the mix
    COLORREF At(int x, int y) const;
};

// Paints a region with the fill, mixed with what is there by its operation.
void FillRegion(HDC dc, const Region& area, const Fill& fill);

// Rewrites the pixels of a region within the device's clip box a run of a row at a time:
// shade gets the row, the run's first and end columns and its pixels as blue, green and red
// bytes, three to a pixel, which it changes in place (a 24-bit device's own bytes).
using SpanShade = std::function<void(int y, int left, int right, uint8_t* bgr)>;
void ShadeSpans(HDC dc, const Region& area, const SpanShade& shade);
// The device's pixels of a row from left to right as blue, green and red bytes; false when
// they are not all on its bitmap.
bool ReadSpan(HDC dc, int y, int left, int right, uint8_t* bgr);

// Every pixel of a region within the clip box turned to its inverse.
void InvertRegion(HDC dc, const Region& area);

// What the fills have cost on this thread so far, for tests that bound the work a picture
// takes: runs of rows given to a span's shading, pixels computed through a call of their own,
// pixels read from devices.
uint64_t SpansShaded();
uint64_t PixelsShadedOneByOne();
uint64_t PixelsRead();

// The pixels a one-pixel line from a to b sets, as LineTo draws it (the end point left out),
// each given to plot.
void LinePixels(POINT a, POINT b, const std::function<void(int x, int y)>& plot);

// The pixels of a box whose bytes in mask (a row after another) are not zero.
Region MaskRegion(const std::vector<uint8_t>& mask, const RECT& box);

// The area a flood fill from (x, y) reaches within a box, four ways connected: every pixel
// not of the colour (a border fill), or every pixel of it (a surface fill). Empty when the
// start is outside the box or does not qualify. Iterative, its work bounded by the box.
Region FloodRegion(HDC dc, int x, int y, COLORREF color, bool surface, const RECT& within);

// A colour and where it is, as gradient fills take their vertices: 16 bits a component.
struct Vertex {
    double x = 0, y = 0;
    uint16_t red = 0, green = 0, blue = 0;
};
// The colour of a rectangle's gradient from a to b, horizontally or vertically, at a pixel.
COLORREF RectGradient(const Vertex& a, const Vertex& b, bool vertical, int x, int y);
// The colour of a triangle's gradient at a pixel: its vertices' colours in proportion to how
// near the pixel's centre lies to each.
COLORREF TriangleGradient(const Vertex& a, const Vertex& b, const Vertex& c, int x, int y);
// A region painted with those gradients, each pixel the colour the functions above give it,
// a row at a time.
void FillRectGradient(HDC dc, const Region& area, const Vertex& a, const Vertex& b, bool vertical);
void FillTriangleGradient(HDC dc, const Region& area, const Vertex& a, const Vertex& b, const Vertex& c);

}  // namespace gdi
