// The window back end on SDL2. Every window paints into a 24-bit DIB through our GDI, the
// picture a snapshot takes, and shows it through its window surface. The models have no
// invalidation of their own, so whatever may change them (input, a queued call, a timer)
// marks every window for a repaint, and the loop repaints before it sleeps.
#include <SDL.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/clipbrd.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/menus.h"
#include "platform/vcl/stdctrls.h"
#include "platform/rtl/threads.h"
#include "platform/vcl/window/back_end.h"
#include "platform/vcl/window/key_text.h"
#include "platform/vcl/window_hooks.h"

namespace vcl::screen {

namespace {

constexpr TColor kHighlight = 0xD77800, kHighlightText = clWhite, kGrayText = 0x808080, kMenuFace = 0xF0F0F0;

int64_t realMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A 24-bit top-down DIB selected into a memory DC.
class TBackBuffer {
public:
    TBackBuffer() = default;
    TBackBuffer(const TBackBuffer&) = delete;
    TBackBuffer& operator=(const TBackBuffer&) = delete;
    ~TBackBuffer() { release(); }

    bool Resize(int w, int h) {
        if (w == FWidth && h == FHeight && FDC) return true;
        release();
        if (w <= 0 || h <= 0 || int64_t(w) * h > (int64_t(1) << 26)) return false;
        gdi::BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(gdi::BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        FBitmap = gdi::CreateDIBSection(nullptr, &bi, gdi::DIB_RGB_COLORS, &FBits, nullptr, 0);
        if (!FBitmap || !FBits) {
            release();
            return false;
        }
        FDC = gdi::CreateCompatibleDC(nullptr);
        if (!FDC) {
            release();
            return false;
        }
        FOld = gdi::SelectObject(FDC, FBitmap);
        FWidth = w;
        FHeight = h;
        return true;
    }
    gdi::HDC DC() const { return FDC; }
    void* Bits() const { return FBits; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Stride() const { return int(gdi::DibRowBytes(FWidth, 24)); }

private:
    void release() {
        if (FDC) {
            gdi::SelectObject(FDC, FOld);
            gdi::DeleteDC(FDC);
        }
        if (FBitmap) gdi::DeleteObject(FBitmap);
        FDC = nullptr;
        FBitmap = nullptr;
        FBits = nullptr;
        FOld = nullptr;
        FWidth = FHeight = 0;
    }
    gdi::HBITMAP FBitmap = nullptr;
    gdi::HDC FDC = nullptr;
    gdi::HGDIOBJ FOld = nullptr;
    void* FBits = nullptr;
    int FWidth = 0, FHeight = 0;
};

class TWindow;

}  // namespace

// In x_errors.cpp, apart from the class library's names that Xlib's macros would take.
void LetStaleWindowMessagesPass();
// The descriptor of the window's X connection (-1 when it is not on X11).
int DisplayConnectionFd(SDL_Window* w);

namespace {

// The display while it is open: its windows, work queued from other threads, the trace.
struct TDisplay {
    bool open = false;
    std::atomic<bool> wakePending{false};
    // Written by any thread that queues work; the loop waits on it and on the X connection.
    int wakeFd = -1, xFd = -1;
    std::vector<TWindow*> windows;  // in the order they opened
    // Windows closed but not destroyed yet: SDL may have sent a wake-up to a window through
    // its second connection, and a window destroyed before the server takes that message
    // would end the program with an X error.
    std::vector<std::pair<SDL_Window*, int64_t>> graveyard;
    FILE* trace = nullptr;
    bool quit = false;  // the desktop asked the program to end
    TClipboardTextBridge clipboard;
    TCommandKeyText keyText;
};

TDisplay& display() {
    static TDisplay* d = new TDisplay;  // worker threads may flag work to the end
    return *d;
}

void trace(const std::string& line) {
    TDisplay& d = display();
    if (!d.trace) return;
    std::fputs((line + "\n").c_str(), d.trace);
    std::fflush(d.trace);
}

// Work queued from another thread. SDL's own wake-up from other threads writes to a window
// that may be going away, so the loop waits itself on the X connection and on an event
// descriptor that queued work writes to.
void wake() {
    TDisplay& d = display();
    d.wakePending = true;
    if (d.wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(d.wakeFd, &one, sizeof one);
    }
}

// The longest the loop sleeps, and without a descriptor to wait on (not on X11) the slices
// it sleeps in while worker threads run.
constexpr int kIdleSlice = 100, kBusySlice = 4;
// How often a long operation repaints the windows.
constexpr int kFrameMs = 20;
// Set while the loop itself processes messages: the pump is for work that runs longer.
bool gLoopStep = false;

// Waits up to timeout ms for input on the display or for queued work.
// Answers false when it cannot wait that way.
bool waitForWork(int timeout) {
    TDisplay& d = display();
    const int xfd = d.xFd;
    if (xfd < 0 || d.wakeFd < 0) return false;
    // events read from the connection already (by a round trip while painting) go first
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || d.wakePending) return true;
    pollfd fds[2] = {{xfd, POLLIN, 0}, {d.wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
        uint64_t n = 0;
        [[maybe_unused]] ssize_t r = ::read(d.wakeFd, &n, sizeof n);
    }
    return true;
}

uint64_t checksum(const TBackBuffer& b) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < b.Height(); ++y) {
        const auto* row = static_cast<const uint8_t*>(b.Bits()) + size_t(y) * size_t(b.Stride());
        for (int x = 0; x < b.Width() * 3; ++x) h = (h ^ row[x]) * 1099511628211ull;
    }
    return h;
}

class TWindow {
public:
    // A window with an owner is its dialog: created hidden, marked as a dialog and as the
    // owner's transient, so that the window manager keeps it above the owner from the start.
    TWindow(std::string title, int x, int y, int w, int h, uint32_t flags, bool blocking, SDL_Window* owner = nullptr)
        : FTitle(std::move(title)), FBlocking(blocking) {
        if (owner) {
            SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_DIALOG");
            flags |= SDL_WINDOW_HIDDEN;
        }
        FHandle = SDL_CreateWindow(FTitle.c_str(), x, y, std::max(w, 1), std::max(h, 1), flags);
        if (owner) SDL_ResetHint(SDL_HINT_X11_WINDOW_TYPE);
        if (!FHandle) throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
        if (owner) SDL_SetWindowModalFor(FHandle, owner);
        FId = SDL_GetWindowID(FHandle);
        FOpenedAt = realMs();
        if (display().xFd < 0) display().xFd = DisplayConnectionFd(FHandle);
        display().windows.push_back(this);
        trace(rtl::Format("open %dx%d %s", w, h, FTitle.c_str()));
    }
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;
    virtual ~TWindow() {
        auto& v = display().windows;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
        SDL_HideWindow(FHandle);
        display().graveyard.emplace_back(FHandle, realMs());
        trace("close " + FTitle);
    }

