/*
 * Builds the main menu's item tree and drives its bar from the keyboard. MenuLevelKey decides what
 * a key does in one level of visible items, with MenuStep skipping separators and disabled items.
 * TMainMenuBar keeps the selected top-level item, whether it is open, and a stack of open levels,
 * each with its hot item. MenuKeyDown applies MenuLevelKey's action to the deepest level. ItemRect
 * measures the captions at each paint, so the bar shows the menu as it is then.
 */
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

// The search is depth-first, so an item is tried before its children and a top-level match wins
// over a deeper one. Separators never match, not even by name, though their children are still
// searched.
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

bool IsMenuSeparator(const TMenuItem* Item) { return Item->ShownCaption() == "-"; }

bool MenuItemSelectable(const TMenuItem* Item) { return !IsMenuSeparator(Item) && Item->ShownEnabled(); }

std::vector<TMenuItem*> VisibleMenuItems(const TMenuItem& Parent) {
    std::vector<TMenuItem*> items;
    for (int i = 0; i < Parent.Count(); ++i)
        if (Parent.Items(i)->Visible) items.push_back(Parent.Items(i));
    return items;
}

int MenuStep(const std::vector<TMenuItem*>& Items, int Hot, int Direction) {
    const int n = int(Items.size());
    // An out-of-range Hot starts just off the end the search moves from. With 4 items and Hot -1,
    // Direction 1 reaches 0 first and Direction -1 reaches 3. Hot itself comes last, at k = n, and
    // with no items the modulo is never reached.
    const int start = Hot < 0 || Hot >= n ? (Direction > 0 ? -1 : n) : Hot;
    for (int k = 1; k <= n; ++k) {
        const int i = ((start + Direction * k) % n + n) % n;
        if (MenuItemSelectable(Items[size_t(i)])) return i;
    }
    return -1;
}

TMenuKeyAction MenuLevelKey(const std::vector<TMenuItem*>& Items, int& Hot, bool Submenu, uint16_t Key, uint8_t Shift) {
    // Enter acts only on a hot item that can be chosen, and Right opens only when that item has
    // children.
    const bool valid = Hot >= 0 && size_t(Hot) < Items.size() && MenuItemSelectable(Items[size_t(Hot)]);
    const bool opens = valid && Items[size_t(Hot)]->Count() > 0;
    switch (Key) {
        case VK_ESCAPE: return TMenuKeyAction::Close;
        case VK_LEFT: return Submenu ? TMenuKeyAction::Close : TMenuKeyAction::PreviousMenu;
        case VK_RIGHT: return opens ? TMenuKeyAction::OpenSubmenu : TMenuKeyAction::NextMenu;
        case VK_UP:
        case VK_DOWN:
            // Moved is returned even when no item can be chosen and Hot stays where it was.
            if (int i = MenuStep(Items, Hot, Key == VK_DOWN ? 1 : -1); i >= 0) Hot = i;
            return TMenuKeyAction::Moved;
        case VK_RETURN:
            if (!valid) return TMenuKeyAction::None;
            return opens ? TMenuKeyAction::OpenSubmenu : TMenuKeyAction::Choose;
        default: break;
    }
    if (!IsAccelKey(Key) || (Shift & kCtrl)) return TMenuKeyAction::None;
    // the items with that accelerator, from the one after Hot round the level
    const int n = int(Items.size());
    int first = -1, count = 0;
    for (int k = 1; k <= n; ++k) {
        // The search starts after Hot, or at item 0 when none is hot: (-1 + 1 + n) % n.
        const int i = ((Hot < 0 ? -1 : Hot) + k + n) % n;
        if (MenuItemSelectable(Items[size_t(i)]) && IsAccel(char(Key), Items[size_t(i)]->ShownCaption())) {
            if (first < 0) first = i;
            ++count;
        }
    }
    if (first < 0) return TMenuKeyAction::None;
    Hot = first;
    // When several items share the accelerator, only Hot moves to the first; pressing it again
    // goes on to the next.
    if (count > 1) return TMenuKeyAction::Moved;
    return Items[size_t(first)]->Count() > 0 ? TMenuKeyAction::OpenSubmenu : TMenuKeyAction::Choose;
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
    // Each call measures every visible caption up to item i afresh in the bar's font; a hidden
    // item takes no width.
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
    // The first visible, enabled top-level caption with that accelerator wins; with no menu
    // nothing matches.
    for (int i = 0; FMenu && i < FMenu->Items()->Count(); ++i) {
        const TMenuItem* it = FMenu->Items()->Items(i);
        if (it->Visible && it->ShownEnabled() && IsAccel(Key, it->ShownCaption())) {
            Open(i);
            return true;
        }
    }
    return false;
}

int TMainMenuBar::NextMenu(int Direction) const {
    const int n = FMenu ? FMenu->Items()->Count() : 0;
    // This uses the same wrap as MenuStep; with no menu n is 0 and the loop never divides.
    const int start = FSelected < 0 ? (Direction > 0 ? -1 : n) : FSelected;
    for (int k = 1; k <= n; ++k) {
        const int i = ((start + Direction * k) % n + n) % n;
        const TMenuItem* it = FMenu->Items()->Items(i);
        if (it->Visible && it->ShownEnabled()) return i;
    }
    return -1;
}

