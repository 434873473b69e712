// PNG pictures through libpng, with callbacks on our streams.
#pragma once

#include "imaging/dibgraphic.h"

namespace imaging {

RTL_EXCEPTION(EPNGError, rtl::Exception);

class TPngGraphic : public TDibGraphic {
    VCL_GRAPHIC_CLASS(TPngGraphic)
public:
    void LoadImageFromStream(rtl::TStream& Stream, int Index) override;
    void SaveToStream(rtl::TStream& Stream) override;

    double Gamma = 0.5;                  // written to gAMA; after reading the file's, or 0.5
    uint32_t BackgroundColor = 0;        // 0x00RRGGBB that transparency is composed against
    bool UseOwnBackground = false;       // compose against BackgroundColor even with a bKGD chunk
    int CompressionLevel = 1;            // 0, 1, 2: zlib levels 1, 5, 9
    bool Interlaced = true;              // write with Adam7

private:
    // the library's warnings go to the list, shown once it is done
    void ReadPng(rtl::TStream& Stream, int Index, void* WarningList);
    void WritePng(rtl::TStream& Stream, void* WarningList);
};

}  // namespace imaging