    uint32_t Id() const { return FId; }
    SDL_Window* Handle() const { return FHandle; }
    bool Blocking() const { return FBlocking; }
    bool Closed() const { return FClosed; }
    void Close() { FClosed = true; }
    void Invalidate() { FDirty = true; }
    const std::string& Title() const { return FTitle; }

    // Paints the window's content and shows it.
    void Present() {
        FDirty = false;
        int w = 0, h = 0;
        SDL_GetWindowSize(FHandle, &w, &h);
        if (!FBuffer.Resize(w, h)) return;
        TCanvas canvas(FBuffer.DC());
        Paint(canvas, w, h);
        gdi::GdiFlush();
        SDL_Surface* target = SDL_GetWindowSurface(FHandle);
        if (!target) return;
        if (!copyToXrgb(*target)) {
            SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(FBuffer.Bits(), w, h, 24, FBuffer.Stride(),
                                                                      SDL_PIXELFORMAT_BGR24);
            if (!source) return;
            SDL_BlitSurface(source, nullptr, target, nullptr);
            SDL_FreeSurface(source);
        }
        SDL_UpdateWindowSurface(FHandle);
        Presented(realMs());
        if (display().trace)
            trace(rtl::Format("present %lld %dx%d %016llx %s", (long long)(realMs() - FOpenedAt), w, h,
                              (unsigned long long)checksum(FBuffer), FTitle.c_str()));
    }
    bool Dirty() const { return FDirty; }

    // What the window shows, on its whole client area.
    virtual void Paint(TCanvas& canvas, int w, int h) = 0;
    // Mouse, keyboard and text events of this window.
    virtual void Input(const SDL_Event& e) = 0;
    virtual void Resized(int /*w*/, int /*h*/) {}
    // A frame was shown at that time.
    virtual void Presented(int64_t /*ms*/) {}
    // The close box: the window goes unless it says otherwise.
    virtual void CloseRequested() { Close(); }
    // A press outside the window while it blocks the others.
    virtual void Dismiss() {}
    // A press on a window it blocks: a dialog comes forward, so the user sees what waits.
    virtual void BringForward() {}
    // Windows opened before it that still take input while it is there (a menu's levels).
    virtual bool LetsInputTo(const TWindow* /*w*/) const { return false; }

protected:
    TBackBuffer& Buffer() { return FBuffer; }

private:
    // The usual window surface of X11, 32-bit XRGB, filled from the BGR rows directly: SDL's
    // general blit from 24 bits costs more than the painting.
    bool copyToXrgb(SDL_Surface& target) {
        if (target.format->format != SDL_PIXELFORMAT_RGB888 && target.format->format != SDL_PIXELFORMAT_ARGB8888)
            return false;
        if (SDL_MUSTLOCK(&target) && SDL_LockSurface(&target) != 0) return false;
        const int w = std::min(FBuffer.Width(), target.w), h = std::min(FBuffer.Height(), target.h);
        for (int y = 0; y < h; ++y) {
            const auto* src = static_cast<const uint8_t*>(FBuffer.Bits()) + size_t(y) * size_t(FBuffer.Stride());
            auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target.pixels) + size_t(y) * size_t(target.pitch));
            for (int x = 0; x < w; ++x, src += 3)
                dst[x] = 0xFF000000u | uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | uint32_t(src[0]);
        }
        if (SDL_MUSTLOCK(&target)) SDL_UnlockSurface(&target);
        return true;
    }

private:
    std::string FTitle;
    bool FBlocking;
    SDL_Window* FHandle = nullptr;
    uint32_t FId = 0;
    int64_t FOpenedAt = 0;
    bool FDirty = true;
    bool FClosed = false;
    TBackBuffer FBuffer;
};

TWindow* windowOf(uint32_t id) {
    for (TWindow* w : display().windows)
        if (w->Id() == id) return w;
    return nullptr;
}

// The topmost blocking window (a modal dialog, a popup menu) opened after w and still
// there, which keeps input from w; null when there is none.
TWindow* blockerOf(const TWindow* w) {
    const auto& v = display().windows;
    auto it = std::find(v.begin(), v.end(), w);
    if (it == v.end()) return nullptr;
    for (auto x = v.end(); x != it + 1;) {
        --x;
        if ((*x)->Blocking() && !(*x)->Closed() && !(*x)->LetsInputTo(w)) return *x;
    }
    return nullptr;
}

// Input reaches a window unless a blocking window opened after it is still there.
bool takesInput(const TWindow* w) {
    const auto& v = display().windows;
    return std::find(v.begin(), v.end(), w) != v.end() && !blockerOf(w);
}

void invalidateAll() {
    for (TWindow* w : display().windows) w->Invalidate();
}

uint32_t eventWindow(const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT: return e.window.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP: return e.key.windowID;
        case SDL_TEXTINPUT: return e.text.windowID;
        case SDL_MOUSEMOTION: return e.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return e.button.windowID;
        case SDL_MOUSEWHEEL: return e.wheel.windowID;
        default: return 0;
    }
}

void dispatch(const SDL_Event& e) {
    TDisplay& d = display();
    if (e.type == SDL_QUIT) {
        d.quit = true;
        return;
    }
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT) d.keyText.Arrived();
    TWindow* w = windowOf(eventWindow(e));
    if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT) && (!w || !takesInput(w))) {
        // SDL names the window it last gave the keyboard to (or none), which lags a moment
        // behind the desktop's focus moving to a new dialog: the keys go to the window on top
        for (auto it = d.windows.rbegin(); it != d.windows.rend(); ++it)
            if (!(*it)->Closed()) {
                w = *it;
                break;
            }
    }
    if (!w) return;
    if (e.type == SDL_WINDOWEVENT) {
        switch (e.window.event) {
            case SDL_WINDOWEVENT_EXPOSED: w->Invalidate(); break;
            case SDL_WINDOWEVENT_SIZE_CHANGED: w->Resized(e.window.data1, e.window.data2); w->Invalidate(); break;
            case SDL_WINDOWEVENT_CLOSE:
                if (takesInput(w)) w->CloseRequested();
                else if (TWindow* b = blockerOf(w)) b->BringForward();  // the dialog answers first
                break;
            default: break;
        }
        return;
    }
    if (e.type == SDL_MOUSEBUTTONDOWN && !takesInput(w)) {
        // a press outside an open popup menu closes it, as the press is taken by it; a
        // press on a window a dialog blocks brings the dialog forward
        if (!d.windows.empty()) d.windows.back()->Dismiss();
        if (TWindow* b = blockerOf(w)) b->BringForward();
        return;
    }
    if (!takesInput(w)) return;
    try {
        w->Input(e);
    } catch (const std::exception& ex) {
        ShowException(ex);  // the application's handler
    }
    invalidateAll();
}

