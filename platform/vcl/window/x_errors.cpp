// SDL wakes a waiting loop with a message sent to one of its windows through a second
// connection; the server may take that message after the window is gone, and Xlib's
// default handler would end the program for it. Such errors are let pass; any other goes
// on to the handler that was there before.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace vcl::screen {

namespace {

XErrorHandler gPrevious = nullptr;

int handler(Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow && e->request_code == X_SendEvent) return 0;
    return gPrevious ? gPrevious(d, e) : 0;
}

}  // namespace

void LetStaleWindowMessagesPass() {
    XErrorHandler old = XSetErrorHandler(handler);
    if (old != handler) gPrevious = old;
}

}  // namespace vcl::screen
