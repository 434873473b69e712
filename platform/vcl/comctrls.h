// Common bar controls: the tool bar with its buttons, the cool bar that holds it in a
// band, and the status bar with its panels. Buttons bound to actions show the actions'
// images and enabled state as they are at painting time; a disabled button is greyed.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/forms.h"

namespace vcl {

class TAction;
class TCustomImageList;
class TToolBar;

enum class TToolButtonStyle { tbsButton, tbsSeparator };

class TToolButton : public TControl {
public:
    explicit TToolButton(TComponent* owner) : TControl(owner) {}
    std::string ClassName() const override { return "TToolButton"; }
    TToolButtonStyle Style = TToolButtonStyle::tbsButton;
    TAction* Action = nullptr;
    int ImageIndex = -1;
    int ShownImageIndex() const;
    const std::string& ShownHint() const;
    bool Enabled() const override;
    // Runs the action (or OnClick) when enabled.
    void Click() override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;
};

class TToolBar : public TWinControl {
public:
    explicit TToolBar(TComponent* owner);
    std::string ClassName() const override { return "TToolBar"; }
    bool Flat = true;
    bool ShowHint = true;
    TCustomImageList* Images = nullptr;
    int ButtonWidth = 23, ButtonHeight = 22;
    // A button bound to an action, or a separator when action is null, after the others.
    TToolButton* AddButton(const std::string& name, TAction* action);
    // Buttons in a row from the left, in the order they were added.
    void Realign() override;
};

// Bands in a row, each with a grip at its left holding one child control.
class TCoolBar : public TWinControl {
public:
    explicit TCoolBar(TComponent* owner);
    std::string ClassName() const override { return "TCoolBar"; }
    void Realign() override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
};

struct TStatusPanel {
    std::string Text;
    int Width = 50;
};

class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent* owner);
    std::string ClassName() const override { return "TStatusBar"; }
    std::vector<TStatusPanel> Panels;
    bool SizeGrip = true;
    // The bounds of panel i within the bar; the last one reaches to the size grip.
    TRect PanelRect(int i) const;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;
};

}  // namespace vcl
