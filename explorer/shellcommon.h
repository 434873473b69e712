// Item-ID helpers shared by the shell browsing components: the one item-ID manager
// through which lists are cloned, combined and freed; conversions between lists, paths,
// display names and the item-ID string; attribute, validity and drive tests; icon
// indexes of the system image list; the root-folder table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shlobj.h"

namespace shell {

using winshell::HWND;
using winshell::ULONG;
using winshell::IShellFolder;
using winshell::LPCITEMIDLIST;
using winshell::LPITEMIDLIST;

enum class TQZRootFolder {
    rDesktop, rPrograms, rControlPanel, rPrinters, rPersonal, rFavorites, rStartup, rRecent, rSendTo,
    rBitBucket, rStartMenu, rDesktopDirectory, rDrives, rNetwork, rNetworkNeighborhood, rFonts, rTemplates,
    rCommonStartMenu, rCommonPrograms, rCommonStartup, rCommonDesktopDirectory, rAppData,
    rPrinterNeighborhood, rHistory, rCustom
};

class TQZPidlManager;

class TQZPIDLItem {
public:
    LPITEMIDLIST PIDL = nullptr;  // not owned
    std::string Tag;
    void Assign(const TQZPIDLItem& source) {
        PIDL = source.PIDL;
        Tag = source.Tag;
    }
};

// Kept for the tracking hook; it stays empty.
class TQZPIDLItems {
public:
    explicit TQZPIDLItems(TQZPidlManager* manager) : FManager(manager) {}
    TQZPIDLItem& Add() { return *FItems.emplace_back(std::make_unique<TQZPIDLItem>()); }
    int Count() const { return int(FItems.size()); }
    TQZPIDLItem& Items(int i) { return *FItems.at(size_t(i)); }
    TQZPidlManager* Manager() const { return FManager; }

private:
    TQZPidlManager* FManager;
    std::vector<std::unique_ptr<TQZPIDLItem>> FItems;
};

class TQZPidlManager {
public:
    TQZPidlManager();
    ~TQZPidlManager();
    TQZPidlManager(const TQZPidlManager&) = delete;
    TQZPidlManager& operator=(const TQZPidlManager&) = delete;

    void FreePIDL(LPITEMIDLIST pidl);
    LPITEMIDLIST ClonePIDL(LPCITEMIDLIST pidl, const std::string& tag);
    LPITEMIDLIST CombinePIDLs(LPCITEMIDLIST parent, LPCITEMIDLIST child, const std::string& tag);
    void TrackPIDL(LPITEMIDLIST pidl, const std::string& tag);
    TQZPIDLItems& Items() { return *FItems; }

private:
    winshell::IMalloc* FMalloc = nullptr;
    std::unique_ptr<TQZPIDLItems> FItems;
};

// The process's one manager, alive while the library is loaded.
extern TQZPidlManager* PidlManager;

// Frees a list through the manager when the scope ends.
class TPIDLHolder {
public:
    explicit TPIDLHolder(LPITEMIDLIST pidl = nullptr) : FPidl(pidl) {}
    ~TPIDLHolder() { reset(); }
    TPIDLHolder(const TPIDLHolder&) = delete;
    TPIDLHolder& operator=(const TPIDLHolder&) = delete;
    LPITEMIDLIST get() const { return FPidl; }
    LPITEMIDLIST* put() { reset(); return &FPidl; }
    LPITEMIDLIST release() { LPITEMIDLIST p = FPidl; FPidl = nullptr; return p; }
    void reset(LPITEMIDLIST p = nullptr);

private:
    LPITEMIDLIST FPidl;
};

// The class library's image list as far as the shell components use it.
struct TImageList {
    enum class TDrawingStyle { dsFocus, dsSelected, dsNormal, dsTransparent };
    winshell::HIMAGELIST Handle = 0;
    bool ShareImages = false;
    TDrawingStyle DrawingStyle = TDrawingStyle::dsNormal;
    int Width = 16;
    int Height = 16;
};

// Where each of a set of items of one folder stands in the folder's CompareIDs order,
// read once per item: sorting many then compares bytes instead of asking the folder to
// decode two lists per comparison.
class TCompareKeys {
public:
    // The next item's key; false when the folder has none for it (that set is then
    // compared with CompareIDs).
    bool Add(IShellFolder* folder, LPCITEMIDLIST relPidl) {
        if (!winshell::AppendCompareKey(folder, relPidl, FBytes)) return false;
        FEnds.push_back(FBytes.size());
        return true;
    }
    // -1, 0 or 1, as the signed low byte of CompareIDs answers for the a-th and b-th items.
    int Compare(size_t a, size_t b) const {
        int r = Key(a).compare(Key(b));
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }

private:
    std::string_view Key(size_t i) const {
        size_t start = i ? FEnds[i - 1] : 0;
        return std::string_view(FBytes).substr(start, FEnds[i] - start);
    }
    std::string FBytes;
    std::vector<size_t> FEnds;
};

// Puts `items` in the order of `order`, the items' former positions.
template <class T>
void ApplyOrder(std::vector<std::unique_ptr<T>>& items, const std::vector<uint32_t>& order) {
    std::vector<std::unique_ptr<T>> sorted;
    sorted.reserve(order.size());
    for (uint32_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

bool isValidPIDL(LPCITEMIDLIST absPidl);
void FlushCache();
int RootFolderToCSIDL(TQZRootFolder rootFolder);
bool GetItemIDFromPath(HWND ownerWnd, IShellFolder* folder, const std::string& path, LPITEMIDLIST& pidl);
bool FolderExists(const std::string& path);
std::string PIDLToBytes(LPCITEMIDLIST pidl);
std::string PIDLToString(LPCITEMIDLIST pidl);
LPITEMIDLIST StringToPIDL(const std::string& text);  // rtl::EConvertError on a bad field
bool HasAttributeInFolder(uint32_t mask, IShellFolder* folder, unsigned count, LPCITEMIDLIST* pidls);
bool HasAttributeFromPIDL(uint32_t mask, LPCITEMIDLIST absPidl);
void AssignSystemImageList(TImageList& imageList, unsigned flags);
bool IsDriveRoot(LPCITEMIDLIST pidl);
bool DriveReady(char letter);                       // rtl::EConvertError "Not a valid drive ID"
bool IsDesktopPIDL(LPCITEMIDLIST pidl);
bool isRecycleBin(LPCITEMIDLIST pidl);
std::string PIDLToPath(LPCITEMIDLIST pidl);
int GetPIDLIconIndex(LPCITEMIDLIST pidl, bool open);
int GetShellIconIndex(IShellFolder* folder, LPCITEMIDLIST relPidl, bool open);
int GetFileIconIndex(const std::string& name, uint32_t attributes);
int GetPathIconIndex(const std::string& path, bool open);
std::string InsertThousandSeparators(const std::string& digits);
std::string GetPIDLDisplayName(LPCITEMIDLIST pidl);

}  // namespace shell
