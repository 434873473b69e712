// JPEG (JFIF) pictures through libjpeg, with source and destination managers on our streams.
#pragma once

#include <functional>

#include "imaging/dibgraphic.h"

namespace imaging {

RTL_EXCEPTION(EJpegError, rtl::Exception);

class TJpegGraphic : public TDibGraphic {
    VCL_GRAPHIC_CLASS(TJpegGraphic)
public:
    void LoadImageFromStream(rtl::TStream& Stream, int Index) override;
    void SaveToStream(rtl::TStream& Stream) override;

    int Quality = 80;          // 0-100, given to the library
    bool Progressive = false;  // write a progressive file
    bool Optimize = false;     // compute optimal Huffman tables when writing
};

// Decodes a JPEG stream a strip of rows at a time, red first (or gray), without holding the
// picture: OnSize hears the width, height and samples per pixel (1 or 3) before any row;
// OnRows gets Count packed rows of Width x samples bytes, top first. The rows are the same
// bytes TJpegGraphic holds after loading, in the other colour order.
using TJpegSizeHandler = std::function<void(int Width, int Height, int Components)>;
using TJpegRowsHandler = std::function<void(const uint8_t* Rows, int Count)>;
void ReadJpegRows(rtl::TStream& Stream, const TJpegSizeHandler& OnSize, const TJpegRowsHandler& OnRows);

// The file extensions the image library registers for JPEG pictures, upper case.
inline constexpr const char* JpegFileExtensions[] = {"JPG", "JPEG"};

}  // namespace imaging
