// A viewer library built from the control template for the tests: it shows the first line
// of a text file in a label, and raises for a file that starts with "raise" or is missing.
#include <fstream>

#include "platform/rtl/sysutils.h"
#include "viewer_framework/viewer_library.h"

namespace {

const vf::ViewerInfo& testInfo() {
    static const vf::ViewerInfo info = [] {
        vf::ViewerInfo v;
        v.library = "QZTestViewer";
        v.className = "TTestViewer";
        v.unitName = "TestViewerImpl1";
        v.factoryName = "TTestViewerFactory";
        v.coclass = "TestViewer";
        v.intfName = "ITestViewer";
        v.eventsName = "ITestViewerEvents";
        v.libid = com::StringToGUID("{0A7E5701-51A3-4E2B-9C1D-7E57E57E5701}");
        v.iid = vf::WithFirstGroup(v.libid, 0x0A7E5702);
        v.eventsIid = vf::WithFirstGroup(v.libid, 0x0A7E5704);
        v.clsid = vf::WithFirstGroup(v.libid, 0x0A7E5706);
        v.name = "Test Viewer";
        v.description = "Viewer for test files";
        v.extensions = {".QZT", ".qzt2"};
        return v;
    }();
    return info;
}

class TTestViewer : public vf::TViewerControl {
public:
    TTestViewer() : vf::TViewerControl(testInfo()) {
        Label1 = new vcl::TLabel(this);
        Label1->SetName("Label1");
        Label1->SetParent(this);
        Label1->SetBounds(8, 8, 200, 16);
        // A handler from the form's resource: replaced by the template's firers.
        OnClick = [this](rtl::TObject*) { Label1->Caption = "resource handler ran"; };
    }
    void LoadFile(const std::string& fileName) override {
        std::ifstream in(fileName);
        if (!in) throw rtl::EFOpenError("Cannot open file \"" + fileName + "\"");
        std::string line;
        std::getline(in, line);
        if (line.rfind("raise", 0) == 0) throw rtl::Exception("unreadable test file");
        Label1->Caption = line;
    }
    vcl::TLabel* Label1;
};

}  // namespace

QZ_VIEWER_LIBRARY(testInfo(), TTestViewer)
