// Buttons of the Buttons unit: the speed button, a button of a tool panel that takes no
// focus and shows its action's caption and state.
#pragma once

#include <string>

#include "platform/vcl/forms.h"

namespace vcl {

class TAction;

// Pressed with the left button it shows sunken while the pointer stays on it, and the
// release over it clicks; with an action it shows the action's caption and enabled state
// as they are when painted, and a click runs the action. What a handler raises ends as the
// message loop ends it: shown, a silent abort not.
class TSpeedButton : public TControl {
public:
    using TControl::TControl;
    std::string ClassName() const override { return "TSpeedButton"; }
    TAction* Action = nullptr;

    const std::string& ShownCaption() const;
    bool Enabled() const override;
    // Shown pressed: the button is down with the pointer on it.
    bool Pressed() const { return FDown && FInside; }
    void Click() override;
    // Its accelerator clicks it.
    bool DialogChar(char Key) override;
    bool MouseDown(TMouseButton Button, uint8_t Shift, int X, int Y) override;
    bool MouseMove(uint8_t Shift, int X, int Y) override;
    bool MouseUp(TMouseButton Button, uint8_t Shift, int X, int Y) override;
    std::string DescribeState() const override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;

private:
    bool FDown = false, FInside = false;
};

}  // namespace vcl
