#include "viewers/graphic/graphic_viewer.h"

#include <cstdio>
#include <memory>

#include "imaging/dibgraphic.h"
#include "imaging/gif.h"
#include "imaging/imagelib.h"
#include "platform/graphics/metafile.h"
#include "platform/shell/shnotify.h"
#include "platform/vcl/clipbrd.h"
#include "platform/vcl/dialogs.h"
#include "viewer_framework/viewer_library.h"

namespace graphicviewer {

namespace {

// The most pixels a metafile's drawing is kept at; a larger picture is played at each paint.
constexpr int64_t kMaxKeptPixels = int64_t(1) << 24;

// An image that plays a metafile once for each size it is shown at, over the colour of the
// control it lies on, and paints from that drawing until the picture, its size or that
// colour changes; other pictures paint as ever.
class TPictureImage : public vcl::TImage {
public:
    explicit TPictureImage(rtl::TComponent* owner) : vcl::TImage(owner) {
        OnChange = [this](rtl::TObject*) { FDrawn.reset(); };
    }
    void PaintTo(vcl::TCanvas& Canvas, int X, int Y) override {
        vcl::TGraphic* g = Picture()->Graphic();
        if (!dynamic_cast<vcl::TMetafile*>(g) || g->Empty()) {
            vcl::TImage::PaintTo(Canvas, X, Y);
            return;
        }
        const int w = Stretch ? Width : g->Width(), h = Stretch ? Height : g->Height();
        if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxKeptPixels) {
            vcl::TImage::PaintTo(Canvas, X, Y);
            return;
        }
        const vcl::TColor back = Parent() ? Parent()->Color : vcl::clBtnFace;
        if (!FDrawn || FGraphic != g || FDrawn->Width() != w || FDrawn->Height() != h || FBack != back) {
            auto drawn = std::make_unique<vcl::TBitmap>();
            drawn->SetPixelFormat(vcl::TPixelFormat::pf24bit);
            drawn->SetSize(w, h);
            drawn->Canvas()->Brush.Color = back;
            drawn->Canvas()->FillRect(vcl::Rect(0, 0, w, h));
            drawn->Canvas()->StretchDraw(vcl::Rect(0, 0, w, h), g);
            FDrawn = std::move(drawn), FGraphic = g, FBack = back;
        }
        const int left = Center && !Stretch ? X + (Width - w) / 2 : X, top = Center && !Stretch ? Y + (Height - h) / 2 : Y;
        Canvas.Draw(left, top, FDrawn.get());
    }

private:
    std::unique_ptr<vcl::TBitmap> FDrawn;
    vcl::TGraphic* FGraphic = nullptr;
    vcl::TColor FBack = 0;
};

const char* const sNoValidExtension = "The filename must have a valid extension";
const char* const sSameFormat = "This file is already in the requested format";

// The image library starts with the first viewer and stops when this library is unloaded,
// so the picture class forgets this library's classes before they go.
struct ImageLibraryLife {
    bool started = false;
    void Start() {
        if (!started) {
            // the library's warnings are the viewer's boxes, its clipboard the viewer's
            imaging::LendUserInterface(
                {[](const std::string& text, const std::string& caption) {
                     vcl::MessageBox(text, caption, vcl::MB_OK | vcl::MB_ICONWARNING);
                 },
                 [](uint16_t format, std::vector<uint8_t>& data) { return vcl::Clipboard().GetAsBytes(format, data); },
                 [](uint16_t format, const std::vector<uint8_t>& data) { vcl::Clipboard().SetAsBytes(format, data); }});
            imaging::StartImageLibrary();
        }
        started = true;
    }
    ~ImageLibraryLife() {
        if (started) {
            imaging::StopImageLibrary();
            imaging::LendUserInterface({});
        }
    }
} imageLibrary;

}  // namespace

