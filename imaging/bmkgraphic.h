// Targa and PCX pictures through the bitmap kit, which picks its handler by a file name's
// extension; the bridge moves a TDibGraphic in and out of the kit.
#pragma once

#include <string>

#include "imaging/dibgraphic.h"

namespace imaging {

RTL_EXCEPTION(EBmkError, rtl::Exception);
RTL_EXCEPTION(ETgaError, rtl::Exception);

// Reads the stream (from position 0) into Image with the handler FileName's extension picks.
void ReadGraphicWithBmk(rtl::TStream& Stream, TDibGraphic& Image, const std::string& FileName,
                        const std::string& Options);
void WriteGraphicWithBmk(rtl::TStream& Stream, TDibGraphic& Image, const std::string& FileName);

class TTgaGraphic : public TDibGraphic {
    VCL_GRAPHIC_CLASS(TTgaGraphic)
public:
    // one image a file: no frames and no image number
    void LoadFromStream(rtl::TStream& Stream) override;
    void SaveToStream(rtl::TStream& Stream) override;
};

class TPcxGraphic : public TDibGraphic {
    VCL_GRAPHIC_CLASS(TPcxGraphic)
public:
    void LoadImageFromStream(rtl::TStream& Stream, int Index) override;
    void SaveToStream(rtl::TStream& Stream) override;
};

}  // namespace imaging
