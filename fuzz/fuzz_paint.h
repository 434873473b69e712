// Paints a control onto a memory bitmap, as a window would show it, for targets that check
// drawing survives what the control was fed.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/snapshot.h"
#include "platform/graphics/graphics.h"

namespace fuzzpaint {

template <class Control>
void Paint(Control& control) {
    std::vector<uint8_t> rgb;
    gdi::CaptureRgb(control.Width, control.Height, [&](gdi::HDC dc) {
        vcl::TCanvas canvas(dc);
        control.PaintTo(canvas, 0, 0);
        return true;
    }, rgb);
}

}  // namespace fuzzpaint