// Runs the loop until done() holds, the window set it waits for is gone, or a quit.
void runUntil(const std::function<bool()>& done, const std::function<void()>& onIdle, TWindow* continuous = nullptr) {
    TDisplay& d = display();
    while (!done() && !d.quit) {
        bool ran = false;
        d.wakePending = false;
        gLoopStep = true;
        try {
            ran = Application().ProcessMessages();
        } catch (const std::exception& ex) {
            ShowException(ex);
        }
        gLoopStep = false;
        if (ran) invalidateAll();
        auto& graves = d.graveyard;
        for (auto it = graves.begin(); it != graves.end();)
            if (realMs() - it->second > 1000) {
                SDL_DestroyWindow(it->first);
                it = graves.erase(it);
            } else {
                ++it;
            }
        if (continuous) continuous->Invalidate();
        for (size_t i = 0; i < d.windows.size(); ++i)
            if (d.windows[i]->Dirty() && !d.windows[i]->Closed()) d.windows[i]->Present();
        if (done() || d.quit) break;
        SDL_Event e;
        if (!ran && !continuous) {
            if (onIdle) onIdle();
            // until the next timer falls due, or until input or queued work comes; at least
            // every slice the loop looks round (menus' hover delays, a quit by signal)
            const int64_t next = Application().NextTimerDue();
            int timeout = int(next < 0 ? kIdleSlice : std::min<int64_t>(next, kIdleSlice));
            if (d.wakePending) timeout = 0;
            if (timeout != 0 && !waitForWork(timeout)) {
                // no descriptor to wait on: short slices while worker threads may queue work
                if (Application().RunningThreads() > 0) timeout = std::min(timeout, kBusySlice);
                if (SDL_WaitEventTimeout(&e, timeout)) dispatch(e);
            }
        }
        while (SDL_PollEvent(&e)) dispatch(e);
    }
}

// ---- keys ------------------------------------------------------------------------------------

TMouseButton buttonOf(uint8_t b) {
    return b == SDL_BUTTON_RIGHT ? TMouseButton::mbRight : b == SDL_BUTTON_MIDDLE ? TMouseButton::mbMiddle
                                                                                  : TMouseButton::mbLeft;
}

bool inTree(TWinControl& root, TControl* c) {
    for (TControl* p = c; p; p = p->Parent())
        if (p == &root) return true;
    return false;
}

// ---- popup menus -------------------------------------------------------------------------------

constexpr int kMenuItemHeight = 20, kMenuSeparatorHeight = 9, kMenuMargin = 24;
// The pointer rests this long on an item before its submenu opens or another one closes, so
// that it can cross other items on its way into an open submenu (the system's default).
constexpr int64_t kMenuShowDelay = 400;

int rowHeight(const TMenuItem* it) { return IsMenuSeparator(it) ? kMenuSeparatorHeight : kMenuItemHeight; }
// The title of the window showing item's submenu.
std::string submenuTitle(const TMenuItem& item) { return item.Name().empty() ? MenuText(item.ShownCaption()) : item.Name(); }

class TPopupWindow;

// An open menu: its first level and the submenus opened from it, each a window to the right
// of its item. The levels above the last one keep taking the pointer and keys, so that the
// user can go back to another item.
class TMenuTracker {
public:
    TMenuTracker() = default;
    TMenuTracker(const TMenuTracker&) = delete;
    TMenuTracker& operator=(const TMenuTracker&) = delete;
    ~TMenuTracker();

    // Shows the items under parent at a point of the screen until one is chosen or the menu
    // is left; answers the chosen item.
    // From the keys, its first item is selected.
    TMenuItem* Track(TMenuItem& parent, const std::string& title, int x, int y, bool byKey = false);
    // A menu of the bar: Left and Right leave it for the menu beside it.
    bool OfBar = false;
    // Left or Right left the menu for the previous (-1) or next (1) menu of the bar.
    void Leave(int direction) {
        if (!OfBar) return;
        FMove = direction;
        CloseFrom(0);
    }
    int Moved() const { return FMove; }
    // Opens the submenu of item index of that level as the next level (closing deeper ones);
    // from the keyboard its first item is selected.
    void OpenSubmenu(int level, int index, bool byKey);
    // Closes that level and the ones below it; the level above gets the keys again.
    void CloseFrom(int level);
    void Choose(TMenuItem* item) {
        FChosen = item;
        CloseFrom(0);
    }
    // The pointer went to another item of a level: after the delay its submenu opens, or
    // the open one closes.
    void Hovered(int level, int index) { FPending = {level, index, realMs() + kMenuShowDelay}; }
    // The pointer is on a level: what it crossed on the levels above on its way is forgotten.
    void PointerOn(int level);
    bool IsLevelAbove(const TWindow* w, int level) const;
    bool HasSubmenuOf(int level, int index) const;

private:
    bool open(const std::vector<TMenuItem*>& items, const std::string& title, int x, int y, int anchorTop, bool byKey);
    // Carries out a hover whose delay has passed.
    void tick();
    struct TPending {
        int Level = -1, Index = -1;
        int64_t Due = 0;
    } FPending;
    std::vector<std::unique_ptr<TPopupWindow>> FLevels;
    // Closed levels, kept until no event of theirs can be on its way (the next submenu or the end).
    std::vector<std::unique_ptr<TPopupWindow>> FClosed;
    TMenuItem* FChosen = nullptr;
    int FMove = 0;
};

class TPopupWindow final : public TWindow {
public:
    TPopupWindow(TMenuTracker& tracker, int level, const std::string& title, std::vector<TMenuItem*> items, int x,
                 int y, int w, int h)
        : TWindow(title, x, y, w, h,
                  SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR,
                  true),
          FTracker(tracker), FLevel(level), FItems(std::move(items)) {}

