// The window's main menu and the bar that shows it: the top-level captions in a row along
// the top of the window, each with its accelerator underlined.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/forms.h"

namespace vcl {

class TCustomImageList;

class TMainMenu : public TComponent {
public:
    explicit TMainMenu(TComponent* owner);
    TMenuItem* Items() const { return FItems; }
    TCustomImageList* Images = nullptr;
    // Adds an item under parent: bound to an action, or a separator ("-") when action is null.
    TMenuItem* Add(TMenuItem* parent, const std::string& name, TAction* action);
    TMenuItem* AddMenu(const std::string& name, const std::string& caption);
    // The item found by its caption without "&" and trailing dots, or by its name; nullptr when none.
    TMenuItem* Find(const std::string& captionOrName) const;

private:
    TMenuItem* FItems;
};

// One level of an open menu, as a window shows it and as the keys go through it.
bool IsMenuSeparator(const TMenuItem* Item);
// An item the pointer and the arrow keys can go to.
bool MenuItemSelectable(const TMenuItem* Item);
// The items a menu level shows under parent.
std::vector<TMenuItem*> VisibleMenuItems(const TMenuItem& Parent);
// The next item that can be chosen from Hot in that direction, round the level; -1 when none.
int MenuStep(const std::vector<TMenuItem*>& Items, int Hot, int Direction);

// What a key does in an open menu level.
enum class TMenuKeyAction { None, Moved, Close, Choose, OpenSubmenu, PreviousMenu, NextMenu };
// A key in a level (Items as shown, Hot the selected one, which it may move): Up and Down
// move over the items that can be chosen; Enter, or an item's accelerator when only one
// item has it, chooses (an item with a submenu opens it; an accelerator several items
// share moves to the next of them); Right opens Hot's submenu, else goes on to the next
// menu of the bar; Left closes a submenu, else goes to the previous menu; Esc closes.
TMenuKeyAction MenuLevelKey(const std::vector<TMenuItem*>& Items, int& Hot, bool Submenu, uint16_t Key, uint8_t Shift);

// The menu bar of a form: painted from the menu as it is at painting time.
class TMainMenuBar : public TWinControl {
public:
    TMainMenuBar(TComponent* owner, TMainMenu* menu);
    std::string ClassName() const override { return "TMainMenuBar"; }
    TMainMenu* Menu() const { return FMenu; }
    // The bounds of top-level item i within the bar (empty for a hidden one).
    TRect ItemRect(int i);
    // Alt with the accelerator of a top-level caption opens that menu: it shows as open
    // (DroppedIndex) and a window drops it down.
    bool DialogChar(char Key) override;
    // The top-level item whose menu is open; -1 when none.
    int DroppedIndex() const { return FOpen ? FSelected : -1; }
    // The bar in use by the keys (Alt alone or F10): its first menu selected, not open yet.
    void Select();
    // The bar is in use: a menu selected or open.
    bool InUse() const { return FSelected >= 0; }
    // The top-level item selected on the bar; -1 when the bar is not in use.
    int SelectedIndex() const { return FSelected; }
    // The selected item of each open level of the open menu (the first level is the menu's
    // own items), as its level shows them.
    std::vector<TMenuItem*> HotItems() const;
    // A key while the bar is in use (see MenuLevelKey for an open menu; on the bar itself
    // Left and Right select the next menu, Down, Up and Enter open it, a menu's accelerator
    // opens that one); Alt, F10 and Esc leave the bar. The bar takes every key then.
    bool MenuKeyDown(uint16_t Key, uint8_t Shift);
    // Opens top-level item i, its first item selected (a window drops it down).
    void Open(int i);
    // The next top-level item that can be opened from the selected one in that direction.
    int NextMenu(int Direction) const;
    void CloseUp();
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;

private:
    struct TLevel {
        TMenuItem* Parent;
        int Hot;
    };
    TMainMenu* FMenu;
    int FSelected = -1;
    bool FOpen = false;
    std::vector<TLevel> FLevels;  // of the open menu
};

}  // namespace vcl
