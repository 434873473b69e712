// Common controls: the tool bar with its buttons, the cool bar that holds it in a band,
// the status bar with its panels, the progress bar and the date-time picker. Buttons bound to actions show the actions'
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

// Filled from the left in the highlight colour by Position between Min and Max.
class TProgressBar : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TProgressBar"; }
    int Min = 0, Max = 100;
    int Position() const { return FPosition; }
    // Kept within Min..Max; only a new position is drawn again.
    void SetPosition(int value);
    int Repaints() const { return FRepaints; }  // how often a new position was drawn
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override { return "Position: " + std::to_string(FPosition); }

private:
    int FPosition = 0;
    int FRepaints = 0;
};

// A date or time picker: one local moment, of which a form reads the date or the time part.
class TDateTimePicker : public TWinControl {
public:
    explicit TDateTimePicker(TComponent* owner);
    std::string ClassName() const override { return "TDateTimePicker"; }
    int Year = 1980, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
    // "YYYY-MM-DD hh:mm:ss", as shown.
    std::string DescribeState() const override;
    // A new moment as the user picks it: OnChange runs.
    bool SetValueText(const std::string& text) override;
    TNotifyEvent OnChange;
    // With the focus one part (year, month, day, hour, minute, second) is chosen: Left and
    // Right choose another, Up and Down step it, digits type it.
    int FocusedPart() const { return FPart; }
    bool KeyDown(uint16_t key, uint8_t shift) override;
    void KeyPress(char& key) override;
    void DoEnter() override { FTyped.clear(); }
    void PaintTo(TCanvas& Canvas, int X, int Y) override;

private:
    // Sets a part when the value is one it can take (the day kept within its month).
    bool setPart(int part, int value);
    int FPart = 2;
    std::string FTyped;
};

}  // namespace vcl