    // A press outside every level leaves the whole menu.
    void Dismiss() override { FTracker.CloseFrom(0); }
    void CloseRequested() override { FTracker.CloseFrom(0); }
    bool LetsInputTo(const TWindow* w) const override { return FTracker.IsLevelAbove(w, FLevel); }

    const std::vector<TMenuItem*>& Items() const { return FItems; }
    int ItemTop(int index) const {
        int top = 2;
        for (int i = 0; i < index && size_t(i) < FItems.size(); ++i) top += rowHeight(FItems[size_t(i)]);
        return top;
    }
    // The item whose submenu the level is (none for the first level).
    TMenuItem* FromItem = nullptr;
    void SetHot(int i) { FHot = i; }
    void SelectFirst() { FHot = MenuStep(FItems, -1, 1); }

    void Paint(TCanvas& c, int w, int h) override {
        c.Brush.Clear = false;
        c.Brush.Color = kMenuFace;
        c.FillRect(Rect(0, 0, w, h));
        c.Brush.Color = kGrayText;
        c.FrameRect(Rect(0, 0, w, h));
        int y = 2;
        for (size_t i = 0; i < FItems.size(); ++i) {
            const TMenuItem* it = FItems[i];
            const int rh = rowHeight(it);
            if (IsMenuSeparator(it)) {
                c.Pen.Color = 0xC0C0C0;
                c.MoveTo(4, y + rh / 2);
                c.LineTo(w - 4, y + rh / 2);
            } else {
                const bool hot = int(i) == FHot && it->ShownEnabled();
                if (hot) {
                    c.Brush.Color = kHighlight;
                    c.FillRect(Rect(2, y, w - 2, y + rh));
                }
                c.Brush.Clear = true;
                c.Font.Color = !it->ShownEnabled() ? kGrayText : hot ? kHighlightText : clBlack;
                const std::string text = MenuText(it->ShownCaption()) + (it->Count() ? "  >" : "");
                c.TextOut(kMenuMargin, y + (rh - c.TextHeight(text)) / 2, text);
                c.Brush.Clear = false;
            }
            y += rh;
        }
    }

    void Input(const SDL_Event& e) override {
        if (Closed()) return;  // an event on its way when the level closed
        switch (e.type) {
            case SDL_MOUSEMOTION: {
                FTracker.PointerOn(FLevel);
                const int i = itemAt(e.motion.y);
                if (i < 0 || i == FHot) break;
                FHot = i;
                FTracker.Hovered(FLevel, i);
                break;
            }
            case SDL_MOUSEBUTTONUP: activate(itemAt(e.button.y), false); break;
            case SDL_KEYDOWN: {
                uint16_t vk = 0;
                if (!VirtualKeyOf(e.key.keysym.sym, vk)) break;
                switch (MenuLevelKey(FItems, FHot, FLevel > 0, vk, ShiftStateOf(e.key.keysym.mod))) {
                    case TMenuKeyAction::Close: FTracker.CloseFrom(FLevel); break;
                    case TMenuKeyAction::Choose:
                    case TMenuKeyAction::OpenSubmenu: activate(FHot, true); break;
                    case TMenuKeyAction::PreviousMenu: FTracker.Leave(-1); break;
                    case TMenuKeyAction::NextMenu: FTracker.Leave(1); break;
                    case TMenuKeyAction::Moved:
                    case TMenuKeyAction::None: break;
                }
                break;
            }
            default: break;
        }
    }

    // Whether item i has a submenu to open.
    bool Opens(int i) const {
        return i >= 0 && size_t(i) < FItems.size() && MenuItemSelectable(FItems[size_t(i)]) && FItems[size_t(i)]->Count() > 0;
    }

private:
    int itemAt(int y) const {
        int top = 2;
        for (size_t i = 0; i < FItems.size(); ++i) {
            const int rh = rowHeight(FItems[i]);
            if (y >= top && y < top + rh) return int(i);
            top += rh;
        }
        return -1;
    }
    // A click or Enter: an item with a submenu opens it, another runs.
    void activate(int i, bool byKey) {
        if (i < 0 || size_t(i) >= FItems.size() || !MenuItemSelectable(FItems[size_t(i)])) return;
        FHot = i;
        if (FItems[size_t(i)]->Count() == 0) FTracker.Choose(FItems[size_t(i)]);
        else if (byKey || !FTracker.HasSubmenuOf(FLevel, i)) FTracker.OpenSubmenu(FLevel, i, byKey);
    }
    TMenuTracker& FTracker;
    int FLevel;
    std::vector<TMenuItem*> FItems;
    int FHot = -1;
};

TMenuTracker::~TMenuTracker() = default;

bool TMenuTracker::IsLevelAbove(const TWindow* w, int level) const {
    for (int i = 0; i < level && size_t(i) < FLevels.size(); ++i)
        if (FLevels[size_t(i)].get() == w) return true;
    return false;
}

bool TMenuTracker::HasSubmenuOf(int level, int index) const {
    return size_t(level) + 1 < FLevels.size() && FLevels[size_t(level)]->Items()[size_t(index)] == FLevels[size_t(level) + 1]->FromItem;
}

void TMenuTracker::PointerOn(int level) {
    if (FPending.Level >= 0 && FPending.Level < level) FPending = {};
    if (level <= 0 || size_t(level) >= FLevels.size()) return;
    // the item whose submenu it is shows as chosen again
    TPopupWindow& above = *FLevels[size_t(level) - 1];
    const auto& items = above.Items();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == FLevels[size_t(level)]->FromItem) above.SetHot(int(i));
}

void TMenuTracker::tick() {
    if (FPending.Level < 0 || realMs() < FPending.Due) return;
    const TPending p = FPending;
    FPending = {};
    if (size_t(p.Level) >= FLevels.size()) return;
    if (FLevels[size_t(p.Level)]->Opens(p.Index)) OpenSubmenu(p.Level, p.Index, false);
    else CloseFrom(p.Level + 1);
    invalidateAll();
}

void TMenuTracker::CloseFrom(int level) {
    if (FPending.Level >= level) FPending = {};
    if (int(FLevels.size()) <= std::max(level, 0)) return;
    while (int(FLevels.size()) > std::max(level, 0)) {
        TPopupWindow& w = *FLevels.back();
        w.Close();
        SDL_HideWindow(w.Handle());
        FClosed.push_back(std::move(FLevels.back()));
        FLevels.pop_back();
    }
    if (!FLevels.empty()) SDL_SetWindowInputFocus(FLevels.back()->Handle());
}

