// The explorer list view: one shell folder shown as a virtual list (icons, small icons, a
// list, a report with detail columns, or thumbnails), filtered by file-name masks, sorted,
// its rows' data loaded only when they are shown, following the folder's changes; with
// the user's actions on its rows. Headless: the list control is a model that paints.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/listselection.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/threads.h"
#include "explorer/columns.h"
#include "explorer/explorer_tree.h"
#include "explorer/threadnotify.h"

namespace shell {

enum class TQZViewStyle { gvsIcon, gvsSmallIcon, gvsList, gvsReport, gvsThumb };
enum class TQZSizeStyle { ssAbbreviated, ssFull };
enum class TQZSortDirection { sdAsc, sdDesc };
enum TQZFilterOption : unsigned { foFilterFolders = 1 };
using TQZFilterOptions = unsigned;

class TQZExplorerListView;
class TQZItemDataList;
class TQZPathComboBox;

// The view's thumbnail image list: adding an image does not repaint the view.
class TQZImageList {
public:
    int Width = 60, Height = 80;
    bool Masked = false;
    int Count() const { return int(FImages.size()); }
    int Add(std::unique_ptr<vcl::TBitmap> bitmap);
    vcl::TBitmap* Image(int index) const;
    void Clear() { FImages.clear(); }
    void SetSize(int width, int height);

private:
    std::vector<std::unique_ptr<vcl::TBitmap>> FImages;
};

// One detail text, with the value it sorts by where it has one (the packed file date of
// the modified column).
struct TQZDetail {
    std::string Text;
    int64_t Object = 0;
};

class TQZItemData {
public:
    explicit TQZItemData(TQZExplorerListView* listView) : FListView(listView) {}
    ~TQZItemData();
    TQZItemData(const TQZItemData&) = delete;
    TQZItemData& operator=(const TQZItemData&) = delete;

    TQZExplorerListView* FListView;
    std::string FName;
    int FImageIndex = -1;
    int FOverlayIndex = -1;       // 0 shared, 1 link
    int FKind = 1;                // 0 folder, 1 anything else
    bool FCompressed = false;
    std::vector<TQZDetail> FDetails;
    bool FDropHighlighted = false;
    uint8_t FPending = 15;        // 1 name, 2 icon, 4 details, 8 thumbnail still to load
    bool FCut = false;
    int64_t FSize = 0;            // kilobytes or bytes, as the size style says
    int FThumbIndex = 0;
    bool FSavedSelected = false, FSavedMark = false;
    com::ComPtr<IShellFolder> FShellFolder;
    LPITEMIDLIST FRelativePIDL = nullptr;  // owned
    LPITEMIDLIST FAbsolutePIDL = nullptr;  // owned

    const std::string& Detail(int i) const;
    int64_t DetailObject(int i) const;
};

class TQZThumbThread;

class TQZItemDataList {
public:
    explicit TQZItemDataList(TQZExplorerListView* listView) : FListView(listView) {}
    virtual ~TQZItemDataList();
    TQZItemDataList(const TQZItemDataList&) = delete;
    TQZItemDataList& operator=(const TQZItemDataList&) = delete;

    int Count() const { return int(FItems.size()); }
    TQZItemData* Items(int index) const { return FItems.at(size_t(index)).get(); }
    int IndexOf(const TQZItemData* item) const;
    TQZItemData* AddItem();
    void Delete(int index);
    void Clear();
    TQZItemData* FindItem(LPCITEMIDLIST absPidl) const;
    int FindIndex(LPCITEMIDLIST absPidl) const;
    int SortColumn() const { return FSortColumn; }
    TQZSortDirection SortDirection() const { return FSortDirection; }
    void SetSortColumn(int value);
    void SetSortDirection(TQZSortDirection value);
    void Sort();
    TQZItemData* Highlighted() const { return FHighlighted; }
    void SetHighlighted(TQZItemData* item);
    void SaveSelection();
    void RestoreSelection();
    void LoadName(TQZItemData* item);
    void LoadItem(TQZItemData* item);
    virtual void LoadIcon(TQZItemData* item);
    void QueueThumbnail(TQZItemData* item);
    void StartThumbnails();
    // Records waiting for a thumbnail, and whether a worker runs.
    int QueuedThumbnails();
    bool ThumbnailsRunning();
    // Waits (running the worker's calls to this thread) until no thumbnail is queued.
    void WaitForThumbnails();

