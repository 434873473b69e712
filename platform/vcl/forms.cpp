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

void TCustomForm::Describe(std::string& out, int indent) const {
    TWinControl::Describe(out, indent);
}

}  // namespace vcl