void TMainMenuBar::Select() {
    CloseUp();
    // This is -1 when no menu can be opened, which leaves the bar out of use.
    FSelected = NextMenu(1);
}

void TMainMenuBar::Open(int i) {
    FSelected = i;
    // Open(-1) acts as CloseUp. An opened menu's first level starts on its first choosable item,
    // or -1 when it has none.
    FOpen = i >= 0;
    FLevels.clear();
    if (!FOpen) return;
    TMenuItem* top = FMenu->Items()->Items(i);
    FLevels.push_back({top, MenuStep(VisibleMenuItems(*top), -1, 1)});
}

void TMainMenuBar::CloseUp() {
    FSelected = -1;
    FOpen = false;
    FLevels.clear();
}

std::vector<TMenuItem*> TMainMenuBar::HotItems() const {
    std::vector<TMenuItem*> out;
    for (const TLevel& l : FLevels) {
        const std::vector<TMenuItem*> items = VisibleMenuItems(*l.Parent);
        // The walk stops at the first level without a valid hot item, so the list can be shorter
        // than FLevels.
        if (l.Hot < 0 || size_t(l.Hot) >= items.size()) break;
        out.push_back(items[size_t(l.Hot)]);
    }
    return out;
}

bool TMainMenuBar::MenuKeyDown(uint16_t Key, uint8_t Shift) {
    if (!InUse()) return false;
    if (Key == VK_MENU || Key == VK_F10) {
        CloseUp();
        return true;
    }
    if (!FOpen) {
        switch (Key) {
            case VK_ESCAPE: CloseUp(); break;
            case VK_LEFT:
            // When no menu lies that way, NextMenu gives -1 and the bar leaves use.
            case VK_RIGHT: FSelected = NextMenu(Key == VK_RIGHT ? 1 : -1); break;
            case VK_DOWN:
            case VK_UP:
            case VK_RETURN: Open(FSelected); break;
            default:
                if (IsAccelKey(Key) && !(Shift & kCtrl)) DialogChar(char(Key));
                break;
        }
        return true;
    }
    TLevel& level = FLevels.back();
    const std::vector<TMenuItem*> items = VisibleMenuItems(*level.Parent);
    // Only the deepest open level takes the key; Submenu tells MenuLevelKey whether Left closes a
    // level or moves to the previous menu.
    switch (MenuLevelKey(items, level.Hot, FLevels.size() > 1, Key, Shift)) {
        case TMenuKeyAction::Close:
            if (FLevels.size() > 1) FLevels.pop_back();
            else CloseUp();
            break;
        case TMenuKeyAction::Choose: {
            // The item is taken before CloseUp clears FLevels, so its click runs with the bar
            // already out of use.
            TMenuItem* chosen = items[size_t(level.Hot)];
            CloseUp();
            chosen->Click();
            break;
        }
        case TMenuKeyAction::OpenSubmenu: {
            TMenuItem* from = items[size_t(level.Hot)];
            FLevels.push_back({from, MenuStep(VisibleMenuItems(*from), -1, 1)});
            break;
        }
        case TMenuKeyAction::PreviousMenu:
        case TMenuKeyAction::NextMenu:
            // The key that led here, Left or Right, opens the neighbouring top-level menu; when
            // there is none, Open(-1) closes everything.
            Open(NextMenu(Key == VK_RIGHT ? 1 : -1));
            break;
        case TMenuKeyAction::Moved:
        case TMenuKeyAction::None: break;
    }
    return true;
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
        // The selected item is highlighted whether its menu is open or only selected, and the font
        // colour is restored for the next item.
        if (i == FSelected) {
            Canvas.Brush.Color = kOpenFace;
            Canvas.FillRect(Bounds(X + r.Left, Y, r.Right - r.Left, Height));
            Canvas.Font.Color = kOpenText;
        }
        // The text is centred vertically: in a bar 20 high with text 13 high, it starts 3 down.
        DrawCaption(Canvas, X + r.Left + kItemPadding, Y + (Height - textHeight) / 2, it->ShownCaption(), it->ShownEnabled());
        Canvas.Font.Color = text;
    }
}

std::string TMainMenuBar::DescribeState() const {
    std::string out;
    if (!FMenu) return out;
    for (int i = 0; i < FMenu->Items()->Count(); ++i) out += (out.empty() ? "" : " ") + FMenu->Items()->Items(i)->Describe();
    // After every top-level item's own description come "open:" or "selected:" with its caption,
    // then the chain of hot items joined by " > ".
    if (FSelected >= 0 && FSelected < FMenu->Items()->Count()) {
        out += std::string(FOpen ? " open: \"" : " selected: \"") + FMenu->Items()->Items(FSelected)->ShownCaption() + "\"";
        for (const TMenuItem* it : HotItems()) out += " > \"" + it->ShownCaption() + "\"";
    }
    return out;
}

}  // namespace vcl
