// The bitmap kit: one call per operation, the file-type handler chosen by a file name's
// extension. Handlers for Targa (.tga, .vst, .afi, .icb) and PCX (.pcx, .pcc). Input and
// output are streams; pixel data is laid out as a bottom-up DIB of 1, 4, 8 or 24 bits per
// pixel, rows padded to 4 bytes. Every call answers 0 on success.
#pragma once

#include <cstdint>

#include "platform/rtl/classes.h"

namespace bmk {

enum : int { BMK_OK = 0, BMK_ERR_FILETYPE = 1, BMK_ERR_HEADER = 2, BMK_ERR_DATA = 3, BMK_ERR_WRITE = 4,
             BMK_ERR_UNSUPPORTED = 5 };

enum : int { BMK_FT_UNKNOWN = 0, BMK_FT_TARGA = 1, BMK_FT_PCX = 2 };

// Width, height and bits per pixel, then the handler's private area; 2012 bytes in all.
struct BMK_BITMAP_DESC {
    int32_t width;
    int32_t height;
    int32_t bits_per_pixel;
    uint8_t reserved[2000];
};
static_assert(sizeof(BMK_BITMAP_DESC) == 2012);

using BMK_PALETTE = uint8_t[256][3];  // red, green, blue

int bmk_startup();
void bmk_shutdown();

int bmk_guess_filetype(const char* file_name, int& file_type);
// Reads the header from the stream's current position; the description must be zeroed.
int bmk_read_header(const char* file_name, rtl::TStream& input, int file_type, BMK_BITMAP_DESC& desc,
                    const char* options);
int bmk_read_palette(rtl::TStream& input, int file_type, const BMK_BITMAP_DESC& desc, BMK_PALETTE& palette);
// Fills bits, which holds the description's rows (DIB layout), from the top of the image down.
int bmk_read_data(rtl::TStream& input, int file_type, const BMK_BITMAP_DESC& desc, uint8_t* bits);
int bmk_write(const char* file_name, rtl::TStream& output, int file_type, const BMK_BITMAP_DESC& desc,
              const BMK_PALETTE& palette, const uint8_t* bits, const char* options);

// Bytes of one row of the description's DIB layout.
int64_t bmk_row_bytes(const BMK_BITMAP_DESC& desc);

}  // namespace bmk
