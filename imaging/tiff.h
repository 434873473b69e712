// TIFF pictures through libtiff with client I/O on our streams: several pages, a page
// count, appending, and a remembered compression for writing.
#pragma once

#include <string>

#include "imaging/dibgraphic.h"

namespace imaging {

RTL_EXCEPTION(ETiffError, rtl::Exception);
// Raises ETiffError with the class name, a blank and the text.
[[noreturn]] void RaiseTiffError(const std::string& Text);

enum TTiffCompression : uint8_t {
    tcNone,
    tcPackbits,
    tcCcittG3_1D,
    tcCcittG3_2D,
    tcCcittG4,
    tcZLib,
    tcJpeg,
};

std::string TiffCompressionName(TTiffCompression Value);

// The library's I/O on one of our streams.
struct TTiffClient;

class TTiffGraphic : public TDibGraphic {
    VCL_GRAPHIC_CLASS(TTiffGraphic)
public:
    void SaveToStream(rtl::TStream& Stream) override;
    int GetImageCount(rtl::TStream& Stream) override;
    void LoadImageFromStream(rtl::TStream& Stream, int Index) override;
    void AppendToStream(rtl::TStream& Stream) override;
    void NewImage(int Width, int Height, TImageFormat Format, const TPaletteRecord* Palette, uint16_t XDpi,
                  uint16_t YDpi) override;

    TTiffCompression Compression() const { return FCompression; }
    // Raises when the compression cannot write the current pixel format.
    void SetCompression(TTiffCompression Value);

private:
    void ReadTiffImage(TTiffClient& Client, int Index);
    void WriteTiffImage(rtl::TStream& Stream, int Mode);
    TTiffCompression FCompression = tcPackbits;
};

}  // namespace imaging