bool TMenuTracker::open(const std::vector<TMenuItem*>& items, const std::string& title, int x, int y, int anchorTop,
                        bool byKey) {
    TBackBuffer measure;
    if (!measure.Resize(1, 1)) return false;
    TCanvas c(measure.DC());
    int w = 120, h = 4;
    std::string captions;
    for (TMenuItem* it : items) {
        w = std::max(w, c.TextWidth(MenuText(it->ShownCaption()) + "  >") + 2 * kMenuMargin);
        h += rowHeight(it);
        captions += (captions.empty() ? "" : "|") + MenuText(it->ShownCaption()) + (it->ShownEnabled() ? "" : " (disabled)");
    }
    auto popup = std::make_unique<TPopupWindow>(*this, int(FLevels.size()), title, items, x, y - anchorTop, w, h);
    if (byKey) popup->SelectFirst();
    trace("popup " + popup->Title() + " " + captions);
    SDL_ShowWindow(popup->Handle());
    SDL_RaiseWindow(popup->Handle());
    SDL_SetWindowInputFocus(popup->Handle());
    FLevels.push_back(std::move(popup));
    return true;
}

void TMenuTracker::OpenSubmenu(int level, int index, bool byKey) {
    if (size_t(level) >= FLevels.size()) return;
    TPopupWindow& from = *FLevels[size_t(level)];
    if (index < 0 || size_t(index) >= from.Items().size()) return;
    TMenuItem* item = from.Items()[size_t(index)];
    from.SetHot(index);
    if (HasSubmenuOf(level, index)) {
        // open already: the keys go on into it
        if (byKey) {
            CloseFrom(level + 2);
            FLevels[size_t(level) + 1]->SelectFirst();
            SDL_SetWindowInputFocus(FLevels[size_t(level) + 1]->Handle());
        }
        return;
    }
    CloseFrom(level + 1);
    FClosed.clear();  // input goes to the open levels only now
    const std::vector<TMenuItem*> items = VisibleMenuItems(*item);
    if (items.empty()) return;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(from.Handle(), &x, &y);
    SDL_GetWindowSize(from.Handle(), &w, &h);
    if (open(items, submenuTitle(*item), x + w - 3, y + from.ItemTop(index), 2, byKey))
        FLevels.back()->FromItem = item;
}

TMenuItem* TMenuTracker::Track(TMenuItem& parent, const std::string& title, int x, int y, bool byKey) {
    const std::vector<TMenuItem*> items = VisibleMenuItems(parent);
    FChosen = nullptr;
    FMove = 0;
    if (items.empty() || !open(items, title, x, y, 0, byKey)) return nullptr;
    runUntil(
        [&] {
            tick();
            return FLevels.empty();
        },
        {});
    FLevels.clear();
    FClosed.clear();
    return FChosen;
}

// Shows a popup menu at a point of the screen; answers the item chosen, if any.
TMenuItem* trackPopup(TPopupMenu& menu, int x, int y) {
    TMenuTracker tracker;
    return tracker.Track(*menu.Items(), menu.Name().empty() ? std::string("popup") : menu.Name(), x, y);
}

// ---- forms -------------------------------------------------------------------------------------

uint32_t windowFlags(TFormBorderStyle style) {
    if (style == TFormBorderStyle::bsSizeable || style == TFormBorderStyle::bsSizeToolWin)
        return uint32_t(SDL_WINDOW_RESIZABLE);
    return style == TFormBorderStyle::bsNone ? uint32_t(SDL_WINDOW_BORDERLESS) : 0u;
}

// A form's window. A modal one (a dialog, a message box, a progress window) belongs to the
// form window on top when it opens: it is shown above it, as its dialog.
class TFormWindow final : public TWindow {
public:
    TFormWindow(TCustomForm& form, const std::string& title, bool modal)
        : TWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, std::max(form.Width, 1), std::max(form.Height, 1),
                  windowFlags(form.BorderStyle), modal, modal ? ownerWindow() : nullptr),
          FForm(form), FWidth(form.Width), FHeight(form.Height) {}

    void BringForward() override {
        SDL_RaiseWindow(Handle());
        trace("raise " + Title());
    }

    // The title follows the form's caption.
    bool FollowCaption = false;
    const TCustomForm& Form() const { return FForm; }

    void Paint(TCanvas& canvas, int w, int h) override {
        if (FollowCaption && FForm.Caption != FCaption) {
            FCaption = FForm.Caption;
            SDL_SetWindowTitle(Handle(), FCaption.c_str());
        }
        if (FForm.Width != FWidth || FForm.Height != FHeight) {
            // the form changed its own size: the window follows
            FWidth = FForm.Width;
            FHeight = FForm.Height;
            SDL_SetWindowSize(Handle(), std::max(FWidth, 1), std::max(FHeight, 1));
        }
        if (w > FForm.Width || h > FForm.Height) {
            canvas.Brush.Clear = false;
            canvas.Brush.Color = clBtnFace;
            canvas.FillRect(Rect(0, 0, w, h));
        }
        FForm.PaintTo(canvas, 0, 0);
    }

    void Resized(int w, int h) override {
        FForm.Width = FWidth = w;
        FForm.Height = FHeight = h;
        FForm.Realign();
    }

    void CloseRequested() override {
        if (!FForm.CloseQuery()) return;
        if (FForm.ModalResult == mrNone) FForm.ModalResult = mrCancel;
        Close();
    }

    std::function<bool(int64_t)> OnPresented;
    void Presented(int64_t ms) override {
        if (OnPresented && !OnPresented(ms)) Close();
    }

    void Input(const SDL_Event& e) override {
        switch (e.type) {
            case SDL_MOUSEBUTTONDOWN: mouseDown(e.button); break;
            case SDL_MOUSEBUTTONUP: mouseUp(e.button); break;
            case SDL_MOUSEMOTION: {
                int x = e.motion.x, y = e.motion.y;
                TControl* target = FCapture && inTree(FForm, FCapture) ? FCapture : nullptr;
                if (target) {
                    x -= FCaptureX;
                    y -= FCaptureY;
                } else {
                    target = ControlAt(FForm, x, y);
                }
                target->MouseMove(ShiftStateOf(uint16_t(SDL_GetModState())), x, y);
                break;
            }
            case SDL_MOUSEWHEEL: {
                int mx = 0, my = 0;
                SDL_GetMouseState(&mx, &my);
                const int flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
                uint8_t shift = ShiftStateOf(uint16_t(SDL_GetModState()));
                // a sideways wheel (or tilt) scrolls as Shift with the wheel does
                int notches = e.wheel.y;
                if (notches == 0 && e.wheel.x != 0) {
                    notches = -e.wheel.x;
                    shift |= 1;
                }
                WheelAt(FForm, mx, my, flip * notches * WHEEL_DELTA, shift);
                break;
            }
            case SDL_KEYDOWN: keyDown(e.key.keysym); break;
            case SDL_KEYUP: keyUp(e.key.keysym); break;
            case SDL_TEXTINPUT:
                if (!display().keyText.Typed()) break;
                for (const char* p = e.text.text; *p; ++p) keyPress(*p);
                break;
            default: break;
        }
    }

