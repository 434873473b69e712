// Hidden windows with posted messages, and the shell's change notifications delivered to
// registered windows as messages on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/shell/shlobj.h"

namespace winshell {

constexpr uint32_t WM_USER = 0x0400;

struct TMessage {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};
using TWndMethod = std::function<void(TMessage&)>;

// A window with no screen presence that only receives messages (the class library's
// AllocateHWnd). Messages posted to a window that is gone are dropped.
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND wnd);
bool IsWindow(HWND wnd);
// Runs on the UI thread when the application next processes its queue.
bool PostMessage(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Runs at once on the caller's thread; 0 for a window that is gone.
intptr_t SendMessage(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
intptr_t DefWindowProc(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// ---- change notifications --------------------------------------------------------------
constexpr int32_t SHCNE_RENAMEITEM = 0x1;
constexpr int32_t SHCNE_CREATE = 0x2;
constexpr int32_t SHCNE_DELETE = 0x4;
constexpr int32_t SHCNE_MKDIR = 0x8;
constexpr int32_t SHCNE_RMDIR = 0x10;
constexpr int32_t SHCNE_MEDIAINSERTED = 0x20;
constexpr int32_t SHCNE_MEDIAREMOVED = 0x40;
constexpr int32_t SHCNE_ATTRIBUTES = 0x800;
constexpr int32_t SHCNE_UPDATEDIR = 0x1000;
constexpr int32_t SHCNE_UPDATEITEM = 0x2000;
constexpr int32_t SHCNE_UPDATEIMAGE = 0x8000;
constexpr int32_t SHCNE_RENAMEFOLDER = 0x20000;
constexpr int32_t SHCNE_ALLEVENTS = 0x7FFFFFFF;
constexpr int32_t SHCNE_INTERRUPT = int32_t(0x80000000);

constexpr int SHCNRF_InterruptLevel = 1;
constexpr int SHCNRF_ShellLevel = 2;

struct SHChangeNotifyEntry {
    LPCITEMIDLIST pidl = nullptr;  // null: the desktop
    BOOL fRecursive = 0;
};

// The message's WParam points to two lists (item 1, item 2; null where absent) that
// stay valid while the message is handled; LParam is the event.
ULONG SHChangeNotifyRegister(HWND wnd, int sources, int32_t events, uint32_t msg, int count,
                             const SHChangeNotifyEntry* entries);
bool SHChangeNotifyDeregister(ULONG id);
// Tells every registered window whose entries cover item 1 (or item 2) about a change.
// Safe from any thread; the windows get it on the UI thread.
void SHChangeNotify(int32_t event, LPCITEMIDLIST item1, LPCITEMIDLIST item2 = nullptr);
void SHChangeNotifyPath(int32_t event, const std::string& path1, const std::string& path2 = "");

// Watches a folder of the file system (inotify): changes that other programs make in it
// are announced as interrupt-level notifications. Answers a watch id, 0 on failure;
// watches of one folder are counted.
int SHWatchFolder(const std::string& path);
void SHUnwatchFolder(int id);

}  // namespace winshell
