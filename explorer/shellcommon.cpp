/*
 * Helpers over shell item ID lists, built around one process-wide TQZPidlManager that clones,
 * combines and frees lists through the shell allocator. TPIDLHolder, BindParent and the text
 * conversions all reach that manager through the global PidlManager, which a static object sets at
 * load and clears at unload. BindParent underlies the validity and attribute queries, which bind
 * an absolute list's parent folder from the desktop and ask it about the last ID. The remaining
 * functions convert lists to and from paths, text, icon indexes and display names.
 */
#include "explorer/shellcommon.h"

#include <clocale>

#include "platform/rtl/names.h"
#include "platform/rtl/sysutils.h"

namespace shell {

using namespace winshell;
using com::FAILED;

// Non-null only while UnitLifetime exists; reset, GetItemIDFromPath and StringToPIDL test it, but
// BindParent uses it directly.
TQZPidlManager* PidlManager = nullptr;

namespace {

// The manager lives from the library's load to its unload.
struct TUnitLifetime {
    std::unique_ptr<TQZPidlManager> Manager = std::make_unique<TQZPidlManager>();
    TUnitLifetime() { PidlManager = Manager.get(); }
    ~TUnitLifetime() { PidlManager = nullptr; }
} UnitLifetime;

// The parent folder of an absolute list, bound from the desktop, and its last item ID.
com::ComPtr<IShellFolder> BindParent(LPCITEMIDLIST absPidl, LPCITEMIDLIST& last) {
    com::ComPtr<IShellFolder> desktop;
    if (FAILED(SHGetDesktopFolder(desktop.put())) || !absPidl) return {};
    // last points into absPidl itself, so it stays valid only as long as the caller's list does.
    last = ILFindLastID(absPidl);
    // ILRemoveLastID edits in place, so it works on a clone that the holder frees on return.
    TPIDLHolder parent(PidlManager->ClonePIDL(absPidl, "BindParent"));
    if (!parent.get()) return {};
    ILRemoveLastID(parent.get());
    // For a one-level list, removing the last ID leaves only the terminator, so the parent is the
    // desktop itself and needs no binding.
    if (IsDesktopPIDL(parent.get())) return desktop;
    com::ComPtr<IShellFolder> folder;
    if (FAILED(desktop->BindToObject(parent.get(), nullptr, IID_IShellFolder, folder.putVoid()))) return {};
    return folder;
}

}  // namespace

// The allocator is fetched once; if SHGetMalloc fails, FreePIDL silently does nothing.
TQZPidlManager::TQZPidlManager() : FItems(std::make_unique<TQZPIDLItems>(this)) { SHGetMalloc(&FMalloc); }

TQZPidlManager::~TQZPidlManager() {
    if (FMalloc) FMalloc->Release();
}

void TQZPidlManager::FreePIDL(LPITEMIDLIST pidl) {
    if (pidl && FMalloc) FMalloc->Free(pidl);
}

LPITEMIDLIST TQZPidlManager::ClonePIDL(LPCITEMIDLIST pidl, const std::string& tag) {
    LPITEMIDLIST r = ILClone(pidl);
    TrackPIDL(r, tag);
    return r;
}

LPITEMIDLIST TQZPidlManager::CombinePIDLs(LPCITEMIDLIST parent, LPCITEMIDLIST child, const std::string& tag) {
    LPITEMIDLIST r = ILCombine(parent, child);
    TrackPIDL(r, tag);
    return r;
}

// Tags are accepted at every allocation site but nothing is recorded.
void TQZPidlManager::TrackPIDL(LPITEMIDLIST, const std::string&) {}

void TPIDLHolder::reset(LPITEMIDLIST p) {
    // Once PidlManager is cleared at unload, the old list is dropped without being freed.
    if (FPidl && PidlManager) PidlManager->FreePIDL(FPidl);
    FPidl = p;
}

bool isValidPIDL(LPCITEMIDLIST absPidl) {
    if (!absPidl) return false;
    LPCITEMIDLIST last = nullptr;
    com::ComPtr<IShellFolder> folder = BindParent(absPidl, last);
    if (!folder) return false;
    if (IsDesktopPIDL(absPidl)) {
        // The desktop itself: asking about no item still shows the folder answers.
        DWORD attrs = SFGAO_VALIDATE;
        // The desktop has no last ID to ask about, so it queries with a count of zero.
        return folder->GetAttributesOf(0, nullptr, &attrs) == com::S_OK;
    }
    DWORD attrs = SFGAO_VALIDATE;
    return folder->GetAttributesOf(1, &last, &attrs) == com::S_OK;
}

void FlushCache() {
    com::ComPtr<IShellFolder> desktop;
    TPIDLHolder drives;
    if (FAILED(SHGetDesktopFolder(desktop.put())) ||
        FAILED(SHGetSpecialFolderLocation(nullptr, RootFolderToCSIDL(TQZRootFolder::rDrives), drives.put())))
        return;
    com::ComPtr<IShellFolder> folder;
    if (FAILED(desktop->BindToObject(drives.get(), nullptr, IID_IShellFolder, folder.putVoid()))) return;
    DWORD attrs = SFGAO_VALIDATE;
    // The attribute answer is discarded; only the validate request on the drives folder matters.
    folder->GetAttributesOf(0, nullptr, &attrs);
}

int RootFolderToCSIDL(TQZRootFolder rootFolder) {
    static const int table[] = {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 16, 17,
                                18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 34, -1};
    // Keeps the table length tied to the enum, one entry per value up to rCustom.
    static_assert(sizeof table / sizeof table[0] == size_t(TQZRootFolder::rCustom) + 1);
    // Indexed by the enum's ordinal; rCustom maps to -1.
    return table[size_t(rootFolder)];
}

bool GetItemIDFromPath(HWND ownerWnd, IShellFolder* folder, const std::string& path, LPITEMIDLIST& pidl) {
    pidl = nullptr;
    if (!folder) return false;
    std::u16string wide = rtl::NameToWide(path);
    // Starts from the narrow path's byte length, not the wide string's.
    ULONG eaten = ULONG(path.size());
    HRESULT hr = folder->ParseDisplayName(ownerWnd, nullptr, wide.c_str(), &eaten, &pidl, nullptr);
    // Tracked even when parsing failed and pidl stayed null.
    if (PidlManager) PidlManager->TrackPIDL(pidl, "GetItemIDFromPath");
    return hr == com::S_OK;
}

bool FolderExists(const std::string& path) {
    DWORD a = GetFileAttributes(path);
    // True only for an existing directory, not a plain file.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string PIDLToBytes(LPCITEMIDLIST pidl) {
    if (!pidl) return "";
    return std::string(reinterpret_cast<const char*>(pidl), ILGetSize(pidl));
}

// Writes every byte, terminator included, as '#' plus its decimal value, so bytes 12 and 0 give
// "#12#0"; the desktop gives "".
std::string PIDLToString(LPCITEMIDLIST pidl) {
    if (!pidl || IsDesktopPIDL(pidl)) return "";
    std::string out;
    for (unsigned char c : PIDLToBytes(pidl)) {
        out += '#';
        out += std::to_string(unsigned(c));
    }
    return out;
}

// Reverses PIDLToString: empty text yields the desktop, text before the first '#' is ignored, and
// each field keeps only its low byte, so "#300" gives 44.
LPITEMIDLIST StringToPIDL(const std::string& text) {
    LPITEMIDLIST result = nullptr;
    if (text.empty()) {
        SHGetSpecialFolderLocation(nullptr, RootFolderToCSIDL(TQZRootFolder::rDesktop), &result);
    } else {
        std::string bytes;
        size_t pos = text.find('#');
        while (pos != std::string::npos) {
            size_t next = text.find('#', pos + 1);
            std::string field = text.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
            bytes += char(uint8_t(rtl::StrToInt(field) & 0xFF));
            pos = next;
        }
        // Lists are walked by their counts: a text whose counts do not end in a
        // terminator exactly at its end would send readers past the block.
        result = ILFromBytes(bytes.data(), bytes.size());
    }
    if (PidlManager) PidlManager->TrackPIDL(result, "StringToPIDL");
    return result;
}

bool HasAttributeInFolder(uint32_t mask, IShellFolder* folder, unsigned count, LPCITEMIDLIST* pidls) {
    // Returns true if any bit of mask is still set in attrs after the query.
    if (!folder || !pidls || !pidls[0]) return false;
    DWORD attrs = mask;
    folder->GetAttributesOf(count, pidls, &attrs);
    return (attrs & mask) != 0;
}

bool HasAttributeFromPIDL(uint32_t mask, LPCITEMIDLIST absPidl) {
    if (!absPidl) return false;
    LPCITEMIDLIST last = nullptr;
    com::ComPtr<IShellFolder> parent = BindParent(absPidl, last);
    if (!parent) return false;
    return HasAttributeInFolder(mask, parent.get(), 1, &last);
}

void AssignSystemImageList(TImageList& imageList, unsigned flags) {
    SHFILEINFO info;
    // An empty name with these flags returns the system image list handle; ShareImages keeps
    // imageList from owning it.
    uintptr_t handle = SHGetFileInfo(std::string(), 0, info, flags);
    if (handle == 0) return;
    imageList.Handle = handle;
    imageList.ShareImages = true;
    imageList.DrawingStyle = TImageList::TDrawingStyle::dsTransparent;
}

bool IsDriveRoot(LPCITEMIDLIST pidl) {
    std::string path = PIDLToPath(pidl);
    // A folder below a root reports DRIVE_NO_ROOT_DIR, so only drive roots answer true.
    unsigned type = path.empty() ? DRIVE_UNKNOWN : winshell::GetDriveType(path);
    return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

bool DriveReady(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    // Lowercase letters are folded to uppercase first; anything else throws.
    if (letter < 'A' || letter > 'Z') throw rtl::EConvertError("Not a valid drive ID");
    // An unreadable drive simply answers no size: there is no error mode to switch here.
    return DiskSize(letter - 64) != -1;
}

bool IsDesktopPIDL(LPCITEMIDLIST pidl) {
    if (!pidl) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pidl);
    // The desktop's list is only the two zero bytes of the terminator.
    return p[0] == 0 && p[1] == 0;
}

bool isRecycleBin(LPCITEMIDLIST pidl) {
    TPIDLHolder bin;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, RootFolderToCSIDL(TQZRootFolder::rBitBucket), bin.put())))
        return false;
    return ILIsEqual(pidl, bin.get());
}