private:
    void mouseDown(const SDL_MouseButtonEvent& b) {
        FAltAlone = false;
        int x = b.x, y = b.y;
        TControl* c = ControlAt(FForm, x, y);
        if (auto* bar = dynamic_cast<TMainMenuBar*>(c); bar && b.button == SDL_BUTTON_LEFT && bar->Enabled()) {
            FCapture = nullptr;
            dropDown(*bar, b.x - x, b.y - y, x, y);
            return;
        }
        FCapture = c;
        FCaptureX = b.x - x;
        FCaptureY = b.y - y;
        const TMouseButton button = buttonOf(b.button);
        // an open drop-down list takes the click that follows; otherwise the press focuses
        const TRect popup = FForm.ActiveControl ? FForm.ActiveControl->PopupRect() : TRect{};
        const bool popupOpen = popup.Right > popup.Left && popup.Bottom > popup.Top;
        if (button == TMouseButton::mbLeft && !popupOpen) FForm.FocusAt(b.x, b.y);
        if (popupOpen) {
            FCapture = nullptr;
            FPopupPress = true;
            return;
        }
        FDouble = button == TMouseButton::mbLeft && b.clicks >= 2;
        if (FDouble && c->Enabled()) c->DblClick();
        if (inTree(FForm, c)) c->MouseDown(button, ShiftStateOf(uint16_t(SDL_GetModState())), x, y);
    }

    void mouseUp(const SDL_MouseButtonEvent& b) {
        const TMouseButton button = buttonOf(b.button);
        if (FPopupPress) {
            FPopupPress = false;
            if (button == TMouseButton::mbLeft) FForm.ClickAt(b.x, b.y);
            return;
        }
        TControl* captured = FCapture && inTree(FForm, FCapture) ? FCapture : nullptr;
        FCapture = nullptr;
        int x = b.x, y = b.y;
        TControl* under = ControlAt(FForm, x, y);
        if (captured) captured->MouseUp(button, ShiftStateOf(uint16_t(SDL_GetModState())), b.x - FCaptureX, b.y - FCaptureY);
        const bool inside = b.x >= 0 && b.y >= 0 && b.x < FForm.Width && b.y < FForm.Height;
        if (button == TMouseButton::mbLeft && !FDouble && inside && under == captured) FForm.ClickAt(b.x, b.y);
        if (button == TMouseButton::mbRight && inside) popupAt(under, b.x, b.y);
    }

    // A press on a caption of the menu bar drops its menu down below it, as a popup menu.
    void dropDown(TMainMenuBar& bar, int barX, int barY, int x, int y) {
        TMenuItem* items = bar.Menu() ? bar.Menu()->Items() : nullptr;
        for (int i = 0; items && i < items->Count(); ++i)
            if (PtInRect(bar.ItemRect(i), TPoint{x, y})) return dropDownItem(bar, barX, barY, i, false);
    }
    // The bar shows the menu open while it is down; Left and Right in it go on to the
    // menu beside it.
    void dropDownItem(TMainMenuBar& bar, int barX, int barY, int i, bool byKey) {
        for (;;) {
            TMenuItem* top = bar.Menu() && i >= 0 && i < bar.Menu()->Items()->Count() ? bar.Menu()->Items()->Items(i) : nullptr;
            if (!top || !top->Visible || !top->ShownEnabled()) return bar.CloseUp();
            bar.Open(i);
            Invalidate();
            const TRect r = bar.ItemRect(i);
            int wx = 0, wy = 0;
            SDL_GetWindowPosition(Handle(), &wx, &wy);
            TMenuTracker tracker;
            tracker.OfBar = true;
            TMenuItem* chosen = tracker.Track(*top, submenuTitle(*top), wx + barX + r.Left, wy + barY + r.Bottom, byKey);
            const int next = tracker.Moved() ? bar.NextMenu(tracker.Moved()) : -1;
            bar.CloseUp();
            if (chosen) return chosen->Click();
            if (next < 0) return;
            i = next;
            byKey = true;
        }
    }
    // A menu the keys opened on the bar drops down.
    void dropDownOpened(TWinControl& parent, int x, int y) {
        for (int k = 0; k < parent.ControlCount(); ++k) {
            TControl* c = parent.Controls(k);
            if (auto* bar = dynamic_cast<TMainMenuBar*>(c); bar && bar->DroppedIndex() >= 0) {
                dropDownItem(*bar, x + c->Left, y + c->Top, bar->DroppedIndex(), true);
                return;
            }
            if (auto* w = dynamic_cast<TWinControl*>(c)) dropDownOpened(*w, x + c->Left, y + c->Top);
        }
    }

    void popupAt(TControl* under, int x, int y) {
        TPopupMenu* menu = nullptr;
        for (TControl* p = under; p && !menu; p = p->Parent()) menu = p->PopupMenu;
        if (!menu) return;
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(Handle(), &wx, &wy);
        menu->PopupComponent = under;
        menu->Popup(wx + x, wy + y);  // its OnPopup sets the items up
        if (TMenuItem* chosen = trackPopup(*menu, wx + x, wy + y)) chosen->Click();
    }

    void keyDown(const SDL_Keysym& k) {
        uint16_t vk = 0;
        if (!VirtualKeyOf(k.sym, vk)) return;
        // Alt alone counts when it is released with no other key between
        FAltAlone = vk == VK_MENU;
        if (FAltAlone) return;
        // a key that ran a command types nothing (what it runs may take further keys itself)
        TCommandKeyText& text = display().keyText;
        const uint64_t press = text.Current();
        if (!FForm.UserKey(vk, ShiftStateOf(k.mod))) return;
        text.TookCommand(press);
        dropDownOpened(FForm, 0, 0);
    }
    void keyUp(const SDL_Keysym& k) {
        uint16_t vk = 0;
        if (!FAltAlone || !VirtualKeyOf(k.sym, vk) || vk != VK_MENU) return;
        FAltAlone = false;
        if (FForm.UserKeyDown(VK_MENU, 0)) dropDownOpened(FForm, 0, 0);
    }

    void keyPress(char ch) { FForm.UserKeyPress(ch); }

    TCustomForm& FForm;
    int FWidth, FHeight;
    std::string FCaption;
    TControl* FCapture = nullptr;
    int FCaptureX = 0, FCaptureY = 0;
    bool FDouble = false;
    bool FPopupPress = false;
    bool FAltAlone = false;

    // The form window on top, which a dialog opened now belongs to.
    static SDL_Window* ownerWindow() {
        const auto& v = display().windows;
        for (auto it = v.rbegin(); it != v.rend(); ++it)
            if (!(*it)->Closed() && dynamic_cast<TFormWindow*>(*it)) return (*it)->Handle();
        return nullptr;
    }
};

