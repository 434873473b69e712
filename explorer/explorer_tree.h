// The explorer tree view over the shell namespace, and the item routines it shares with
// the list view: display and type names, executables, shortcuts for dropped items.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/vcl/forms.h"
#include "platform/shell/shcontextmenu.h"
#include "explorer/fileoperation.h"
#include "explorer/filenotify.h"
#include "explorer/shellcommon.h"
#include "explorer/view_bases.h"

namespace shell {

// ---- the drag-and-drop pack's item-ID drop target, headless -----------------------------
// What an incoming drop of shell items carries: the source folder, and each item's
// relative and absolute lists and path. Entry 0 is the folder.
class TDropPIDLTarget {
public:
    // The items named by paths, all in one folder; false when they are not.
    bool SetFromPaths(const std::vector<std::string>& paths);
    int PIDLCount() const { return int(FItems.size()) + 1; }
    LPITEMIDLIST GetFolderPIDL() const;          // new list; the caller frees it
    LPITEMIDLIST GetAbsoluteID(int index) const; // 1..PIDLCount-1; new list
    LPITEMIDLIST GetRelativeID(int index) const; // new list
    const rtl::TStringList& Files() const { return FFiles; }
    // The items given as a folder's absolute list and relative lists, as a drag source
    // offers them; false when a list is missing.
    bool SetFromLists(LPCITEMIDLIST folder, const std::vector<LPCITEMIDLIST>& items);

private:
    std::string FFolder;               // bytes of the folder's absolute list
    std::vector<std::string> FItems;   // bytes of each item's absolute list
    rtl::TStringList FFiles;
};

// The pack's item-ID drop source: a folder and items of it, dragged with the allowed
// effects. Headless, the drag loop that the platform would run is replaceable: it gets
// the source and answers the effect of the drop (none without a loop).
class TDropPIDLSource {
public:
    using TDragLoop = std::function<uint32_t(TDropPIDLSource& source)>;
    static TDragLoop SetDragLoop(TDragLoop loop);

    void SetFolder(LPCITEMIDLIST absPidl);
    void AddItem(LPCITEMIDLIST relPidl);
    uint32_t DragTypes = 0;
    int HotSpotX = 0, HotSpotY = 0;
    bool ShowImage = false;
    // Runs the drag to its end; answers the drop's effect.
    uint32_t Execute();
    // What a drop target receives.
    bool GetData(TDropPIDLTarget& target) const;

private:
    std::string FFolder;
    std::vector<std::string> FItems;
};

constexpr uint32_t TVS_CHECKBOXES = 0x100;
constexpr uint32_t TVS_INFOTIP = 0x800;
constexpr uint32_t WM_DRAWITEM = 0x2B, WM_MEASUREITEM = 0x2C, WM_INITMENUPOPUP = 0x117, WM_MENUSELECT = 0x11F,
                   WM_MENUCHAR = 0x120;
constexpr uint32_t MF_POPUP = 0x10;

constexpr uint32_t DROPEFFECT_NONE = 0;
constexpr uint32_t DROPEFFECT_COPY = 1;
constexpr uint32_t DROPEFFECT_MOVE = 2;
constexpr uint32_t DROPEFFECT_LINK = 4;
constexpr uint32_t DROPEFFECT_SCROLL = 0x80000000;

enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

// Binding and asking folders: null or 0 where the shell fails.
com::ComPtr<IShellFolder> DesktopFolder();
com::ComPtr<IShellFolder> BindFromDesktop(LPCITEMIDLIST absPidl);
com::ComPtr<IShellFolder> BindChild(IShellFolder* folder, LPCITEMIDLIST rel);
winshell::DWORD AttributesOf(IShellFolder* folder, LPCITEMIDLIST rel, winshell::DWORD mask);

// The drop rules the tree and list views share: the most a drop of these items may do,
// whether every dropped item is a program, the effect the keys and drives choose, and
// that effect limited by the most allowed.
uint32_t MaxDragEffectOf(const TDropPIDLTarget* data);
bool AllExecutables(const TDropPIDLTarget& data);
uint32_t ChooseDropEffect(TShiftState shift, bool allExe, const std::string& sourcePath, const std::string& targetPath,
                          uint32_t allowed);
uint32_t LimitDropEffect(uint32_t effect, uint32_t maxEffect);

// The shell's tip for an item of a folder (its tip object's text); empty when it has none.
std::u16string QueryInfoTip(IShellFolder* folder, LPCITEMIDLIST rel);

// ---- item routines ----------------------------------------------------------------------
std::string GetFolderDisplayName(IShellFolder* folder, LPCITEMIDLIST relPidl);
std::string GetTypeName(LPCITEMIDLIST pidl);
bool IsExecutable(const std::string& path);
std::string RemoveColons(const std::string& text);
// The first relative list whose first item ID equals the given one's; -1 when none.
int FindPIDLInList(const std::vector<LPITEMIDLIST>& list, LPCITEMIDLIST relPidl);
// One shortcut (a symbolic link named after the item, with ".lnk") in `folder` for each
// dropped item.
void CreateLinks(const TDropPIDLTarget& dropTarget, const std::string& folder);

using TVerbInvokedEvent = std::function<void(const std::string& verb, bool after)>;
using TRenameEvent = std::function<void()>;
// The shell's context menu for items of a folder at a point: a chosen command runs
// between two calls of onInvoke, "rename" calls onRename instead.
void ShowContextMenu(HWND menuWnd, HWND ownerWnd, int x, int y, const TVerbInvokedEvent& onInvoke,
                     const TRenameEvent& onRename, com::ComPtr<winshell::IContextMenu2>& contextMenu2,
                     LPCITEMIDLIST* pidls, unsigned count, IShellFolder* folder);
// A menu message while a context menu is open (`menu` null: none is): WM_INITMENUPOPUP,
// WM_MEASUREITEM, WM_MENUCHAR and WM_DRAWITEM go to the menu's handler (`handled` tells
// whether they did); WM_MENUSELECT puts the command's help text into Application().Hint.
intptr_t ContextMenuMessage(winshell::IContextMenu2* menu, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                            bool& handled);
// Runs a named verb for the items without showing a menu.
bool InvokeVerb(HWND menuWnd, HWND ownerWnd, const std::string& verb, const TVerbInvokedEvent& onInvoke,
                LPCITEMIDLIST* pidls, unsigned count, IShellFolder* folder);

// ---- the tree ---------------------------------------------------------------------------
enum TQZFolderType : unsigned { ftFolders = 1, ftNonFolders = 2, ftIncludeHidden = 4, ftIncludeSystem = 8 };
using TQZFolderTypes = unsigned;
enum TQZETVOption : unsigned {
    tvoContextMenu = 1, tvoAllowRename = 2, tvoAllowDelete = 4, tvoAllowCopy = 8, tvoAllowCut = 16,
    tvoAllowPaste = 32, tvoAllowExecute = 64
};
using TQZETVOptions = unsigned;

class TQZExplorerTreeView;

class TQZTreeNode {
public:
    ~TQZTreeNode();
    std::string Text;
    int ImageIndex = -1;
    int SelectedIndex = -1;
    int OverlayIndex = -1;
    bool HasChildren = false;
    bool Expanded = false;