std::string PIDLToPath(LPCITEMIDLIST pidl) {
    std::string path;
    if (!SHGetPathFromIDList(pidl, path)) return "";
    return path;
}

int GetPIDLIconIndex(LPCITEMIDLIST pidl, bool open) {
    SHFILEINFO info;
    unsigned flags = SHGFI_SYSICONINDEX | SHGFI_PIDL | SHGFI_SMALLICON | (open ? SHGFI_OPENICON : 0);
    // Answers 0 for null or failure, whereas GetShellIconIndex answers -1.
    if (!pidl || SHGetFileInfo(static_cast<const void*>(pidl), 0, info, flags) == 0) return 0;
    return info.iIcon;
}

int GetShellIconIndex(IShellFolder* folder, LPCITEMIDLIST relPidl, bool open) {
    if (!folder) return -1;
    com::ComPtr<IShellFolder> f(folder);
    com::ComPtr<winshell::IShellIcon> icon = f.query<winshell::IShellIcon>(IID_IShellIcon);
    int index = -1;
    // Asks for the open icon or, when closed, the shell's normal one; any failure gives -1.
    if (!icon || icon->GetIconOf(relPidl, open ? GIL_OPENICON : GIL_FORSHELL, &index) != com::S_OK) return -1;
    return index;
}

