// The shell's context menu of file-system items: the verbs our shell knows (open with the
// desktop's default application, rename, delete to the trash, properties), headless popup
// menus, and the choice of a menu command through a replaceable chooser.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/shell/shlobj.h"

namespace winshell {

// ---- popup menus ----------------------------------------------------------------------
constexpr unsigned MF_STRING = 0x0, MF_GRAYED = 0x1, MF_POPUP = 0x10, MF_BYPOSITION = 0x400,
                   MF_SEPARATOR = 0x800;
struct TPopupMenuData;
using HMENU = TPopupMenuData*;
struct TMenuEntry {
    unsigned Id = 0;
    std::string Caption;
    unsigned Flags = MF_STRING;
    HMENU SubMenu = nullptr;  // MF_POPUP: owned by the entry's menu
};
struct TPopupMenuData {
    std::vector<TMenuEntry> Entries;
};
HMENU CreatePopupMenu();
// Destroys the menu and its submenus.
bool DestroyMenu(HMENU menu);
bool InsertMenuItem(HMENU menu, unsigned position, unsigned id, const std::string& caption);
// Inserts an item before position (at the end when past it) with its flags; a popup item
// takes sub, a menu from CreatePopupMenu that it then owns.
bool InsertMenu(HMENU menu, unsigned position, unsigned flags, unsigned id, const std::string& text,
                HMENU sub = nullptr);
int GetMenuItemCount(HMENU menu);
// One line per item, submenus indented: "[12] Register... (grayed)", "[9] ----".
std::string DescribeMenu(HMENU menu, int indent = 0);

constexpr unsigned TPM_RETURNCMD = 0x100;
constexpr unsigned TPM_RIGHTBUTTON = 0x2;
// Shows the menu and answers the chosen command's identifier, 0 for none. Headless, the
// chooser decides; without one nothing is chosen.
using TMenuChooser = std::function<unsigned(const TPopupMenuData& menu, int x, int y)>;
TMenuChooser SetMenuChooser(TMenuChooser chooser);
unsigned TrackPopupMenuEx(HMENU menu, unsigned flags, int x, int y, HWND wnd, void* params);

// ---- context menus -----------------------------------------------------------------------
constexpr unsigned CMF_NORMAL = 0;
constexpr unsigned CMF_EXPLORE = 4;
constexpr unsigned CMF_CANRENAME = 0x10;
constexpr unsigned GCS_VERBA = 0;
constexpr unsigned GCS_HELPTEXTA = 1;
constexpr int SW_SHOWNORMAL = 1;

struct CMINVOKECOMMANDINFO {
    uint32_t cbSize = 36;
    uint32_t fMask = 0;
    HWND hwnd = nullptr;
    // A command offset (a value below 0x10000) or a verb's text.
    const char* lpVerb = nullptr;
    const char* lpParameters = nullptr;
    const char* lpDirectory = nullptr;
    int nShow = 0;
};
inline const char* MAKEINTRESOURCE(unsigned offset) { return reinterpret_cast<const char*>(uintptr_t(offset)); }

QZ_INTERFACE IContextMenu : com::IUnknown {
    // Fills the menu from `index` with identifiers from idFirst; answers the number used
    // (as a success code's low word).
    virtual HRESULT QueryContextMenu(HMENU menu, unsigned index, unsigned idFirst, unsigned idLast, unsigned flags) = 0;
    virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
    virtual HRESULT GetCommandString(uintptr_t offset, unsigned type, unsigned* reserved, char* buffer, unsigned size) = 0;
};
QZ_INTERFACE IContextMenu2 : IContextMenu {
    virtual HRESULT HandleMenuMsg(unsigned msg, uintptr_t wParam, intptr_t lParam) = 0;
};
extern const IID IID_IContextMenu;
extern const IID IID_IContextMenu2;

// The context menu of items of one folder (paths of the folder's items).
HRESULT CreateFileContextMenu(const std::vector<std::string>& paths, const IID& riid, void** ppv);

// The program that opens files with the desktop's default application ("xdg-open"); it
// is started with an argument vector: the program, then the file.
void SetOpenProgram(const std::string& program);

}  // namespace winshell