    TQZTreeNode* Parent() const { return FParent; }
    int Count() const { return int(FChildren.size()); }
    TQZTreeNode* Item(int i) const { return FChildren.at(size_t(i)).get(); }
    TQZTreeNode* GetFirstChild() const { return FChildren.empty() ? nullptr : FChildren.front().get(); }
    TQZTreeNode* GetNextSibling() const;
    int Level() const { return FParent ? FParent->Level() + 1 : 0; }

    bool FCompressed = false;
    // Bound folder, overlay, compression and has-children flag not read yet (see LoadNodeData).
    bool FDataPending = false;
    com::ComPtr<IShellFolder> FParentFolder;
    com::ComPtr<IShellFolder> FShellFolder;
    LPITEMIDLIST FRelativePIDL = nullptr;  // owned
    LPITEMIDLIST FAbsolutePIDL = nullptr;  // owned

private:
    friend class TQZExplorerTreeView;
    TQZTreeNode* FParent = nullptr;
    std::vector<std::unique_ptr<TQZTreeNode>> FChildren;
};

class TQZExplorerTreeView : public TQZCustomTreeView {
public:
    explicit TQZExplorerTreeView(rtl::TComponent* owner = nullptr);
    ~TQZExplorerTreeView() override;

    // Properties.
    TQZRootFolder RootFolder() const { return FRootFolder; }
    void SetRootFolder(TQZRootFolder value);
    const std::string& CustomRootDirectory() const { return FCustomRootDirectory; }
    void SetCustomRootDirectory(const std::string& value);
    const std::string& RootAlias() const { return FRootAlias; }
    void SetRootAlias(const std::string& value);
    TQZFolderTypes FolderTypes() const { return FFolderTypes; }
    void SetFolderTypes(TQZFolderTypes value);
    TQZETVOptions Options = 0;
    bool AutoRefresh() const { return FAutoRefresh; }
    void SetAutoRefresh(bool value);
    bool ReadOnly = false;
    int ClientHeight = 300;
    // Text colour of compressed items; setting it repaints.
    vcl::TColor CompressedColor() const { return FCompressedColor; }
    void SetCompressedColor(vcl::TColor value);
    // Check boxes beside the items (TVS_CHECKBOXES); setting it makes the window again.
    bool Checkmarks() const { return FCheckmarks; }
    void SetCheckmarks(bool value);
    // Info tips (TVS_INFOTIP), switched on the live window.
    bool InfoTips() const { return FInfoTips; }
    void SetInfoTips(bool value);
    bool ToolTips = true;
    // The window style bits of the tree's own settings.
    uint32_t WindowStyle() const;
    // The tip the control shows for a node: empty without ToolTips, without a tip, or
    // when the tip does not fit a buffer of `bufferSize` characters.
    std::string GetInfoTip(TQZTreeNode* node, size_t bufferSize = 1024) const;
    // The window that owns what the context menu opens: the owner's when it is a windowed
    // control, else the parent's, else the tree's own.
    HWND GetOwnerHandle() const;
    // Menu messages while a context menu is open go to its handler; `handled` tells
    // whether they did. WM_MENUSELECT puts the command's help text into Application().Hint.
    intptr_t MenuMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& handled);
    winshell::IContextMenu2* ContextMenu2() const { return FContextMenu2.get(); }
    rtl::TNotifyEvent OnChange;
    // Set by a list view the tree drives: runs when the selection changed, before OnChange.
    rtl::TNotifyEvent ListViewHook;
    // Set with the hook: switches that list view's folder watch off (false) and on (true).
    std::function<void(bool)> ListViewWatch;

