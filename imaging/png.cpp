#include "imaging/png.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <string>
#include <vector>

#include "imaging/imagelib.h"

namespace imaging {

VCL_IMPLEMENT_GRAPHIC_CLASS(TPngGraphic, TDibGraphic, new TPngGraphic)

namespace {

// Library errors unwind as exceptions; libpng's structures stay consistent for the
// destroy call that follows, as they do after its own longjmp.
[[noreturn]] void errorFn(png_structp, png_const_charp msg) { throw EPNGError(msg ? msg : "PNG error"); }

// Warnings are gathered while the library works and shown in one box when it is done: a
// damaged file can raise one for every chunk.
struct Warnings {
    std::vector<std::string> lines;
    size_t more = 0;
    bool quiet = false;  // the library's notes on a call of ours, not on the file
    void Show() {
        if (lines.empty()) return;
        std::string text;
        for (auto& l : lines) text += (text.empty() ? "" : "\n") + l;
        if (more) text += rtl::Format("\n(%d more)", int(more));
        lines.clear();
        more = 0;
        ShowWarning(text, "PNG Error");
    }
};

constexpr size_t kWarningLines = 20;

void warningFn(png_structp png, png_const_charp msg) {
    auto* w = static_cast<Warnings*>(png_get_error_ptr(png));
    if (w->quiet) return;
    std::string m = msg ? msg : "";
    if (std::find(w->lines.begin(), w->lines.end(), m) != w->lines.end()) return;
    if (w->lines.size() < kWarningLines) w->lines.push_back(std::move(m));
    else ++w->more;
}

// Runs Body and shows the warnings it gathered, whether it ends or fails.
template <class F> void withWarnings(Warnings& w, F&& Body) {
    try {
        Body();
    } catch (...) {
        w.Show();
        throw;
    }
    w.Show();
}

void readFn(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<rtl::TStream*>(png_get_io_ptr(png));
    // a short stream is an error of its own, not garbage for the decoder
    if (s->Read(data, int64_t(length)) != int64_t(length)) png_error(png, "Read Error");
}

void writeFn(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<rtl::TStream*>(png_get_io_ptr(png));
    if (s->Write(data, int64_t(length)) != int64_t(length)) png_error(png, "Write Error");
}

void flushFn(png_structp) {}

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// Largest allocation for a chunk when the file is smaller, chunks kept at most, and
// deflate's best compression (about 1032 to 1).
constexpr int64_t kChunkExpansion = 8000000;
constexpr png_uint_32 kChunkCache = 1000;
constexpr uint64_t kDeflateRatio = 1032;
// Room for the library's own rows (8 bytes a pixel at its largest width) above the chunk limit.
constexpr size_t kRowAllowance = size_t(16) << 20;

// The largest block the library may take at once.
struct AllocationLimit {
    size_t most;
};

png_voidp mallocFn(png_structp png, png_alloc_size_t size) {
    const auto* limit = static_cast<const AllocationLimit*>(png_get_mem_ptr(png));
    if (limit && size > limit->most) return nullptr;
    return std::malloc(size);
}

void freeFn(png_structp, png_voidp p) { std::free(p); }

// A component of a 0x00RRGGBB colour at the file's sample depth.
png_uint_16 atDepth(uint32_t color, int shift, int depth) {
    uint32_t v = (color >> shift) & 0xFF;
    uint32_t max = (1u << depth) - 1;
    return png_uint_16((v * max + 127) / 255);
}

}  // namespace

void TPngGraphic::LoadImageFromStream(rtl::TStream& Stream, int Index) {
    Warnings w;
    withWarnings(w, [&] { ReadPng(Stream, Index, &w); });
}

void TPngGraphic::ReadPng(rtl::TStream& Stream, int, void* WarningList) {
    uint8_t sig[8] = {};
    if (Stream.Read(sig, 8) != 8 || png_sig_cmp(sig, 0, 8) != 0) throw EPNGError("PNG file is not valid or corrupted");

    // no chunk is longer than the file, and what a chunk expands to stays within the
    // library's usual limit: the library allocates a chunk's declared length before reading it
    const int64_t fileBytes = std::max<int64_t>(Stream.Size() - Stream.Position(), 0);
    AllocationLimit limit{size_t(std::max<int64_t>(fileBytes, kChunkExpansion)) + kRowAllowance};
    ReadStructs s;
    s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, WarningList, errorFn, warningFn, &limit, mallocFn, freeFn);
    if (!s.png) throw EPNGError("png_create_read_struct failed");
    s.info = png_create_info_struct(s.png);
    if (!s.info) throw EPNGError("png_create_info_struct failed");
    png_set_read_fn(s.png, &Stream, readFn);
    png_set_sig_bytes(s.png, 8);
    png_set_chunk_malloc_max(s.png, png_alloc_size_t(std::max<int64_t>(fileBytes, kChunkExpansion)));
    png_set_chunk_cache_max(s.png, kChunkCache);
    png_read_info(s.png, s.info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(s.png, s.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);

    TImageFormat format;
    auto invalidColor = [] { throw EPNGError("Invalid color type for bit depth"); };
    switch (depth) {
        case 1:
            if (colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_PALETTE) invalidColor();
            format = ifBlackWhite;
            break;
        case 2:
        case 4:
            if (colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_PALETTE) invalidColor();
            format = colorType == PNG_COLOR_TYPE_GRAY ? ifGray16 : ifColor16;
            break;
        case 8:
        case 16:
            switch (colorType) {
                case PNG_COLOR_TYPE_GRAY:
                case PNG_COLOR_TYPE_GRAY_ALPHA: format = ifGray256; break;
                case PNG_COLOR_TYPE_PALETTE: format = ifColor256; break;
                case PNG_COLOR_TYPE_RGB:
                case PNG_COLOR_TYPE_RGB_ALPHA: format = ifTrueColor; break;
                default: invalidColor(); format = ifTrueColor;
            }
            if (depth == 16) {
                png_set_strip_16(s.png);
                png_set_swap(s.png);
            }
            break;
        default: throw EPNGError("Invalid bit depth");
    }
    if (format == ifTrueColor) png_set_bgr(s.png);

    int intent = 0;
    if (png_get_sRGB(s.png, s.info, &intent)) {
        // the file's own sRGB chunk set again: the library notes the duplicate, which says
        // nothing about the file
        auto* w = static_cast<Warnings*>(png_get_error_ptr(s.png));
        if (w) w->quiet = true;
        png_set_sRGB(s.png, s.info, intent);
        if (w) w->quiet = false;
    } else if (depth > 2) {
        double fileGamma = 0;
        if (png_get_gAMA(s.png, s.info, &fileGamma) && fileGamma != 0) {
            Gamma = fileGamma;
        } else {
            Gamma = 0.5;
        }
        png_set_gamma(s.png, DisplayGamma(), Gamma);
    }

    // an RGB file's transparent colour is only composed once it is an alpha channel
    if (colorType == PNG_COLOR_TYPE_RGB && png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);

    png_color_16p fileBackground = nullptr;
    if (!png_get_bKGD(s.png, s.info, &fileBackground) || UseOwnBackground) {
        png_color_16 bg{};
        int sampleDepth = colorType == PNG_COLOR_TYPE_PALETTE ? 8 : depth;
        bg.red = atDepth(BackgroundColor, 16, sampleDepth);
        bg.green = atDepth(BackgroundColor, 8, sampleDepth);
        bg.blue = atDepth(BackgroundColor, 0, sampleDepth);
        bg.gray = bg.green;
        png_set_background(s.png, &bg, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    } else {
        png_set_background(s.png, fileBackground, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
    }

    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    uint16_t xDpi = 0, yDpi = 0;
    if (png_get_pHYs(s.png, s.info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
        xDpi = uint16_t(std::min<double>(std::lround(resX * 0.0254), 65535));
        yDpi = uint16_t(std::min<double>(std::lround(resY * 0.0254), 65535));
    }

    int passes = 1;
    if (interlace == PNG_INTERLACE_ADAM7) passes = png_set_interlace_handling(s.png);
    else if (interlace != PNG_INTERLACE_NONE) throw EPNGError("Interlace type not valid");
    png_read_update_info(s.png, s.info);

    TPaletteRecord pal{};
    const TPaletteRecord* palette = nullptr;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        if (!png_get_PLTE(s.png, s.info, &entries, &count)) throw EPNGError("png_get_PLTE failed");
        count = std::clamp(count, 0, 256);
        pal.palVersion = 0x300;
        pal.palNumEntries = uint16_t(count);
        for (int i = 0; i < count; ++i)
            pal.palPalEntry[i] = gdi::RGBQUAD{entries[i].blue, entries[i].green, entries[i].red, 0};
        palette = &pal;
    }

    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) throw EPNGError("Image size not valid");
    // the rows' data must fit what is left of the file at the best ratio deflate reaches
    const uint64_t rawBytes = uint64_t(height) * (uint64_t(png_get_rowbytes(s.png, s.info)) + 1);
    const int64_t left = std::max<int64_t>(Stream.Size() - Stream.Position(), 0);
    if (rawBytes / kDeflateRatio > uint64_t(left)) throw EPNGError("Not enough image data");
    NewImage(int(width), int(height), format, palette, xDpi, yDpi);
    const size_t rowBytes = png_get_rowbytes(s.png, s.info);

    if (depth == 2) {
        std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(rowBytes));
        std::vector<png_bytep> pointers(height);
        for (png_uint_32 y = 0; y < height; ++y) pointers[y] = rows[y].data();
        png_read_image(s.png, pointers.data());
        const int scale = colorType == PNG_COLOR_TYPE_GRAY ? 5 : 1;
        for (png_uint_32 y = 0; y < height; ++y)
            for (png_uint_32 x = 0; x < width && x / 4 < rowBytes; ++x) {
                int v = (rows[y][x / 4] >> (6 - 2 * (x % 4))) & 3;
                SetPixelIndex(int(x), int(y), v * scale);
            }
    } else {
        // rows go straight into the image, which must hold what the decoder writes
        if (rowBytes > size_t(FBytesPerLine)) throw EPNGError("PNG file is not valid or corrupted");
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) png_read_row(s.png, ScanLine(int(y)), nullptr);
    }
    png_read_end(s.png, nullptr);
}