    virtual int CompareByModified(TQZItemData* a, TQZItemData* b);
    virtual int CompareByName(TQZItemData* a, TQZItemData* b);
    virtual int CompareBySize(TQZItemData* a, TQZItemData* b);
    virtual int CompareByColumn(TQZItemData* a, TQZItemData* b);
    virtual int CompareByType(TQZItemData* a, TQZItemData* b);
    virtual int CompareKind(TQZItemData* a, TQZItemData* b);

private:
    friend class TQZThumbThread;
    friend class TQZExplorerListView;
    int Reversed(int r) const { return FSortDirection == TQZSortDirection::sdDesc ? -r : r; }
    // What a sort column compares: the name, or the size, the date or the column's text
    // with folders first and ties by name.
    enum class TSortRule { srName, srSize, srModified, srColumn };
    TSortRule SortRule() const;
    // The rule over two records, their names compared by `byName` (reversed as it answers).
    template <class ByName>
    int CompareRule(TSortRule rule, TQZItemData* a, TQZItemData* b, ByName&& byName);
    void StopThumbnails();
    // Called on this thread by the worker: the first queued record's lists and folder.
    bool TakeQueued(TQZItemData*& item, LPITEMIDLIST& absPidl, LPITEMIDLIST& relPidl);
    void StoreThumbnail(TQZItemData* item, std::unique_ptr<vcl::TBitmap> bitmap);
    // Ends the worker when nothing is queued (under the queue lock); true when it may end.
    bool WorkerMayEnd();

    std::vector<std::unique_ptr<TQZItemData>> FItems;
    TQZExplorerListView* FListView;
    int FSortColumn = 0;
    TQZSortDirection FSortDirection = TQZSortDirection::sdAsc;
    TQZItemData* FHighlighted = nullptr;
    int FDocumentIcon = -1, FProgramIcon = -1;
    std::unique_ptr<TQZThumbThread> FThumbThread;
    // Records rather than row numbers: a re-sort between queuing and storing must not
    // give a thumbnail to another record.
    std::vector<TQZItemData*> FThumbQueue;
    vcl::TCriticalSection FQueueLock;
};

// The worker that renders thumbnails: it reaches the records only inside Synchronize.
class TQZThumbThread : public vcl::TThread {
public:
    explicit TQZThumbThread(TQZItemDataList* items);
    ~TQZThumbThread() override;
    bool Ended() const { return FEnded; }
    // Renders one file into a width x height thumbnail; a file whose picture cannot be
    // loaded gets the large icon of absPidl. Usable on any thread.
    static std::unique_ptr<vcl::TBitmap> Render(const std::string& path, LPCITEMIDLIST absPidl, int width,
                                                int height);
    // Where a picture of pw x ph goes inside a thumbnail of w x h (the frame excluded).
    static vcl::TRect PlacePicture(int pw, int ph, int w, int h);

protected:
    void Execute() override;
    virtual std::unique_ptr<vcl::TBitmap> RenderThumbnail(const std::string& path);

private:
    TQZItemDataList* FItems;
    int FWidth, FHeight;
    LPITEMIDLIST FAbsolutePIDL = nullptr;
    LPITEMIDLIST FRelativePIDL = nullptr;
    std::atomic<bool> FEnded{false};
};

// The parts of the class library's list control the view uses.
enum class TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
struct TListColumn {
    std::string Caption;
    int Width = 50;
    TAlignment Alignment = TAlignment::taLeftJustify;
};
// What the owner-data fetch gives for a row.
struct TQZListRow {
    std::string Caption;
    int ImageIndex = -1;
    std::vector<std::string> SubItems;
    bool Cut = false;
    bool DropHighlighted = false;
};

// The size column's text for a file of so many bytes, in either style, and the kilobytes it
// is rounded to.
std::string SizeText(int64_t bytes, TQZSizeStyle style);
int64_t RoundedKilobytes(int64_t bytes);

class TQZExplorerListView : public TQZCustomListView {
public:
    explicit TQZExplorerListView(rtl::TComponent* owner = nullptr);
    ~TQZExplorerListView() override;
    std::string ClassName() const override { return "TQZExplorerListView"; }