    // The headless window: loading happens when it is created.
    void CreateWnd();
    bool HandleAllocated() const { return FHandleAllocated; }

    void InitialLoad();
    virtual void ExpandObjectNode(TQZTreeNode* node);
    void RefreshObjectNode(TQZTreeNode* node);
    TQZTreeNode* FindLoadedNode(LPCITEMIDLIST absPidl) const;
    TQZTreeNode* FindNode(LPCITEMIDLIST absPidl);
    void SelectPath(const std::string& path);
    void SelectPIDLString(const std::string& text);
    std::string GetSelectedPath() const { return GetNodePath(FSelected); }
    std::string GetNodePath(const TQZTreeNode* node) const;
    std::string GetSelectedPIDLString() const;
    bool CanPaste(TQZTreeNode* node) const;
    void SortChildren(TQZTreeNode* node);
    // Expansion reads only the names of a folder's items, so that the first screen of a
    // large folder shows at once; each node's folder binding and attributes are read
    // here, when the node is shown or used. Counted for tests.
    void LoadNodeData(TQZTreeNode* node) const;
    int NodeDataLoads() const { return FNodeDataLoads; }

    // Rows the control shows (16 pixels each); the top row is TopItem's.
    int TopRow() const;
    // The node on the row at a point of the control (null: none there).
    TQZTreeNode* NodeAt(int Y) const;
    // A click selects the node under the point, or opens or closes it on its box; a double
    // click opens or closes the selected node.
    void ClickAt(int X, int Y) override;
    void DblClick() override;
    // The tree's keys: the arrows, Home, End, PgUp and PgDn move the selection (Left and
    // Right also close and open); the selection stays in view.
    bool KeyDown(uint16_t key, uint8_t shift) override;
    // Repaints the node's row when it is in view.
    virtual void InvalidateNode(TQZTreeNode* node);
    // Taking the focus repaints the selected node, whose highlight shows the focus.
    void DoEnter() override { InvalidateNode(FSelected); }
    // The wheel scrolls the rows (three a notch) until the last one is in view; the
    // selection stays.
    bool MouseWheel(int WheelDelta, uint8_t Shift, int X, int Y) override;

    // The class library's tree operations the user drives.
    TQZTreeNode* Root() const { return FRoot.get(); }
    TQZTreeNode* Selected() const { return FSelected; }
    void SetSelected(TQZTreeNode* node);
    TQZTreeNode* TopItem() const { return FTopItem; }
    bool Expand(TQZTreeNode* node);        // the user's expansion: false when refused
    void Collapse(TQZTreeNode* node);
    bool CanEdit(TQZTreeNode* node);
    // In-place edit ended with `text`: true when the node took it.
    bool Edit(TQZTreeNode* node, const std::string& text);
    bool IsEditing() const { return FEditing; }
    void Click() override;
    std::string ClassName() const override { return "TQZExplorerTreeView"; }
    std::string DescribeState() const override;
    // The user picks the folder of that path; false when the tree cannot show it.
    bool SetValueText(const std::string& path) override;
    // Draws the visible nodes, 16 pixels a row from the top item: lines, expand boxes,
    // a small icon per kind, the text; the selected node highlighted.
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;
    TQZTreeNode* GetNextVisible(TQZTreeNode* node) const;
    // Keypad plus expands the selected node one level, keypad minus collapses it and
    // everything below it.
    void KeyPress(char& key) override;
    // Icons resolved on demand while a node's index is still negative.
    int GetImageIndex(TQZTreeNode* node) const;
    int GetSelectedIndex(TQZTreeNode* node) const;
    TQZTreeNode* GetPrevVisible(TQZTreeNode* node) const;
    bool NodeIsDriveRoot(const TQZTreeNode* node) const;
    // The node is a drive root whose drive has a medium in it.
    bool NodeDriveReady(const TQZTreeNode* node) const;

