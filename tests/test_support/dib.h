// A device-independent bitmap of the graphics stand-in, with up to 256 colours in its table.
#pragma once

#include <vector>

#include "platform/gdi/gdi.h"

namespace qztest {

inline gdi::HBITMAP MakeDib(int w, int h, int bits, void** pixels, const std::vector<gdi::RGBQUAD>& table = {}) {
    struct {
        gdi::BITMAPINFOHEADER h{};
        gdi::RGBQUAD colors[256]{};
    } info;
    info.h.biSize = 40;
    info.h.biWidth = w;
    info.h.biHeight = h;
    info.h.biPlanes = 1;
    info.h.biBitCount = gdi::WORD(bits);
    info.h.biClrUsed = gdi::DWORD(table.size());
    for (size_t i = 0; i < table.size() && i < 256; ++i) info.colors[i] = table[i];
    return gdi::CreateDIBSection(nullptr, reinterpret_cast<gdi::BITMAPINFO*>(&info), gdi::DIB_RGB_COLORS, pixels, nullptr, 0);
}

}  // namespace qztest