void TPngGraphic::SaveToStream(rtl::TStream& Stream) {
    Warnings w;
    withWarnings(w, [&] { WritePng(Stream, &w); });
}

void TPngGraphic::WritePng(rtl::TStream& Stream, void* WarningList) {
    WriteStructs s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, WarningList, errorFn, warningFn);
    if (!s.png) throw EPNGError("png_create_write_struct failed");
    s.info = png_create_info_struct(s.png);
    if (!s.info) throw EPNGError("png_create_info_struct failed");
    png_set_write_fn(s.png, &Stream, writeFn, flushFn);

    int depth = 8, colorType = PNG_COLOR_TYPE_GRAY;
    switch (FImageFormat) {
        case ifBlackWhite: depth = 1; break;
        case ifGray16: depth = 4; break;
        case ifGray256: depth = 8; break;
        case ifColor16: depth = 4; colorType = PNG_COLOR_TYPE_PALETTE; break;
        case ifColor256: depth = 8; colorType = PNG_COLOR_TYPE_PALETTE; break;
        case ifTrueColor: depth = 8; colorType = PNG_COLOR_TYPE_RGB; break;
    }
    png_set_IHDR(s.png, s.info, png_uint_32(GetWidth()), png_uint_32(GetHeight()), depth, colorType,
                 Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color entries[256];
        int count = std::min<int>(FLogPalette.palNumEntries, 256);
        for (int i = 0; i < count; ++i) {
            const gdi::RGBQUAD& e = FLogPalette.palPalEntry[i];
            entries[i] = png_color{e.rgbRed, e.rgbGreen, e.rgbBlue};
        }
        png_set_PLTE(s.png, s.info, entries, count);
    }
    png_set_pHYs(s.png, s.info, png_uint_32(std::lround(GetXDpi() / 0.0254)), png_uint_32(std::lround(GetYDpi() / 0.0254)),
                 PNG_RESOLUTION_METER);
    png_set_gAMA(s.png, s.info, Gamma);
    switch (CompressionLevel) {
        case 0: png_set_compression_level(s.png, 1); break;
        case 1: png_set_compression_level(s.png, 5); break;
        case 2: png_set_compression_level(s.png, 9); break;
        default: break;
    }
    png_write_info(s.png, s.info);
    if (FImageFormat == ifTrueColor) png_set_bgr(s.png);
    int passes = Interlaced ? png_set_interlace_handling(s.png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < GetHeight(); ++y) png_write_row(s.png, ScanLine(y));
    png_write_end(s.png, nullptr);
}

}  // namespace imaging
