/*
 * Provides a shell-namespace folder tree control and the helpers around it: binding folders from
 * item-ID lists, drag-and-drop data kept as serialized lists, context menus and verbs, and the
 * choice of drop effects. InitialLoad builds a root node, and ExpandObjectNode enumerates a
 * folder's children. Each child's folder object, attributes and overlay are filled by LoadNodeData
 * the first time the child is shown, expanded, selected or clicked. RefreshObjectNode brings
 * loaded children in line with a fresh enumeration, and FileChange turns shell notifications into
 * refreshes, inserts and deletes. Selection, top item, drop target and highlight are raw node
 * pointers that DeleteNode clears. Visible rows are rebuilt from the expanded nodes, 16 pixels
 * each, for painting, scrolling, hit-testing and keys.
 */
#include "explorer/explorer_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/gdi/gdi.h"
#include "platform/rtl/scope_guard.h"
#include "platform/rtl/names.h"
#include "platform/shell/shnotify.h"
#include "platform/graphics/graphics.h"
#include "platform/vcl/dialogs.h"
#include "platform/rtl/threads.h"
#include "explorer/sysicons.h"

namespace shell {

using namespace winshell;
using com::ComPtr;
using com::FAILED;

namespace {

// The drop source and target keep lists as byte strings, so each holds its own copy, independent
// of any list it was given.
std::string Bytes(LPCITEMIDLIST pidl) { return PIDLToBytes(pidl); }

// Each call returns a new list, tracked by PidlManager, which the caller must free; the callers
// below wrap it in TPIDLHolder.
LPITEMIDLIST FromBytes(const std::string& b) {
    LPITEMIDLIST p = ILFromBytes(b.data(), b.size());
    PidlManager->TrackPIDL(p, "TDropPIDLTarget");
    return p;
}

bool SameFirstID(LPCITEMIDLIST a, LPCITEMIDLIST b) {
    if (!a || !b) return false;
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
    // Only the first item ID is compared. Its size is the little-endian 16-bit value in its first
    // two bytes, and memcmp runs over that many bytes, the size field included. Two empty lists
    // (size 0) compare equal.
    uint16_t ca = uint16_t(pa[0] | pa[1] << 8), cb = uint16_t(pb[0] | pb[1] << 8);
    return ca == cb && std::memcmp(pa, pb, ca) == 0;
}

dev_t DeviceOf(const std::string& path) {
    struct stat st;
    // dev_t(-1) marks an empty path or a failed stat, so ChooseDropEffect can refuse to treat two
    // unknown devices as the same.
    return !path.empty() && stat(path.c_str(), &st) == 0 ? st.st_dev : dev_t(-1);
}

// The drive letter My Computer gives the file system holding `path`; 0 for none.
char DriveLetterOf(const std::string& path) {
    char letter = 0;
    size_t best = 0;
    for (const TDriveInfo& d : GetDrives()) {
        bool under = d.MountPoint == "/" || path == d.MountPoint || path.rfind(d.MountPoint + "/", 0) == 0;
        // The longest matching mount point wins, since "/" matches every path. For /media/usb/x
        // with mounts "/" and "/media/usb", best grows from 1 to 10 and the letter is that of
        // /media/usb. With `>=`, a later mount of equal length replaces an earlier one.
        if (under && d.MountPoint.size() >= best) {
            best = d.MountPoint.size();
            letter = d.Letter;
        }
    }
    return letter;
}

}  // namespace

ComPtr<IShellFolder> DesktopFolder() {
    ComPtr<IShellFolder> d;
    SHGetDesktopFolder(d.put());
    return d;
}

ComPtr<IShellFolder> BindFromDesktop(LPCITEMIDLIST absPidl) {
    ComPtr<IShellFolder> desktop = DesktopFolder();
    if (!desktop || !absPidl) return {};
    // The desktop's own list is answered with the desktop folder itself rather than being bound.
    // Every failure gives an empty pointer.
    if (IsDesktopPIDL(absPidl)) return desktop;
    ComPtr<IShellFolder> f;
    if (FAILED(desktop->BindToObject(absPidl, nullptr, IID_IShellFolder, f.putVoid()))) return {};
    return f;
}

ComPtr<IShellFolder> BindChild(IShellFolder* folder, LPCITEMIDLIST rel) {
    ComPtr<IShellFolder> f;
    if (!folder || FAILED(folder->BindToObject(rel, nullptr, IID_IShellFolder, f.putVoid()))) return {};
    return f;
}

DWORD AttributesOf(IShellFolder* folder, LPCITEMIDLIST rel, DWORD mask) {
    if (!folder || !rel) return 0;
    // The mask goes in and comes out narrowed to the attributes that hold. On failure the result
    // is 0, so callers test bits without checking an error.
    DWORD a = mask;
    if (FAILED(folder->GetAttributesOf(1, &rel, &a))) return 0;
    return a;
}

// ---- drop target --------------------------------------------------------------------------

bool TDropPIDLTarget::SetFromPaths(const std::vector<std::string>& paths) {
    // Every path must lie in one parent folder, compared as serialized bytes: "/a/x" then "/b/y"
    // returns false at the second.
    FFolder.clear();
    FItems.clear();
    FFiles.Clear();
    for (const std::string& p : paths) {
        TPIDLHolder item(SHSimpleIDListFromPath(p));
        if (!item.get()) return false;
        TPIDLHolder folder(PidlManager->ClonePIDL(item.get(), "TDropPIDLTarget"));
        // The clone loses its last ID, which turns the item's list into its folder's list.
        ILRemoveLastID(folder.get());
        std::string f = Bytes(folder.get());
        if (!FFolder.empty() && f != FFolder) return false;
        FFolder = f;
        FItems.push_back(Bytes(item.get()));
        FFiles.Add(PIDLToPath(item.get()));
    }
    return true;
}

// Each call builds a new list that the caller owns; with no folder set it returns null.
LPITEMIDLIST TDropPIDLTarget::GetFolderPIDL() const { return FFolder.empty() ? nullptr : FromBytes(FFolder); }

LPITEMIDLIST TDropPIDLTarget::GetAbsoluteID(int index) const {
    // Indices are 1-based: index 1 reads FItems[0]. Anything outside 1..size gives null.
    if (index < 1 || index > int(FItems.size())) return nullptr;
    return FromBytes(FItems[size_t(index - 1)]);
}

LPITEMIDLIST TDropPIDLTarget::GetRelativeID(int index) const {
    TPIDLHolder abs(GetAbsoluteID(index));
    // The relative ID is a clone of the absolute list's last ID, and the holder frees the
    // temporary absolute list.
    return abs.get() ? PidlManager->ClonePIDL(ILFindLastID(abs.get()), "TDropPIDLTarget") : nullptr;
}

bool TDropPIDLTarget::SetFromLists(LPCITEMIDLIST folder, const std::vector<LPCITEMIDLIST>& items) {
    FFolder.clear();
    FItems.clear();
    FFiles.Clear();
    // Items are relative to `folder` and are stored combined into absolute lists. FFolder is set
    // only once every item has been taken.
    if (!folder || items.empty()) return false;
    for (LPCITEMIDLIST rel : items) {
        if (!rel) return false;
        TPIDLHolder abs(PidlManager->CombinePIDLs(folder, rel, "TDropPIDLTarget"));
        FItems.push_back(Bytes(abs.get()));
        FFiles.Add(PIDLToPath(abs.get()));
    }
    FFolder = Bytes(folder);
    return true;
}

namespace {

// DragLoop is the hook that runs a drag, shared by every source; DragLoopLock guards swapping and
// copying it.
std::mutex DragLoopLock;
TDropPIDLSource::TDragLoop& DragLoop() {
    static TDropPIDLSource::TDragLoop loop;
    return loop;
}

}  // namespace

TDropPIDLSource::TDragLoop TDropPIDLSource::SetDragLoop(TDragLoop loop) {
    std::lock_guard<std::mutex> g(DragLoopLock);
    // The previous hook is returned, so a caller can put it back later.
    TDragLoop old = std::move(DragLoop());
    DragLoop() = std::move(loop);
    return old;
}

void TDropPIDLSource::SetFolder(LPCITEMIDLIST absPidl) { FFolder = Bytes(absPidl); }

void TDropPIDLSource::AddItem(LPCITEMIDLIST relPidl) {
    if (relPidl) FItems.push_back(Bytes(relPidl));
}

uint32_t TDropPIDLSource::Execute() {
    TDragLoop loop;
    {
        std::lock_guard<std::mutex> g(DragLoopLock);
        // The hook is copied under the lock and called outside it. A hook that calls SetDragLoop
        // therefore does not block on the non-recursive mutex.
        loop = DragLoop();
    }
    // Without a hook, a folder or items nothing is dragged; otherwise the hook's answer is masked
    // to the effects DragTypes allows.
    if (!loop || FFolder.empty() || FItems.empty()) return DROPEFFECT_NONE;
    return loop(*this) & DragTypes;
}

bool TDropPIDLSource::GetData(TDropPIDLTarget& target) const {
    std::vector<LPCITEMIDLIST> items;
    // Each string holds a list's raw bytes, so its data is passed as the list itself. The pointers
    // stay valid because FItems and FFolder do not change during the call.
    for (const std::string& b : FItems) items.push_back(reinterpret_cast<LPCITEMIDLIST>(b.data()));
    return !FFolder.empty() && target.SetFromLists(reinterpret_cast<LPCITEMIDLIST>(FFolder.data()), items);
}

// ---- item routines -----------------------------------------------------------------------

std::string GetFolderDisplayName(IShellFolder* folder, LPCITEMIDLIST relPidl) {
    STRRET strret;
    std::string name;
    // A missing folder or list, or a failed call, gives an empty name.
    if (!folder || !relPidl || FAILED(folder->GetDisplayNameOf(relPidl, SHGDN_NORMAL, &strret))) return "";
    StrRetToString(strret, relPidl, name);
    return name;
}

std::string GetTypeName(LPCITEMIDLIST pidl) {
    SHFILEINFO info;
    if (!pidl || SHGetFileInfo(static_cast<const void*>(pidl), 0, info, SHGFI_TYPENAME | SHGFI_PIDL) == 0) return "";
    // The type name is cut to at most 80 characters.
    return info.szTypeName.substr(0, 80);
}

bool IsExecutable(const std::string& path) {
    SHFILEINFO info;
    // A non-zero result for SHGFI_EXETYPE is read as "executable".
    return SHGetFileInfo(path, 0, info, SHGFI_EXETYPE) != 0;
}

std::string RemoveColons(const std::string& text) {
    // Colons are taken out because CreateLinks makes file names from display names.
    std::string out;
    for (char c : text)
        if (c != ':') out += c;
    return out;
}

int FindPIDLInList(const std::vector<LPITEMIDLIST>& list, LPCITEMIDLIST relPidl) {
    // Returns the index of the first entry with the same first ID as relPidl, or -1 when there is
    // none; RefreshObjectNode matches children this way.
    for (size_t i = 0; i < list.size(); ++i)
        if (SameFirstID(list[i], relPidl)) return int(i);
    return -1;
}

void CreateLinks(const TDropPIDLTarget& dropTarget, const std::string& folder) {
    for (int i = 1; i < dropTarget.PIDLCount(); ++i) {
        TPIDLHolder item(dropTarget.GetAbsoluteID(i));
        std::string target = PIDLToPath(item.get());
        // Items with no file-system path get no link.
        if (target.empty()) continue;
        std::string name = RemoveColons(GetPIDLDisplayName(item.get()));
        // A display name could hold a slash (a drive's mount point): never a path here.
        std::replace(name.begin(), name.end(), '/', '_');
        if (name.empty()) name = "Error";
        std::string link = folder + "/" + name + ".lnk";
        // An existing shortcut of that name is replaced, as saving over it would.
        std::string part = folder + "/." + name + ".lnk.qzpart";
        // The link is written under a hidden temporary name and then renamed over the final one,
        // so the final name never names a half-made link. A temporary left from before is removed
        // first, and one that fails to rename is removed too.
        unlink(part.c_str());
        if (symlink(target.c_str(), part.c_str()) == 0 && rename(part.c_str(), link.c_str()) != 0) unlink(part.c_str());
        SHChangeNotifyPath(SHCNE_CREATE, link);
    }
}

namespace {

// Steps 1 to 3 of both: the menu object, its second interface, the filled menu.
bool PrepareMenu(HWND ownerWnd, LPCITEMIDLIST* pidls, unsigned count, IShellFolder* folder, unsigned flags,
                 HMENU menu, ComPtr<IContextMenu>& cm, ComPtr<IContextMenu2>& cm2) {
    // Resetting cm2 first ensures that a failed call leaves no menu from an earlier one.
    cm2.reset();
    if (!folder || !pidls || count == 0 ||
        FAILED(folder->GetUIObjectOf(ownerWnd, count, pidls, IID_IContextMenu, nullptr, cm.putVoid())) || !cm)
        return false;
    cm2 = cm.query<IContextMenu2>(IID_IContextMenu2);
    // IContextMenu2 is used when offered, both to fill the menu and to invoke from it, so
    // owner-drawn submenu messages reach the same object.
    IContextMenu* filler = cm2 ? static_cast<IContextMenu*>(cm2.get()) : cm.get();
    // Command IDs start at 1, which is why callers subtract 1 to get the offset the shell expects.
    // The fill result is not checked.
    filler->QueryContextMenu(menu, 0, 1, 0x7FFF, flags);
    return true;
}

HRESULT Invoke(ComPtr<IContextMenu>& cm, ComPtr<IContextMenu2>& cm2, CMINVOKECOMMANDINFO& info) {
    return cm2 ? cm2->InvokeCommand(&info) : cm->InvokeCommand(&info);
}

}  // namespace

void ShowContextMenu(HWND menuWnd, HWND ownerWnd, int x, int y, const TVerbInvokedEvent& onInvoke,
                     const TRenameEvent& onRename, ComPtr<IContextMenu2>& contextMenu2, LPCITEMIDLIST* pidls,
                     unsigned count, IShellFolder* folder) {
    // contextMenu2 belongs to the caller, so it stays alive while the popup runs and MenuMessage
    // can forward menu messages to it.
    HMENU menu = CreatePopupMenu();
    ComPtr<IContextMenu> cm;
    if (PrepareMenu(ownerWnd, pidls, count, folder, CMF_EXPLORE | (onRename ? CMF_CANRENAME : 0), menu, cm,
                    contextMenu2)) {
        // TPM_RETURNCMD returns the chosen ID instead of posting it, and 0 means the menu was
        // dismissed.
        unsigned cmd = TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, menuWnd, nullptr);
        if (cmd != 0) {
            char buf[255] = {};
            IContextMenu* m = contextMenu2 ? static_cast<IContextMenu*>(contextMenu2.get()) : cm.get();
            // The verb name is read only to recognise "rename" and to pass to onInvoke; when the
            // lookup fails the verb is empty.
            if (FAILED(m->GetCommandString(cmd - 1, GCS_VERBA, nullptr, buf, sizeof buf))) buf[0] = 0;
            std::string verb = buf;
            // A rename goes to the caller's callback, which starts an in-place edit, instead of to
            // the shell.
            if (rtl::LowerCase(verb) == "rename" && onRename) {
                onRename();
            } else {
                CMINVOKECOMMANDINFO info;
                info.hwnd = ownerWnd;
                // The command is given by its offset, cmd - 1, not by its name, so verbs without a
                // name work too. onInvoke brackets the call.
                info.lpVerb = MAKEINTRESOURCE(cmd - 1);
                info.nShow = SW_SHOWNORMAL;
                if (onInvoke) onInvoke(verb, false);
                Invoke(cm, contextMenu2, info);
                if (onInvoke) onInvoke(verb, true);
            }
        }
    }
    DestroyMenu(menu);
}

