// The shell namespace over the POSIX file system: item-ID lists, the desktop and its
// folders, display names, attributes, icon indexes, enumeration, parsing and renaming.
//
// Namespace: the desktop (the empty list) holds the user's home folder and "My Computer";
// My Computer holds one drive per mounted file system; below a folder with a path each
// item is one path component. Item IDs are laid out as a 16-bit little-endian count,
// a kind byte and the UTF-8 payload (nothing for the home folder, the computer and the
// trash, the mount point for a drive, the component's name for a file-system item).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com.h"

namespace winshell {

using com::BOOL;
using com::DWORD;
using com::HRESULT;
using com::IID;
using com::ULONG;

using HWND = void*;
using HIMAGELIST = uintptr_t;

// An item-ID list: only ever reached through pointers to its bytes.
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// ---- item-ID list functions ----------------------------------------------------------
// Bytes of the whole list, terminator included; 0 for null.
size_t ILGetSize(LPCITEMIDLIST pidl);
LPITEMIDLIST ILClone(LPCITEMIDLIST pidl);              // task allocator; null for null
LPITEMIDLIST ILCombine(LPCITEMIDLIST parent, LPCITEMIDLIST child);
LPITEMIDLIST ILFindLastID(LPCITEMIDLIST pidl);         // the terminator for the empty list
bool ILRemoveLastID(LPITEMIDLIST pidl);                // false for the empty list
bool ILIsEqual(LPCITEMIDLIST a, LPCITEMIDLIST b);
bool ILIsParent(LPCITEMIDLIST parent, LPCITEMIDLIST child, bool immediate);
void ILFree(LPITEMIDLIST pidl);
// A list copied from raw bytes (task allocator); null when the bytes are not a
// well-formed list (counts past the end, no terminator).
LPITEMIDLIST ILFromBytes(const void* data, size_t size);
bool ILIsWellFormed(const void* data, size_t size);

// ---- task allocator -----------------------------------------------------------------
QZ_INTERFACE IMalloc : com::IUnknown {
    virtual void* Alloc(size_t cb) = 0;
    virtual void* Realloc(void* pv, size_t cb) = 0;
    virtual void Free(void* pv) = 0;
    virtual size_t GetSize(void* pv) = 0;
    virtual int DidAlloc(void* pv) = 0;
    virtual void HeapMinimize() = 0;
};
extern const IID IID_IMalloc;
HRESULT SHGetMalloc(IMalloc** ppMalloc);

// ---- folders ------------------------------------------------------------------------
constexpr DWORD SFGAO_CANCOPY = 0x00000001;
constexpr DWORD SFGAO_CANMOVE = 0x00000002;
constexpr DWORD SFGAO_CANLINK = 0x00000004;
constexpr DWORD SFGAO_CANRENAME = 0x00000010;
constexpr DWORD SFGAO_CANDELETE = 0x00000020;
constexpr DWORD SFGAO_HASPROPSHEET = 0x00000040;
constexpr DWORD SFGAO_DROPTARGET = 0x00000100;
constexpr DWORD SFGAO_LINK = 0x00010000;
constexpr DWORD SFGAO_READONLY = 0x00040000;
constexpr DWORD SFGAO_HIDDEN = 0x00080000;
constexpr DWORD SFGAO_VALIDATE = 0x01000000;
constexpr DWORD SFGAO_REMOVABLE = 0x02000000;
constexpr DWORD SFGAO_FILESYSANCESTOR = 0x10000000;
constexpr DWORD SFGAO_FOLDER = 0x20000000;
constexpr DWORD SFGAO_FILESYSTEM = 0x40000000;
constexpr DWORD SFGAO_HASSUBFOLDER = 0x80000000;

constexpr DWORD SHCONTF_FOLDERS = 0x20;
constexpr DWORD SHCONTF_NONFOLDERS = 0x40;
constexpr DWORD SHCONTF_INCLUDEHIDDEN = 0x80;

constexpr DWORD SHGDN_NORMAL = 0;
constexpr DWORD SHGDN_INFOLDER = 1;
constexpr DWORD SHGDN_FOREDITING = 0x1000;
constexpr DWORD SHGDN_FORPARSING = 0x8000;

constexpr HRESULT HRESULT_FILE_NOT_FOUND = HRESULT(0x80070002);
constexpr HRESULT HRESULT_PATH_NOT_FOUND = HRESULT(0x80070003);
constexpr HRESULT HRESULT_ACCESS_DENIED = HRESULT(0x80070005);
constexpr HRESULT HRESULT_ALREADY_EXISTS = HRESULT(0x800700B7);
constexpr HRESULT HRESULT_NOT_READY = HRESULT(0x80070015);

// A name as a folder hands it out: a wide text from the task allocator, an offset of a
// zero-terminated text inside the item's own list, or a short text held in place.
constexpr uint32_t STRRET_WSTR = 0;
constexpr uint32_t STRRET_OFFSET = 1;
constexpr uint32_t STRRET_CSTR = 2;
struct STRRET {
    uint32_t uType = STRRET_CSTR;
    union {
        com::LPOLESTR pOleStr;
        uint32_t uOffset;
        char cStr[260];
    };
    STRRET() : cStr{} {}
};
// The text of a STRRET for the item `pidl` it was given for; frees a wide text (and clears
// it). False, with an empty text, for an unknown kind or an offset outside the list.
bool StrRetToString(STRRET& strret, LPCITEMIDLIST pidl, std::string& text);

QZ_INTERFACE IEnumIDList : com::IUnknown {
    // Up to celt relative lists (task allocator, the caller frees them); S_FALSE when
    // fewer than asked were left.
    virtual HRESULT Next(ULONG celt, LPITEMIDLIST* rgelt, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumIDList** ppenum) = 0;
};
extern const IID IID_IEnumIDList;

QZ_INTERFACE IShellFolder : com::IUnknown {
    // The list of a display name relative to this folder (an absolute path is accepted
    // when it lies below the folder); the item must exist.
    virtual HRESULT ParseDisplayName(HWND owner, void* bindCtx, const char16_t* name, ULONG* eaten,
                                     LPITEMIDLIST* pidl, DWORD* attributes) = 0;
    virtual HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** ppenum) = 0;
    virtual HRESULT BindToObject(LPCITEMIDLIST pidl, void* bindCtx, const IID& riid, void** ppv) = 0;
    // Negative, zero or positive in the low 16 bits of a success code (folders first,
    // then names ignoring case).
    virtual HRESULT CompareIDs(intptr_t param, LPCITEMIDLIST a, LPCITEMIDLIST b) = 0;
    // In: the attributes asked for; out: those that every item has. SFGAO_VALIDATE makes
    // the call fail when an item no longer exists.
    virtual HRESULT GetAttributesOf(ULONG count, LPCITEMIDLIST* pidls, DWORD* inOut) = 0;
    // An object about the items (IContextMenu for file-system items).
    virtual HRESULT GetUIObjectOf(HWND owner, ULONG count, LPCITEMIDLIST* pidls, const IID& riid, unsigned* reserved,
                                  void** ppv) = 0;
    virtual HRESULT GetDisplayNameOf(LPCITEMIDLIST pidl, DWORD flags, STRRET* name) = 0;
    // Renames one item; never replaces an existing one (HRESULT_ALREADY_EXISTS).
    virtual HRESULT SetNameOf(HWND owner, LPCITEMIDLIST pidl, const char16_t* newName, DWORD flags,
                              LPITEMIDLIST* newPidl) = 0;
};
extern const IID IID_IShellFolder;

