// SDL wakes a waiting loop with a message sent to one of its windows through a second
// connection; the server may take that message after the window is gone, and Xlib's
// default handler would end the program for it, even while SDL closes that connection.
// Such errors are let pass; any other goes on to the handler that was there before, or
// ends the program as Xlib's own does. Installed before SDL starts, so that SDL hands
// errors on to it and puts it back when it stops. Also: the X connection's descriptor,
// which the window loop waits on.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdio>
#include <cstdlib>

namespace vcl::screen {

namespace {

XErrorHandler gPrevious = nullptr;

int handler(Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow && e->request_code == X_SendEvent) return 0;
    if (gPrevious) return gPrevious(d, e);
    char text[256] = "";
    XGetErrorText(d, e->error_code, text, sizeof text);
    std::fprintf(stderr, "X Error of failed request: %s (request %d)\n", text, int(e->request_code));
    std::exit(1);
}

}  // namespace

int DisplayConnectionFd(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return -1;
    return ConnectionNumber(info.info.x11.display);
}

void LetStaleWindowMessagesPass() {
    XErrorHandler old = XSetErrorHandler(handler);
    if (old != handler) gPrevious = old;
}

}  // namespace vcl::screen