bool InvokeVerb(HWND, HWND ownerWnd, const std::string& verb, const TVerbInvokedEvent& onInvoke, LPCITEMIDLIST* pidls,
                unsigned count, IShellFolder* folder) {
    // The menu is filled but never shown; the verb is invoked by its name. The first window
    // parameter is not used.
    HMENU menu = CreatePopupMenu();
    ComPtr<IContextMenu> cm;
    ComPtr<IContextMenu2> cm2;
    bool ok = false;
    if (PrepareMenu(ownerWnd, pidls, count, folder, CMF_EXPLORE, menu, cm, cm2)) {
        CMINVOKECOMMANDINFO info;
        info.hwnd = ownerWnd;
        info.lpVerb = verb.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (onInvoke) onInvoke(verb, false);
        ok = com::SUCCEEDED(Invoke(cm, cm2, info));
        if (onInvoke) onInvoke(verb, true);
    }
    DestroyMenu(menu);
    return ok;
}

// ---- nodes --------------------------------------------------------------------------------

TQZTreeNode::~TQZTreeNode() {
    // Children go first, so every descendant is destroyed before this node frees the two lists it
    // owns.
    FChildren.clear();
    PidlManager->FreePIDL(FRelativePIDL);
    PidlManager->FreePIDL(FAbsolutePIDL);
}

TQZTreeNode* TQZTreeNode::GetNextSibling() const {
    if (!FParent) return nullptr;
    auto& s = FParent->FChildren;
    // This is a linear search of the parent's children; the last child and the root have no next
    // sibling.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i].get() == this) return s[i + 1].get();
    return nullptr;
}

// ---- tree ---------------------------------------------------------------------------------

