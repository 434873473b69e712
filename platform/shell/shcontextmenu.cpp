/*
 * Provides headless popup menus as trees of TPopupMenuData entries, and a COM context menu over a
 * list of file paths. TFileContextMenu inserts verbs from the Verbs table into a menu, and
 * InvokeCommand maps an offset or a verb's text back to Open, Delete or Properties.
 * TrackPopupMenuEx leaves the choice to a replaceable chooser and accepts only an identifier that
 * names an enabled command in the menu tree. HookLock guards the chooser and the open program,
 * which SetMenuChooser and SetOpenProgram replace.
 */
#include "platform/shell/shcontextmenu.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/rtl/sysutils.h"
#include "platform/shell/shfileop.h"
#include "platform/vcl/dialogs.h"
#include "platform/win/process.h"

namespace winshell {

const IID IID_IContextMenu = com::MakeGUID(0x000214E4, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IContextMenu2 = com::MakeGUID(0x000214F4, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

namespace {

// Readers copy the guarded value under the lock and use the copy outside it, so a chooser may
// itself call SetMenuChooser without deadlocking.
std::mutex HookLock;
// A function-local static is built on first use, so its construction does not depend on the order
// in which translation units are initialized.
TMenuChooser& Chooser() {
    static TMenuChooser c;
    return c;
}
std::string& OpenProgram() {
    static std::string p = "xdg-open";
    return p;
}

struct TVerb {
    const char* Verb;
    const char* Caption;
    const char* Help;
};
// Table order fixes each verb's command offset (open 0, rename 1, delete 2, properties 3). The
// menu id is idFirst plus the offset, and InvokeCommand and GetCommandString index this table by
// the offset.
constexpr TVerb Verbs[] = {
    {"open", "&Open", "Opens the selected items with their default application."},
    {"rename", "Rena&me", "Renames the selected item."},
    {"delete", "&Delete", "Moves the selected items to the Trash."},
    {"properties", "P&roperties", "Shows the properties of the selected items."},
};

// Exact byte count, singular only for one: 1 gives "1 byte", 2048 gives "2048 bytes".
std::string HumanSize(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// One reference-counted object serves a fixed list of paths. QueryInterface hands out the
// IContextMenu2 view for IUnknown and for both context-menu IIDs.
class TFileContextMenu final : public com::TRefCounted, public IContextMenu2 {
public:
    explicit TFileContextMenu(std::vector<std::string> paths) : FPaths(std::move(paths)) {}
    HRESULT QueryInterface(const IID& riid, void** ppv) override {
        if (!ppv) return com::E_POINTER;
        if (riid == com::IID_IUnknown || riid == IID_IContextMenu || riid == IID_IContextMenu2) {
            *ppv = static_cast<IContextMenu2*>(this);
            AddRef();
            return com::S_OK;
        }
        *ppv = nullptr;
        return com::E_NOINTERFACE;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }

    // Rename is offered only with CMF_CANRENAME and exactly one path. Ids keep the table offset,
    // so skipping rename leaves a gap: with idFirst 100 the items get 100, 102 and 103. Insertion
    // stops at the first verb whose id would pass idLast.
    HRESULT QueryContextMenu(HMENU menu, unsigned index, unsigned idFirst, unsigned idLast, unsigned flags) override {
        if (!menu) return com::E_INVALIDARG;
        FOffsets.clear();
        unsigned pos = index;
        for (unsigned i = 0; i < sizeof Verbs / sizeof Verbs[0]; ++i) {
            if (!std::strcmp(Verbs[i].Verb, "rename") && (!(flags & CMF_CANRENAME) || FPaths.size() != 1)) continue;
            if (idFirst + i > idLast) break;
            InsertMenuItem(menu, pos++, idFirst + i, Verbs[i].Caption);
            FOffsets.push_back(i);
        }
        // The count answered is the table size, 4, however many items were inserted.
        return HRESULT(sizeof Verbs / sizeof Verbs[0]);
    }

    // Pointer values below 0x10000 are offsets, as MAKEINTRESOURCE builds them; other values are
    // verb text, matched after lowering its case. Rename, whether as offset 1 or as "rename",
    // answers E_INVALIDARG.
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override {
        if (!info) return com::E_INVALIDARG;
        std::string verb;
        uintptr_t raw = reinterpret_cast<uintptr_t>(info->lpVerb);
        if (raw < 0x10000) {
            if (raw >= sizeof Verbs / sizeof Verbs[0]) return com::E_INVALIDARG;
            verb = Verbs[raw].Verb;
        } else {
            verb = rtl::LowerCase(info->lpVerb);
        }
        return com::SafeCall([&]() -> HRESULT {
            if (verb == "open") return Open();
            if (verb == "delete") return Delete();
            if (verb == "properties") return Properties();
            return com::E_INVALIDARG;  // rename is the caller's, in place
        });
    }

    // Copies at most size-1 characters and always terminates: "properties" into a 5-byte buffer
    // gives "prop".
    HRESULT GetCommandString(uintptr_t offset, unsigned type, unsigned*, char* buffer, unsigned size) override {
        if (!buffer || size == 0 || offset >= sizeof Verbs / sizeof Verbs[0]) return com::E_INVALIDARG;
        const char* text = type == GCS_HELPTEXTA ? Verbs[offset].Help : type == GCS_VERBA ? Verbs[offset].Verb : nullptr;
        if (!text) return com::E_INVALIDARG;
        std::strncpy(buffer, text, size - 1);
        buffer[size - 1] = 0;
        return com::S_OK;
    }

    // No owner-drawn or submenu messages are handled; every message reports success.
    HRESULT HandleMenuMsg(unsigned, uintptr_t, intptr_t) override { return com::S_OK; }

private:
    // The program is copied under HookLock so SetOpenProgram can run concurrently. Each path gets
    // its own detached process; the first failure stops the rest, and programs already started
    // keep running.
    HRESULT Open() {
        std::string program;
        {
            std::lock_guard<std::mutex> g(HookLock);
            program = OpenProgram();
        }
        for (const std::string& p : FPaths) {
            // An argument vector: the file name reaches the program as it is, never
            // through a shell.
            if (!win::StartDetached({program, p})) return com::E_FAIL;
        }
        return com::S_OK;
    }

    // Builds the double-null list that SHFileOperation splits ("a\0b\0\0"). FOF_ALLOWUNDO sends
    // the items to the trash, and without FOF_NOCONFIRMATION a confirmation dialog is shown;
    // declining it sets fAnyOperationsAborted, giving E_FAIL.
    HRESULT Delete() {
        std::string from;
        for (const std::string& p : FPaths) {
            from += p;
            from += '\0';
        }
        from += '\0';
        SHFILEOPSTRUCT op;
        op.wFunc = FO_DELETE;
        op.pFrom = from.data();
        op.fFlags = FOF_ALLOWUNDO;
        return SHFileOperation(op) == 0 && !op.fAnyOperationsAborted ? com::S_OK : com::E_FAIL;
    }

    // One block per path, separated by blank lines, is shown in a single dialog. Size comes from
    // lstat and is left out for folders, so a link shows its own size.
    HRESULT Properties() {
        std::string text;
        for (const std::string& p : FPaths) {
            struct stat st;
            SHFILEINFO info;
            SHGetFileInfo(p, 0, info, SHGFI_TYPENAME | SHGFI_DISPLAYNAME);
            if (!text.empty()) text += "\n\n";
            text += info.szDisplayName + "\nType: " + info.szTypeName + "\nLocation: " + p;
            if (lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) text += "\nSize: " + HumanSize(uint64_t(st.st_size));
        }
        vcl::MessageDlg(text, vcl::TMsgDlgType::mtInformation, vcl::mbOK);
        return com::S_OK;
    }

    std::vector<std::string> FPaths;
    std::vector<unsigned> FOffsets;
};

}  // namespace

// The caller owns the menu and frees it with DestroyMenu.
HMENU CreatePopupMenu() { return new TPopupMenuData; }

// Submenus are freed depth first; entries without one pass nullptr, which returns false without
// effect.
bool DestroyMenu(HMENU menu) {
    if (!menu) return false;
    for (TMenuEntry& e : menu->Entries) DestroyMenu(e.SubMenu);
    delete menu;
    return true;
}

bool InsertMenuItem(HMENU menu, unsigned position, unsigned id, const std::string& caption) {
    return InsertMenu(menu, position, MF_BYPOSITION | MF_STRING, id, caption);
}

bool InsertMenu(HMENU menu, unsigned position, unsigned flags, unsigned id, const std::string& text, HMENU sub) {
    // Rejects a null menu, MF_POPUP without a submenu, a submenu without MF_POPUP, and a menu
    // inserted into itself. Position 9 on a three-item menu appends.
    if (!menu || ((flags & MF_POPUP) != 0) != (sub != nullptr) || sub == menu) return false;
    position = std::min<unsigned>(position, unsigned(menu->Entries.size()));
    menu->Entries.insert(menu->Entries.begin() + position, TMenuEntry{id, text, flags, sub});
    return true;
}

// Each submenu level indents two more spaces; separators print "----" instead of their caption.
std::string DescribeMenu(HMENU menu, int indent) {
    std::string out;
    if (!menu) return out;
    for (const TMenuEntry& e : menu->Entries) {
        out.append(size_t(indent) * 2, ' ');
        out += "[" + std::to_string(e.Id) + "] " + ((e.Flags & MF_SEPARATOR) ? std::string("----") : e.Caption);
        if (e.Flags & MF_GRAYED) out += " (grayed)";
        out += "\n";
        out += DescribeMenu(e.SubMenu, indent + 1);
    }
    return out;
}

// -1 for a null menu keeps it apart from an empty menu's 0.
int GetMenuItemCount(HMENU menu) { return menu ? int(menu->Entries.size()) : -1; }

// Returns the previous chooser so a caller can restore it.
TMenuChooser SetMenuChooser(TMenuChooser chooser) {
    std::lock_guard<std::mutex> g(HookLock);
    TMenuChooser old = std::move(Chooser());
    Chooser() = std::move(chooser);
    return old;
}

// Flags, window and params are ignored. The answer is 0 without a menu, without a chooser, or when
// the chosen id is not an enabled command anywhere in the tree.
unsigned TrackPopupMenuEx(HMENU menu, unsigned, int x, int y, HWND, void*) {
    TMenuChooser c;
    {
        std::lock_guard<std::mutex> g(HookLock);
        c = Chooser();
    }
    if (!menu || !c) return 0;
    unsigned id = c(*menu, x, y);
    // A command of the menu or of one of its submenus, never a separator or popup.
    std::function<bool(HMENU)> holds = [&](HMENU m) {
        for (const TMenuEntry& e : m->Entries)
            if ((e.SubMenu && holds(e.SubMenu)) ||
                (e.Id == id && !e.SubMenu && !(e.Flags & (MF_SEPARATOR | MF_GRAYED))))
                return true;
        return false;
    };
    return holds(menu) ? id : 0;
}

// ppv is nulled before any other check, so every failure leaves it null. An empty path list is
// rejected, and E_OUTOFMEMORY is the fallback code passed to SafeCall.
HRESULT CreateFileContextMenu(const std::vector<std::string>& paths, const IID& riid, void** ppv) {
    if (!ppv) return com::E_POINTER;
    *ppv = nullptr;
    if (paths.empty()) return com::E_INVALIDARG;
    return com::SafeCall([&]() -> HRESULT {
        com::ComPtr<TFileContextMenu> m(new TFileContextMenu(paths));
        return m->QueryInterface(riid, ppv);
    }, com::E_OUTOFMEMORY);
}

// Takes effect at the next Open, which reads the program under the same lock.
void SetOpenProgram(const std::string& program) {
    std::lock_guard<std::mutex> g(HookLock);
    OpenProgram() = program;
}

}  // namespace winshell
