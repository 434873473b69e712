/*
 * Xlib side of the test display helpers: each function opens its own connection to the named
 * display, does one job and closes it again, so no connection is shared between calls or threads.
 * XCanConnect probes the display, XRequestClose sends a window the close request a window manager
 * sends, and XMapSpareKeys binds keysyms to key codes that carry none.
 */
#include "test_support/x_display.h"

#include <X11/Xlib.h>

namespace qztest {

// The static initialiser calls XInitThreads once, on the first call; Xlib requires it before any
// other Xlib call in the process.
bool XCanConnect(const std::string& display) {
    // a test may close windows from a thread of its own while its display is in use
    static const bool threads = XInitThreads() != 0;
    (void)threads;
    Display* d = XOpenDisplay(display.c_str());
    if (d) XCloseDisplay(d);
    return d != nullptr;
}

bool XRequestClose(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    // A 32-bit-format WM_PROTOCOLS client message with WM_DELETE_WINDOW as its first value. With
    // an empty event mask it goes to the client that created the window.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, window, False, NoEventMask, &e) != 0;
    // XSync makes sure the event has reached the server before the connection closes.
    XSync(d, False);
    XCloseDisplay(d);
    return sent;
}

// The mapping is read once. The search walks down from the highest key code, and a code is spare
// when every one of its keysym columns is NoSymbol. Each code used is stepped past, so the next
// keysym gets a lower one even though map is not updated. The loop stops at the first unknown name
// or when no spare code is left.
bool XMapSpareKeys(const std::string& display, const std::vector<std::string>& keysyms) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    int low = 0, high = 0, perCode = 0;
    XDisplayKeycodes(d, &low, &high);
    KeySym* map = XGetKeyboardMapping(d, KeyCode(low), high - low + 1, &perCode);
    bool ok = map != nullptr;
    int code = high;  // from the top, where no keyboard has keys
    for (size_t k = 0; ok && k < keysyms.size(); ++k) {
        KeySym sym = XStringToKeysym(keysyms[k].c_str());
        ok = sym != NoSymbol;
        // A keysym that already has a key code is skipped and counts as success.
        if (!ok || XKeysymToKeycode(d, sym) != 0) continue;  // mapped already
        auto spare = [&](int c) {
            for (int i = 0; i < perCode; ++i)
                if (map[(c - low) * perCode + i] != NoSymbol) return false;
            return true;
        };
        while (code >= low && !spare(code)) --code;
        ok = code >= low;
        if (ok) XChangeKeyboardMapping(d, code--, 1, &sym, 1);
    }
    if (map) XFree(map);
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}

}  // namespace qztest