TQZExplorerTreeView::TQZExplorerTreeView(rtl::TComponent* owner) : TQZCustomTreeView(owner) {
    Color = vcl::clWindow;
    TabStop = true;
    AssignSystemImageList(FImages, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    FNotifier = new TQZFileNotifier(this);
    // Shell change notifications come back through FileChange.
    FNotifier->OnFileChange = [this](TQZShellChangeEvents e, LPITEMIDLIST* p) { FileChange(e, p); };
    FNotifier->SetConcatenate(true);
    FFileOperation = new TQZFileOperation(this);
}

TQZExplorerTreeView::~TQZExplorerTreeView() {
    // The watches are ended, and the raw node pointers are cleared before the tree is freed.
    for (int w : FWatches) SHUnwatchFolder(w);
    FSelected = FTopItem = FLastDropNode = FDropHighlight = nullptr;
    FRoot.reset();
}

void TQZExplorerTreeView::SetRootFolder(TQZRootFolder value) {
    FRootFolder = value;
    // Before the window exists only the setting changes; CreateWnd loads the tree later.
    if (FHandleAllocated) InitialLoad();
}

void TQZExplorerTreeView::SetCustomRootDirectory(const std::string& value) {
    if (value == FCustomRootDirectory) return;
    FCustomRootDirectory = value;
    FRootFolder = TQZRootFolder::rCustom;
    // Switching to a custom root reloads at once, even before the window exists, and throws when
    // the path gives no list.
    InitialLoad();
}

void TQZExplorerTreeView::SetRootAlias(const std::string& value) {
    FRootAlias = value;
    // An empty alias keeps the current root text until the next load.
    if (FRoot && !value.empty()) FRoot->Text = value;
}

void TQZExplorerTreeView::SetFolderTypes(TQZFolderTypes value) {
    if (value == FFolderTypes) return;
    FFolderTypes = value;
    // Each expanded node is enumerated again, so items of the kinds now shown or hidden appear or
    // go.
    if (FRoot) ForEach(FRoot.get(), [this](TQZTreeNode* n) {
        if (n->Expanded) RefreshObjectNode(n);
    });
}

void TQZExplorerTreeView::SetAutoRefresh(bool value) {
    FAutoRefresh = value;
    FNotifier->SetActive(value);
}

void TQZExplorerTreeView::CreateWnd() {
    FHandleAllocated = true;
    InitialLoad();
}

void TQZExplorerTreeView::ForEach(TQZTreeNode* node, const std::function<void(TQZTreeNode*)>& fn) const {
    // The walk is pre-order, each node before its children. A node that fn deletes must not be
    // walked into.
    fn(node);
    for (size_t i = 0; i < node->FChildren.size(); ++i) ForEach(node->FChildren[i].get(), fn);
}

TQZTreeNode* TQZExplorerTreeView::AddChild(TQZTreeNode* parent, const std::string& text) {
    auto node = std::make_unique<TQZTreeNode>();
    node->Text = text;
    node->FParent = parent;
    TQZTreeNode* raw = node.get();
    // The child is appended at the end, and callers sort afterwards. The tree owns the node; the
    // returned pointer lives until DeleteNode.
    parent->FChildren.push_back(std::move(node));
    return raw;
}

void TQZExplorerTreeView::DeleteNode(TQZTreeNode* node) {
    if (!node) return;
    // Every pointer into the subtree is cleared first, because the erase below destroys every node
    // under `node`.
    ForEach(node, [this](TQZTreeNode* n) {
        if (n == FSelected) FSelected = nullptr;
        if (n == FTopItem) FTopItem = nullptr;
        if (n == FLastDropNode) FLastDropNode = nullptr;
        if (n == FDropHighlight) FDropHighlight = nullptr;
    });
    if (!node->FParent) {
        FRoot.reset();
        return;
    }
    auto& s = node->FParent->FChildren;
    // `node` is assumed to be among its parent's children.
    s.erase(std::find_if(s.begin(), s.end(), [&](const auto& p) { return p.get() == node; }));
}

void TQZExplorerTreeView::DeleteChildren(TQZTreeNode* node) {
    while (node->Count() > 0) DeleteNode(node->Item(node->Count() - 1));
}

com::ComPtr<IShellFolder> TQZExplorerTreeView::GetParentFolder(TQZTreeNode* node) const {
    // The root has no parent node. Its parent folder is bound from the desktop after the last ID
    // is dropped, and the desktop stands as its own parent.
    if (node->FParent) return node->FParent->FShellFolder;
    if (IsDesktopPIDL(node->FAbsolutePIDL)) return DesktopFolder();
    TPIDLHolder parent(PidlManager->ClonePIDL(node->FAbsolutePIDL, "QZExplorerTreeView: GetParentFolder"));
    ILRemoveLastID(parent.get());
    return BindFromDesktop(parent.get());
}

void TQZExplorerTreeView::AddNodeData(TQZTreeNode* node, IShellFolder* folder, LPITEMIDLIST relPidl) {
    // The node takes ownership of relPidl. Its absolute list is the parent's list plus relPidl, or
    // a clone for a node without a parent. A parent folder the caller already set is kept.
    node->FShellFolder = folder;
    node->FRelativePIDL = relPidl;
    node->FAbsolutePIDL = node->FParent
                              ? PidlManager->CombinePIDLs(node->FParent->FAbsolutePIDL, relPidl, "QZExplorerTreeView: AddNodeData")
                              : PidlManager->ClonePIDL(relPidl, "QZExplorerTreeView: AddNodeData");
    if (!node->FParentFolder) node->FParentFolder = GetParentFolder(node);
}

void TQZExplorerTreeView::InitialLoad() {
    // The whole tree and all watches are discarded before a new root is built from the special
    // folder or the custom path.
    FSelected = FTopItem = FLastDropNode = FDropHighlight = nullptr;
    for (int w : FWatches) SHUnwatchFolder(w);
    FWatches.clear();
    FRoot.reset();
    LPITEMIDLIST rootList = nullptr;
    ComPtr<IShellFolder> desktop = DesktopFolder();
    if (FRootFolder != TQZRootFolder::rCustom) {
        SHGetSpecialFolderLocation(nullptr, RootFolderToCSIDL(FRootFolder), &rootList);
        PidlManager->TrackPIDL(rootList, "QZExplorerTreeView: InitialLoad");
    } else if (!GetItemIDFromPath(nullptr, desktop.get(), FCustomRootDirectory, rootList)) {
        PidlManager->FreePIDL(rootList);
        rootList = nullptr;
    }
    if (!rootList) {
        // A custom root that cannot be parsed throws; a special folder with no list leaves the
        // tree empty.
        if (FRootFolder == TQZRootFolder::rCustom) throw rtl::Exception("Could not retrieve PIDL for custom folder");
        return;
    }
    // The desktop root uses the desktop folder itself; any other root is bound from the desktop.
    ComPtr<IShellFolder> rootFolder = FRootFolder == TQZRootFolder::rDesktop ? desktop : BindFromDesktop(rootList);
    FRoot = std::make_unique<TQZTreeNode>();
    TQZTreeNode* root = FRoot.get();
    root->FAbsolutePIDL = rootList;
    // The relative list is the root's last ID, which gives its display name through the parent
    // folder.
    root->FRelativePIDL = PidlManager->ClonePIDL(ILFindLastID(rootList), "QZExplorerTreeView: InitialLoad");
    root->FShellFolder = rootFolder;
    root->FParentFolder = GetParentFolder(root);
    root->Text = IsDesktopPIDL(rootList) ? GetPIDLDisplayName(rootList)
                                         : GetFolderDisplayName(root->FParentFolder.get(), root->FRelativePIDL);
    root->ImageIndex = GetPIDLIconIndex(rootList, false);
    root->SelectedIndex = GetPIDLIconIndex(rootList, true);
    // HasChildren is forced on so that Expand enumerates the root, which loads the first level.
    root->HasChildren = true;
    if (!FRootAlias.empty()) root->Text = FRootAlias;
    Expand(root);
}

bool TQZExplorerTreeView::Skip(LPCITEMIDLIST absPidl) const {
    // a virtual folder the file system is reached through (My Computer, holding the file
    // system's root and the mounted media) stays: without it no folder outside home could
    // be picked
    return !(FFolderTypes & ftIncludeSystem) && PIDLToPath(absPidl).empty() &&
           !HasAttributeFromPIDL(SFGAO_FILESYSANCESTOR, absPidl);
}

void TQZExplorerTreeView::ExpandObjectNode(TQZTreeNode* node) {
    LoadNodeData(node);
    ComPtr<IEnumIDList> e;
    // An enumeration that fails or returns S_FALSE leaves the node as it was.
    if (!node || !node->FShellFolder || node->FShellFolder->EnumObjects(nullptr, EnumFlags(), e.put()) != com::S_OK) return;
    LPITEMIDLIST rel = nullptr;
    while (e->Next(1, &rel, nullptr) == com::S_OK) {
        // Each list the enumerator returns is tracked, and is then either freed when skipped or
        // owned by the new child.
        PidlManager->TrackPIDL(rel, "QZExplorerTreeView: ExpandObjectNode");
        // The absolute list is built only when Skip could skip, because Skip never skips while
        // ftIncludeSystem is set.
        if (!(FFolderTypes & ftIncludeSystem)) {
            TPIDLHolder abs(PidlManager->CombinePIDLs(node->FAbsolutePIDL, rel, "QZExplorerTreeView: ExpandObjectNode"));
            if (Skip(abs.get())) {
                PidlManager->FreePIDL(rel);
                continue;
            }
        }
        // The name places and sorts the node; what else it needs is read when it is shown.
        TQZTreeNode* child = AddChild(node, GetFolderDisplayName(node->FShellFolder.get(), rel));
        // The parent folder is set before AddNodeData, so that AddNodeData does not work it out
        // again.
        child->FParentFolder = node->FShellFolder;
        AddNodeData(child, nullptr, rel);
        // Binding the child's folder and reading its attributes wait for LoadNodeData.
        child->FDataPending = true;
    }
    // With no children left the node loses its box.
    if (node->Count() == 0) node->HasChildren = false;
    SortChildren(node);
}

void TQZExplorerTreeView::LoadNodeData(TQZTreeNode* node) const {
    if (!node || !node->FDataPending) return;
    // The flag is cleared first, so each node loads once. FNodeDataLoads counts the loads.
    node->FDataPending = false;
    ++FNodeDataLoads;
    IShellFolder* folder = node->FParentFolder.get();
    node->FShellFolder = BindChild(folder, node->FRelativePIDL);
    DWORD a = AttributesOf(folder, node->FRelativePIDL, 0xF40B0000);
    // A link gets overlay 1, and the other bit checked gives overlay 0, which wins when both are
    // set.
    if (a & SFGAO_LINK) node->OverlayIndex = 1;
    if (a & 0x20000) node->OverlayIndex = 0;
    node->FCompressed = a & 0x04000000;
    // While non-folders are shown, every node may have children, so each one gets a box.
    node->HasChildren = (a & SFGAO_HASSUBFOLDER) || (FFolderTypes & ftNonFolders);
}

int TQZExplorerTreeView::CompareNodes(TQZTreeNode* a, TQZTreeNode* b) const {
    if (!a || !b || !a->FParentFolder || a == b) return 0;
    if (a->FRelativePIDL && b->FRelativePIDL) {
        HRESULT r = a->FParentFolder->CompareIDs(0, a->FRelativePIDL, b->FRelativePIDL);
        // The shell's order is read from the low byte as a signed value: a result of 0x0000FFFF
        // gives -1, and 1 gives 1. Equal shell positions fall back to comparing the texts.
        int8_t low = int8_t(uint8_t(r & 0xFF));
        if (low != 0) return low;
    }
    return std::strcmp(a->Text.c_str(), b->Text.c_str());
}

void TQZExplorerTreeView::SortChildren(TQZTreeNode* node) {
    auto& children = node->FChildren;
    // Children of one folder, each with its list, compare as CompareNodes does through
    // their places in the folder's order, read once per child.
    IShellFolder* folder = children.empty() ? nullptr : children.front()->FParentFolder.get();
    TCompareKeys keys;
    bool keyed = folder != nullptr;
    // Any child with another parent folder, no relative list, or a key that keys.Add refuses sends
    // the whole list to the pairwise sort below.
    for (size_t i = 0; keyed && i < children.size(); ++i) {
        const TQZTreeNode* child = children[i].get();
        keyed = child->FParentFolder.get() == folder && child->FRelativePIDL && keys.Add(folder, child->FRelativePIDL);
    }
    if (!keyed) {
        std::stable_sort(children.begin(), children.end(),
                         [this](const auto& x, const auto& y) { return CompareNodes(x.get(), y.get()) < 0; });
        return;
    }
    std::vector<uint32_t> order(children.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
    // order is sorted as child indices, so order[i] ends up as the old index of the child that
    // sorts i-th. stable_sort keeps enumeration order for ties.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        int r = keys.Compare(x, y);
        if (r == 0) r = std::strcmp(children[x]->Text.c_str(), children[y]->Text.c_str());
        return r < 0;
    });
    ApplyOrder(children, order);
}

