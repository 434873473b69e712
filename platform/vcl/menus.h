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
    // The top-level item opened by its accelerator; -1 when none.
    int DroppedIndex() const { return FDropped; }
    void CloseUp() { FDropped = -1; }
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;

private:
    TMainMenu* FMenu;
    int FDropped = -1;
};

}  // namespace vcl