    // ---- properties ----
    std::string Directory() const;
    void SetDirectory(const std::string& path);
    TQZFolderTypes FolderTypes() const { return FFolderTypes; }
    void SetFolderTypes(TQZFolderTypes value);
    rtl::TStringList& Filters() { return FFilters; }
    void SetFilters(const std::vector<std::string>& lines);
    TQZFilterOptions FilterOptions() const { return FFilterOptions; }
    void SetFilterOptions(TQZFilterOptions value);
    TQZViewStyle ViewStyleEx() const { return FViewStyleEx; }
    void SetViewStyleEx(TQZViewStyle value);
    int SortColumn() const { return FItemData.SortColumn(); }
    void SetSortColumn(int value);
    TQZSortDirection SortDirection() const { return FItemData.SortDirection(); }
    void SetSortDirection(TQZSortDirection value);
    TQZSizeStyle SizeStyle() const { return FSizeStyle; }
    void SetSizeStyle(TQZSizeStyle value);
    bool ShowImages() const { return FShowImages; }
    void SetShowImages(bool value);
    bool FastScroll = true;
    bool StickySelect = false;
    bool InfoTips = false;
    bool ColumnDragDrop = false;
    vcl::TColor CompressedColor = vcl::clWindowText;
    TQZETVOptions Options = 0;
    bool AutoRefresh() const { return FAutoRefresh; }
    void SetAutoRefresh(bool value);
    int ThumbWidth() const { return FThumbList.Width; }
    int ThumbHeight() const { return FThumbList.Height; }
    void SetThumbSize(int width, int height);
    int ThumbSpaceWidth() const { return FThumbSpaceWidth; }
    int ThumbSpaceHeight() const { return FThumbSpaceHeight; }
    void SetThumbSpace(int width, int height);
    // A combo box kept showing the folder; when the user picks another folder in it, the
    // view shows that one. The box must outlive the binding (set none before freeing it).
    TQZPathComboBox* PathComboBox() const { return FPathComboBox; }
    // The tree view that drives this view: its selection is shown here, and folders this
    // view opens are selected there. The tree must outlive the binding.
    TQZExplorerTreeView* TreeView() const { return FTreeView; }
    void SetTreeView(TQZExplorerTreeView* value);
    void SetPathComboBox(TQZPathComboBox* value);
    rtl::TNotifyEvent OnTotalSizeChange;
    rtl::TNotifyEvent OnSelectItem;
    bool ReadOnly = false;

    // ---- operations ----
    void SetFolderandPIDL(IShellFolder* folder, LPCITEMIDLIST absPidl);
    void RefreshView(bool reload);
    void FillView();
    virtual void CloseFolder(bool clear);
    virtual void ClearItems();
    virtual void LoadItemRange(int first, int last);
    virtual void AddBlankThumbnail();
    void SetWatchActive(bool active);
    int FirstVisibleIndex() const;
    int LastVisibleIndex() const;
    int64_t TotalSize() const { return FTotalSize; }
    bool FileSystemFolder() const { return FFileSystemFolder; }
    LPCITEMIDLIST FolderPIDL() const { return FFolderPIDL; }
    IShellFolder* Folder() const { return FFolder.get(); }
    TQZItemDataList& ItemData() { return FItemData; }
    TQZImageList& ThumbList() { return FThumbList; }
    void LoadDetails(TQZItemData* item);
    void ReloadDetails();
    bool MatchFilter(LPCITEMIDLIST relPidl);
    // The drives' roots count as ready here; a mount point that is gone shows no rows.
    bool Scrolling() const { return FScrolling; }
    // Fast scrolling: the thumb dragged (true) and let go (false).
    void ThumbTrack(bool dragging);
    // The owner-data fetch of a row.
    TQZListRow FetchRow(int index);
    int FindCaption(const std::string& text, int start, bool wrap);
    // A click on a column header.
    void ColClick(int column);
    // Ctrl+keypad plus in the report style.
    void AutoSizeColumns();

