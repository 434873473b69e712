#include "platform/vcl/forms.h"

#include <algorithm>

#include "platform/vcl/dialogs.h"

namespace vcl {

void TFont::Assign(const TFont& f) {
    Name = f.Name;
    Size = f.Size;
    Style = f.Style;
    Color = f.Color;
    Charset = f.Charset;
    Changed();
}

TControl::~TControl() { SetParent(nullptr); }

void TControl::SetParent(TWinControl* p) {
    if (FParent == p) return;
    if (FParent) {
        auto& v = FParent->FControls;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FParent = p;
    if (p) p->FControls.push_back(this);
}

TWinControl::~TWinControl() {
    while (!FControls.empty()) {
        TControl* c = FControls.back();
        FControls.pop_back();
        c->FParent = nullptr;
        delete c;
    }
}

void TControl::Describe(std::string& out, int indent) const {
    out += std::string(size_t(indent) * 2, ' ') + ClassName();
    if (!Name().empty()) out += " " + Name();
    out += rtl::Format(" (%d,%d,%d,%d)", Left, Top, Width, Height);
    if (!FVisible) out += " hidden";
    if (!FEnabled) out += " disabled";
    if (!Caption.empty()) out += " \"" + Caption + "\"";
    std::string state = DescribeState();
    if (!state.empty()) out += " " + state;
    out += "\n";
}

void TWinControl::Describe(std::string& out, int indent) const {
    TControl::Describe(out, indent);
    for (TControl* c : FControls) c->Describe(out, indent + 1);
}

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
    SetVisible(false);
    Width = 320;
    Height = 240;
}

void TCustomForm::Activate() {
    if (FActive) return;
    FActive = true;
    if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
    if (!FActive) return;
    FActive = false;
    if (OnDeactivate) OnDeactivate(this);
}

void TCustomForm::SetVisible(bool v) {
    bool was = Visible();
    TWinControl::SetVisible(v);
    if (v && !was && OnShow) OnShow(this);
    if (!v && was && OnHide) OnHide(this);
}

TModalResult TCustomForm::ShowModal() {
    ModalResult = mrNone;
    Show();
    TModalResult r = DialogService().ShowModal(*this);
    Hide();
    ModalResult = r;
    return r;
}

void TCustomForm::Close() {
    if (ModalResult == mrNone) ModalResult = mrCancel;
    Hide();
}

namespace {

void describeItems(const TMenuItem* parent, std::string& out, int indent) {
    for (int i = 0; i < parent->Count(); ++i) {
        const TMenuItem* it = parent->Items(i);
        out += std::string(size_t(indent) * 2, ' ') + "TMenuItem " + it->Name() + " " + it->Describe() + "\n";
        describeItems(it, out, indent + 1);
    }
}

}  // namespace

void TCustomForm::Describe(std::string& out, int indent) const {
    TWinControl::Describe(out, indent);
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* menu = dynamic_cast<const TPopupMenu*>(Components(i))) {
            out += std::string(size_t(indent + 1) * 2, ' ') + "TPopupMenu " + menu->Name() + "\n";
            describeItems(menu->Items(), out, indent + 2);
        }
}

}  // namespace vcl

namespace vcl {

// ---- painting ------------------------------------------------------------------------------

void TControl::PaintTo(TCanvas&, int, int) {}

void TWinControl::Realign() {
    int l = 0, t = 0, r = Width, b = Height;
    for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient})
        for (TControl* c : FControls) {
            if (c->Align != pass || !c->Visible()) continue;
            switch (pass) {
                case TAlign::alTop: c->SetBounds(l, t, r - l, c->Height); t += c->Height; break;
                case TAlign::alBottom: b -= c->Height; c->SetBounds(l, b, r - l, c->Height); break;
                case TAlign::alLeft: c->SetBounds(l, t, c->Width, b - t); l += c->Width; break;
                case TAlign::alRight: r -= c->Width; c->SetBounds(r, t, c->Width, b - t); break;
                default: c->SetBounds(l, t, std::max(r - l, 0), std::max(b - t, 0)); break;
            }
        }
}