void TQZExplorerTreeView::RefreshObjectNode(TQZTreeNode* node) {
    // A call made while a refresh is running returns at once.
    if (FRefreshing || !node) return;
    LoadNodeData(node);
    FRefreshing = true;
    std::vector<LPITEMIDLIST> collected;
    ComPtr<IEnumIDList> e;
    if (node->FShellFolder && node->FShellFolder->EnumObjects(nullptr, EnumFlags(), e.put()) == com::S_OK) {
        LPITEMIDLIST rel = nullptr;
        while (e->Next(1, &rel, nullptr) == com::S_OK) {
            TPIDLHolder abs(PidlManager->CombinePIDLs(node->FAbsolutePIDL, rel, "QZExplorerTreeView: RefreshObjectNode"));
            // Skip is asked for every item here; it skips nothing while ftIncludeSystem is set.
            if (Skip(abs.get())) PidlManager->FreePIDL(rel); else collected.push_back(rel);
        }
    }
    // Children are matched backwards against the enumeration by first ID. Matches are kept, and
    // their fresh lists are freed and removed from `collected`; children without a match are
    // deleted. For children {A,B} and enumeration {B,C}: A is deleted, B kept, and C added below.
    for (int i = node->Count() - 1; i >= 0; --i) {
        TQZTreeNode* child = node->Item(i);
        int found = FindPIDLInList(collected, child->FRelativePIDL);
        if (found < 0) {
            DeleteNode(child);
        } else {
            PidlManager->FreePIDL(collected[size_t(found)]);
            collected.erase(collected.begin() + found);
        }
    }
    for (LPITEMIDLIST rel : collected) {
        // New children are loaded in full here, not left pending. While non-folders are shown a
        // child gets a box only if it is a folder; otherwise only if it has subfolders.
        ComPtr<IShellFolder> sub = BindChild(node->FShellFolder.get(), rel);
        TQZTreeNode* child = AddChild(node, GetFolderDisplayName(node->FShellFolder.get(), rel));
        child->FParentFolder = node->FShellFolder;
        AddNodeData(child, sub.get(), rel);
        DWORD a = AttributesOf(node->FShellFolder.get(), rel, SFGAO_HASSUBFOLDER | SFGAO_FOLDER);
        child->HasChildren = (FFolderTypes & ftNonFolders) ? (a & SFGAO_FOLDER) != 0 : (a & SFGAO_HASSUBFOLDER) != 0;
    }
    if (node->Count() == 0) node->HasChildren = false;
    SortChildren(node);
    FRefreshing = false;
}

TQZTreeNode* TQZExplorerTreeView::FindLoadedNode(LPCITEMIDLIST absPidl) const {
    TQZTreeNode* found = nullptr;
    // Only nodes already in the tree are searched; nothing is expanded. The first match in
    // pre-order wins.
    if (FRoot && absPidl) ForEach(FRoot.get(), [&](TQZTreeNode* n) {
        if (!found && ILIsEqual(n->FAbsolutePIDL, absPidl)) found = n;
    });
    return found;
}

TQZTreeNode* TQZExplorerTreeView::FindNode(LPCITEMIDLIST absPidl) {
    if (!FRoot || !absPidl) return nullptr;
    // The search descends from the root. A node that is an ancestor of the target is expanded if
    // it is still empty, and the search moves to its first child; any other node passes to its
    // next sibling.
    if (ILIsEqual(FRoot->FAbsolutePIDL, absPidl)) return FRoot.get();
    TQZTreeNode* node = FRoot->GetFirstChild();
    while (node) {
        bool equal = ILIsEqual(node->FAbsolutePIDL, absPidl);
        if (equal) return node;
        if (ILIsParent(node->FAbsolutePIDL, absPidl, false)) {
            if (node->Count() == 0) {
                // Nodes along the way are expanded and watched as Expand would do, so the target's
                // ancestors end up open.
                ExpandObjectNode(node);
                node->Expanded = node->Count() > 0;
                if (node->Expanded) Watch(node);
            }
            node->Expanded = node->Count() > 0;
            node = node->GetFirstChild();
        } else {
            node = node->GetNextSibling();
        }
    }
    return nullptr;
}

void TQZExplorerTreeView::SelectPath(const std::string& path) {
    // Creating the window loads the root, so a path can be selected before the control is shown.
    if (!FHandleAllocated) CreateWnd();
    if (!FRoot) return;
    LPITEMIDLIST pidl = nullptr;
    ComPtr<IShellFolder> folder = FRoot->FShellFolder;
    // Below a root other than the desktop the parsed list is relative: made absolute here.
    if (GetItemIDFromPath(nullptr, folder.get(), path, pidl) && pidl) {
        TPIDLHolder rel(pidl);
        TPIDLHolder abs(IsDesktopPIDL(FRoot->FAbsolutePIDL)
                            ? PidlManager->ClonePIDL(rel.get(), "QZExplorerTreeView: SelectPath")
                            : PidlManager->CombinePIDLs(FRoot->FAbsolutePIDL, rel.get(), "QZExplorerTreeView: SelectPath"));
        if (TQZTreeNode* n = FindNode(abs.get())) {
            SetSelected(n);
            FTopItem = n;
        }
    } else {
        // A failed parse may still have returned a list, which is freed here.
        PidlManager->FreePIDL(pidl);
    }
}

bool TQZExplorerTreeView::SetValueText(const std::string& path) {
    auto bare = [](std::string p) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return p;
    };
    SelectPath(path);
    return Selected() && bare(GetSelectedPath()) == bare(path);
}

void TQZExplorerTreeView::SelectPIDLString(const std::string& text) {
    if (text.empty()) return;
    // The text is the form GetSelectedPIDLString produces.
    TPIDLHolder pidl(StringToPIDL(text));
    if (TQZTreeNode* n = FindNode(pidl.get())) {
        SetSelected(n);
        FTopItem = n;
    }
}

std::string TQZExplorerTreeView::GetNodePath(const TQZTreeNode* node) const {
    return node ? PIDLToPath(node->FAbsolutePIDL) : "";
}

std::string TQZExplorerTreeView::GetSelectedPIDLString() const {
    return FSelected ? PIDLToString(FSelected->FAbsolutePIDL) : "";
}

bool TQZExplorerTreeView::NodeIsDriveRoot(const TQZTreeNode* node) const {
    return node && IsDriveRoot(node->FAbsolutePIDL);
}

bool TQZExplorerTreeView::NodeDriveReady(const TQZTreeNode* node) const {
    std::string path = GetNodePath(node);
    // A node with no path, or a path under no drive letter, is never ready.
    char letter = path.empty() ? 0 : DriveLetterOf(path);
    return letter != 0 && DriveReady(letter);
}

bool TQZExplorerTreeView::CanPaste(TQZTreeNode* node) const {
    if (!(Options & tvoAllowPaste) || FEditing || !node) return false;
    // The desktop root and drive roots always accept a paste; any other node needs
    // SFGAO_DROPTARGET from its parent folder.
    if (node == FRoot.get() && IsDesktopPIDL(node->FAbsolutePIDL)) return true;
    if (NodeIsDriveRoot(node)) return true;
    return AttributesOf(node->FParentFolder.get(), node->FRelativePIDL, SFGAO_DROPTARGET) & SFGAO_DROPTARGET;
}

void TQZExplorerTreeView::Watch(TQZTreeNode* node) {
    std::string path = GetNodePath(node);
    // Folders are watched only while auto-refresh is on. The IDs are kept so that InitialLoad and
    // the destructor can end the watches.
    if (!path.empty() && FAutoRefresh) {
        int id = SHWatchFolder(path);
        if (id > 0) FWatches.push_back(id);
    }
}

