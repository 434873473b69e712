// JPEG (JFIF) pictures through libjpeg, with source and destination managers on our streams.
#pragma once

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

}  // namespace imaging