// ---- dialogs -------------------------------------------------------------------------------------

// Every dialog as a window of its own, modal to the windows already open.
class TWindowDialogService final : public IDialogService {
public:
    int Ask(DialogRequest& r) override {
        trace("dialog " + DescribeRequest(r));
        if (r.kind == DialogRequest::Kind::Modal && r.form) {
            TCustomForm& form = *r.form;
            TFormWindow window(form, DialogCaption(r), true);
            window.FollowCaption = !form.Caption.empty();
            showAndFocus(window.Handle());
            runUntil([&] { return window.Closed() || form.ModalResult != mrNone || !form.Visible(); }, {});
            return form.ModalResult != mrNone ? form.ModalResult : mrCancel;
        }
        if (r.kind == DialogRequest::Kind::InputQuery) {
            // the class library's form with an edit field, which edits as every field does
            const std::unique_ptr<TForm> form = CreateInputDialog(r);
            TFormWindow window(*form, form->Caption, true);
            showAndFocus(window.Handle());
            runUntil([&] { return window.Closed() || form->ModalResult != mrNone; }, {});
            const int result = form->ModalResult == mrOk ? mrOk : mrCancel;
            if (result == mrOk && r.value)
                if (auto* edit = dynamic_cast<TEdit*>(form->FindComponent("Edit"))) *r.value = edit->Text();
            return result;
        }
        // a message box is a form of buttons, which the keys work as any dialog's
        const std::unique_ptr<TForm> form = CreateMessageDialog(r);
        TFormWindow window(*form, form->Caption, true);
        showAndFocus(window.Handle());
        runUntil([&] { return window.Closed() || form->ModalResult != mrNone; }, {});
        return form->ModalResult != mrNone ? form->ModalResult : CarefulAnswer(r);
    }

    static void showAndFocus(SDL_Window* w) {
        SDL_ShowWindow(w);
        SDL_RaiseWindow(w);
        SDL_SetWindowInputFocus(w);
    }
};

// ---- forms shown without ShowModal, and long operations -------------------------------------

// Such a form (a progress window) has a window of its own while it is shown; the windows
// opened before it take no input meanwhile, as the operation it follows is running.
std::vector<std::pair<const void*, std::unique_ptr<TFormWindow>>>& modelessWindows() {
    static auto* v = new std::vector<std::pair<const void*, std::unique_ptr<TFormWindow>>>;
    return *v;
}

void modelessForm(TCustomForm* form, const void* key, bool shown) {
    auto& v = modelessWindows();
    if (!shown) {
        v.erase(std::remove_if(v.begin(), v.end(), [key](const auto& w) { return w.first == key; }), v.end());
        return;
    }
    if (!display().open || !form) return;
    for (TWindow* w : display().windows)  // the form a window shows already
        if (auto* f = dynamic_cast<TFormWindow*>(w); f && &f->Form() == form) return;
    auto window = std::make_unique<TFormWindow>(*form, form->Caption.empty() ? std::string("Dialog") : form->Caption, true);
    window->FollowCaption = !form->Caption.empty();
    TWindowDialogService::showAndFocus(window->Handle());
    v.emplace_back(key, std::move(window));
}

// A control asked to be painted again: the windows showing its form repaint.
void invalidateForm(const TCustomForm* form) {
    for (TWindow* w : display().windows)
        if (auto* f = dynamic_cast<TFormWindow*>(w); f && &f->Form() == form) f->Invalidate();
}

// A long operation on the UI thread lets input through and repaints what changed, at most
// once a frame.
void letMessagesThrough() {
    TDisplay& d = display();
    if (!d.open || gLoopStep) return;
    static int64_t last = 0;
    const int64_t now = realMs();
    if (now - last < kFrameMs) return;
    last = now;
    SDL_Event e;
    while (SDL_PollEvent(&e)) dispatch(e);
    for (size_t i = 0; i < d.windows.size(); ++i)
        if (d.windows[i]->Dirty() && !d.windows[i]->Closed()) d.windows[i]->Present();
}

}  // namespace

// ---- the display ---------------------------------------------------------------------------------

std::string OpenDisplay() {
    TDisplay& d = display();
    if (d.open) return {};
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // without a display SDL falls back on drawing into memory, which nobody would see
    const bool chosen = set("SDL_VIDEODRIVER");
    if (!chosen && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) return "no display to show a window on (DISPLAY is not set)";
    // SDL loads the message bus library for input methods and unloads it again on quit,
    // while the library keeps process-wide state to the end: it stays loaded
    if (void* bus = dlopen("libdbus-1.so.3", RTLD_LAZY | RTLD_NODELETE)) dlclose(bus);
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // the window surface goes to the X server as it is, not through a GL texture
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // closing the last window is a close request its form may refuse, not the end of the program
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    LetStaleWindowMessagesPass();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::string why = SDL_GetError();
        SDL_Quit();
        return "no display to show a window on (" + why + ")";
    }
    if (const std::string driver = SDL_GetCurrentVideoDriver(); !chosen && (driver == "offscreen" || driver == "dummy")) {
        SDL_Quit();
        return "no display to show a window on (" + driver + " only)";
    }
    if (const char* path = std::getenv("QZ_WINDOW_TRACE"); path && *path) d.trace = std::fopen(path, "a");
    d.clipboard.SetText = [](const std::string& text) { SDL_SetClipboardText(text.c_str()); };
    d.clipboard.GetText = [](std::string& text) {
        if (!IsMainThread() || !SDL_HasClipboardText()) return false;  // the desktop's clipboard is the UI thread's
        char* t = SDL_GetClipboardText();
        if (!t) return false;
        text = t;
        SDL_free(t);
        return !text.empty();
    };
    d.open = true;
    d.quit = false;
    if (d.wakeFd < 0) d.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    SetWakeMainThread(&wake);
    SetModelessFormHook(&modelessForm);
    SetMessagePump(&letMessagesThrough);
    SetInvalidateHook(&invalidateForm);
    SetClipboardTextBridge(&d.clipboard);
    return {};
}