bool TQZExplorerTreeView::Expand(TQZTreeNode* node) {
    // A pending node is loaded first, because until then its HasChildren is not known.
    LoadNodeData(node);
    if (!node || !node->HasChildren) return false;
    // A drive root with no medium shows an error and stays closed.
    if (NodeIsDriveRoot(node) && !NodeDriveReady(node)) {
        vcl::MessageDlg("No disk in drive", vcl::TMsgDlgType::mtError, vcl::mbOK);
        return false;
    }
    // Children that are already loaded are reconciled rather than added a second time. The node
    // counts as open only with at least one child, yet true is returned even with none.
    if (node->Count() > 0) RefreshObjectNode(node); else ExpandObjectNode(node);
    node->Expanded = node->Count() > 0;
    if (HasBackground()) Invalidate();
    if (node->Expanded) Watch(node);
    return true;
}

void TQZExplorerTreeView::Collapse(TQZTreeNode* node) {
    if (!node) return;
    // `below` is a strict descendant test: the node itself is not below itself.
    auto below = [node](const TQZTreeNode* n) {
        for (const TQZTreeNode* p = n ? n->FParent : nullptr; p; p = p->FParent)
            if (p == node) return true;
        return false;
    };
    // Every descendant closes too, so opening the node again shows only one level.
    ForEach(node, [](TQZTreeNode* n) { n->Expanded = false; });
    // The top row moves up to the node, so the view does not start inside rows that are now
    // hidden.
    if (below(FTopItem)) FTopItem = node;
    // The selection inside goes to the node closed over it, as the control does.
    if (below(FSelected)) SetSelected(node);
}

TQZTreeNode* TQZExplorerTreeView::GetNextVisible(TQZTreeNode* node) const {
    if (!node) return nullptr;
    // Rows follow pre-order over open nodes: the first child of an open node, otherwise the next
    // sibling of the nearest node that has one. After the last row the result is null.
    if (node->Expanded && node->Count() > 0) return node->GetFirstChild();
    for (TQZTreeNode* n = node; n; n = n->FParent)
        if (TQZTreeNode* s = n->GetNextSibling()) return s;
    return nullptr;
}

TQZTreeNode* TQZExplorerTreeView::GetPrevVisible(TQZTreeNode* node) const {
    if (!node || !node->FParent) return nullptr;
    TQZTreeNode* prev = nullptr;
    for (auto& c : node->FParent->FChildren) {
        if (c.get() == node) break;
        prev = c.get();
    }
    // A first child steps back to its parent. Otherwise the result is the deepest last visible
    // descendant of the previous sibling; the root has no previous row.
    if (!prev) return node->FParent;
    while (prev->Expanded && prev->Count() > 0) prev = prev->Item(prev->Count() - 1);
    return prev;
}

void TQZExplorerTreeView::SetSelected(TQZTreeNode* node) {
    FSelected = node;
    // Change runs even when the node is already selected.
    Change(node);
}

void TQZExplorerTreeView::Change(TQZTreeNode* node) {
    LoadNodeData(node);
    // A drive without a medium is passed over.
    if (node && NodeIsDriveRoot(node)) {
        std::string path = GetNodePath(node);
        if (GetDriveType(path) != DRIVE_REMOTE && !NodeDriveReady(node)) {
            // The skip follows the key's direction, and FSelected is set even when there is no
            // next row. The recursion ends at a ready node, at null, or when the step returns the
            // same node.
            TQZTreeNode* next = FMovingUp ? GetPrevVisible(node) : GetNextVisible(node);
            FSelected = next;
            if (next && next != node) {
                Change(next);
                return;
            }
        }
    }
    // Pending messages are handled before the list-view hook and OnChange see the new selection.
    vcl::Application().ProcessMessages();
    if (ListViewHook) ListViewHook(this);
    if (OnChange) OnChange(this);
}

bool TQZExplorerTreeView::MouseWheel(int WheelDelta, uint8_t Shift, int, int) {
    if ((Shift & ssShift) || !FRoot) return false;
    const std::vector<TQZTreeNode*> rows = VisibleRows();
    // page is the number of 16-pixel rows that fit, and lastTop the highest top row that still
    // fills a page. With 30 rows and Height 160: page 10, lastTop 20, so top 18 scrolled by 3
    // stops at 20. A top already past lastTop is not pulled back.
    const int page = std::max(1, Height / 16), lastTop = std::max(0, int(rows.size()) - page);
    const int top = TopRow();
    if (lastTop == 0 && top == 0) return false;
    // The row offset comes from WheelLines; with Shift held the wheel is left to the caller.
    FTopItem = rows[size_t(std::clamp(top + vcl::WheelLines(WheelDelta), 0, std::max(top, lastTop)))];
    return true;
}

std::vector<TQZTreeNode*> TQZExplorerTreeView::VisibleRows() const {
    std::vector<TQZTreeNode*> rows;
    // The root comes first, then GetNextVisible order.
    for (TQZTreeNode* n = FRoot.get(); n; n = GetNextVisible(n)) rows.push_back(n);
    return rows;
}

int TQZExplorerTreeView::TopRow() const {
    const std::vector<TQZTreeNode*> rows = VisibleRows();
    auto at = std::find(rows.begin(), rows.end(), FTopItem);
    // A top item that is hidden or unset counts as row 0.
    return at == rows.end() ? 0 : int(at - rows.begin());
}

TQZTreeNode* TQZExplorerTreeView::NodeAt(int Y) const {
    if (Y < 2 || Y >= Height) return nullptr;
    const std::vector<TQZTreeNode*> rows = VisibleRows();
    // Rows start 2 pixels down: Y 40 with top row 3 gives row 3 + 38/16 = 5.
    size_t row = size_t(TopRow()) + size_t((Y - 2) / 16);
    return row < rows.size() ? rows[row] : nullptr;
}

void TQZExplorerTreeView::MakeVisible(TQZTreeNode* node) {
    const std::vector<TQZTreeNode*> rows = VisibleRows();
    auto at = std::find(rows.begin(), rows.end(), node);
    if (at == rows.end()) return;
    const int row = int(at - rows.begin()), top = TopRow(), page = std::max(1, Height / 16);
    // The view scrolls only as far as needed: upward the node becomes the top row, downward it
    // becomes the last full row. With page 10, top 0 and row 12, the top row becomes 3.
    if (row < top) FTopItem = node;
    else if (row >= top + page) FTopItem = rows[size_t(row - page + 1)];
}

void TQZExplorerTreeView::InvalidateNode(TQZTreeNode* node) {
    if (!node) return;
    const int row = [&] {
        const std::vector<TQZTreeNode*> rows = VisibleRows();
        auto at = std::find(rows.begin(), rows.end(), node);
        return at == rows.end() ? -1 : int(at - rows.begin());
    }();
    // The whole control repaints when the node's row is on screen; hidden or off-screen nodes
    // cause no repaint.
    if (row >= TopRow() && row < TopRow() + std::max(1, Height / 16)) Invalidate();
}

void TQZExplorerTreeView::ClickAt(int X, int Y) {
    if (TQZTreeNode* node = NodeAt(Y)) {
        LoadNodeData(node);
        // The box left of a node's icon opens and closes it (the root shows none).
        const int left = 4 + node->Level() * 16;
        // The box spans left-12 to left-2, matching PaintTo with x 0. A box hit toggles the node
        // and skips Click.
        if (node->FParent && X >= left - 12 && X < left - 2 && (node->HasChildren || node->Count() > 0)) {
            if (node->Expanded) Collapse(node); else Expand(node);
            return;
        }
        if (node != FSelected) SetSelected(node);
    }
    Click();
}

void TQZExplorerTreeView::DblClick() {
    vcl::TWinControl::DblClick();
    if (!FSelected) return;
    // A double click toggles the selected node.
    if (FSelected->Expanded) Collapse(FSelected); else Expand(FSelected);
}

bool TQZExplorerTreeView::KeyDown(uint16_t key, uint8_t) {
    constexpr uint16_t kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kUp = 0x26,
                       kRight = 0x27, kDown = 0x28;
    if (!FRoot) return false;
    const std::vector<TQZTreeNode*> rows = VisibleRows();
    // Without a visible selection, find returns the end, so `at` passes `last` and `none` is set.
    const int at = int(std::find(rows.begin(), rows.end(), FSelected) - rows.begin());
    const int last = int(rows.size()) - 1, page = std::max(1, Height / 16);
    const bool none = at > last;
    TQZTreeNode* to = nullptr;
    switch (key) {
        case kUp: to = none ? rows[0] : rows[size_t(std::max(0, at - 1))]; break;
        case kDown: to = none ? rows[0] : rows[size_t(std::min(last, at + 1))]; break;
        // Page keys move page-1 rows, clamped to the first and last rows: with page 10 and at 5,
        // Next goes to min(last, 14).
        case kPrior: to = none ? rows[0] : rows[size_t(std::max(0, at - (page - 1)))]; break;
        case kNext: to = none ? rows[0] : rows[size_t(std::min(last, at + (page - 1)))]; break;
        case kHome: to = rows.front(); break;
        case kEnd: to = rows.back(); break;
        case kLeft:
            // Left closes an open node, otherwise it goes to the parent. Right opens a closed
            // node, otherwise it goes to the first child.
            if (none) return true;
            if (FSelected->Expanded) {
                Collapse(FSelected);
                return true;
            }
            to = FSelected->FParent;
            break;
        case kRight:
            if (none) return true;
            if (!FSelected->Expanded) {
                Expand(FSelected);
                return true;
            }
            to = FSelected->GetFirstChild();
            break;
        default: return false;
    }
    if (to && to != FSelected) {
        // FMovingUp holds only during this SetSelected, so Change skips a drive with no medium
        // upward, in the same direction as the key.
        FMovingUp = key == kUp || key == kPrior;
        rtl::ScopeGuard reset([this] { FMovingUp = false; });
        SetSelected(to);
    }
    MakeVisible(FSelected);
    return true;
}