TGraphicViewer::TGraphicViewer() : vf::TViewerControl(vf::GetViewerInfo(vf::ViewerKind::Graphic)) {
    imageLibrary.Start();
    Caption = "GraphicViewer";
    Width = 655;
    Height = 480;
    Font.Name = "MS Sans Serif";
    Font.Size = 8;  // height -11 at 96 pixels per inch
    Color = vcl::clBtnFace;

    pmImage = new vcl::TPopupMenu(this);
    pmImage->SetName("pmImage");
    pmImage->OnPopup = [this](rtl::TObject* s) { pmImagePopup(s); };
    Convert1 = new vcl::TMenuItem(this);
    Convert1->SetName("Convert1");
    Convert1->Caption = "&Convert...";
    Convert1->OnClick = [this](rtl::TObject* s) { ConvertFile(s); };
    N1 = new vcl::TMenuItem(this);
    N1->SetName("N1");
    N1->Caption = std::string("-");
    N1->Visible = false;
    Print1 = new vcl::TMenuItem(this);
    Print1->SetName("Print1");
    Print1->Caption = "&Print";
    Print1->Visible = false;
    pmImage->Items()->Add(Convert1);
    pmImage->Items()->Add(N1);
    pmImage->Items()->Add(Print1);

    ScrollBox1 = new vcl::TScrollBox(this);
    ScrollBox1->SetName("ScrollBox1");
    ScrollBox1->SetParent(this);
    ScrollBox1->Align = vcl::TAlign::alClient;
    ScrollBox1->SetBounds(0, 0, Width, Height);
    ScrollBox1->PopupMenu = pmImage;

    Image1 = new TPictureImage(this);
    Image1->SetName("Image1");
    Image1->SetParent(ScrollBox1);
    Image1->SetBounds(0, 0, 105, 105);
    Image1->AutoSize = true;
    Image1->PopupMenu = pmImage;

    SaveDialog1 = new vcl::TSaveDialog(this);
    SaveDialog1->SetName("SaveDialog1");
    SaveDialog1->Title = "Convert picture";
    SaveDialog1->Options = vcl::ofOverwritePrompt | vcl::ofHideReadOnly | vcl::ofEnableSizing;
    SaveDialog1->Filter =
        "Bitmap file (*.BMP)|*.BMP|GIF file (*.GIF)|*.GIF|JPEG file (*.JPG)|*.JPG|PCX file (*.PCX)|*.PCX|"
        "PNG file (*.PNG)|*.PNG|TIF file (*.TIF)|*.TIF|TGA file (*.TGA)|*.TGA|All files (*.*)|*.*";
}

void TGraphicViewer::LoadFile(const std::string& fileName) {
    // a picture that cannot be read leaves the view as it was; Load answers the failure
    Image1->Picture()->LoadFromFile(fileName);
}

void TGraphicViewer::errorMessage(const std::string& text) {
    vcl::MessageDlg(text, vcl::TMsgDlgType::mtError, vcl::mbOK);
}

void TGraphicViewer::pmImagePopup(rtl::TObject*) {
    vcl::TGraphic* g = Image1->Picture()->Graphic();
    Convert1->Enabled = !FFileName.empty() && g != nullptr;
    Print1->Enabled = dynamic_cast<imaging::TDibGraphic*>(g) != nullptr;
}

void TGraphicViewer::ConvertFile(rtl::TObject*) {
    SaveDialog1->InitialDir = rtl::ExtractFileDir(FFileName);
    if (!SaveDialog1->Execute()) return;
    std::string target = SaveDialog1->FileName;
    std::string ext = rtl::UpperCase(rtl::ExtractFileExt(target));
    if (ext.empty()) {
        errorMessage(sNoValidExtension);
        return;
    }
    if (rtl::SameText(ext, rtl::ExtractFileExt(FFileName))) {
        errorMessage(sSameFormat);
        return;
    }
    vcl::TGraphic* source = Image1->Picture()->Graphic();
    if (!source) return;
    std::unique_ptr<vcl::TGraphic> converted;
    if (dynamic_cast<imaging::TDibGraphic*>(source) && ext == ".GIF") {
        converted = std::make_unique<imaging::TGIFImage>();
    } else {
        vcl::TGraphicClass cls = imaging::GraphicClassFromFileName(target);
        if (!cls) {
            errorMessage(sNoValidExtension);
            return;
        }
        converted.reset(cls->Create());
        if (!converted) {
            errorMessage(sNoValidExtension);
            return;
        }
    }
    try {
        converted->Assign(source);
        // written beside the target and renamed over it only when complete
        converted->SaveToFile(target);
    } catch (const std::exception& e) {
        vcl::ShowException(e);  // the application's handler
    }
    // Folder views showing the target's folder show the new file.
    if (rtl::FileExists(target)) winshell::SHChangeNotifyPath(winshell::SHCNE_CREATE, target);
}

}  // namespace graphicviewer

QZ_VIEWER_LIBRARY(vf::GetViewerInfo(vf::ViewerKind::Graphic), graphicviewer::TGraphicViewer)