    // Drops: the pack's events, with the node under the point (null for none) and its y.
    void DragEnter(TDropPIDLTarget* data);
    // The node under a dragged item shows as the drop target until the drag leaves or drops.
    void DragOver(TQZTreeNode* node);
    void DragLeave() { DragOver(nullptr); }
    TQZTreeNode* DropHighlight() const { return FDropHighlight; }
    uint32_t GetDropEffect(TShiftState shift, TQZTreeNode* node, int y, uint32_t allowed);
    virtual void DropFiles(uint32_t effect, TQZTreeNode* node);
    uint32_t MaxDragEffect() const { return FMaxDragEffect; }

    // Starts an OLE drag of the selected node; answers the drop's effect.
    uint32_t DoStartDrag();

    // A right click on a node (null: none under the cursor), with tvoContextMenu.
    void ContextMenu(TQZTreeNode* node, int x, int y);
    // Runs before (After false) and after a context-menu command: a paste into the folder an
    // attached list view shows runs with that view's folder watch off.
    void VerbInvoked(const std::string& Verb, bool After);
    void EditSelected();
    // Called when in-place editing of the selected node starts.
    rtl::TNotifyEvent OnStartEdit;

    // The tree as indented lines: "+ " expanded, "> " collapsed with children, "  " leaf;
    // "*" marks the selected node.
    std::string Dump() const;

    TQZFileNotifier& Notifier() { return *FNotifier; }

protected:
    void FileChange(TQZShellChangeEvents events, LPITEMIDLIST* pidls);
    void Change(TQZTreeNode* node);
    bool RenameNode(TQZTreeNode* node, const std::string& text);
    int CompareNodes(TQZTreeNode* a, TQZTreeNode* b) const;

private:
    TQZTreeNode* AddChild(TQZTreeNode* parent, const std::string& text);
    void DeleteNode(TQZTreeNode* node);
    void DeleteChildren(TQZTreeNode* node);
    void AddNodeData(TQZTreeNode* node, IShellFolder* folder, LPITEMIDLIST relPidl);
    com::ComPtr<IShellFolder> GetParentFolder(TQZTreeNode* node) const;
    void AddNewNode(TQZTreeNode* parent, LPCITEMIDLIST absPidl);
    unsigned EnumFlags() const { return (FFolderTypes & 7) * 32; }
    bool Skip(LPCITEMIDLIST absPidl) const;
    void ForEach(TQZTreeNode* node, const std::function<void(TQZTreeNode*)>& fn) const;
    // The nodes on the rows of the control from the root, in order (the expanded ones' children).
    std::vector<TQZTreeNode*> VisibleRows() const;
    void MakeVisible(TQZTreeNode* node);
    void Watch(TQZTreeNode* node);

    std::unique_ptr<TQZTreeNode> FRoot;
    TQZTreeNode* FSelected = nullptr;
    TQZTreeNode* FTopItem = nullptr;
    TQZTreeNode* FLastDropNode = nullptr;
    TQZTreeNode* FDropHighlight = nullptr;
    // The selection is moving up (an arrow key): a drive without a medium is passed upwards.
    bool FMovingUp = false;
    TQZRootFolder FRootFolder = TQZRootFolder::rDesktop;
    std::string FCustomRootDirectory;
    std::string FRootAlias;
    TQZFolderTypes FFolderTypes = ftFolders | ftIncludeSystem;
    bool FAutoRefresh = true;
    bool FHandleAllocated = false;
    bool FRefreshing = false;
    mutable int FNodeDataLoads = 0;
    vcl::TColor FCompressedColor = vcl::clWindowText;
    bool FCheckmarks = false;
    bool FInfoTips = false;
    com::ComPtr<winshell::IContextMenu2> FContextMenu2;
    bool FEditing = false;
    uint32_t FMaxDragEffect = 0;
    TDropPIDLTarget* FDropData = nullptr;
    TImageList FImages;
    TQZFileNotifier* FNotifier;      // owned as a component
    TQZFileOperation* FFileOperation;
    std::vector<int> FWatches;
};

}  // namespace shell