std::string TQZExplorerTreeView::DescribeState() const {
    std::string s = FSelected ? "selected \"" + FSelected->Text + "\"" : "no selection";
    return FRoot ? s + " root \"" + FRoot->Text + "\"" : s;
}

void TQZExplorerTreeView::KeyPress(char& key) {
    vcl::TWinControl::KeyPress(key);
    if (!FSelected) return;
    // '+' opens a closed node; '-' closes one.
    if (key == '+' && !FSelected->Expanded) Expand(FSelected);
    else if (key == '-') Collapse(FSelected);
}

int TQZExplorerTreeView::GetImageIndex(TQZTreeNode* node) const {
    if (!node) return -1;
    // A negative index means not read yet. The icon comes from the shell through the parent
    // folder, or from the absolute list when that fails, and is then cached on the node.
    if (node->ImageIndex < 0) {
        int i = GetShellIconIndex(node->FParentFolder.get(), node->FRelativePIDL, false);
        node->ImageIndex = i >= 0 ? i : GetPIDLIconIndex(node->FAbsolutePIDL, false);
    }
    return node->ImageIndex;
}

int TQZExplorerTreeView::GetSelectedIndex(TQZTreeNode* node) const {
    if (!node) return -1;
    if (node->SelectedIndex < 0) {
        // Folders get their open icon for the selected state; other items reuse the normal icon.
        if (AttributesOf(node->FParentFolder.get(), node->FRelativePIDL, SFGAO_FOLDER) & SFGAO_FOLDER) {
            int i = GetShellIconIndex(node->FParentFolder.get(), node->FRelativePIDL, true);
            node->SelectedIndex = i >= 0 ? i : GetPIDLIconIndex(node->FAbsolutePIDL, true);
        } else {
            node->SelectedIndex = GetImageIndex(node);
        }
    }
    return node->SelectedIndex;
}

void TQZExplorerTreeView::Click() {
    vcl::TWinControl::Click();
    TQZTreeNode* n = FSelected;
    // Only removable drive roots are handled: a ready one is refreshed, and one without a medium
    // loses its children while the selection moves to the next visible row.
    if (!n || !NodeIsDriveRoot(n)) return;
    if (!(AttributesOf(n->FParentFolder.get(), n->FRelativePIDL, SFGAO_REMOVABLE) & SFGAO_REMOVABLE)) return;
    if (NodeDriveReady(n)) {
        RefreshObjectNode(n);
    } else {
        DeleteChildren(n);
        SetSelected(GetNextVisible(n));
    }
}

bool TQZExplorerTreeView::CanEdit(TQZTreeNode* node) {
    // Drive roots are never edited, and neither is anything in a read-only control. FEditing
    // records the answer until Edit or a context menu ends it.
    if (!node || NodeIsDriveRoot(node)) return false;
    bool can = AttributesOf(node->FParentFolder.get(), node->FRelativePIDL, SFGAO_CANRENAME) & SFGAO_CANRENAME;
    FEditing = can && !ReadOnly;
    return FEditing;
}

bool TQZExplorerTreeView::Edit(TQZTreeNode* node, const std::string& text) {
    FEditing = false;
    // FEditing ends whatever happens. Unchanged text does no rename, and the node's text changes
    // only after the shell rename succeeds.
    if (!node || text == node->Text) return false;
    if (!RenameNode(node, text)) return false;
    node->Text = text;
    return true;
}

bool TQZExplorerTreeView::RenameNode(TQZTreeNode* node, const std::string& text) {
    // The root and nodes without a parent are never renamed.
    if (!(Options & tvoAllowRename) || !node || node == FRoot.get() || !node->FParent) return false;
    LoadNodeData(node);
    IShellFolder* folder = node->FParent->FShellFolder.get();
    if (!folder) return false;
    std::u16string wide = rtl::NameToWide(text);
    LPITEMIDLIST newRel = nullptr;
    // The shell returns the item's new relative list, which replaces both of the node's lists; a
    // call that fails or returns no list changes nothing.
    if (folder->SetNameOf(nullptr, node->FRelativePIDL, wide.c_str(), 0x20, &newRel) != com::S_OK || !newRel) {
        PidlManager->FreePIDL(newRel);
        return false;
    }
    PidlManager->TrackPIDL(newRel, "QZExplorerTreeView: RenameNode");
    // The old path is read before the lists are freed, so the notification can name it.
    std::string oldPath = GetNodePath(node);
    PidlManager->FreePIDL(node->FRelativePIDL);
    PidlManager->FreePIDL(node->FAbsolutePIDL);
    node->FRelativePIDL = newRel;
    node->FAbsolutePIDL = PidlManager->CombinePIDLs(node->FParent->FAbsolutePIDL, newRel, "QZExplorerTreeView: RenameNode");
    // Items that are not folders bind to nothing, which picks SHCNE_RENAMEITEM over
    // SHCNE_RENAMEFOLDER below.
    node->FShellFolder = BindFromDesktop(node->FAbsolutePIDL);
    // Our own renames are announced like any other shell change.
    SHChangeNotifyPath(node->FShellFolder ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, oldPath, GetNodePath(node));
    return true;
}

uint32_t TQZExplorerTreeView::DoStartDrag() {
    if (!FSelected || ReadOnly) return DROPEFFECT_NONE;
    TDropPIDLSource source;
    // The source carries the selected node's parent folder and its relative list; for the root,
    // its own absolute list stands as the folder.
    source.SetFolder(FSelected->FParent ? FSelected->FParent->FAbsolutePIDL : FSelected->FAbsolutePIDL);
    source.AddItem(FSelected->FRelativePIDL);
    source.DragTypes = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    source.ShowImage = true;
    source.HotSpotX = 30;
    source.HotSpotY = 5;
    return source.Execute();
}

void TQZExplorerTreeView::EditSelected() {
    if (FSelected && CanEdit(FSelected) && OnStartEdit) OnStartEdit(this);
}

void TQZExplorerTreeView::ContextMenu(TQZTreeNode* node, int x, int y) {
    if (!(Options & tvoContextMenu) || !node || !node->FParentFolder) return;
    LPCITEMIDLIST rel = node->FRelativePIDL;
    TRenameEvent rename;
    // Rename is offered only for the selected node, and only when it is editable. FEditing is
    // cleared again because CanEdit set it without an edit having started.
    if (node == FSelected && CanEdit(node)) rename = [this] { EditSelected(); };
    FEditing = false;
    // Held until the next menu: menu messages go to it meanwhile.
    FContextMenu2 = nullptr;
    // Verbs are passed to VerbInvoked, which brackets a paste with ListViewWatch.
    TVerbInvokedEvent invoked = [this](const std::string& verb, bool after) { VerbInvoked(verb, after); };
    // The node the menu is for shows as highlighted while it is open.
    DragOver(node);
    InvalidateNode(FSelected);
    // The guard removes the highlight when the menu returns, exceptions included.
    rtl::ScopeGuard unhighlight([this] {
        DragLeave();
        InvalidateNode(FSelected);
    });
    ShowContextMenu(this, GetOwnerHandle(), x, y, invoked, rename, FContextMenu2, &rel, 1, node->FParentFolder.get());
}

intptr_t ContextMenuMessage(winshell::IContextMenu2* menu, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                            bool& handled) {
    handled = false;
    switch (msg) {
        case WM_INITMENUPOPUP:
        case WM_MEASUREITEM:
        case WM_MENUCHAR:
        case WM_DRAWITEM:
            // Owner-drawn and submenu messages go to IContextMenu2 while the menu is open; with no
            // such menu they are left unhandled.
            if (!menu) return 0;
            handled = true;
            menu->HandleMenuMsg(msg, wParam, lParam);
            return 0;
        case WM_MENUSELECT: {
            // The low word holds the item ID and the high word the menu flags. Items with no ID
            // and submenus get no help text.
            unsigned id = unsigned(wParam & 0xFFFF), flags = unsigned((wParam >> 16) & 0xFFFF);
            char buffer[1024] = {};
            if (menu && id != 0 && !(flags & MF_POPUP) &&
                FAILED(menu->GetCommandString(id - 1, GCS_HELPTEXTA, nullptr, buffer, sizeof buffer)))
                buffer[0] = buffer[1] = 0;
            // The last two bytes are forced to zero, so both the narrow and the wide reading stop
            // inside the buffer.
            buffer[sizeof buffer - 1] = buffer[sizeof buffer - 2] = 0;
            std::string text;
            // The text is asked for as narrow, but a zero second byte after a non-zero first one
            // is read as UTF-16 text. A one-character narrow text such as "A" reads the same
            // either way: the pair 'A',0 gives 'A', and the next pair 0,0 ends it.
            if (buffer[1] == 0 && buffer[0] != 0) {
                // A wide text: UTF-16 code units up to a zero one.
                std::u16string wide;
                for (size_t i = 0; i + 1 < sizeof buffer; i += 2) {
                    char16_t c = char16_t(uint8_t(buffer[i]) | uint8_t(buffer[i + 1]) << 8);
                    if (c == 0) break;
                    wide += c;
                }
                text = rtl::WideToUtf8(wide);
            } else {
                text = buffer;
            }
            // '&' mnemonic marks are removed before the text is shown as the hint.
            text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
            vcl::Application().Hint = text;
            return 0;
        }
        default: return 0;
    }
}

void TQZExplorerTreeView::VerbInvoked(const std::string& Verb, bool After) {
    // A paste calls ListViewWatch(false) before and ListViewWatch(true) after, as DropFiles does
    // for its file operations.
    if (ListViewWatch && rtl::LowerCase(Verb) == "paste") ListViewWatch(After);
}

