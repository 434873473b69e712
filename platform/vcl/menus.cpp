#include "platform/vcl/menus.h"

#include "platform/rtl/sysutils.h"
#include "platform/vcl/actnlist.h"
#include "platform/vcl/edges.h"

namespace vcl {

namespace {

constexpr int kItemPadding = 6;  // on each side of a top-level caption
constexpr TColor kOpenFace = 0x6A240A, kOpenText = clWhite;

std::string plainCaption(const std::string& caption) {
    std::string r = StripAccel(caption);
    while (!r.empty() && r.back() == '.') r.pop_back();
    return r;
}

TMenuItem* findItem(TMenuItem* parent, const std::string& wanted) {
    for (int i = 0; i < parent->Count(); ++i) {
        TMenuItem* it = parent->Items(i);
        if (it->ShownCaption() != "-" &&
            (rtl::SameText(plainCaption(it->ShownCaption()), plainCaption(wanted)) || rtl::SameText(it->Name(), wanted)))
            return it;
        if (TMenuItem* sub = findItem(it, wanted)) return sub;
    }
    return nullptr;
}

}  // namespace

TMainMenu::TMainMenu(TComponent* owner) : TComponent(owner), FItems(new TMenuItem(this)) {}

TMenuItem* TMainMenu::Add(TMenuItem* parent, const std::string& name, TAction* action) {
    auto* item = new TMenuItem(this);
    item->SetName(name);
    item->Action = action;
    if (!action) item->Caption = "-";
    parent->Add(item);
    return item;
}

TMenuItem* TMainMenu::AddMenu(const std::string& name, const std::string& caption) {
    auto* item = new TMenuItem(this);
    item->SetName(name);
    item->Caption = caption;
    FItems->Add(item);
    return item;
}

TMenuItem* TMainMenu::Find(const std::string& captionOrName) const { return findItem(FItems, captionOrName); }

TMainMenuBar::TMainMenuBar(TComponent* owner, TMainMenu* menu) : TWinControl(owner), FMenu(menu) {
    Align = TAlign::alTop;
    Height = 20;
    Font.Name = "MS Sans Serif";
    Font.Size = 8;
    Font.Color = clWindowText;
}

TRect TMainMenuBar::ItemRect(int i) {
    TCanvas measure;
    measure.Font.Assign(Font);
    int x = 0;
    for (int k = 0; k < FMenu->Items()->Count(); ++k) {
        const TMenuItem* it = FMenu->Items()->Items(k);
        if (!it->Visible) {
            if (k == i) return {};
            continue;
        }
        const int w = CaptionWidth(measure, it->ShownCaption()) + 2 * kItemPadding;
        if (k == i) return TRect{x, 0, x + w, Height};
        x += w;
    }
    return {};
}

bool TMainMenuBar::DialogChar(char Key) {
    for (int i = 0; FMenu && i < FMenu->Items()->Count(); ++i) {
        const TMenuItem* it = FMenu->Items()->Items(i);
        if (it->Visible && it->ShownEnabled() && IsAccel(Key, it->ShownCaption())) {
            FDropped = i;
            return true;
        }
    }
    return false;
}

void TMainMenuBar::PaintTo(TCanvas& Canvas, int X, int Y) {
    Canvas.Brush.Color = Color;
    Canvas.Brush.Clear = false;
    Canvas.FillRect(Bounds(X, Y, Width, Height));
    if (!FMenu) return;
    Canvas.Font.Assign(Font);
    const int textHeight = Canvas.TextHeight("Wg");
    for (int i = 0; i < FMenu->Items()->Count(); ++i) {
        const TMenuItem* it = FMenu->Items()->Items(i);
        if (!it->Visible) continue;
        TRect r = ItemRect(i);
        const TColor text = Canvas.Font.Color;
        if (i == FDropped) {
            Canvas.Brush.Color = kOpenFace;
            Canvas.FillRect(Bounds(X + r.Left, Y, r.Right - r.Left, Height));
            Canvas.Font.Color = kOpenText;
        }
        DrawCaption(Canvas, X + r.Left + kItemPadding, Y + (Height - textHeight) / 2, it->ShownCaption(), it->ShownEnabled());
        Canvas.Font.Color = text;
    }
}

std::string TMainMenuBar::DescribeState() const {
    std::string out;
    if (!FMenu) return out;
    for (int i = 0; i < FMenu->Items()->Count(); ++i) out += (out.empty() ? "" : " ") + FMenu->Items()->Items(i)->Describe();
    if (FDropped >= 0 && FDropped < FMenu->Items()->Count())
        out += " open: \"" + FMenu->Items()->Items(FDropped)->ShownCaption() + "\"";
    return out;
}

}  // namespace vcl