int GetFileIconIndex(const std::string& name, uint32_t attributes) {
    SHFILEINFO info;
    SHGetFileInfo(name, attributes, info, SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES);
    return info.iIcon;
}

int GetPathIconIndex(const std::string& path, bool open) {
    SHFILEINFO info;
    if (path.empty() || SHGetFileInfo(path, 0, info, SHGFI_SYSICONINDEX | (open ? SHGFI_OPENICON : 0)) == 0)
        return 0;
    return info.iIcon;
}

std::string InsertThousandSeparators(const std::string& digits) {
    const lconv* lc = std::localeconv();
    // Falls back to a comma when the C locale has no separator.
    std::string sep = lc && lc->thousands_sep && *lc->thousands_sep ? lc->thousands_sep : ",";
    std::string out = digits;
    // Inserting from the right keeps lower indices valid: "1234567" takes a separator at 4, then
    // at 1, giving "1,234,567".
    for (size_t i = digits.size(); i > 3; i -= 3) out.insert(i - 3, sep);
    return out;
}

std::string GetPIDLDisplayName(LPCITEMIDLIST pidl) {
    SHFILEINFO info;
    // Empty for null or when the shell gives no name.
    if (!pidl || SHGetFileInfo(static_cast<const void*>(pidl), 0, info, SHGFI_DISPLAYNAME | SHGFI_PIDL) == 0)
        return "";
    return info.szDisplayName;
}

}  // namespace shell