    // ---- the list control ----
    int ItemCount() const { return FItemCount; }
    TViewStyle ViewStyle() const { return FViewStyle; }
    int ColumnCount() const { return int(FColumns.size()); }
    TListColumn& Column(int i) { return FColumns.at(size_t(i)); }
    const std::vector<int>& ColumnOrder() const { return FColumnOrder; }
    void SetColumnOrder(const std::vector<int>& order);
    bool Selected(int index) const;
    void SetSelected(int index, bool selected);
    int SelCount() const;
    int SelectedIndex() const;  // the first selected row, -1 for none
    void ClearSelection();
    int SelectionMark() const { return FSelection.Mark(); }
    void SetSelectionMark(int index) { FSelection.SetMark(index); }
    int ItemFocused() const { return FSelection.Focused(); }
    // Icon spacing (LVM_GETITEMSPACING / LVM_SETICONSPACING).
    vcl::TPoint IconSpacing() const { return FIconSpacing; }
    void SetIconSpacing(int cx, int cy);
    int TopIndex() const { return FTopIndex; }
    void Scroll(int rows);  // by rows (report, list) or icon rows
    // The wheel scrolls three lines a notch, until the last line is in view: rows of items
    // up and down, or in list style (its items run in columns) the columns sideways.
    bool MouseWheel(int WheelDelta, uint8_t Shift, int X, int Y) override;
    void EnsureVisible(int index);
    // Redraw requests the control received (rows and whole view), for tests.
    int RowRedraws() const { return FRowRedraws; }
    int ItemIndexAt(int x, int y) const;
    vcl::TRect ItemRect(int index) const;
    // Counts of lazy loads: records whose pending data was loaded, and detail loads.
    int LoadCount() const { return FLoadCount; }
    int DetailLoadCount() const { return FDetailLoadCount; }

    // Paints the view (the visible rows are fetched, so their data loads); after the
    // paint the thumbnail worker starts when thumbnails are queued.
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;
    std::string DescribeState() const override;

    // ---- interaction ----
    void DblClick() override;
    bool AltDown = false;  // the Alt key's state at a double click
    bool KeyDown(uint16_t key, uint8_t shift) override;
    using TQZCustomListView::MouseDown;  // the control's button handler stays visible
    void MouseDown(int x, int y, uint8_t shift);
    bool CanEdit(int index);
    // In-place edit of a row ended with text: true when the row took it.
    bool Edit(int index, const std::string& text);
    bool IsEditing() const { return FEditing; }
    void EditSelected();
    rtl::TNotifyEvent OnStartEdit;
    bool RenameItem(TQZItemData* item, const std::string& newName);
    bool InvokeVerbOnSelection(const std::string& verb);
    bool Properties() { return InvokeVerbOnSelection("properties"); }
    void ShowSelectionContextMenu(int x, int y);
    // Menu messages while the selection's context menu is open, as the tree view takes them.
    intptr_t MenuMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& handled) {
        return ContextMenuMessage(FContextMenu2.get(), msg, wParam, lParam, handled);
    }
    // The row's tip from the shell, cut to fit a buffer of bufferSize characters with its
    // terminator; empty without InfoTips.
    std::string InfoTip(int index, size_t bufferSize = 1024);
    int AddNewItem(LPCITEMIDLIST absPidl);
    void DeleteItemAt(int index);
    bool CanPaste() const;
    bool IsDropTarget(TQZItemData* item) const;
    // Dragging out the selected rows; answers the drop's effect.
    uint32_t DoStartDrag();
    // The image dragged with the selected rows: one row as the control draws it, several as
    // the multi-paper picture and "N objects" on the mask colour (olive); none without rows.
    virtual std::unique_ptr<vcl::TBitmap> CreateDragImage();
    static constexpr vcl::TColor kDragMaskColor = 0x008080;
    // Dropping in: the pack's events with the row under the point (-1 for none) and y.
    void DragEnter(TDropPIDLTarget* data);
    void DragOver(int row);
    void DragLeave();
    uint32_t GetDropEffect(TShiftState shift, int row, int y, uint32_t allowed);
    virtual void DropFiles(uint32_t effect, int row);
    uint32_t MaxDragEffect() const { return FMaxDragEffect; }
    void FileChange(TQZShellChangeEvents events, LPITEMIDLIST* pidls);
    TQZFileNotifier& Notifier() { return *FNotifier; }
    TQZThreadFileNotifier& Watcher() { return *FWatcher; }