HWND TQZExplorerTreeView::GetOwnerHandle() const {
    // The owner control is tried first, then the parent, then the tree itself.
    if (auto* owner = dynamic_cast<vcl::TWinControl*>(Owner())) return owner;
    if (Parent()) return Parent();
    return const_cast<TQZExplorerTreeView*>(this);
}

intptr_t TQZExplorerTreeView::MenuMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& handled) {
    return ContextMenuMessage(FContextMenu2.get(), msg, wParam, lParam, handled);
}

void TQZExplorerTreeView::SetCompressedColor(vcl::TColor value) {
    FCompressedColor = value;
    Invalidate();
}

void TQZExplorerTreeView::SetCheckmarks(bool value) {
    if (value == FCheckmarks) return;
    // The checkbox style needs a recreated window, and the tree is loaded again after it.
    FCheckmarks = value;
    RecreateWnd();
    if (FHandleAllocated) InitialLoad();
}

void TQZExplorerTreeView::SetInfoTips(bool value) { FInfoTips = value; }

uint32_t TQZExplorerTreeView::WindowStyle() const {
    return StyleBits() | (FCheckmarks ? TVS_CHECKBOXES : 0) | (FInfoTips ? TVS_INFOTIP : 0);
}

std::u16string QueryInfoTip(IShellFolder* folder, LPCITEMIDLIST rel) {
    // An item with no IQueryInfo gives an empty tip.
    ComPtr<IQueryInfo> info;
    if (!folder || !rel || FAILED(folder->GetUIObjectOf(nullptr, 1, &rel, IID_IQueryInfo, nullptr, info.putVoid())) ||
        !info)
        return u"";
    com::LPOLESTR wide = nullptr;
    if (FAILED(info->GetInfoTip(0, &wide)) || !wide) return u"";
    std::u16string tip(wide, com::OleStrLen(wide));
    // The tip is copied before the shell-allocated string is freed.
    com::CoTaskMemFree(wide);
    return tip;
}

std::string TQZExplorerTreeView::GetInfoTip(TQZTreeNode* node, size_t bufferSize) const {
    // Nothing is returned while tooltips are off.
    if (!ToolTips || !node) return "";
    std::u16string tip = QueryInfoTip(node->FParentFolder.get(), node->FRelativePIDL);
    // Copied only when it fits the control's buffer with its terminator.
    return tip.size() < bufferSize ? rtl::WideToUtf8(tip) : "";
}

uint32_t MaxDragEffectOf(const TDropPIDLTarget* data) {
    // Each item can only lower the effect, from move to copy to link to 0. A folder list that
    // cannot be read gives copy. An item that can copy but not move drops move to copy. One that
    // can neither move nor copy falls two steps in one pass.
    uint32_t max = DROPEFFECT_MOVE;
    TPIDLHolder folderList(data ? data->GetFolderPIDL() : nullptr);
    if (!folderList.get()) return DROPEFFECT_COPY;
    ComPtr<IShellFolder> folder = BindFromDesktop(folderList.get());
    for (int i = 1; i < data->PIDLCount(); ++i) {
        TPIDLHolder rel(data->GetRelativeID(i));
        DWORD a = AttributesOf(folder.get(), rel.get(), SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANLINK);
        if (max == DROPEFFECT_MOVE && !(a & SFGAO_CANMOVE)) max = DROPEFFECT_COPY;
        if (max == DROPEFFECT_COPY && !(a & SFGAO_CANCOPY)) max = DROPEFFECT_LINK;
        if (max == DROPEFFECT_LINK && !(a & SFGAO_CANLINK)) max = 0;
    }
    return max;
}

bool AllExecutables(const TDropPIDLTarget& data) {
    // An empty file list does not count as all executables.
    bool allExe = data.Files().Count() > 0;
    for (int i = 0; i < data.Files().Count() && allExe; ++i) allExe = IsExecutable(data.Files()[i]);
    return allExe;
}

uint32_t ChooseDropEffect(TShiftState shift, bool allExe, const std::string& sourcePath, const std::string& targetPath,
                          uint32_t allowed) {
    bool shiftKey = shift & ssShift, ctrl = shift & ssCtrl;
    // Shift+Ctrl links, Shift moves and Ctrl copies, each only if allowed. With no key held,
    // executables are linked, and items on the same device are moved. For example /home/a onto
    // /home/b moves, while onto a stick on another device copies.
    if (shiftKey && ctrl && (allowed & DROPEFFECT_LINK)) return DROPEFFECT_LINK;
    if (shiftKey && !ctrl && (allowed & DROPEFFECT_MOVE)) return DROPEFFECT_MOVE;
    if (ctrl && !shiftKey && (allowed & DROPEFFECT_COPY)) return DROPEFFECT_COPY;
    if (allExe && (allowed & DROPEFFECT_LINK)) return DROPEFFECT_LINK;
    // "The same drive" is the same file system, told by the device number.
    if (!sourcePath.empty() && !targetPath.empty() && DeviceOf(sourcePath) == DeviceOf(targetPath) &&
        DeviceOf(sourcePath) != dev_t(-1) && (allowed & DROPEFFECT_MOVE))
        return DROPEFFECT_MOVE;
    // The fallback is the first allowed of copy, move and link.
    if (allowed & DROPEFFECT_COPY) return DROPEFFECT_COPY;
    if (allowed & DROPEFFECT_MOVE) return DROPEFFECT_MOVE;
    if (allowed & DROPEFFECT_LINK) return DROPEFFECT_LINK;
    return 0;
}

uint32_t LimitDropEffect(uint32_t effect, uint32_t maxEffect) {
    // Each step weakens the effect to fit maxEffect: move with a link maximum becomes copy and
    // then link, and with a maximum of 0 it ends at 0.
    if (effect == DROPEFFECT_MOVE && maxEffect != DROPEFFECT_MOVE) effect = DROPEFFECT_COPY;
    if (effect == DROPEFFECT_COPY && maxEffect != DROPEFFECT_MOVE && maxEffect != DROPEFFECT_COPY)
        effect = DROPEFFECT_LINK;
    if (effect == DROPEFFECT_LINK && maxEffect == 0) effect = 0;
    return effect;
}

void TQZExplorerTreeView::DragEnter(TDropPIDLTarget* data) {
    FDropData = data;
    // The maximum is worked out once, when the drag enters, and reused on every move over the
    // tree.
    FMaxDragEffect = MaxDragEffectOf(data);
}

void TQZExplorerTreeView::DragOver(TQZTreeNode* node) {
    // Only a change of node repaints, and only the old and new rows.
    if (node == FDropHighlight) return;
    InvalidateNode(FDropHighlight);
    FDropHighlight = node;
    InvalidateNode(node);
}

uint32_t TQZExplorerTreeView::GetDropEffect(TShiftState shift, TQZTreeNode* node, int y, uint32_t allowed) {
    if (!node || !FDropData) return 0;
    bool allExe = AllExecutables(*FDropData);
    TPIDLHolder source(FDropData->GetFolderPIDL());
    // Dropping onto the folder the items came from gives no effect.
    if (source.get() && ILIsEqual(source.get(), node->FAbsolutePIDL)) return 0;
    uint32_t effect = ChooseDropEffect(shift, allExe, PIDLToPath(source.get()), GetNodePath(node), allowed);
    if (!CanPaste(node)) return 0;
    effect = LimitDropEffect(effect, FMaxDragEffect);
    // Within 15 pixels of the top or bottom the scroll flag is added, so the tree scrolls while
    // the drag waits there.
    if (y < 15 || y > ClientHeight - 15) effect |= DROPEFFECT_SCROLL;
    return effect;
}

void TQZExplorerTreeView::DropFiles(uint32_t effect, TQZTreeNode* node) {
    // The highlight goes first; the scroll bit is removed so that only copy, move or link remain.
    DragLeave();
    if (!FDropData) return;
    effect &= ~DROPEFFECT_SCROLL;
    bool moved = false;
    if (node && FDropData->Files().Count() > 0 && effect != DROPEFFECT_LINK) {
        // The list view shows the target folder: it must not reload it under the operation.
        std::function<void(bool)> watch = node == FSelected ? ListViewWatch : nullptr;
        if (watch) watch(false);
        rtl::ScopeGuard on([&watch] {
            if (watch) watch(true);
        });
        FFileOperation->ResetOperation();
        FFileOperation->FileOperation = effect == DROPEFFECT_MOVE ? TQZOperation::foMove : TQZOperation::foCopy;
        FFileOperation->SetSourceFiles(FDropData->Files());
        FFileOperation->Destination().Add(GetNodePath(node));
        // The operation counts as a move only when a move reports success.
        moved = FFileOperation->Execute() && effect == DROPEFFECT_MOVE;
    } else if (node && effect == DROPEFFECT_LINK) {
        CreateLinks(*FDropData, GetNodePath(node));
    }
    // FLastDropNode lets FileChange skip refreshing this node again after a rename notification;
    // FileChange clears it.
    FLastDropNode = node;
    if (node) RefreshObjectNode(node);
    if (moved) {
        // Nodes of moved folders that no longer exist on disk are removed from the tree.
        for (int i = 1; i < FDropData->PIDLCount(); ++i) {
            TPIDLHolder abs(FDropData->GetAbsoluteID(i));
            TQZTreeNode* n = FindLoadedNode(abs.get());
            if (n && !FolderExists(GetNodePath(n))) DeleteNode(n);
        }
    }
}

