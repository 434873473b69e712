/*
 * Draws the system image list's icons as filled, outlined rectangles and lines on a 16-pixel grid
 * scaled to the requested size, plus a small overlay square in the corner. TSystemImageList lets a
 * list view draw these icons by index, passing its own width as the size.
 */
#include "explorer/sysicons.h"

#include <algorithm>

#include "platform/shell/shlobj.h"

namespace shell {

using namespace winshell;

void PaintSystemIcon(vcl::TCanvas& c, int x, int y, int index, int size) {
    // The shapes are laid out on a 16-pixel grid and scaled.
    auto box = [&](int l, int t, int r, int b, vcl::TColor fill) {
        c.Brush.Color = fill;
        c.Brush.Clear = false;
        c.Pen.Color = 0x404040;
        // Scaling floors each coordinate: at size 32, box(1, 2, 7, 5) covers (x+2, y+4) to (x+14,
        // y+10).
        c.Rectangle(x + l * size / 16, y + t * size / 16, x + r * size / 16, y + b * size / 16);
    };
    switch (index) {
        case siFolder:
        case siFolderOpen:
            box(1, 2, 7, 5, 0x40C0F0);
            // The tab comes first, and the body is drawn over its lower part; an open folder
            // differs only in the body's fill.
            box(1, 4, 15, 13, index == siFolderOpen ? 0x80E0FF : 0x40C0F0);
            break;
        case siDesktop: box(1, 2, 15, 12, 0xC08040); break;
        case siComputer:
        case siDriveFixed:
        case siDriveRemovable:
            box(1, 3, 15, 11, index == siDriveRemovable ? 0x80C080 : 0xC0C0C0);
            box(3, 11, 13, 14, 0x808080);
            break;
        case siHome: box(2, 6, 14, 14, 0x60A0E0); break;
        case siTrash: box(3, 3, 13, 14, 0xA0A0A0); break;
        case siExecutable:
            box(2, 3, 14, 13, 0xFFFFFF);
            box(2, 3, 14, 6, 0x904020);
            break;
        case siLink:
            box(3, 1, 13, 15, 0xFFFFFF);
            box(3, 10, 8, 15, 0x20A020);
            break;
        case siImage:
            box(3, 1, 13, 15, 0xFFFFFF);
            box(5, 4, 11, 10, 0x3070D0);
            break;
        case siArchive:
            box(3, 1, 13, 15, 0x70B0D0);
            box(7, 1, 9, 15, 0x404040);
            break;
        case siText:
            box(3, 1, 13, 15, 0xFFFFFF);
            // Three rules, at grid rows 4, 7 and 10.
            for (int line = 4; line <= 11; line += 3) {
                c.Pen.Color = 0x808080;
                c.MoveTo(x + 5 * size / 16, y + line * size / 16);
                c.LineTo(x + 11 * size / 16, y + line * size / 16);
            }
            break;
        // Any other index, unknown ones included, gets the plain page.
        default: box(3, 1, 13, 15, 0xFFFFFF); break;
    }
}

void PaintIconOverlay(vcl::TCanvas& c, int x, int y, int overlay, int size) {
    if (overlay < 0) return;
    // The mark is half the icon, at least 6 pixels, in the bottom-left corner: 8 pixels at size
    // 16, 16 at size 32.
    int s = std::max(6, size / 2), top = y + size - s;
    c.Brush.Color = overlay == 1 ? vcl::clWhite : 0xC08040;
    c.Brush.Clear = false;
    c.Pen.Color = vcl::clBlack;
    c.Rectangle(x, top, x + s, top + s);
    // Any overlay other than 1, such as 0, is only the filled square.
    if (overlay != 1) return;
    // The arrow: from the bottom-left corner up to the top-right one, with its head.
    c.MoveTo(x + 2, top + s - 3);
    c.LineTo(x + s - 2, top + 1);
    c.MoveTo(x + s / 2, top + 1);
    c.LineTo(x + s - 2, top + 1);
    c.LineTo(x + s - 2, top + s / 2);
}

void TSystemImageList::Draw(vcl::TCanvas& Canvas, int X, int Y, int Index, bool) const {
    // A negative index draws nothing, and Enabled is ignored.
    if (Index >= 0) PaintSystemIcon(Canvas, X, Y, Index, Width());
}

}  // namespace shell