    virtual void GetItemData(IShellFolder* folder, LPITEMIDLIST relPidl, TQZItemData* item);

protected:
    void SetupColumns();
    void ComputeTotal();
    void RedrawRow(int index) {
        (void)index;
        ++FRowRedraws;
    }
    void RedrawVisible() { ++FRowRedraws; }
    void SetItemCount(int count);
    void ApplyViewStyle(TViewStyle style);
    void DrawHeaderItem(int index, const vcl::TRect& rect, vcl::TCanvas& canvas);
    void DrawSortArrow(int index, const vcl::TRect& rect, vcl::TCanvas& canvas);
    void VerbCallback(const std::string& verb, bool after);

private:
    friend class TQZItemDataList;
    int RowHeight() const { return 17; }
    int HeaderHeight() const { return FViewStyle == TViewStyle::vsReport ? 19 : 0; }
    int RowsPerPage() const;
    int ListRowsPerColumn() const;
    int ListColumnWidth() const { return 160; }
    vcl::TPoint CellSize() const;
    int CellsPerLine() const;
    unsigned EnumFlags() const { return (FFolderTypes & 7) * 32; }
    bool Filtering() const { return FFileSystemFolder && FFilters.Count() > 0; }
    std::string ItemPath(const TQZItemData* item) const;
    bool ItemIsExecutable(int row) const;
    // Shows a folder: through the tree when one drives this view, else directly.
    void ShowFolder(IShellFolder* folder, LPCITEMIDLIST absPidl);
    void StartWatch();
    void StopWatch();
    void FolderChanged(TQZFileChanges changes);
    TQZColumnLayout ColumnLayout() const;
    void StoreColumns();
    void PaintRows(vcl::TCanvas& canvas, int x, int y);

    com::ComPtr<IShellFolder> FFolder;
    LPITEMIDLIST FFolderPIDL = nullptr;  // owned
    bool FFileSystemFolder = false;
    bool FShellColumns = false;
    int64_t FTotalSize = 0;
    TQZItemDataList FItemData;
    TQZFileNotifier* FNotifier;          // owned as a component
    TQZFileOperation* FFileOperation;    // owned as a component
    TQZThreadFileNotifier* FWatcher;     // owned as a component
    std::string FWatchedPath;            // the folder the watch is on, empty for none
    TDropPIDLTarget* FDropData = nullptr;
    uint32_t FMaxDragEffect = 0;
    std::unique_ptr<vcl::TBitmap> FDragImage;  // of the last drag out
    bool FScrolling = false;
    vcl::TPoint FSavedSpacing;

    TQZFolderTypes FFolderTypes = ftFolders | ftNonFolders | ftIncludeSystem;
    rtl::TStringList FFilters;
    TQZFilterOptions FFilterOptions = 0;
    TQZViewStyle FViewStyleEx = TQZViewStyle::gvsIcon;
    TQZSizeStyle FSizeStyle = TQZSizeStyle::ssAbbreviated;
    bool FShowImages = true;
    bool FAutoRefresh = true;
    int FThumbSpaceWidth = 40, FThumbSpaceHeight = 40;
    TQZImageList FThumbList;
    TImageList FSmallImages, FLargeImages;
    bool FImagesShown = true;
    TQZPathComboBox* FPathComboBox = nullptr;
    TQZExplorerTreeView* FTreeView = nullptr;
    com::ComPtr<winshell::IContextMenu2> FContextMenu2;  // while a context menu is open

    // The list control.
    int FItemCount = 0;
    vcl::TListSelection FSelection;
    TViewStyle FViewStyle = TViewStyle::vsIcon;
    std::vector<TListColumn> FColumns;
    std::vector<int> FColumnOrder;
    vcl::TPoint FIconSpacing{76, 76};
    int FTopIndex = 0;
    int FRowRedraws = 0;
    bool FEditing = false;
    bool FLoading = false;
    int FLoadCount = 0;
    int FDetailLoadCount = 0;
};

}  // namespace shell
