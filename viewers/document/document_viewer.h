// The document viewer: word-processor and spreadsheet files converted to rich text by the
// text converters on the machine and shown read-only.
#pragma once

#include <string>

#include "platform/richedit/richedit.h"
#include "viewer_framework/viewer_control.h"

namespace documentviewer {

class TQZMSConverter : public vf::TViewerControl {
public:
    TQZMSConverter();

    void LoadFile(const std::string& fileName) override;

    richedit::TRichEditPack* RichEditPack1;
};

}  // namespace documentviewer
