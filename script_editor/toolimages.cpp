#include "script_editor/toolimages.h"

#include <functional>

namespace script_editor {

namespace {

constexpr vcl::TColor kMask = 0xFF00FF;  // transparent
constexpr vcl::TColor kBlack = 0x000000, kWhite = 0xFFFFFF, kGrey = 0x808080, kNavy = 0x800000,
                      kYellow = 0x00FFFF, kOlive = 0x008080, kTeal = 0x808000, kSilver = 0xC0C0C0;

// One 16 x 16 picture drawn by the given steps on the mask colour.
void add(vcl::TCustomImageList& images, const std::function<void(vcl::TCanvas&)>& draw) {
    vcl::TBitmap b;
    b.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    b.SetSize(16, 16);
    vcl::TCanvas& c = *b.Canvas();
    c.Brush.Clear = false;
    c.Brush.Color = kMask;
    c.FillRect(vcl::Rect(0, 0, 16, 16));
    draw(c);
    images.AddMasked(b, kMask);
}

void fill(vcl::TCanvas& c, vcl::TColor color, int l, int t, int r, int b) {
    c.Brush.Color = color;
    c.FillRect(vcl::Rect(l, t, r, b));
}

void frame(vcl::TCanvas& c, vcl::TColor color, int l, int t, int r, int b) {
    c.Brush.Color = color;
    c.FrameRect(vcl::Rect(l, t, r, b));
}

void line(vcl::TCanvas& c, vcl::TColor color, int x1, int y1, int x2, int y2) {
    c.Pen.Color = color;
    c.MoveTo(x1, y1);
    c.LineTo(x2, y2);
}

// A sheet of paper with its top-right corner folded, with lines of text when asked.
void page(vcl::TCanvas& c, int l, int t, int r, int b, bool text) {
    fill(c, kWhite, l, t, r, b);
    frame(c, kBlack, l, t, r, b);
    // the fold
    for (int k = 0; k < 4; ++k) c.SetPixel(r - 4 + k, t + k, kBlack);
    fill(c, kMask, r - 3, t, r, t + 1);
    fill(c, kMask, r - 2, t + 1, r, t + 2);
    c.SetPixel(r - 1, t + 2, kMask);
    line(c, kBlack, r - 5, t, r - 5, t + 4);
    line(c, kBlack, r - 5, t + 4, r - 1, t + 4);
    if (text)
        for (int y = t + 6; y < b - 2; y += 2) line(c, kGrey, l + 2, y, r - 2, y);
}

}  // namespace

void AddToolImages(vcl::TCustomImageList& Images) {
    add(Images, [](vcl::TCanvas& c) { page(c, 3, 1, 13, 15, false); });
    add(Images, [](vcl::TCanvas& c) {
        // an open folder: its back, then its front leaning forward
        fill(c, kOlive, 1, 4, 12, 14);
        frame(c, kBlack, 1, 3, 7, 5);
        frame(c, kBlack, 1, 4, 12, 14);
        for (int y = 7; y < 14; ++y) line(c, kYellow, 3 + (14 - y) / 2, y, 15 - (14 - y) / 2, y);
        line(c, kBlack, 2, 14, 13, 14);
        line(c, kBlack, 5, 7, 15, 7);
        line(c, kBlack, 15, 7, 12, 14);
    });
    add(Images, [](vcl::TCanvas& c) {
        // a diskette: body, label, shutter
        fill(c, kNavy, 1, 1, 15, 15);
        frame(c, kBlack, 1, 1, 15, 15);
        fill(c, kWhite, 4, 2, 12, 8);
        line(c, kGrey, 5, 4, 11, 4);
        line(c, kGrey, 5, 6, 11, 6);
        fill(c, kSilver, 4, 10, 12, 15);
        fill(c, kNavy, 9, 11, 11, 14);
    });
    add(Images, [](vcl::TCanvas& c) {
        // scissors: two blades crossing above two handles
        line(c, kBlack, 5, 1, 9, 9);
        line(c, kBlack, 10, 1, 6, 9);
        frame(c, kNavy, 2, 9, 7, 14);
        frame(c, kNavy, 9, 9, 14, 14);
    });
    add(Images, [](vcl::TCanvas& c) {
        page(c, 1, 1, 9, 11, true);
        page(c, 6, 5, 15, 15, true);
    });
    add(Images, [](vcl::TCanvas& c) {
        // a clipboard with its clip and a sheet on it
        fill(c, kOlive, 1, 2, 12, 15);
        frame(c, kBlack, 1, 2, 12, 15);
        fill(c, kSilver, 4, 1, 9, 4);
        frame(c, kBlack, 4, 1, 9, 4);
        page(c, 7, 6, 15, 15, true);
        fill(c, kTeal, 3, 6, 6, 7);
    });
}

}  // namespace script_editor
