// The picture viewer: a scroll box holding an image that shows the file at full size, and
// a popup menu whose command converts the picture into another format.
#pragma once

#include <string>

#include "platform/vcl/forms.h"
#include "viewer_framework/viewer_control.h"

namespace graphicviewer {

class TGraphicViewer : public vf::TViewerControl {
public:
    TGraphicViewer();

    void LoadFile(const std::string& fileName) override;

    void ConvertFile(rtl::TObject* Sender);
    void pmImagePopup(rtl::TObject* Sender);

    vcl::TScrollBox* ScrollBox1;
    vcl::TImage* Image1;
    vcl::TPopupMenu* pmImage;
    vcl::TMenuItem* Convert1;
    vcl::TMenuItem* N1;
    vcl::TMenuItem* Print1;
    vcl::TSaveDialog* SaveDialog1;

private:
    void errorMessage(const std::string& text);
};

}  // namespace graphicviewer
