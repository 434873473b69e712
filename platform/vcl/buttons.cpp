/*
 * Paints and drives a speed button. The mouse handlers track FDown and FInside, which Pressed
 * combines to draw a sunken face. Click and the accelerator go to the action when one is set.
 */
#include "platform/vcl/buttons.h"

#include "platform/rtl/sysutils.h"
#include "platform/vcl/actnlist.h"
#include "platform/vcl/dialog_service.h"
#include "platform/vcl/edges.h"
#include "platform/vcl/scrollbars.h"

namespace vcl {

const std::string& TSpeedButton::ShownCaption() const { return Action ? Action->Caption : Caption; }

// Checked on each call, so the button follows its action's Enabled without being told.
bool TSpeedButton::Enabled() const { return TControl::Enabled() && (!Action || Action->Enabled); }

// EAbort ends silently and other std::exception types are shown, so those do not leave Click.
void TSpeedButton::Click() {
    if (!Enabled()) return;
    try {
        if (Action) Action->Execute();
        else TControl::Click();
    } catch (const rtl::EAbort&) {
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

bool TSpeedButton::DialogChar(char Key) {
    if (!Visible() || !Enabled() || !IsAccel(Key, ShownCaption())) return false;
    Click();
    return true;
}

bool TSpeedButton::MouseDown(TMouseButton Button, uint8_t, int, int) {
    if (Button != TMouseButton::mbLeft || !Enabled()) return false;
    FDown = FInside = true;
    return true;
}

bool TSpeedButton::MouseMove(uint8_t, int X, int Y) {
    // The pointer is inside when 0 <= X < Width and 0 <= Y < Height in the button's coordinates;
    // moves are claimed only while the button is down.
    FInside = X >= 0 && Y >= 0 && X < Width && Y < Height;
    return FDown;
}

// The click itself comes from the form, for a release over the button.
bool TSpeedButton::MouseUp(TMouseButton Button, uint8_t, int, int) {
    // Only the release of a left press this button took is claimed; Pressed turns false with FDown
    // even though FInside is kept.
    if (Button != TMouseButton::mbLeft || !FDown) return false;
    FDown = false;
    return true;
}

std::string TSpeedButton::DescribeState() const {
    if (!Action) return {};
    return "action " + Action->Name() + " \"" + Action->Caption + "\"" + (Action->Enabled ? "" : " disabled");
}

void TSpeedButton::PaintTo(TCanvas& Canvas, int X, int Y) {
    const TRect r = Bounds(X, Y, Width, Height);
    Canvas.Brush.Clear = false;
    Canvas.Brush.Color = clBtnFace;
    Canvas.FillRect(r);
    if (Pressed()) DrawEdge(Canvas, r, TEdgeKind::Sunken);
    else PaintRaisedFace(Canvas, r);
    Canvas.Font.Assign(Font);
    if (Canvas.Font.Color == clDefault) Canvas.Font.Color = clWindowText;
    const std::string& caption = ShownCaption();
    // While pressed the caption moves one pixel right and down, in step with the sunken edge.
    const int shift = Pressed() ? 1 : 0;
    const int tx = X + (Width - CaptionWidth(Canvas, caption)) / 2 + shift;
    const int ty = Y + (Height - Canvas.TextHeight("Wg")) / 2 + shift;
    // Clipping two pixels inside the edge keeps a long caption off the border.
    TClipScope clip(Canvas, TRect{r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2});
    DrawCaption(Canvas, tx, ty, caption, Enabled());
}

}  // namespace vcl
