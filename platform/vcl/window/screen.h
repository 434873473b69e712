// Forms on the screen: a window of the desktop for each shown form, painted through our GDI
// on every change, with the mouse, the keyboard and resizing turned into the calls the
// headless controls take. The loop of the windows also runs the UI thread's queue and
// timers; popup menus and dialogs are windows of their own, and text on the clipboard is
// shared with the desktop's. Headless forms need none of this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/vcl/dialogs.h"
#include "platform/vcl/forms.h"

namespace vcl::screen {

// Opens the display for windows: answers an empty string, or in one line why there is no
// display to show windows on. Opening again is harmless.
std::string OpenDisplay();
// Closes the display (every window must be closed).
void CloseDisplay();

struct TShowOptions {
    // The window's title (the form's Caption when empty).
    std::string Title;
    // Dialogs and message boxes of the form come up as windows; false keeps the dialog
    // service in force (answers given by script).
    bool WindowDialogs = true;
    // Runs when the loop has nothing left to do, before it sleeps (idle updates).
    std::function<void()> OnIdle;
    // Runs after every frame the form's window showed, with the real time in milliseconds;
    // answering false closes the window. With Continuous the window is painted again on
    // every turn of the loop whether anything changed or not (to measure painting).
    std::function<bool(int64_t)> OnPresented;
    bool Continuous = false;
    // Runs once the window is on the screen, before the loop, with the dialogs as above:
    // what it asks (loading the form's file) comes up over the window. Answering false
    // closes the window at once.
    std::function<bool()> OnShown;
};

// Shows the form in a window and runs the loop until the window is closed or the
// application is told to quit. With the variable QZ_WINDOW_TRACE naming a file, every
// window opened, frame shown (milliseconds since the window opened and a checksum of its
// pixels), popup menu and dialog adds a line to it.
void RunForm(TCustomForm& form, const TShowOptions& options = {});

// The service that shows every dialog as a window of its own, modal to the windows open
// (for a program that passes dialogs on to it itself; RunForm installs it by default).
IDialogService& WindowDialogService();

// The class library's virtual-key code of an SDL key code (false for keys it has none for),
// and the shift states (1 Shift, 2 Alt, 4 Ctrl) of SDL's modifier bits.
bool VirtualKeyOf(int32_t keycode, uint16_t& vk);
uint8_t ShiftStateOf(uint16_t modifiers);

// The deepest visible control of parent under the point (parent's coordinates); X and Y
// come back in that control's own coordinates. The parent itself when no child is there.
TControl* ControlAt(TWinControl& parent, int& X, int& Y);

// A turn of the wheel at a point of root (root's coordinates): the deepest control there
// takes it, or its parents in turn up to root; true when one did.
bool WheelAt(TWinControl& root, int X, int Y, int WheelDelta, uint8_t Shift);

// A menu caption as shown: "&File" is "File", "&&" is "&".
std::string MenuText(const std::string& caption);

}  // namespace vcl::screen
