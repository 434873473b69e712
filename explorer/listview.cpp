// The explorer list view: showing a folder, columns, filters, sizes and totals, refreshing,
// styles, the visible range and painting.
#include "explorer/listview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/gdi/gdi.h"
#include "platform/rtl/names.h"
#include "explorer/filematch.h"
#include "explorer/pathcombo.h"
#include "explorer/sysicons.h"

namespace shell {

using namespace winshell;
using com::ComPtr;
using com::FAILED;

namespace {

bool StatPath(const std::string& path, struct stat& st) {
    // stat follows a link to its target. When that fails, as for a link whose target is gone,
    // lstat describes the link itself. An empty path is never tried.
    return !path.empty() && (stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0);
}

// 7 gives "07"; 12 stays "12".
std::string Two(int v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

// The date and time of a packed file date as text; false when it is not a valid one.
bool FileDateText(uint32_t packed, std::string& text) {
    rtl::TDateTime d;
    // A packed value that is no valid date leaves text untouched and returns false, so the caller
    // shows no date.
    if (!rtl::TryFileDateToDateTime(packed, d)) return false;
    int y, mo, da, h, mi, s, ms;
    rtl::DecodeDate(d, y, mo, da);
    rtl::DecodeTime(d, h, mi, s, ms);
    // The year is written as it is; the other parts are padded to two digits, in year-month-day
    // order followed by hours, minutes and seconds.
    text = std::to_string(y) + "-" + Two(mo) + "-" + Two(da) + " " + Two(h) + ":" + Two(mi) + ":" + Two(s);
    return true;
}

}  // namespace

int64_t RoundedKilobytes(int64_t bytes) {
    // Halves go to the even neighbour; nothing rounds to 0.
    int64_t q = bytes / 1024, r = bytes % 1024;
    // Examples: 1536 bytes give q = 1 and r = 512 with q odd, so 2. 2560 bytes give q = 2 and r =
    // 512 with q even, so 2. 100 bytes give 0, which is raised to 1, as are 0 bytes.
    if (r > 512 || (r == 512 && (q & 1))) ++q;
    return q == 0 ? 1 : q;
}

std::string SizeText(int64_t bytes, TQZSizeStyle style) {
    // Full style shows the exact bytes with separators; otherwise rounded kilobytes with "KB", so
    // 1536 bytes show as "2KB".
    if (style == TQZSizeStyle::ssFull) return InsertThousandSeparators(rtl::IntToStr(bytes));
    return InsertThousandSeparators(rtl::IntToStr(RoundedKilobytes(bytes))) + "KB";
}

// ---- construction -----------------------------------------------------------------------

TQZExplorerListView::TQZExplorerListView(rtl::TComponent* owner) : TQZCustomListView(owner), FItemData(this) {
    Color = vcl::clWindow;
    Width = 400;
    Height = 300;
    FSelection.MultiSelect = true;
    AssignSystemImageList(FSmallImages, 0x4001);
    AssignSystemImageList(FLargeImages, 0x4100);
    FNotifier = new TQZFileNotifier(this);
    // Shell change events go to FileChange. Concatenation is switched off on the notifier.
    FNotifier->OnFileChange = [this](TQZShellChangeEvents e, LPITEMIDLIST* p) { FileChange(e, p); };
    FNotifier->SetConcatenate(false);
    FFileOperation = new TQZFileOperation(this);
    FWatcher = new TQZThreadFileNotifier(this);
    // The watcher's changes lead to FolderChanged. A watched folder that disappears closes the
    // view and clears its items.
    FWatcher->OnChange = [this](rtl::TObject*, TQZFileChanges changes, const std::string&) { FolderChanged(changes); };
    FWatcher->OnFolderGone = [this](rtl::TObject*, TQZFileChanges, const std::string&) { CloseFolder(true); };
    // The blank frame is the first thumbnail, at index 0, the index records fall back to when no
    // picture is made.
    AddBlankThumbnail();
}

TQZExplorerListView::~TQZExplorerListView() {
    // Detaching the path box and tree first clears the hooks they hold on this view.
    SetPathComboBox(nullptr);
    SetTreeView(nullptr);
    // Watching stops and the records clear before the folder's list is freed. Clearing the records
    // also stops the thumbnail worker.
    StopWatch();
    FItemData.Clear();
    PidlManager->FreePIDL(FFolderPIDL);
    FFolderPIDL = nullptr;
}

// ---- showing a folder -------------------------------------------------------------------

std::string TQZExplorerListView::Directory() const { return FFolderPIDL ? PIDLToPath(FFolderPIDL) : ""; }

void TQZExplorerListView::SetDirectory(const std::string& path) {
    // The old folder closes without clearing its items. A failed lookup or bind clears them here;
    // a successful one clears them through SetFolderandPIDL.
    CloseFolder(false);
    ComPtr<IShellFolder> desktop = DesktopFolder();
    LPITEMIDLIST pidl = nullptr;
    if (!GetItemIDFromPath(nullptr, desktop.get(), path, pidl) || !pidl) {
        PidlManager->FreePIDL(pidl);
        ClearItems();
        return;
    }
    // The holder frees the looked-up list when the call ends. SetFolderandPIDL keeps its own copy.
    TPIDLHolder holder(pidl);
    ComPtr<IShellFolder> folder = BindFromDesktop(pidl);
    if (!folder) {
        ClearItems();
        return;
    }
    ShowFolder(folder.get(), pidl);
}

void TQZExplorerListView::ShowFolder(IShellFolder* folder, LPCITEMIDLIST absPidl) {
    if (FTreeView) {
        // When a linked tree holds the folder, selecting its node makes the tree's hook open the
        // folder here through SetFolderandPIDL, so only one path opens it.
        if (TQZTreeNode* node = FTreeView->FindNode(absPidl)) {
            FTreeView->SetSelected(node);  // the tree drives this view
            return;
        }
    }
    SetFolderandPIDL(folder, absPidl);
}

void TQZExplorerListView::SetTreeView(TQZExplorerTreeView* value) {
    if (value == FTreeView) return;
    // The old tree's hooks are cleared so it no longer calls into this view.
    if (FTreeView) {
        FTreeView->ListViewHook = nullptr;
        FTreeView->ListViewWatch = nullptr;
    }
    FTreeView = value;
    if (!value) return;
    // The tree switches watching on and off through SetWatchActive.
    value->ListViewWatch = [this](bool active) { SetWatchActive(active); };
    value->ListViewHook = [this](rtl::TObject*) {
        TQZTreeNode* node = FTreeView ? FTreeView->Selected() : nullptr;
        if (!node) {
            // A tree with no selection closes the folder and clears the view.
            CloseFolder(true);
            return;
        }
        // These cases leave the view unchanged: nodes without a bound folder or list, the folder
        // already shown, and drive roots whose drive is not ready.
        if (!node->FShellFolder || !node->FAbsolutePIDL) return;
        if (FFolderPIDL && ILIsEqual(FFolderPIDL, node->FAbsolutePIDL)) return;
        if (FTreeView->NodeIsDriveRoot(node) && !FTreeView->NodeDriveReady(node)) return;
        // The node's lists outlive this call; the folder is held while the view changes.
        ComPtr<IShellFolder> folder = node->FShellFolder;
        TPIDLHolder abs(PidlManager->ClonePIDL(node->FAbsolutePIDL, "QZExplorerListView: TreeView"));
        SetFolderandPIDL(folder.get(), abs.get());
    };
    // Linked to a tree that has a selection: its folder shows at once.
    if (value->Selected()) value->ListViewHook(value);
}

void TQZExplorerListView::SetFolderandPIDL(IShellFolder* folder, LPCITEMIDLIST absPidl) {
    // The old folder closes first, freeing its list. The new list is then cloned, so the view owns
    // its own copy.
    CloseFolder(true);
    FFolder = folder;
    FFolderPIDL = PidlManager->ClonePIDL(absPidl, "QZExplorerListView: SetFolderandPIDL");
    FFileSystemFolder = false;
    // The parent is found by dropping the last ID from a copy. A list with no ID to drop leaves
    // the folder marked as outside the file system.
    TPIDLHolder parent(PidlManager->ClonePIDL(absPidl, "QZExplorerListView: SetFolderandPIDL"));
    if (parent.get() && ILRemoveLastID(parent.get())) {
        ComPtr<IShellFolder> parentFolder = BindFromDesktop(parent.get());
        // The parent is asked whether this folder lies in the file system. FillView turns the
        // answer into FShellColumns.
        FFileSystemFolder =
            AttributesOf(parentFolder.get(), ILFindLastID(absPidl), SFGAO_FILESYSTEM) & SFGAO_FILESYSTEM;
    }
    // Columns are set before filling, since the sort in FillView reads the sort column and
    // captions.
    SetupColumns();
    FillView();
    if (FPathComboBox) FPathComboBox->SetPIDL(FFolderPIDL);
    // Watching starts only after the view is filled, on the new folder's path.
    StartWatch();
}

void TQZExplorerListView::SetPathComboBox(TQZPathComboBox* value) {
    if (value == FPathComboBox) return;
    if (FPathComboBox) FPathComboBox->ListViewHook = nullptr;
    FPathComboBox = value;
    if (!value) return;
    // The box is updated only when it shows another folder.
    if (FFolderPIDL && !(value->SelectedPIDL() && ILIsEqual(value->SelectedPIDL(), FFolderPIDL)))
        value->SetPIDL(FFolderPIDL);
    value->ListViewHook = [this](rtl::TObject*) {
        LPCITEMIDLIST chosen = FPathComboBox ? FPathComboBox->SelectedPIDL() : nullptr;
        // No choice, or the folder already shown, does nothing. The choice is copied because
        // showing the folder sets the box's selection again.
        if (!chosen || (FFolderPIDL && ILIsEqual(chosen, FFolderPIDL))) return;
        TPIDLHolder copy(PidlManager->ClonePIDL(chosen, "QZExplorerListView: PathComboBox"));
        ComPtr<IShellFolder> folder = BindFromDesktop(copy.get());
        if (folder) ShowFolder(folder.get(), copy.get());
    };
}

void TQZExplorerListView::SetupColumns() {
    // No folder of our namespace offers its own detail columns: the five of the file system.
    if (FShellColumns || FColumns.empty()) {
        FColumns.clear();
        FShellColumns = false;
        FColumns.push_back({"Name", 200, TAlignment::taLeftJustify});
        FColumns.push_back({"Size", 50, TAlignment::taRightJustify});
        FColumns.push_back({"Type", 120, TAlignment::taLeftJustify});
        FColumns.push_back({"Modified", 120, TAlignment::taLeftJustify});
        FColumns.push_back({"Attributes", 100, TAlignment::taLeftJustify});
        FColumnOrder = {0, 1, 2, 3, 4};
    }
    // Widths and order stored for this folder replace the defaults. Widths past the shorter of the
    // two lists are left alone.
    if (TQZColumnSizes* stored = ColumnSizeManager().GetColumns(FFolderPIDL)) {
        TQZColumnLayout layout = ColumnLayout();
        stored->Restore(layout);
        for (int i = 0; i < ColumnCount() && i < int(layout.Widths.size()); ++i) Column(i).Width = layout.Widths[size_t(i)];
        // SetColumnOrder ignores an order that is no permutation of the columns.
        SetColumnOrder(layout.Order);
    }
    // Example: sort column 6 with five columns becomes 4; with no columns it becomes 0.
    if (FItemData.FSortColumn > ColumnCount() - 1) FItemData.FSortColumn = std::max(0, ColumnCount() - 1);
}

void TQZExplorerListView::SetColumnOrder(const std::vector<int>& order) {
    // Only a permutation of the columns is taken.
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Example: {0, 2, 1} sorts to {0, 1, 2} and is taken with three columns. {0, 0, 1} fails at
    // index 1. {0, 1} passes this loop but is rejected below when five columns exist.
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != int(i)) return;
    if (sorted.size() == FColumns.size()) FColumnOrder = order;
}

TQZColumnLayout TQZExplorerListView::ColumnLayout() const {
    TQZColumnLayout layout;
    for (const TListColumn& c : FColumns) layout.Widths.push_back(c.Width);
    // Widths are copied in column order and the display order separately, matching what
    // SetupColumns restores.
    layout.Order = FColumnOrder;
    return layout;
}

void TQZExplorerListView::StoreColumns() {
    // Layouts are stored by the folder's list, so this must run while FFolderPIDL is still set.
    if (FFolderPIDL && !FColumns.empty()) ColumnSizeManager().AddColumns(FFolderPIDL, ColumnLayout());
}

void TQZExplorerListView::CloseFolder(bool clear) {
    // Watching stops first, and the columns are stored before the list is freed.
    StopWatch();
    StoreColumns();
    // With clear false the records and selection stay. The total and the folder are dropped either
    // way.
    if (clear) ClearItems();
    FTotalSize = 0;
    FFolder.reset();
    PidlManager->FreePIDL(FFolderPIDL);
    FFolderPIDL = nullptr;
}

void TQZExplorerListView::ClearItems() {
    // The selection resets before the records clear. Clear stops the thumbnail worker before any
    // record goes.
    FSelection.Reset(0);
    FItemData.Clear();
    SetItemCount(0);
    FTopIndex = 0;
    // The thumbnail list is rebuilt to just the blank frame at index 0. This happens in thumbnail
    // view, or whenever the list holds anything other than exactly one image.
    if (FViewStyleEx == TQZViewStyle::gvsThumb || FThumbList.Count() != 1) {
        FThumbList.Clear();
        AddBlankThumbnail();
    }
    FTotalSize = 0;
}

void TQZExplorerListView::AddBlankThumbnail() {
    // With no path and no list, Render draws the generic file icon inside the frames. The fill
    // below paints over it two pixels inside, leaving only the frames.
    auto bmp = TQZThumbThread::Render("", nullptr, FThumbList.Width, FThumbList.Height);
    // The blank frame: the face colour and the frames, no picture.
    vcl::TCanvas* c = bmp->Canvas();
    c->Brush.Color = vcl::clBtnFace;
    c->Brush.Clear = false;
    c->FillRect(vcl::Rect(2, 2, FThumbList.Width - 2, FThumbList.Height - 2));
    FThumbList.Add(std::move(bmp));
}

void TQZExplorerListView::SetItemCount(int count) {
    // The selection grows or shrinks with the count. A top index past the new end goes back to 0.
    FItemCount = count;
    FSelection.SetCount(count);
    if (FTopIndex >= count) FTopIndex = 0;
}

std::string TQZExplorerListView::ItemPath(const TQZItemData* item) const {
    return item ? PIDLToPath(item->FAbsolutePIDL) : "";
}

void TQZExplorerListView::GetItemData(IShellFolder* folder, LPITEMIDLIST relPidl, TQZItemData* item) {
    // The record takes ownership of relPidl and frees it in its destructor. The caller sets the
    // folder binding afterwards.
    item->FShellFolder = folder;
    item->FRelativePIDL = relPidl;
    item->FAbsolutePIDL = PidlManager->CombinePIDLs(FFolderPIDL, relPidl, "QZExplorerListView: GetItemData");
    DWORD a = AttributesOf(FFolder.get(), relPidl, SFGAO_FOLDER | SFGAO_FILESYSTEM);
    // Folders get kind 0 and everything else kind 1; CompareKind uses this to put folders first.
    item->FKind = (a & SFGAO_FOLDER) ? 0 : 1;
    item->FSize = 0;
    if (item->FKind == 1 && (a & SFGAO_FILESYSTEM)) {
        struct stat st;
        // Only file-system files get a size here, in rounded kilobytes whatever the size style;
        // 1536 bytes give 2. Under the full style, LoadDetails later replaces it with bytes.
        if (StatPath(ItemPath(item), st)) item->FSize = RoundedKilobytes(int64_t(st.st_size));
    }
}

bool TQZExplorerListView::MatchFilter(LPCITEMIDLIST relPidl) {
    // Folders pass without a test unless foFilterFolders is set.
    if (!(FFilterOptions & foFilterFolders) && (AttributesOf(FFolder.get(), relPidl, SFGAO_FOLDER) & SFGAO_FOLDER))
        return true;
    TPIDLHolder abs(PidlManager->CombinePIDLs(FFolderPIDL, relPidl, "QZExplorerListView: MatchFilter"));
    // Masks are matched against the last part of the item's path.
    std::string name = rtl::ExtractFileName(PIDLToPath(abs.get()));
    bool included = false;
    for (int i = 0; i < FFilters.Count(); ++i) {
        const std::string& line = FFilters[i];
        // A line starting with '-' excludes names that match the rest of the line.
        bool exclude = !line.empty() && line[0] == '-';
        bool match = false;
        try {
            match = MatchFileName(exclude ? line.substr(1) : line, name);
        } catch (const rtl::Exception&) {
            // A name holding "*" or "?" is legal here; no mask matches it.
            match = false;
        }
        // An exclusion ends the test at once, whatever lines matched before. A name needs at least
        // one matching including line, so filters made only of exclusions pass no files. Example:
        // with "*.txt" and "-a*", "b.txt" passes and "a.txt" does not.
        if (match && exclude) return false;
        if (match) included = true;
    }
    return included;
}

void TQZExplorerListView::FillView() {
    ClearItems();
    // Without a folder the view stays empty after ClearItems.
    if (!FFolder) return;
    bool filtering = Filtering();
    ComPtr<IEnumIDList> e;
    if (FFolder->EnumObjects(nullptr, EnumFlags(), e.put()) == com::S_OK && e) {
        LPITEMIDLIST rel = nullptr;
        while (e->Next(1, &rel, nullptr) == com::S_OK) {
            PidlManager->TrackPIDL(rel, "QZExplorerListView: FillView");
            bool add;
            // Filtering decides first. Otherwise everything is kept when system items are
            // included; without them, only items that have a file-system path.
            if (filtering) {
                add = MatchFilter(rel);
            } else if (FFolderTypes & ftIncludeSystem) {
                add = true;
            } else {
                TPIDLHolder abs(PidlManager->CombinePIDLs(FFolderPIDL, rel, "QZExplorerListView: FillView"));
                add = !PIDLToPath(abs.get()).empty();
            }
            if (!add) {
                // A rejected list is freed here, since no record takes it.
                PidlManager->FreePIDL(rel);
                continue;
            }
            // Bound as a folder once its kind is known: a file binds to nothing.
            TQZItemData* item = FItemData.AddItem();
            GetItemData(nullptr, rel, item);
            if (item->FKind == 0) item->FShellFolder = BindChild(FFolder.get(), rel);
        }
    }
    // Sorting comes before the count is set, so the view never shows the enumeration order.
    FItemData.Sort();
    SetItemCount(FItemData.Count());
    ComputeTotal();
    // This is set after the fill, so the next SetupColumns reads the value for this folder.
    FShellColumns = !FFileSystemFolder;
}

void TQZExplorerListView::ComputeTotal() {
    FTotalSize = 0;
    // The sum uses each record's FSize. Its unit depends on whether that record's details were
    // loaded under the full style.
    for (int i = 0; i < FItemData.Count(); ++i) FTotalSize += FItemData.Items(i)->FSize;
    if (OnTotalSizeChange) OnTotalSizeChange(this);
}

void TQZExplorerListView::LoadDetails(TQZItemData* item) {
    ++FDetailLoadCount;
    // Four fresh details: size, type, modified and attributes, matching columns 1 to 4. Any that
    // are not found stay empty.
    item->FDetails.assign(4, TQZDetail{});
    std::string path = ItemPath(item);
    struct stat st;
    bool found = StatPath(path, st);
    bool fileSystem = AttributesOf(FFolder.get(), item->FRelativePIDL, SFGAO_FILESYSTEM) & SFGAO_FILESYSTEM;
    // A size appears only for a file-system file that stat found. FSize switches to the size
    // style's unit here.
    if (found && item->FKind == 1 && fileSystem) {
        int64_t bytes = int64_t(st.st_size);
        item->FSize = FSizeStyle == TQZSizeStyle::ssFull ? bytes : RoundedKilobytes(bytes);
        item->FDetails[0].Text = SizeText(bytes, FSizeStyle);
    }
    std::string type = GetTypeName(item->FAbsolutePIDL);
    if (type.empty()) {
        std::string ext = rtl::ExtractFileExt(path);
        // Example: with no type name, a path ending in ".txt" gives "txt File". No extension
        // leaves the type empty.
        if (!ext.empty()) type = ext.substr(1) + " File";
    }
    item->FDetails[1].Text = type;
    if (found) {
        // The modification time becomes a local packed file date. The number kept in Object lets
        // sorting compare dates as numbers.
        uint32_t packed = rtl::DateTimeToFileDate(rtl::TimeTToLocalDateTime(st.st_mtime));
        std::string text;
        if (FileDateText(packed, text)) {
            item->FDetails[2].Text = text;
            item->FDetails[2].Object = packed;
        }
        DWORD a = GetFileAttributes(path);
        std::string attrs;
        if (a != INVALID_FILE_ATTRIBUTES) {
            if (a & FILE_ATTRIBUTE_READONLY) attrs += 'R';
            // Hidden items are also drawn dimmed, through FCut.
            if (a & FILE_ATTRIBUTE_HIDDEN) {
                attrs += 'H';
                item->FCut = true;
            }
        }
        // FCompressed comes from LoadName, which LoadItem runs before the details.
        if (item->FCompressed) attrs += 'C';
        item->FDetails[3].Text = attrs;
    }
}

void TQZExplorerListView::LoadItemRange(int first, int last) {
    // The range is clamped to the records. An empty list gives last = -1, so nothing loads.
    first = std::max(first, 0);
    last = std::min(last, FItemData.Count() - 1);
    for (int i = first; i <= last; ++i) {
        TQZItemData* item = FItemData.Items(i);
        if (item->FPending) FItemData.LoadItem(item);
    }
}

void TQZExplorerListView::ReloadDetails() {
    // Every record is marked for a detail reload. Outside report view, records reload when next
    // painted.
    for (int i = 0; i < FItemData.Count(); ++i) FItemData.Items(i)->FPending |= 4;
    if (FViewStyle != TViewStyle::vsReport) return;
    int last = LastVisibleIndex();
    // FirstVisibleIndex is -1 for an empty view, which ends the loop at once.
    for (int i = FirstVisibleIndex(); i >= 0 && i <= last; ++i) {
        TQZItemData* item = FItemData.Items(i);
        std::vector<TQZDetail> before = item->FDetails;
        LoadDetails(item);
        item->FPending &= uint8_t(~4);
        bool same = before.size() == item->FDetails.size();
        for (size_t k = 0; same && k < before.size(); ++k) same = before[k].Text == item->FDetails[k].Text;
        // Only rows whose text changed are redrawn.
        if (!same) RedrawRow(i);
    }
}

void TQZExplorerListView::RefreshView(bool reload) {
    if (!FFolder) return;
    std::vector<LPITEMIDLIST> found;
    ComPtr<IEnumIDList> e;
    if (FFolder->EnumObjects(nullptr, EnumFlags(), e.put()) == com::S_OK && e) {
        LPITEMIDLIST rel = nullptr;
        while (e->Next(1, &rel, nullptr) == com::S_OK) {
            PidlManager->TrackPIDL(rel, "QZExplorerListView: RefreshView");
            found.push_back(rel);
        }
    }
    bool changed = false;
    // Records are walked from the end, so deleting one does not shift those not yet visited.
    for (int i = FItemData.Count() - 1; i >= 0; --i) {
        TQZItemData* item = FItemData.Items(i);
        int at = FindPIDLInList(found, item->FRelativePIDL);
        bool gone = at < 0;
        // With system items excluded, a record whose path has become empty is dropped too.
        if (!gone && !(FFolderTypes & ftIncludeSystem) && PIDLToPath(item->FAbsolutePIDL).empty()) gone = true;
        if (gone) {
            FTotalSize -= item->FSize;
            DeleteItemAt(i);
            changed = true;
        }
        // A matched list is freed and removed, so afterwards found holds only new items.
        if (at >= 0) {
            PidlManager->FreePIDL(found[size_t(at)]);
            found.erase(found.begin() + at);
        }
    }
    bool filtering = Filtering();
    for (LPITEMIDLIST rel : found) {
        // New items go through the filter. They are appended without sorting, and the selection
        // grows by one for each.
        if (filtering && !MatchFilter(rel)) {
            PidlManager->FreePIDL(rel);
            continue;
        }
        TQZItemData* item = FItemData.AddItem();
        GetItemData(nullptr, rel, item);
        if (item->FKind == 0) item->FShellFolder = BindChild(FFolder.get(), rel);
        // The total is adjusted record by record instead of recomputed.
        FTotalSize += item->FSize;
        FSelection.Add();
        changed = true;
    }
    if (changed) {
        SetItemCount(FItemData.Count());
        if (reload) RedrawVisible();
        if (OnTotalSizeChange) OnTotalSizeChange(this);
    }
    // Setting 15 turns on the four pending bits that the loaders clear, so every record loads
    // again when painted.
    if (reload)
        for (int i = 0; i < FItemData.Count(); ++i) FItemData.Items(i)->FPending = 15;
}

void TQZExplorerListView::DeleteItemAt(int index) {
    if (index < 0 || index >= FItemData.Count()) return;
    // Records and selection are deleted at the same index so they stay parallel.
    FItemData.Delete(index);
    FSelection.Delete(index);
    FItemCount = FItemData.Count();
    // When the last item goes, the selection resets completely.
    if (FItemCount == 0) FSelection.Reset(0);
    RedrawVisible();
}

// ---- properties -------------------------------------------------------------------------

void TQZExplorerListView::SetFolderTypes(TQZFolderTypes value) {
    if (value == FFolderTypes) return;
    FFolderTypes = value;
    // Changed types refresh in place, keeping existing records.
    if (FFolder) RefreshView(false);
}

void TQZExplorerListView::SetFilters(const std::vector<std::string>& lines) {
    FFilters.Clear();
    for (const std::string& l : lines) FFilters.Add(l);
    // New filters refill the view, even when the lines are unchanged.
    if (FFolder) FillView();
}

void TQZExplorerListView::SetFilterOptions(TQZFilterOptions value) {
    if (value == FFilterOptions) return;
    FFilterOptions = value;
    // Options matter only with filter lines, so without them nothing is refilled.
    if (FFolder && FFilters.Count() > 0) FillView();
}

void TQZExplorerListView::SetSizeStyle(TQZSizeStyle value) {
    if (value == FSizeStyle) return;
    FSizeStyle = value;
    // Sizes are stored in the style's unit, so all records are rebuilt.
    if (FFolder) FillView();
}

void TQZExplorerListView::SetShowImages(bool value) {
    if (value == FShowImages) return;
    FShowImages = value;
    // FImagesShown follows the setting. SetViewStyleEx restores it from FShowImages when leaving
    // thumbnail view.
    FImagesShown = value;
    if (FFolder) FillView();
}

void TQZExplorerListView::SetSortColumn(int value) {
    // Out-of-range columns are ignored.
    if (value < 0 || value >= ColumnCount()) return;
    FItemData.SetSortColumn(value);
    RedrawVisible();
}

void TQZExplorerListView::SetSortDirection(TQZSortDirection value) {
    FItemData.SetSortDirection(value);
    RedrawVisible();
}

void TQZExplorerListView::ColClick(int column) {
    if (column < 0 || column >= ColumnCount()) return;
    // Another column sorts by that column in the current direction. The same column flips the
    // direction, but not while loading.
    if (column != FItemData.SortColumn()) {
        FItemData.SetSortColumn(column);
    } else if (!FLoading) {
        FItemData.SetSortDirection(FItemData.SortDirection() == TQZSortDirection::sdAsc ? TQZSortDirection::sdDesc
                                                                                        : TQZSortDirection::sdAsc);
    }
    RedrawVisible();
}

void TQZExplorerListView::ApplyViewStyle(TViewStyle style) { FViewStyle = style; }

void TQZExplorerListView::SetIconSpacing(int cx, int cy) {
    FIconSpacing = vcl::TPoint{cx, cy};
}

void TQZExplorerListView::SetViewStyleEx(TQZViewStyle value) {
    if (value == FViewStyleEx) return;
    // Leaving thumbnail view puts back the image setting and the spacing saved on entry.
    TQZViewStyle old = FViewStyleEx;
    if (old == TQZViewStyle::gvsThumb) {
        FImagesShown = FShowImages;
        SetIconSpacing(FSavedSpacing.X, FSavedSpacing.Y);
    }
    FViewStyleEx = value;
    if (value == TQZViewStyle::gvsThumb) {
        // Thumbnails are shown in the icon style. The spacing in use is saved before it is changed
        // below.
        ApplyViewStyle(TViewStyle::vsIcon);
        FSavedSpacing = FIconSpacing;
    } else {
        // The other extended styles are cast to list styles by value, so their order must match
        // TViewStyle's.
        ApplyViewStyle(TViewStyle(int(value)));
    }
    if (value == TQZViewStyle::gvsThumb || (old == TQZViewStyle::gvsThumb && value == TQZViewStyle::gvsIcon)) {
        // Small icons and back again make the control lay its items out anew.
        ApplyViewStyle(TViewStyle::vsSmallIcon);
        ApplyViewStyle(TViewStyle::vsIcon);
        // A thumbnail cell is the thumbnail plus the space around it.
        if (value == TQZViewStyle::gvsThumb)
            SetIconSpacing(ThumbWidth() + FThumbSpaceWidth, ThumbHeight() + FThumbSpaceHeight);
    }
    // Every record wants a thumbnail again; LoadIcon queues it as its row loads.
    if (value == TQZViewStyle::gvsThumb)
        for (int i = 0; i < FItemData.Count(); ++i) FItemData.Items(i)->FPending |= 8;
    FTopIndex = 0;
    RedrawVisible();
}

void TQZExplorerListView::SetThumbSize(int width, int height) {
    // Non-positive or unchanged sizes are ignored.
    if (width <= 0 || height <= 0 || (width == FThumbList.Width && height == FThumbList.Height)) return;
    // The worker renders at the size it captured, so it is stopped before the list drops its
    // images. The blank frame is then re-added at index 0.
    FItemData.StopThumbnails();
    FThumbList.SetSize(width, height);
    AddBlankThumbnail();
    if (FViewStyleEx == TQZViewStyle::gvsThumb) {
        SetIconSpacing(width + FThumbSpaceWidth, height + FThumbSpaceHeight);
        // Old thumbnail indexes no longer exist, so the records are rebuilt.
        if (FFolder) FillView();
    }
}

void TQZExplorerListView::SetThumbSpace(int width, int height) {
    FThumbSpaceWidth = width;
    FThumbSpaceHeight = height;
    if (FViewStyleEx == TQZViewStyle::gvsThumb)
        SetIconSpacing(ThumbWidth() + FThumbSpaceWidth, ThumbHeight() + FThumbSpaceHeight);
}

void TQZExplorerListView::SetAutoRefresh(bool value) {
    FAutoRefresh = value;
    // Both watchers follow the setting. Switching off forgets the watched path; switching on with
    // a folder open starts watching it.
    FWatcher->SetActive(value);
    FNotifier->SetActive(value);
    if (!value) FWatchedPath.clear();
    else if (FFolder) StartWatch();
}

void TQZExplorerListView::SetWatchActive(bool active) {
    // No change does nothing.
    if (active == FWatcher->Active()) return;
    FWatcher->SetActive(active);
    if (!active) {
        FWatchedPath.clear();
        return;
    }
    if (!FAutoRefresh) return;
    StartWatch();
    // Whatever changed while watching was off is picked up by refreshing both names and details.
    RefreshView(false);
    ReloadDetails();
}

void TQZExplorerListView::StartWatch() {
    // The previous path is always removed first, so at most one folder is watched.
    StopWatch();
    std::string path = Directory();
    // Nothing is watched without a path, with auto refresh off, or with the watcher inactive.
    if (path.empty() || !FAutoRefresh || !FWatcher->Active()) return;
    FWatcher->AddFolder(path);
    // The path is kept so that StopWatch removes exactly what was added.
    FWatchedPath = path;
}

void TQZExplorerListView::StopWatch() {
    if (!FWatchedPath.empty()) FWatcher->RemoveFolder(FWatchedPath);
    FWatchedPath.clear();
}

void TQZExplorerListView::FolderChanged(TQZFileChanges changes) {
    // Name changes can add or remove items, so they refresh the list. Size, attribute and write
    // changes only reload details.
    if (changes & (ChangeBit(TQZFileChange::FileName) | ChangeBit(TQZFileChange::DirName)))
        RefreshView(false);
    else if (changes & (ChangeBit(TQZFileChange::Size) | ChangeBit(TQZFileChange::Attributes) |
                        ChangeBit(TQZFileChange::LastWrite)))
        ReloadDetails();
}

void TQZExplorerListView::ThumbTrack(bool dragging) {
    // Without FastScroll a drag changes nothing.
    if (!FastScroll) return;
    if (dragging) {
        // While this is set, LoadIcon gives files stand-by icons and queues no thumbnails.
        FScrolling = true;
        return;
    }
    // Pending messages, such as paints from the drag, are handled while FScrolling is still set.
    vcl::Application().ProcessMessages();
    FScrolling = false;
    int first = FirstVisibleIndex(), last = LastVisibleIndex();
    bool missing = false;
    // A row whose bit 2 is still set got a stand-by icon. Only when one is visible are the visible
    // rows loaded and redrawn.
    for (int i = first; i >= 0 && i <= last; ++i) missing = missing || (FItemData.Items(i)->FPending & 2);
    if (missing) {
        LoadItemRange(first, last);
        RedrawVisible();
    }
}

// ---- the list control: selection and geometry ----------------------------------------------

bool TQZExplorerListView::Selected(int index) const {
    return FSelection.Selected(index);
}

void TQZExplorerListView::SetSelected(int index, bool selected) {
    if (index < 0 || index >= FSelection.Count()) return;
    FSelection.Set(index, selected);
    // The first row selected while no mark exists becomes the mark.
    if (selected && FSelection.Mark() < 0) FSelection.SetMark(index);
}

int TQZExplorerListView::SelCount() const { return FSelection.SelCount(); }

int TQZExplorerListView::SelectedIndex() const { return FSelection.First(); }

void TQZExplorerListView::ClearSelection() {
    FSelection.Clear();
    FSelection.SetMark(-1);
}

vcl::TPoint TQZExplorerListView::CellSize() const {
    switch (FViewStyle) {
        // Icon style uses the spacing. Small icons and list use one list column by one row; report
        // uses the full width, at least 1.
        case TViewStyle::vsIcon: return FIconSpacing;
        case TViewStyle::vsSmallIcon: return vcl::TPoint{ListColumnWidth(), RowHeight()};
        case TViewStyle::vsList: return vcl::TPoint{ListColumnWidth(), RowHeight()};
        case TViewStyle::vsReport: break;
    }
    return vcl::TPoint{std::max(Width, 1), RowHeight()};
}

int TQZExplorerListView::CellsPerLine() const {
    if (FViewStyle == TViewStyle::vsReport) return 1;
    // Example: width 400 and cells 100 wide give 4. The result is at least 1 even when cells are
    // wider than the view.
    return std::max(1, Width / std::max(1, CellSize().X));
}

int TQZExplorerListView::ListRowsPerColumn() const { return std::max(1, Height / RowHeight()); }

int TQZExplorerListView::RowsPerPage() const {
    // Rows wholly inside the client area.
    if (FViewStyle == TViewStyle::vsList) return ListRowsPerColumn() * CellsPerLine();
    // Example: height 300, a 20-pixel header and 17-pixel rows give 16 lines.
    int lines = std::max(1, (Height - HeaderHeight()) / std::max(1, CellSize().Y));
    return lines * CellsPerLine();
}

int TQZExplorerListView::FirstVisibleIndex() const {
    if (FItemCount == 0) return -1;
    return std::min(FTopIndex, FItemCount - 1);
}

int TQZExplorerListView::LastVisibleIndex() const {
    if (FItemCount == 0) return -1;
    int last;
    if (FViewStyle == TViewStyle::vsList || FViewStyle == TViewStyle::vsReport) {
        // The range runs two items past the last full row of the page, so partly shown rows also
        // load and paint.
        last = FTopIndex + RowsPerPage() + 1;
    } else {
        // Every item whose cell starts inside the client area.
        int cellH = std::max(1, CellSize().Y);
        // Lines are rounded up. Example: height 300, cells 100 high, four per line, top 0: three
        // lines, so the last index is 11.
        int lines = (Height + cellH - 1) / cellH;
        last = FTopIndex + lines * CellsPerLine() - 1;
    }
    return std::min(last, FItemCount - 1);
}

vcl::TRect TQZExplorerListView::ItemRect(int index) const {
    int rel = index - FTopIndex;
    vcl::TPoint cell = CellSize();
    if (FViewStyle == TViewStyle::vsList) {
        int rows = ListRowsPerColumn();
        // The list style fills columns from top to bottom. With 10 rows per column, offset 13 is
        // column 1, row 3. Negative offsets round down, so -1 lands in column -1, row 9.
        int col = rel >= 0 ? rel / rows : -1 - (-rel - 1) / rows;
        int row = rel - col * rows;
        return vcl::Bounds(col * cell.X, row * cell.Y, cell.X, cell.Y);
    }
    int per = CellsPerLine();
    // The same rounding down applies per line: offset -1 with 4 per line gives line -1, column 3.
    int line = rel >= 0 ? rel / per : -1 - (-rel - 1) / per;
    int col = rel - line * per;
    return vcl::Bounds(col * cell.X, HeaderHeight() + line * cell.Y, cell.X, cell.Y);
}

int TQZExplorerListView::ItemIndexAt(int x, int y) const {
    // Only visible items are tested. The first rectangle that holds the point wins; -1 means none.
    for (int i = std::max(FirstVisibleIndex(), 0); i <= LastVisibleIndex(); ++i) {
        vcl::TRect r = ItemRect(i);
        if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return i;
    }
    return -1;
}

void TQZExplorerListView::Scroll(int lines) {
    // One step is one line of items: a column of rows in list view, a row of cells otherwise.
    int step = FViewStyle == TViewStyle::vsList ? ListRowsPerColumn() : CellsPerLine();
    int top = FTopIndex + lines * step;
    int maxTop = std::max(0, FItemCount - 1);
    // The top is kept at a line start. Example: 10 items with 4 per line give a highest top of 8.
    maxTop -= maxTop % step;
    FTopIndex = std::clamp(top, 0, maxTop);
}

bool TQZExplorerListView::MouseWheel(int WheelDelta, uint8_t Shift, int, int) {
    const bool sideways = FViewStyle == TViewStyle::vsList;
    // Shift is left to others except in list view. When all items fit, there is nothing to scroll.
    if (((Shift & ssShift) && !sideways) || FItemCount <= RowsPerPage()) return false;
    const int step = sideways ? ListRowsPerColumn() : CellsPerLine();
    // the top of the last page: the last line of items ends at the bottom
    const int beyond = FItemCount - RowsPerPage();
    // Example: 30 items, 16 per page and 4 per line leave 14, which rounds up to a top of 16.
    const int lastTop = (beyond + step - 1) / step * step;
    // The upper bound never lies below the current top, so the wheel does not pull a further top
    // back.
    const int top = std::clamp(FTopIndex + vcl::WheelLines(WheelDelta) * step, 0, std::max(FTopIndex, lastTop));
    Scroll((top - FTopIndex) / step);
    // A handled wheel turn returns true.
    return true;
}

void TQZExplorerListView::EnsureVisible(int index) {
    if (index < 0 || index >= FItemCount) return;
    int step = FViewStyle == TViewStyle::vsList ? ListRowsPerColumn() : CellsPerLine();
    if (index < FTopIndex) {
        // An item above the top becomes the first line.
        FTopIndex = index - index % step;
    } else {
        int page = std::max(step, RowsPerPage());
        if (index >= FTopIndex + page) {
            // An item below the page moves to the last line. Example: 4 per line, 16 per page, top
            // 0 and index 30 give 30 - 16 + 4 = 18, rounded down to 16, so rows 16 to 31 show it.
            int top = index - page + step;
            FTopIndex = std::max(0, top - top % step);
        }
    }
}

// ---- fetching and painting --------------------------------------------------------------

TQZListRow TQZExplorerListView::FetchRow(int index) {
    TQZListRow row;
    if (index < 0 || index >= FItemData.Count()) return row;
    TQZItemData* item = FItemData.Items(index);
    // Names load on demand here. Icons, details and thumbnails come from LoadItemRange.
    if (item->FPending & 1) FItemData.LoadName(item);
    row.Caption = item->FName;
    // In thumbnail view the index points into the thumbnail list; otherwise it points into the
    // system icons.
    row.ImageIndex = FViewStyleEx == TQZViewStyle::gvsThumb ? item->FThumbIndex : item->FImageIndex;
    row.DropHighlighted = item->FDropHighlighted;
    if (FViewStyle == TViewStyle::vsReport)
        for (const TQZDetail& d : item->FDetails) row.SubItems.push_back(d.Text);
    row.Cut = item->FCut;
    return row;
}

int TQZExplorerListView::FindCaption(const std::string& text, int start, bool wrap) {
    int n = FItemData.Count();
    // All names load first, so the search sees every record.
    for (int i = 0; i < n; ++i) FItemData.LoadName(FItemData.Items(i));
    // A prefix match that ignores case.
    auto matches = [&](int i) { return rtl::StartsText(text, FItemData.Items(i)->FName); };
    for (int i = std::max(start, 0); i < n; ++i)
        if (matches(i)) return i;
    // With wrap, the rows before start are searched after the rest. Example: start 5 searches 5 to
    // the end, then 0 to 4.
    if (wrap)
        for (int i = 0; i < std::min(start, n); ++i)
            if (matches(i)) return i;
    return -1;
}

void TQZExplorerListView::DrawSortArrow(int index, const vcl::TRect& rect, vcl::TCanvas& canvas) {
    // Only the sort column gets the arrow, and only when it is wider than 15 pixels.
    if (index != FItemData.SortColumn() || rect.Width() <= 15) return;
    int l = rect.Right - 14, r = rect.Right - 4, apex = rect.Right - 9;
    bool asc = FItemData.SortDirection() == TQZSortDirection::sdAsc;
    // Ascending puts the base below and the tip above; descending does the reverse.
    int base = asc ? rect.Bottom - 7 : rect.Top + 5, tip = asc ? rect.Top + 5 : rect.Bottom - 7;
    canvas.Pen.Color = asc ? kBtnHighlight : kAppWorkSpace;
    canvas.MoveTo(l, base);
    canvas.LineTo(r, base);
    canvas.Pen.Color = kBtnHighlight;
    canvas.LineTo(apex, tip);
    canvas.Pen.Color = kBtnShadow;
    canvas.LineTo(l, base);
}

void TQZExplorerListView::DrawHeaderItem(int index, const vcl::TRect& rect, vcl::TCanvas& canvas) {
    canvas.Brush.Color = vcl::clBtnFace;
    canvas.Brush.Clear = false;
    canvas.FillRect(rect);
    canvas.Pen.Color = kBtnShadow;
    canvas.MoveTo(rect.Right - 1, rect.Top);
    canvas.LineTo(rect.Right - 1, rect.Bottom);
    canvas.MoveTo(rect.Left, rect.Bottom - 1);
    canvas.LineTo(rect.Right, rect.Bottom - 1);
    // On the sort column, 15 pixels on the right are kept free for the arrow.
    vcl::TRect text = vcl::Rect(rect.Left + 6, rect.Top + 2, rect.Right - (index == SortColumn() ? 15 : 0),
                                rect.Bottom - 2);
    canvas.Brush.Clear = true;
    canvas.Font.Color = vcl::clBlack;
    // A rectangle with no width draws no caption.
    if (text.Width() > 0) canvas.TextRect(text, text.Left, text.Top, Column(index).Caption);
    DrawSortArrow(index, rect, canvas);
}

void TQZExplorerListView::PaintRows(vcl::TCanvas& canvas, int x, int y) {
    int first = FirstVisibleIndex(), last = LastVisibleIndex();
    if (first < 0) return;
    // The hint: the rows about to be shown load what they lack.
    LoadItemRange(first, last);
    bool big = FViewStyle == TViewStyle::vsIcon;
    bool thumbs = FViewStyleEx == TQZViewStyle::gvsThumb;
    int textH = canvas.TextHeight("Wg");
    for (int i = first; i <= last; ++i) {
        TQZListRow row = FetchRow(i);
        row.Caption = rtl::ShownName(row.Caption);  // a name's bytes that are no UTF-8 show as U+FFFD
        TQZItemData* item = FItemData.Items(i);
        vcl::TRect cell = ItemRect(i);
        cell = vcl::Rect(cell.Left + x, cell.Top + y, cell.Right + x, cell.Bottom + y);
        bool sel = Selected(i) || row.DropHighlighted;
        // Compressed items get their own colour unless selected. A cut item's colour replaces it,
        // and selected rows draw white text anyway.
        vcl::TColor textColor = item->FCompressed && !sel ? CompressedColor : vcl::clWindowText;
        if (row.Cut) textColor = 0x808080;
        if (big) {
            // Thumbnails use the thumbnail size and other big icons 32 pixels. The image is
            // centred horizontally, two pixels below the cell top.
            int iconW = thumbs ? ThumbWidth() : 32, iconH = thumbs ? ThumbHeight() : 32;
            int ix = cell.Left + (cell.Width() - iconW) / 2, iy = cell.Top + 2;
            if (thumbs) {
                if (vcl::TBitmap* b = FThumbList.Image(row.ImageIndex)) canvas.Draw(ix, iy, b);
            } else if (FImagesShown && row.ImageIndex >= 0) {
                PaintSystemIcon(canvas, ix, iy, row.ImageIndex, 32);
                PaintIconOverlay(canvas, ix, iy, item->FOverlayIndex, 32);
            }
            std::string caption = row.Caption;
            int maxW = cell.Width() - 4;
            // The caption loses bytes from its end until it fits. Trailing UTF-8 continuation
            // bytes (10xxxxxx) go with them, so no character is left cut in half.
            while (caption.size() > 1 && canvas.TextWidth(caption) > maxW) {
                caption.pop_back();
                while (!caption.empty() && (uint8_t(caption.back()) & 0xC0) == 0x80) caption.pop_back();
            }
            // A shortened caption longer than two bytes gets its last two bytes replaced by "...".
            if (caption != row.Caption && caption.size() > 2) caption = caption.substr(0, caption.size() - 2) + "...";
            int tw = canvas.TextWidth(caption);
            int tx = cell.Left + (cell.Width() - tw) / 2, ty = iy + iconH + 2;
            if (sel) {
                canvas.Brush.Color = 0x6A240A;
                canvas.Brush.Clear = false;
                // The selection colour fills only the width of the text.
                canvas.FillRect(vcl::Rect(tx - 1, ty, tx + tw + 1, ty + textH));
            }
            canvas.Brush.Clear = true;
            canvas.Font.Color = sel ? vcl::clWhite : textColor;
            canvas.TextOut(tx, ty, caption);
            continue;
        }
        if (FImagesShown && row.ImageIndex >= 0) {
            PaintSystemIcon(canvas, cell.Left + 2, cell.Top, row.ImageIndex, 16);
            PaintIconOverlay(canvas, cell.Left + 2, cell.Top, item->FOverlayIndex, 16);
        }
        // In report view the name is clipped to the first column; other styles use the whole cell.
        int nameRight = FViewStyle == TViewStyle::vsReport ? cell.Left + Column(0).Width : cell.Right;
        int tw = canvas.TextWidth(row.Caption);
        // The text rectangle starts after the 16-pixel icon. It is only as wide as the text needs,
        // up to nameRight.
        vcl::TRect textRect = vcl::Rect(cell.Left + 20, cell.Top, std::min(cell.Left + 22 + tw, nameRight), cell.Bottom);
        if (sel) {
            canvas.Brush.Color = 0x6A240A;
            canvas.Brush.Clear = false;
            canvas.FillRect(textRect);
        }
        canvas.Brush.Clear = true;
        canvas.Font.Color = sel ? vcl::clWhite : textColor;
        canvas.TextRect(textRect, cell.Left + 21, cell.Top + (cell.Height() - textH) / 2, row.Caption);
        if (FViewStyle != TViewStyle::vsReport) continue;
        // Detail columns in the header's order.
        int left = cell.Left;
        for (int c : FColumnOrder) {
            int w = Column(c).Width;
            // Column 0 is the name, drawn above, so column c shows sub item c - 1. Columns without
            // a detail stay blank.
            if (c > 0 && c - 1 < int(row.SubItems.size())) {
                const std::string& s = row.SubItems[size_t(c - 1)];
                // In the start position below, a 60-pixel text in a right-aligned 50-pixel column
                // would begin at left - 16, so it begins at left + 6 instead.
                int sw = canvas.TextWidth(s);
                // A text wider than its column keeps its start in view, as an ellipsis would.
                int sx = Column(c).Alignment == TAlignment::taRightJustify ? std::max(left + 6, left + w - 6 - sw)
                                                                           : left + 6;
                canvas.Font.Color = textColor;
                canvas.TextRect(vcl::Rect(left + 2, cell.Top, left + w - 2, cell.Bottom), sx,
                                cell.Top + (cell.Height() - textH) / 2, s);
            }
            // Columns advance by their widths in display order.
            left += w;
        }
    }
}

void TQZExplorerListView::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    vcl::TWinControl::PaintTo(canvas, x, y);
    // The tiles start at the first item, so that they move with the scrolled rows.
    vcl::TRect first = FItemCount > 0 ? ItemRect(0) : vcl::Rect(0, 0, 0, 0);
    // When scrolled, ItemRect(0) lies above the view, so the tiles move with it.
    FirstItemLeft = first.Left;
    FirstItemTop = first.Top;
    // No tiles are painted while HotTrack is set.
    if (Background().Graphic() && !HotTrack)
        PaintTiles(canvas, x, y, Width, Height, Background().Graphic(), FirstItemLeft, FirstItemTop);
    canvas.Font.Name = Font.Name;
    canvas.Font.Size = Font.Size;
    if (FViewStyle == TViewStyle::vsReport) {
        int left = x;
        for (int c : FColumnOrder) {
            DrawHeaderItem(c, vcl::Bounds(left, y, Column(c).Width, HeaderHeight()), canvas);
            left += Column(c).Width;
        }
        // The space right of the last column gets the header's face colour.
        if (left < x + Width) {
            canvas.Brush.Color = vcl::clBtnFace;
            canvas.Brush.Clear = false;
            canvas.FillRect(vcl::Rect(left, y, x + Width, y + HeaderHeight()));
        }
    }
    PaintRows(canvas, x, y);
    // After the paint cycle: the worker takes what was queued.
    FItemData.StartThumbnails();
}

std::string TQZExplorerListView::DescribeState() const {
    // Five names, indexed by the extended style's value.
    static const char* const styles[] = {"icons", "small icons", "list", "report", "thumbnails"};
    std::string s = std::string(styles[int(FViewStyleEx)]) + ", " + std::to_string(FItemCount) + " items";
    // The folder is added only when the view shows one with a file-system path.
    if (!Directory().empty()) s += " in \"" + Directory() + "\"";
    return s;
}

}  // namespace shell