void TQZExplorerTreeView::AddNewNode(TQZTreeNode* parent, LPCITEMIDLIST absPidl) {
    // The node is loaded in full now rather than left pending. Icons come from the path when there
    // is one.
    TQZTreeNode* child = AddChild(parent, GetPIDLDisplayName(absPidl));
    ComPtr<IShellFolder> sub = BindFromDesktop(absPidl);
    child->FParentFolder = parent->FShellFolder;
    AddNodeData(child, sub.get(), PidlManager->ClonePIDL(ILFindLastID(absPidl), "QZExplorerTreeView: AddNewNode"));
    std::string path = PIDLToPath(absPidl);
    if (!path.empty()) {
        child->ImageIndex = GetPathIconIndex(path, false);
        child->SelectedIndex = GetPathIconIndex(path, true);
    }
    // The parent gains a box only when its own parent is open.
    if (parent->FParent && parent->FParent->Expanded) parent->HasChildren = true;
    // Overlays follow the same rule as in LoadNodeData.
    DWORD a = AttributesOf(parent->FShellFolder.get(), child->FRelativePIDL, SFGAO_LINK | 0x20000);
    if (a & SFGAO_LINK) child->OverlayIndex = 1;
    if (a & 0x20000) child->OverlayIndex = 0;
    SortChildren(parent);
}

void TQZExplorerTreeView::FileChange(TQZShellChangeEvents events, LPITEMIDLIST* pidls) {
    using E = TQZShellChangeEvent;
    auto has = [&](E e) { return (events & EventBit(e)) != 0; };
    bool nonFolders = FFolderTypes & ftNonFolders;
    // p1 and p2 are the first and second lists of the event, such as the old and new names of a
    // rename.
    LPITEMIDLIST p1 = pidls ? pidls[0] : nullptr;
    LPITEMIDLIST p2 = pidls ? pidls[1] : nullptr;
    if (has(E::RenameFolder) || (has(E::RenameItem) && nonFolders)) {
        TPIDLHolder a(PidlManager->ClonePIDL(p1, "QZExplorerTreeView: FileChange"));
        TPIDLHolder b(PidlManager->ClonePIDL(p2, "QZExplorerTreeView: FileChange"));
        ILRemoveLastID(a.get());
        ILRemoveLastID(b.get());
        // A rename within one folder refreshes that folder. A move deletes the old node and
        // refreshes the new parent, unless DropFiles has just refreshed it.
        if (ILIsEqual(a.get(), b.get())) {
            RefreshObjectNode(FindLoadedNode(a.get()));
        } else {
            DeleteNode(FindLoadedNode(p1));
            TQZTreeNode* n = FindLoadedNode(b.get());
            if (n != FLastDropNode) RefreshObjectNode(n);
        }
    }
    if (has(E::DriveRemoved) || has(E::RmDir) || (has(E::Delete) && nonFolders)) {
        if (TQZTreeNode* n = FindLoadedNode(p1)) {
            bool wasSelected = false;
            ForEach(n, [&](TQZTreeNode* x) { wasSelected = wasSelected || x == FSelected; });
            // A selection inside the removed subtree moves to the row above it, and Change is then
            // fired for that row.
            if (wasSelected) FSelected = GetPrevVisible(n);
            DeleteNode(n);
            if (wasSelected && FSelected) Change(FSelected);
        }
    }
    if (has(E::MkDir) || has(E::DriveAddGUI) || (has(E::Create) && nonFolders)) {
        TPIDLHolder parentList(PidlManager->ClonePIDL(p1, "QZExplorerTreeView: FileChange"));
        ILRemoveLastID(parentList.get());
        if (TQZTreeNode* parent = FindLoadedNode(parentList.get())) {
            if (parent->Expanded) {
                // A new item is added only under an open parent and only once, since a refresh may
                // have added it already. A closed parent just gets its box, after LoadNodeData has
                // run through the comma operator.
                if (!FindLoadedNode(p1)) AddNewNode(parent, p1);
            } else if (LoadNodeData(parent), !parent->HasChildren) {
                parent->HasChildren = true;
            }
        }
    }
    for (E e : {E::MediaRemoved, E::MediaInserted}) {
        if (!has(e)) continue;
        TQZTreeNode* n = FindLoadedNode(p1);
        // Only CD-ROM drive roots re-read their icon and name, after FlushCache.
        if (n && NodeIsDriveRoot(n) && GetDriveType(GetNodePath(n)) == DRIVE_CDROM) {
            FlushCache();
            n->ImageIndex = GetPIDLIconIndex(n->FAbsolutePIDL, false);
            n->SelectedIndex = GetPIDLIconIndex(n->FAbsolutePIDL, true);
            n->Text = GetPIDLDisplayName(n->FAbsolutePIDL);
        }
    }
    // RefreshObjectNode does nothing for a folder that is not loaded, because it returns for null.
    if (has(E::FreeSpace) || has(E::UpdateDir)) RefreshObjectNode(FindLoadedNode(p1));
    // Only the first notification after a drop skips the drop target.
    FLastDropNode = nullptr;
}

void TQZExplorerTreeView::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    vcl::TWinControl::PaintTo(canvas, x, y);
    // The tiles move with the rows: they start at the first row's top, scrolled away.
    if (HasBackground())
        PaintTiles(canvas, x, y, Width, Height, Background().Graphic(), 0, -16 * TopRow());
    gdi::HDC dc = canvas.Handle();
    if (!dc || !FRoot) return;
    gdi::LOGFONT lf;
    lf.lfHeight = -11;
    std::strncpy(lf.lfFaceName, Font.Name.c_str(), sizeof lf.lfFaceName - 1);
    gdi::HFONT font = gdi::CreateFontIndirect(&lf);
    gdi::HGDIOBJ oldFont = font ? gdi::SelectObject(dc, font) : nullptr;
    gdi::SetBkMode(dc, gdi::TRANSPARENT);
    // Rows from the top item, or from the root.
    std::vector<const TQZTreeNode*> rows;
    std::function<void(const TQZTreeNode*)> walk = [&](const TQZTreeNode* n) {
        rows.push_back(n);
        if (n->Expanded)
            for (const auto& ch : n->FChildren) walk(ch.get());
    };
    walk(FRoot.get());
    // first is the top item's index; a top item that is not found starts at the root.
    size_t first = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == FTopItem) first = i;
    int baseLevel = 0;  // ShowRoot is off: the root's own lines and box are not drawn
    // Rows are drawn until the bottom, and a partly visible last row is drawn too.
    for (size_t i = first, row = 0; i < rows.size() && int(row) * 16 < Height; ++i, ++row) {
        const TQZTreeNode* n = rows[i];
        LoadNodeData(const_cast<TQZTreeNode*>(n));
        int top = y + 2 + int(row) * 16;
        int left = x + 4 + (n->Level() - baseLevel) * 16;
        if (n->FParent) {
            canvas.Pen.Color = 0x808080;
            canvas.MoveTo(left - 8, top + 8);
            canvas.LineTo(left - 1, top + 8);
            if (n->HasChildren || n->Count() > 0) {
                canvas.Brush.Color = vcl::clWhite;
                canvas.Brush.Clear = false;
                // The 9-by-9 box spans left-12 to left-3; its horizontal stroke always shows, and
                // the vertical stroke makes it a plus while the node is closed.
                canvas.Rectangle(left - 12, top + 4, left - 3, top + 13);
                canvas.Pen.Color = vcl::clBlack;
                canvas.MoveTo(left - 10, top + 8);
                canvas.LineTo(left - 5, top + 8);
                if (!n->Expanded) {
                    canvas.MoveTo(left - 8, top + 6);
                    canvas.LineTo(left - 8, top + 11);
                }
            }
        }
        TQZTreeNode* mutableNode = const_cast<TQZTreeNode*>(n);
        int icon = n == FSelected ? GetSelectedIndex(mutableNode) : GetImageIndex(mutableNode);
        PaintSystemIcon(canvas, left, top, icon, 16);
        // a name's bytes that are no UTF-8 show as U+FFFD
        const std::string shown = rtl::ShownName(n->Text);
        gdi::SIZE ext{};
        gdi::GetTextExtentPoint32(dc, shown.c_str(), int(shown.size()), &ext);
        // A drop target under a drag takes the highlight from the selection meanwhile.
        if (n == (FDropHighlight ? FDropHighlight : FSelected)) {
            canvas.Brush.Color = 0x6A240A;  // the highlight colour
            canvas.Brush.Clear = false;
            // The highlight runs from 2 pixels before the text to 2 pixels past its measured
            // width.
            canvas.FillRect(vcl::Rect(left + 18, top, left + 22 + ext.cx, top + 16));
            gdi::SetTextColor(dc, gdi::RGB(255, 255, 255));
        } else {
            vcl::TColor color = vcl::ColorToRGB(n->FCompressed ? FCompressedColor : vcl::clWindowText);
            // The colour keeps red in its low byte and blue in bits 16 to 23.
            gdi::SetTextColor(dc, gdi::RGB(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
        }
        gdi::TextOut(dc, left + 20, top + 1, shown.c_str(), int(shown.size()));
    }
    // The earlier font is put back before the created one is deleted.
    if (oldFont) gdi::SelectObject(dc, oldFont);
    if (font) gdi::DeleteObject(font);
}

std::string TQZExplorerTreeView::Dump() const {
    std::string out;
    if (!FRoot) return out;
    std::function<void(const TQZTreeNode*, int)> walk = [&](const TQZTreeNode* n, int depth) {
        // Pending nodes are loaded first, so "> " marks closed nodes that have children. Each
        // level indents two spaces, "+ " marks an open node and " *" the selection.
        LoadNodeData(const_cast<TQZTreeNode*>(n));
        out += std::string(size_t(depth) * 2, ' ');
        out += n->Expanded ? "+ " : n->HasChildren ? "> " : "  ";
        out += n->Text;
        if (n == FSelected) out += " *";
        out += '\n';
        if (n->Expanded)
            for (const auto& c : n->FChildren) walk(c.get(), depth + 1);
    };
    walk(FRoot.get(), 0);
    return out;
}

}  // namespace shell
