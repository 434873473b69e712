// The parts of the window back end that need no display.
#include "platform/vcl/window/screen.h"

namespace vcl::screen {

// Going up a level adds the child's Left and Top, turning the point into the parent's coordinates;
// a disabled control is passed over, but its parents still get the turn.
TControl* ControlAt(TWinControl& parent, int& X, int& Y) { return parent.ControlAtPoint(X, Y); }

bool WheelAt(TWinControl& root, int X, int Y, int WheelDelta, uint8_t Shift) {
    for (TControl* c = ControlAt(root, X, Y); c; c = c->Parent()) {
        if (c->Enabled() && c->MouseWheel(WheelDelta, Shift, X, Y)) return true;
        if (c == &root) break;
        X += c->Left;
        Y += c->Top;
    }
    return false;
}

std::string MenuText(const std::string& caption) {
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        // An '&' is dropped and the character after it is kept as it is, so "&&" gives one '&'; a
        // lone '&' at the end is dropped.
        if (caption[i] == '&' && i + 1 < caption.size()) ++i;
        else if (caption[i] == '&') continue;
        out += caption[i];
    }
    return out;
}

}  // namespace vcl::screen