void TWinControl::PaintTo(TCanvas& Canvas, int X, int Y) {
    Realign();
    Canvas.Brush.Color = Color;
    Canvas.Brush.Clear = false;
    Canvas.FillRect(Bounds(X, Y, Width, Height));
    gdi::HDC dc = Canvas.Handle();
    for (TControl* c : FControls) {
        if (!c->Visible()) continue;
        gdi::RECT saved{};
        bool had = dc && gdi::GetClipBox(dc, &saved) != gdi::ERROR_REGION;
        if (dc) gdi::IntersectClipRect(dc, X + c->Left, Y + c->Top, X + c->Left + c->Width, Y + c->Top + c->Height);
        c->PaintTo(Canvas, X + c->Left, Y + c->Top);
        if (dc) {
            gdi::SelectClipRgn(dc, nullptr);
            if (had) gdi::IntersectClipRect(dc, saved.left, saved.top, saved.right, saved.bottom);
        }
    }
}

// ---- TImage ------------------------------------------------------------------------------------

TImage::TImage(TComponent* owner) : TControl(owner), FPicture(std::make_unique<TPicture>()) {
    Width = 105;
    Height = 105;
    FPicture->OnChange = [this](TObject* s) { PictureChanged(s); };
}

TImage::~TImage() { FPicture->OnChange = nullptr; }

void TImage::PictureChanged(TObject*) {
    TGraphic* g = FPicture->Graphic();
    if (AutoSize && g && !g->Empty()) {
        Width = g->Width();
        Height = g->Height();
    }
    if (OnChange) OnChange(this);
}

void TImage::PaintTo(TCanvas& Canvas, int X, int Y) {
    TGraphic* g = FPicture->Graphic();
    if (!g || g->Empty()) return;
    int w = g->Width(), h = g->Height();
    TRect r = Bounds(X, Y, w, h);
    if (Stretch) r = Bounds(X, Y, Width, Height);
    else if (Center) r = Bounds(X + (Width - w) / 2, Y + (Height - h) / 2, w, h);
    Canvas.StretchDraw(r, g);
}

std::string TImage::DescribeState() const {
    TGraphic* g = FPicture->Graphic();
    if (!g || g->Empty()) return "Picture: (none)";
    return rtl::Format("Picture: %dx%d %s", g->Width(), g->Height(), g->ClassName().c_str());
}

// ---- menus ---------------------------------------------------------------------------------------

void TMenuItem::Click() {
    if (Visible && Enabled && OnClick) OnClick(this);
}

std::string TMenuItem::Describe() const {
    std::string s = "\"" + Caption + "\"";
    if (!Visible) s += " hidden";
    if (!Enabled) s += " disabled";
    return s;
}

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), FItems(new TMenuItem(this)) {}

void TPopupMenu::Popup(int, int) {
    if (OnPopup) OnPopup(this);
}

// ---- file dialog ------------------------------------------------------------------------------

bool TSaveDialog::Execute() {
    std::string value = FileName;
    std::string prompt = InitialDir.empty() ? std::string("File name:") : "File name in " + InitialDir + ":";
    if (!InputQuery(Title.empty() ? std::string("Save As") : Title, prompt, value)) return false;
    value = rtl::Trim(value);
    if (value.empty()) return false;
    if (value[0] != '/' && !InitialDir.empty()) value = rtl::IncludeTrailingPathDelimiter(InitialDir) + value;
    if (!DefaultExt.empty() && rtl::ExtractFileExt(value).empty()) value += "." + DefaultExt;
    if ((Options & ofOverwritePrompt) && rtl::FileExists(value) &&
        MessageDlg(value + " already exists.\nDo you want to replace it?", TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes)
        return false;
    FileName = value;
    return true;
}

}  // namespace vcl
