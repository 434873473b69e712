// Icons through the class library's icon class: loading draws the icon on a black
// true-colour image; saving makes an opaque icon of the system icon size.
#pragma once

#include "imaging/dibgraphic.h"

namespace imaging {

class TIconGraphic : public TDibGraphic {
    VCL_GRAPHIC_CLASS(TIconGraphic)
public:
    void LoadImageFromStream(rtl::TStream& Stream, int Index) override;
    void SaveToStream(rtl::TStream& Stream) override;
};

}  // namespace imaging