QZ_INTERFACE IShellIcon : com::IUnknown {
    virtual HRESULT GetIconOf(LPCITEMIDLIST pidl, unsigned flags, int* iconIndex) = 0;
};
extern const IID IID_IShellIcon;
constexpr unsigned GIL_OPENICON = 1;
constexpr unsigned GIL_FORSHELL = 2;

// The tip shown when the pointer rests on an item: its type, date and size.
QZ_INTERFACE IQueryInfo : com::IUnknown {
    // A new wide text from the task allocator; the caller frees it (CoTaskMemFree).
    virtual HRESULT GetInfoTip(DWORD flags, com::LPOLESTR* tip) = 0;
    virtual HRESULT GetInfoFlags(DWORD* flags) = 0;
};
extern const IID IID_IQueryInfo;
// The tip's text for a file-system path; empty when the path does not exist.
std::string InfoTipOfPath(const std::string& path, const std::string& typeName);

HRESULT SHGetDesktopFolder(IShellFolder** ppshf);

// Appends a key of an item of `folder` (a relative list), read once, for sorting many:
// two items' keys compared bytewise, a key that begins the other first, order as the
// folder's CompareIDs(0, ...) orders the items. False, with nothing appended, where the
// folder has no such key for the item (another folder's kind, a list of several items):
// such items are compared with CompareIDs.
bool AppendCompareKey(IShellFolder* folder, LPCITEMIDLIST pidl, std::string& key);

// Special folders (CSIDL values); folders absent on this machine answer E_FAIL.
constexpr int CSIDL_DESKTOP = 0;
constexpr int CSIDL_PERSONAL = 5;
constexpr int CSIDL_BITBUCKET = 10;
constexpr int CSIDL_DESKTOPDIRECTORY = 16;
constexpr int CSIDL_DRIVES = 17;
HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* ppidl);

