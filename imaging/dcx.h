// DCX: a container of PCX pages (multi-page fax) with a table of up to 1,024 page offsets.
#pragma once

#include "imaging/bmkgraphic.h"

namespace imaging {

RTL_EXCEPTION(EDcxError, rtl::Exception);

class TDcxGraphic : public TPcxGraphic {
    VCL_GRAPHIC_CLASS(TDcxGraphic)
public:
    int GetImageCount(rtl::TStream& Stream) override;
    void LoadImageFromStream(rtl::TStream& Stream, int Index) override;
    void SaveToStream(rtl::TStream& Stream) override;
    void AppendToStream(rtl::TStream& Stream) override;
};

}  // namespace imaging