void CloseDisplay() {
    TDisplay& d = display();
    if (!d.open) return;
    SetClipboardTextBridge(nullptr);
    SetWakeMainThread(nullptr);
    SetMessagePump(nullptr);
    SetInvalidateHook(nullptr);
    SetModelessFormHook(nullptr);
    modelessWindows().clear();
    d.open = false;
    for (auto& [w, at] : d.graveyard) SDL_DestroyWindow(w);
    d.graveyard.clear();
    d.xFd = -1;
    if (d.trace) std::fclose(d.trace);
    d.trace = nullptr;
    SDL_Quit();
}

IDialogService& WindowDialogService() {
    static TWindowDialogService service;
    return service;
}

void RunForm(TCustomForm& form, const TShowOptions& options) {
    if (std::string why = OpenDisplay(); !why.empty()) throw std::runtime_error(why);
    std::unique_ptr<TDialogServiceScope> scope;
    if (options.WindowDialogs) scope = std::make_unique<TDialogServiceScope>(WindowDialogService());
    TFormWindow window(form, options.Title.empty() ? form.Caption : options.Title, false);
    window.OnPresented = options.OnPresented;
    window.FollowCaption = options.Title.empty();
    form.Show();
    TWindowDialogService::showAndFocus(window.Handle());
    if (options.OnShown && !options.OnShown()) return;
    runUntil([&] { return window.Closed(); }, options.OnIdle, options.Continuous ? &window : nullptr);
}

// ---- keys ----------------------------------------------------------------------------------------

bool VirtualKeyOf(int32_t keycode, uint16_t& vk) {
    if (keycode >= SDLK_a && keycode <= SDLK_z) {
        vk = uint16_t('A' + (keycode - SDLK_a));
        return true;
    }
    if (keycode >= SDLK_0 && keycode <= SDLK_9) {
        vk = uint16_t('0' + (keycode - SDLK_0));
        return true;
    }
    if (keycode >= SDLK_F1 && keycode <= SDLK_F12) {
        vk = uint16_t(0x70 + (keycode - SDLK_F1));
        return true;
    }
    static const std::pair<int32_t, uint16_t> keys[] = {
        {SDLK_BACKSPACE, 0x08}, {SDLK_TAB, 0x09}, {SDLK_RETURN, 0x0D}, {SDLK_KP_ENTER, 0x0D}, {SDLK_ESCAPE, 0x1B},
        {SDLK_SPACE, 0x20}, {SDLK_PAGEUP, 0x21}, {SDLK_PAGEDOWN, 0x22}, {SDLK_END, 0x23}, {SDLK_HOME, 0x24},
        {SDLK_LEFT, 0x25}, {SDLK_UP, 0x26}, {SDLK_RIGHT, 0x27}, {SDLK_DOWN, 0x28}, {SDLK_INSERT, 0x2D},
        {SDLK_DELETE, 0x2E}, {SDLK_LSHIFT, 0x10}, {SDLK_RSHIFT, 0x10}, {SDLK_LCTRL, 0x11}, {SDLK_RCTRL, 0x11},
        {SDLK_LALT, 0x12}, {SDLK_RALT, 0x12}, {SDLK_PAUSE, 0x13}, {SDLK_CAPSLOCK, 0x14}, {SDLK_APPLICATION, 0x5D},
        {SDLK_KP_0, 0x60}, {SDLK_KP_1, 0x61}, {SDLK_KP_2, 0x62}, {SDLK_KP_3, 0x63}, {SDLK_KP_4, 0x64},
        {SDLK_KP_5, 0x65}, {SDLK_KP_6, 0x66}, {SDLK_KP_7, 0x67}, {SDLK_KP_8, 0x68}, {SDLK_KP_9, 0x69},
        {SDLK_KP_MULTIPLY, 0x6A}, {SDLK_KP_PLUS, 0x6B}, {SDLK_KP_MINUS, 0x6D}, {SDLK_KP_PERIOD, 0x6E},
        {SDLK_KP_DIVIDE, 0x6F}, {SDLK_NUMLOCKCLEAR, 0x90}, {SDLK_SCROLLLOCK, 0x91}, {SDLK_SEMICOLON, 0xBA},
        {SDLK_EQUALS, 0xBB}, {SDLK_COMMA, 0xBC}, {SDLK_MINUS, 0xBD}, {SDLK_PERIOD, 0xBE}, {SDLK_SLASH, 0xBF},
        {SDLK_BACKQUOTE, 0xC0}, {SDLK_LEFTBRACKET, 0xDB}, {SDLK_BACKSLASH, 0xDC}, {SDLK_RIGHTBRACKET, 0xDD},
        {SDLK_QUOTE, 0xDE}};
    for (const auto& [code, v] : keys)
        if (code == keycode) {
            vk = v;
            return true;
        }
    return false;
}

uint8_t ShiftStateOf(uint16_t modifiers) {
    return uint8_t(((modifiers & KMOD_SHIFT) ? 1 : 0) | ((modifiers & KMOD_ALT) ? 2 : 0) |
                   ((modifiers & KMOD_CTRL) ? 4 : 0));
}

}  // namespace vcl::screen

// The table the loader of the window back end looks up.
extern "C" const vcl::screen::TWindowBackEnd* qz_window_back_end() {
    static const vcl::screen::TWindowBackEnd table{
        vcl::screen::OpenDisplay,  vcl::screen::CloseDisplay, vcl::screen::WindowDialogService,
        vcl::screen::RunForm,      vcl::screen::VirtualKeyOf, vcl::screen::ShiftStateOf};
    return &table;
}