// The desktop-absolute list of a path whether or not it (still) exists; null for a path
// that is not absolute or climbs with "..".
LPITEMIDLIST SHSimpleIDListFromPath(const std::string& path);

// The file-system path of a list; false (and an empty path) when it has none.
bool SHGetPathFromIDList(LPCITEMIDLIST pidl, std::string& path);

// ---- file information ---------------------------------------------------------------
constexpr unsigned SHGFI_ICON = 0x100;
constexpr unsigned SHGFI_DISPLAYNAME = 0x200;
constexpr unsigned SHGFI_TYPENAME = 0x400;
constexpr unsigned SHGFI_ATTRIBUTES = 0x800;
constexpr unsigned SHGFI_SYSICONINDEX = 0x4000;
constexpr unsigned SHGFI_LARGEICON = 0x0;
constexpr unsigned SHGFI_SMALLICON = 0x1;
constexpr unsigned SHGFI_OPENICON = 0x2;
constexpr unsigned SHGFI_PIDL = 0x8;
constexpr unsigned SHGFI_USEFILEATTRIBUTES = 0x10;
constexpr unsigned SHGFI_EXETYPE = 0x2000;  // non-zero answer for an executable file

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

struct SHFILEINFO {
    int iIcon = 0;
    DWORD dwAttributes = 0;
    std::string szDisplayName;
    std::string szTypeName;
};

// With SHGFI_PIDL, `item` is an item-ID list (as bytes through a pointer), otherwise a
// path. Answers the system image list's handle for SHGFI_SYSICONINDEX, otherwise
// non-zero on success; 0 on failure.
uintptr_t SHGetFileInfo(const void* item, DWORD fileAttributes, SHFILEINFO& info, unsigned flags);
inline uintptr_t SHGetFileInfo(const std::string& path, DWORD fileAttributes, SHFILEINFO& info, unsigned flags) {
    return SHGetFileInfo(static_cast<const void*>(path.c_str()), fileAttributes, info, flags);
}

// Attributes of a path (lstat, the target for links); INVALID_FILE_ATTRIBUTES when absent.
DWORD GetFileAttributes(const std::string& path);

// Renames a file or folder within its file system; never replaces an existing item
// (false with errno EEXIST). False with errno set on any failure.
bool MoveFile(const std::string& from, const std::string& to);

// The system image list: a fixed set of small icons of our own.
enum TSystemIcon : int {
    siFile, siFolder, siFolderOpen, siDesktop, siComputer, siDriveFixed, siDriveRemovable,
    siHome, siTrash, siExecutable, siLink, siImage, siArchive, siText, siCount
};
HIMAGELIST SystemImageList(bool small);
int ImageList_GetImageCount(HIMAGELIST list);
const char* SystemIconName(int index);     // "folder", "drive-removable"...; null out of range

// ---- drives -------------------------------------------------------------------------
constexpr unsigned DRIVE_UNKNOWN = 0;
constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
constexpr unsigned DRIVE_REMOVABLE = 2;
constexpr unsigned DRIVE_FIXED = 3;
constexpr unsigned DRIVE_REMOTE = 4;
constexpr unsigned DRIVE_CDROM = 5;
constexpr unsigned DRIVE_RAMDISK = 6;

struct TDriveInfo {
    std::string MountPoint;
    std::string FsType;
    std::string Source;
    uint64_t Device = 0;     // st_dev of the mount point
    unsigned Type = DRIVE_FIXED;
    char Letter = 0;         // 'C' onwards in mount order, 0 past 'Z'
};
// The mounted file systems My Computer shows, in mount order (re-read on every call).
std::vector<TDriveInfo> GetDrives();
// DRIVE_NO_ROOT_DIR for a path that is not a mount point My Computer shows.
unsigned GetDriveType(const std::string& root);
// Total size of the drive with the given number (1 = A); -1 when unknown or unreadable.
int64_t DiskSize(int drive);

// Parses one /proc/self/mountinfo text into drives (no device numbers, no letters);
// shown for tests of the filter and the octal escapes.
std::vector<TDriveInfo> ParseMountInfo(std::string_view text);

// The user's home folder ($HOME, else the password database).
std::string HomeFolder();

// ---- recent documents ---------------------------------------------------------------
// The desktop's list of recently used files: the freedesktop bookmark file
// $XDG_DATA_HOME/recently-used.xbel, which file choosers and desktops read.
constexpr unsigned SHARD_PIDL = 1;
constexpr unsigned SHARD_PATH = 2;
// Records the item (a path with SHARD_PATH, an item-ID list with SHARD_PIDL) as opened by
// this program. Items without a file-system path are not recorded; a list that cannot be
// read is left as it is rather than replaced.
void SHAddToRecentDocs(unsigned flags, const void* pv);
std::string RecentDocsFile();

}  // namespace winshell
