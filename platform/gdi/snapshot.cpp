/*
 * Renders a caller's painting into an off-screen 24-bit DIB section and copies it out as packed,
 * top-down RGB bytes, then writes such bytes to disk as an 8-bit RGB PNG through libpng.
 * CaptureRgb creates and releases its GDI objects on every path, including when the paint callback
 * throws. WritePngRgb opens the file, hands it to writePng, and deletes the partial file if
 * encoding or closing fails.
 */
#include "platform/gdi/snapshot.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <stdexcept>

namespace gdi {

bool CaptureRgb(int width, int height, const std::function<bool(HDC)>& paint, std::vector<uint8_t>& rgb) {
    // Caps the picture at 2^26 pixels (67,108,864), which keeps width*height*3 and every row
    // offset well inside size_t. The product is taken in 64 bits so it cannot wrap before the
    // test.
    if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 26)) return false;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib || !bits) {
        if (dib) DeleteObject(dib);
        return false;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
        DeleteObject(dib);
        return false;
    }
    HGDIOBJ old = SelectObject(dc, dib);
    bool ok = false;
    try {
        ok = paint(dc);
    } catch (...) {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(dib);
        throw;
    }
    // GDI may batch drawing, so the flush makes the buffer hold everything PAINT drew before it is
    // read.
    GdiFlush();
    rgb.assign(size_t(width) * size_t(height) * 3, 0);
    // DIB rows are padded to 4 bytes, so the source stride can exceed width*3: a width of 5 gives
    // 15 pixel bytes in a 16-byte row.
    const int64_t stride = DibRowBytes(width, 24);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = static_cast<const uint8_t*>(bits) + size_t(y) * size_t(stride);
        uint8_t* dst = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {  // the DIB holds BGR
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(dib);
    // The pixels are copied even when PAINT returned false; only the result flag tells the caller.
    return ok;
}

namespace {

// libpng reports through longjmp; nothing with a destructor lives in the frame it jumps to.
bool writePng(FILE* f, int width, int height, const uint8_t* rgb) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // setjmp returns nonzero when libpng jumps back after an error in any later call. That path
    // and a failed create both end here.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * size_t(width) * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void WritePngRgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * size_t(height) * 3)
        throw std::runtime_error("cannot write " + path + ": no picture");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    bool ok = writePng(f, width, height, rgb.data());
    // fclose can fail to flush buffered bytes, so its result counts toward the write succeeding.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::remove(path.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace gdi
