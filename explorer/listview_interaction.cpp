// What the user does with the list view's rows: opening and following shortcuts, rename,
// context menu and verbs, keys, info tips, dragging out and dropping in; and the shell's
// change notifications.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/rtl/names.h"
#include "platform/rtl/scope_guard.h"
#include "platform/shell/shnotify.h"
#include "platform/win/process.h"
#include "explorer/listview.h"
#include "explorer/sysicons.h"

namespace shell {

using namespace winshell;
using com::ComPtr;

namespace {

// True only for a non-empty path that stat reads as a directory; stat follows links, so a link to
// a directory counts.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Out-of-range rows give false, and only kind 1 rows are checked, so folder rows (kind 0) never
// count.
bool TQZExplorerListView::ItemIsExecutable(int row) const {
    if (row < 0 || row >= FItemData.Count()) return false;
    const TQZItemData* item = FItemData.Items(row);
    return item->FKind == 1 && IsExecutable(ItemPath(item));
}

// ---- opening ------------------------------------------------------------------------------

void TQZExplorerListView::DblClick() {
    vcl::TWinControl::DblClick();
    // With Alt held, the double click shows properties instead of opening anything.
    if (AltDown) {
        Properties();
        return;
    }
    // Queued messages are handled before the selection is read; with no selected row nothing
    // happens.
    vcl::Application().ProcessMessages();
    int sel = SelectedIndex();
    if (sel < 0) return;
    TQZItemData* item = FItemData.Items(sel);
    if (item->FKind == 0) {
        // The records go when the folder changes: what is needed is copied first.
        TPIDLHolder abs(PidlManager->CombinePIDLs(FFolderPIDL, item->FRelativePIDL, "QZExplorerListView: DblClick"));
        // A folder row's own shell folder is reused when present; otherwise the absolute PIDL is
        // bound, and a failed bind leaves the view where it is.
        ComPtr<IShellFolder> folder = item->FShellFolder ? item->FShellFolder : BindFromDesktop(abs.get());
        if (folder) ShowFolder(folder.get(), abs.get());
        return;
    }
    std::string path = ItemPath(item);
    if (AttributesOf(FFolder.get(), item->FRelativePIDL, SFGAO_LINK) & SFGAO_LINK) {
        // A shortcut here is a symbolic link: one to a folder is followed, not run.
        char resolved[PATH_MAX];
        // realpath resolves the whole link chain; a broken link, or one to a file, falls through
        // to the open verb.
        if (realpath(path.c_str(), resolved) && IsDirectory(resolved)) {
            SetDirectory(resolved);
            return;
        }
    }
    // Without tvoAllowExecute, opening a non-folder does nothing. Only non-empty, non-executable
    // paths are recorded as recent documents.
    if (Options & tvoAllowExecute) {
        LPCITEMIDLIST rel = item->FRelativePIDL;
        InvokeVerb(nullptr, nullptr, "open", nullptr, &rel, 1, FFolder.get());
        if (!path.empty() && !IsExecutable(path)) SHAddToRecentDocs(SHARD_PATH, path.c_str());
    }
}

bool TQZExplorerListView::KeyDown(uint16_t key, uint8_t shift) {
    constexpr uint16_t VK_RETURN = 13, VK_ADD = 107;
    // Returns true only for handled keys. Enter acts as a double click unless FEditing is set;
    // Ctrl with numpad plus sizes the columns, and only in report view.
    if (key == VK_RETURN && !FEditing) {
        DblClick();
        return true;
    }
    if (key == VK_ADD && (shift & ssCtrl) && FViewStyle == TViewStyle::vsReport && !FEditing) {
        AutoSizeColumns();
        return true;
    }
    return false;
}

void TQZExplorerListView::MouseDown(int x, int y, uint8_t shift) {
    // With StickySelect, a click without Shift is treated as a Ctrl click. A click on no row
    // clears the selection unless Ctrl or Shift is in effect, which with StickySelect is always,
    // and it notifies no one.
    if (StickySelect && !(shift & ssShift)) shift |= ssCtrl;
    int row = ItemIndexAt(x, y);
    if (row < 0) {
        if (!(shift & (ssCtrl | ssShift))) ClearSelection();
        return;
    }
    // a range needs a row it starts at: without one Shift adds nothing to a plain click
    const bool range = (shift & ssShift) && FSelection.Mark() >= 0;
    FSelection.Pick(row, range, shift & ssCtrl, true);
    if (range && !(shift & ssCtrl)) return;  // a range alone is not told
    if (OnSelectItem) OnSelectItem(this);
}

// Text is measured on a 1×1 bitmap given the list's font. Every row's name is loaded, and its
// details too where pending bit 4 is set, which clears the bit. Column 0 gets the widest name plus
// 24 pixels and column k the widest detail k-1 plus 20, for at most 11 columns: a widest name of
// 100 pixels gives 124.
void TQZExplorerListView::AutoSizeColumns() {
    vcl::TBitmap measure;
    measure.SetSize(1, 1);
    vcl::TCanvas& c = *measure.Canvas();
    c.Font.Name = Font.Name;
    c.Font.Size = Font.Size;
    std::vector<int> widest(size_t(std::min(ColumnCount(), 11)), 0);
    for (int i = 0; i < FItemData.Count(); ++i) {
        TQZItemData* item = FItemData.Items(i);
        FItemData.LoadName(item);
        if (item->FPending & 4) {
            LoadDetails(item);
            item->FPending &= uint8_t(~4);
        }
        if (!widest.empty()) widest[0] = std::max(widest[0], c.TextWidth(item->FName));
        for (size_t d = 0; d + 1 < widest.size() && d < item->FDetails.size(); ++d)
            widest[d + 1] = std::max(widest[d + 1], c.TextWidth(item->FDetails[d].Text));
    }
    for (size_t k = 0; k < widest.size(); ++k) Column(int(k)).Width = widest[k] + (k == 0 ? 24 : 20);
}

// ---- rename -------------------------------------------------------------------------------

bool TQZExplorerListView::CanEdit(int index) {
    // An index off the rows returns true and leaves FEditing alone. Otherwise the result is false
    // in ReadOnly mode, or else whether the shell allows renaming, and that result is also stored
    // in FEditing.
    if (index < 0 || index >= FItemData.Count()) return true;
    if (ReadOnly) return false;
    bool can = AttributesOf(FFolder.get(), FItemData.Items(index)->FRelativePIDL, SFGAO_CANRENAME) & SFGAO_CANRENAME;
    FEditing = can;
    return can;
}

void TQZExplorerListView::EditSelected() {
    int sel = SelectedIndex();
    if (sel >= 0 && CanEdit(sel) && OnStartEdit) OnStartEdit(this);
}

bool TQZExplorerListView::Edit(int index, const std::string& text) {
    // FEditing is cleared even when the rename is refused. Unchanged text returns false without
    // calling RenameItem, and only a successful rename redraws the row.
    FEditing = false;
    if (index < 0 || index >= FItemData.Count()) return false;
    TQZItemData* item = FItemData.Items(index);
    if (text == item->FName) return false;
    if (!RenameItem(item, text)) return false;
    RedrawRow(index);
    return true;
}

bool TQZExplorerListView::RenameItem(TQZItemData* item, const std::string& newName) {
    // The watcher is off during the rename and is turned back on only if it was on before. The old
    // path is read first, since ItemPath works from the PIDLs about to be replaced.
    if (!(Options & tvoAllowRename) || !item || !FFolder) return false;
    bool wasActive = FWatcher->Active();
    SetWatchActive(false);
    std::u16string wide = rtl::NameToWide(newName);
    LPITEMIDLIST newRel = nullptr;
    std::string oldPath = ItemPath(item);
    bool ok = FFolder->SetNameOf(nullptr, item->FRelativePIDL, wide.c_str(), 0x20, &newRel) == com::S_OK && newRel;
    if (ok) {
        // The returned PIDL is registered and replaces the old relative one, and the absolute one
        // is rebuilt from the shown folder. FPending becomes 2, dropping any other pending bits.
        PidlManager->TrackPIDL(newRel, "QZExplorerListView: RenameItem");
        PidlManager->FreePIDL(item->FRelativePIDL);
        PidlManager->FreePIDL(item->FAbsolutePIDL);
        item->FRelativePIDL = newRel;
        item->FAbsolutePIDL = PidlManager->CombinePIDLs(FFolderPIDL, newRel, "QZExplorerListView: RenameItem");
        item->FPending = 2;
        item->FName = newName;
        // Our own renames are announced like any other shell change.
        SHChangeNotifyPath(item->FKind == 0 ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, oldPath, ItemPath(item));
    } else {
        PidlManager->FreePIDL(newRel);
    }
    if (wasActive) SetWatchActive(true);
    return ok;
}

// ---- menus and verbs ----------------------------------------------------------------------

void TQZExplorerListView::VerbCallback(const std::string& verb, bool after) {
    // Case is ignored. For paste, cut and delete, the watcher goes off before the verb (after
    // false) and back on after it (after true).
    std::string v = rtl::LowerCase(verb);
    if (v == "paste" || v == "cut" || v == "delete") SetWatchActive(after);
}

bool TQZExplorerListView::InvokeVerbOnSelection(const std::string& verb) {
    std::vector<LPCITEMIDLIST> rels;
    // Collects the relative PIDLs of the selected rows in row order; they stay owned by the rows.
    // With none selected, nothing runs and false is returned.
    for (int i = 0; i < FItemData.Count(); ++i)
        if (Selected(i)) rels.push_back(FItemData.Items(i)->FRelativePIDL);
    if (rels.empty()) return false;
    return InvokeVerb(nullptr, nullptr, verb, [this](const std::string& v, bool a) { VerbCallback(v, a); },
                      rels.data(), unsigned(rels.size()), FFolder.get());
}

void TQZExplorerListView::ShowSelectionContextMenu(int x, int y) {
    if (!(Options & tvoContextMenu)) return;
    std::vector<LPCITEMIDLIST> rels;
    for (int i = 0; i < FItemData.Count(); ++i)
        if (Selected(i)) rels.push_back(FItemData.Items(i)->FRelativePIDL);
    if (rels.empty()) return;
    TVerbInvokedEvent invoked;
    TRenameEvent rename;
    // The verb callback and rename are offered only for a single renamable row; with several rows
    // both stay empty. CanEdit may set FEditing here, and it is cleared before the menu shows.
    if (rels.size() == 1 && CanEdit(SelectedIndex())) {
        invoked = [this](const std::string& v, bool a) { VerbCallback(v, a); };
        rename = [this] { EditSelected(); };
    }
    FEditing = false;
    // The guard sets FContextMenu2 back to null on every way out, exceptions included.
    rtl::ScopeGuard done([this] { FContextMenu2 = nullptr; });
    ShowContextMenu(nullptr, nullptr, x, y, invoked, rename, FContextMenu2, rels.data(), unsigned(rels.size()),
                    FFolder.get());
}

std::string TQZExplorerListView::InfoTip(int index, size_t bufferSize) {
    if (!InfoTips || index < 0 || index >= FItemData.Count() || bufferSize == 0) return "";
    std::u16string tip = QueryInfoTip(FFolder.get(), FItemData.Items(index)->FRelativePIDL);
    // The tip is cut to bufferSize - 1 UTF-16 units. With bufferSize 5 and a 6-unit tip whose
    // fourth unit is a high surrogate, the cut keeps 4 units, then drops that surrogate and leaves
    // 3.
    if (tip.size() > bufferSize - 1) {
        tip.resize(bufferSize - 1);
        // Never half a surrogate pair.
        if (!tip.empty() && tip.back() >= 0xD800 && tip.back() < 0xDC00) tip.pop_back();
    }
    return rtl::WideToUtf8(tip);
}

// ---- rows added from outside ------------------------------------------------------------------

int TQZExplorerListView::AddNewItem(LPCITEMIDLIST absPidl) {
    // Returns -1 with no PIDL or no folder; otherwise the row is appended and its index, the last,
    // is returned.
    if (!absPidl || !FFolder) return -1;
    LPITEMIDLIST rel = PidlManager->ClonePIDL(ILFindLastID(absPidl), "QZExplorerListView: AddNewItem");
    ComPtr<IShellFolder> folder = BindFromDesktop(absPidl);
    TQZItemData* item = FItemData.AddItem();
    GetItemData(folder.get(), rel, item);
    std::string path = ItemPath(item);
    // A kind 1 row whose path is a directory becomes a folder row, with size 0, pending bit 1 only
    // and an icon looked up from the path.
    if (item->FKind == 1 && IsDirectory(path)) {
        item->FKind = 0;
        item->FSize = 0;
        item->FPending = 1;
        item->FImageIndex = GetPathIconIndex(path, false);
    }
    FTotalSize += item->FSize;
    if (OnTotalSizeChange) OnTotalSizeChange(this);
    FItemCount = FItemData.Count();
    FSelection.Add();
    RedrawVisible();
    EnsureVisible(FItemCount - 1);
    return FItemCount - 1;
}

// ---- dragging out ---------------------------------------------------------------------------

std::unique_ptr<vcl::TBitmap> TQZExplorerListView::CreateDragImage() {
    // Returns null with no selection. One row shows its caption and icon, or the generic file icon
    // in thumbnail view or when it has none. Several rows show 'N objects' beside two offset
    // 14-pixel file icons.
    int count = SelCount();
    if (count == 0) return nullptr;
    auto bmp = std::make_unique<vcl::TBitmap>();
    bmp->SetPixelFormat(vcl::TPixelFormat::pf24bit);
    vcl::TCanvas& c = *bmp->Canvas();
    c.Font.Name = Font.Name;
    c.Font.Size = Font.Size;
    std::string text;
    int icon = siFile;
    if (count == 1) {
        TQZListRow row = FetchRow(SelectedIndex());
        text = row.Caption;
        if (row.ImageIndex >= 0 && FViewStyleEx != TQZViewStyle::gvsThumb) icon = row.ImageIndex;
    } else {
        text = std::to_string(count) + " objects";
    }
    // Text 80 pixels wide and 13 high gives a 100×16 bitmap, with the icon at y 0 and the text at
    // y (16 - 13) / 2 = 1.
    int height = std::max(16, c.TextHeight("Wg"));
    bmp->SetSize(18 + c.TextWidth(text) + 2, height);
    c.Brush.Color = kDragMaskColor;
    c.Brush.Clear = false;
    c.FillRect(vcl::Rect(0, 0, bmp->Width(), height));
    if (count == 1) {
        PaintSystemIcon(c, 0, (height - 16) / 2, icon, 16);
    } else {
        // Several papers, one behind the other.
        PaintSystemIcon(c, 2, (height - 16) / 2 - 2, siFile, 14);
        PaintSystemIcon(c, 0, (height - 16) / 2 + 2, siFile, 14);
    }
    c.Brush.Clear = true;
    c.Font.Color = vcl::clBlack;
    c.TextOut(18, (height - c.TextHeight(text)) / 2, text);
    return bmp;
}

uint32_t TQZExplorerListView::DoStartDrag() {
    // Nothing is dragged with no selection, in ReadOnly mode or without a folder PIDL; copy, move
    // and link are all offered.
    if (SelCount() == 0 || ReadOnly || !FFolderPIDL) return DROPEFFECT_NONE;
    TDropPIDLSource source;
    source.SetFolder(FFolderPIDL);
    for (int i = 0; i < FItemData.Count(); ++i)
        if (Selected(i)) source.AddItem(FItemData.Items(i)->FRelativePIDL);
    source.DragTypes = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    FDragImage = CreateDragImage();
    source.ShowImage = FDragImage != nullptr;
    source.HotSpotX = 30;
    source.HotSpotY = 5;
    uint32_t effect = source.Execute();
    // After a move, selected rows whose absolute PIDL is no longer valid are removed, with their
    // size taken off the total first. Walking from the last row keeps the unvisited indices in
    // place.
    if (effect == DROPEFFECT_MOVE)
        for (int i = FItemData.Count() - 1; i >= 0; --i)
            if (Selected(i) && !isValidPIDL(FItemData.Items(i)->FAbsolutePIDL)) {
                FTotalSize -= FItemData.Items(i)->FSize;
                DeleteItemAt(i);
            }
    return effect;
}

// ---- dropping in ----------------------------------------------------------------------------

void TQZExplorerListView::DragEnter(TDropPIDLTarget* data) {
    FDropData = data;
    // The data pointer is held only until DragLeave; its largest allowed effect is worked out
    // once, here, for GetDropEffect.
    FMaxDragEffect = MaxDragEffectOf(data);
}

void TQZExplorerListView::DragOver(int row) {
    TQZItemData* target = nullptr;
    if (row >= 0 && row < FItemData.Count() && (FItemData.Items(row)->FKind == 0 || ItemIsExecutable(row)))
        target = FItemData.Items(row);
    FItemData.SetHighlighted(target);
}

void TQZExplorerListView::DragLeave() {
    FItemData.SetHighlighted(nullptr);
    FDropData = nullptr;
}

bool TQZExplorerListView::CanPaste() const {
    // The parent is found by dropping the last ID from a copy. With nothing to drop, the shown
    // folder is the root and pasting is allowed; otherwise the parent is asked whether the shown
    // folder is a drop target.
    if (!(Options & tvoAllowPaste) || FEditing || !FFolderPIDL) return false;
    TPIDLHolder parent(PidlManager->ClonePIDL(FFolderPIDL, "QZExplorerListView: CanPaste"));
    if (!ILRemoveLastID(parent.get())) return true;  // no parent folder
    ComPtr<IShellFolder> parentFolder = BindFromDesktop(parent.get());
    return AttributesOf(parentFolder.get(), ILFindLastID(FFolderPIDL), SFGAO_DROPTARGET) & SFGAO_DROPTARGET;
}

bool TQZExplorerListView::IsDropTarget(TQZItemData* item) const {
    return item && (AttributesOf(FFolder.get(), item->FRelativePIDL, SFGAO_DROPTARGET) & SFGAO_DROPTARGET);
}

uint32_t TQZExplorerListView::GetDropEffect(TShiftState shift, int row, int y, uint32_t allowed) {
    // The target is the folder row under the cursor, or else the shown folder. After
    // ChooseDropEffect the checks run in order, later ones overriding earlier ones. A folder row
    // that is no drop target gives 0. An executable row returns copy at once, skipping the limit
    // and scroll steps. A row whose target is the source folder gives copy. Empty space gives 0
    // when CanPaste is false.
    if (!FDropData || !FFolderPIDL) return 0;
    TQZItemData* item = row >= 0 && row < FItemData.Count() ? FItemData.Items(row) : nullptr;
    bool overFolder = item && item->FKind == 0;
    LPCITEMIDLIST targetList = overFolder ? item->FAbsolutePIDL : FFolderPIDL;
    std::string targetPath = PIDLToPath(targetList);
    TPIDLHolder source(FDropData->GetFolderPIDL());
    uint32_t effect =
        ChooseDropEffect(shift, AllExecutables(*FDropData), PIDLToPath(source.get()), targetPath, allowed);
    if (item) {
        if (overFolder && !IsDropTarget(item)) effect = 0;
        if (ItemIsExecutable(row)) return DROPEFFECT_COPY;
        // Onto a row of the folder the items came from: copies beside them, under free names.
        if (source.get() && ILIsEqual(source.get(), targetList)) effect = DROPEFFECT_COPY;
    } else if (!CanPaste()) {
        effect = 0;
    }
    effect = LimitDropEffect(effect, FMaxDragEffect);
    // Within 15 pixels of either edge the scroll bit is added: with Height 400, y 10 or 386
    // scrolls, and y 15 or 385 doesn't.
    if (y < 15 || y > Height - 15) effect |= DROPEFFECT_SCROLL;
    return effect;
}

void TQZExplorerListView::DropFiles(uint32_t effect, int row) {
    if (!FDropData) return;
    FItemData.SetHighlighted(nullptr);
    effect &= ~DROPEFFECT_SCROLL;
    TQZItemData* item = row >= 0 && row < FItemData.Count() ? FItemData.Items(row) : nullptr;
    // An executable row is run detached, with the dropped file names as arguments, whatever the
    // effect.
    if (item && ItemIsExecutable(row)) {
        std::vector<std::string> args;
        for (int i = 0; i < FDropData->Files().Count(); ++i) args.push_back(FDropData->Files()[i]);
        // The program runs in the folder above the shown one.
        std::string dir = Directory();
        std::string workDir = dir == "/" ? dir : rtl::ExtractFilePath(dir);
        std::vector<std::string> argv{ItemPath(item)};
        argv.insert(argv.end(), args.begin(), args.end());
        win::StartDetached(argv, workDir);
        return;
    }
    std::string target = item && item->FKind == 0 ? ItemPath(item) : Directory();
    if (target.empty()) return;
    // The guard turns the watcher back on however the block ends. Any effect except move, combined
    // bits included, copies. A link effect creates links and reloads the view, even with no files.
    if (FDropData->Files().Count() > 0 && effect != DROPEFFECT_LINK && effect != DROPEFFECT_NONE) {
        SetWatchActive(false);
        rtl::ScopeGuard on([this] { SetWatchActive(true); });
        FFileOperation->ResetOperation();
        FFileOperation->FileOperation = effect == DROPEFFECT_MOVE ? TQZOperation::foMove : TQZOperation::foCopy;
        FFileOperation->SetSourceFiles(FDropData->Files());
        FFileOperation->Destination().Add(target);
        FFileOperation->Execute();
    } else if (effect == DROPEFFECT_LINK) {
        CreateLinks(*FDropData, target);
        RefreshView(false);
    }
}

// ---- shell changes --------------------------------------------------------------------------

void TQZExplorerListView::FileChange(TQZShellChangeEvents events, LPITEMIDLIST* pidls) {
    // With a file-system folder shown, only drive, media and free-space events are acted on.
    if (!FFolderPIDL) return;
    using E = TQZShellChangeEvent;
    auto has = [&](E e) { return (events & EventBit(e)) != 0; };
    LPITEMIDLIST p1 = pidls ? pidls[0] : nullptr;
    LPITEMIDLIST p2 = pidls ? pidls[1] : nullptr;
    bool fs = FFileSystemFolder;
    auto parentIsShown = [&](LPCITEMIDLIST pidl) {
        if (!pidl) return false;
        TPIDLHolder parent(PidlManager->ClonePIDL(pidl, "QZExplorerListView: FileChange"));
        return ILRemoveLastID(parent.get()) && ILIsEqual(parent.get(), FFolderPIDL);
    };
    // Negative indices, which FindIndex gives on a miss, are ignored. A selected row clears the
    // whole selection and notifies before the row goes.
    auto removeRow = [&](int index) {
        if (index < 0) return;
        bool wasSelected = Selected(index);
        if (wasSelected) {
            ClearSelection();
            if (OnSelectItem) OnSelectItem(this);
        }
        FTotalSize -= FItemData.Items(index)->FSize;
        DeleteItemAt(index);
        if (OnTotalSizeChange) OnTotalSizeChange(this);
    };
    // Renames always return from this branch, so any other bits in the same event set are ignored.
    if (!fs && (has(E::RenameFolder) || (has(E::RenameItem) && (FFolderTypes & ftNonFolders)))) {
        // When the shown folder itself was renamed and no tree view is attached, the view moves to
        // the new PIDL.
        if (p1 && ILIsEqual(p1, FFolderPIDL) && p2 && !FTreeView) {
            TPIDLHolder renamed(PidlManager->ClonePIDL(p2, "QZExplorerListView: FileChange"));
            ComPtr<IShellFolder> folder = BindFromDesktop(renamed.get());
            if (folder) SetFolderandPIDL(folder.get(), renamed.get());
            return;
        }
        int at = FItemData.FindIndex(p1);
        if (at >= 0) {
            // A row renamed within the shown folder takes copies of the new PIDLs, is rebound if
            // it is a folder, and gains pending bit 1, or bits 1 and 2 for non-folders. A row
            // renamed elsewhere is removed, and a rename from an unknown PIDL into this folder
            // adds a row.
            if (p2 && parentIsShown(p2)) {
                TQZItemData* item = FItemData.Items(at);
                PidlManager->FreePIDL(item->FAbsolutePIDL);
                PidlManager->FreePIDL(item->FRelativePIDL);
                item->FAbsolutePIDL = PidlManager->ClonePIDL(p2, "QZExplorerListView: FileChange");
                item->FRelativePIDL = PidlManager->ClonePIDL(ILFindLastID(p2), "QZExplorerListView: FileChange");
                item->FShellFolder = item->FKind == 0 ? BindFromDesktop(p2) : ComPtr<IShellFolder>();
                item->FName = GetFolderDisplayName(FFolder.get(), item->FRelativePIDL);
                item->FPending |= item->FKind == 0 ? 1 : 3;
                RedrawRow(at);
            } else {
                removeRow(at);
            }
            return;
        }
        if (p2 && parentIsShown(p2) && FItemData.FindIndex(p2) < 0) AddNewItem(p2);
        return;
    }
    if (!fs && has(E::UpdateItem) && parentIsShown(p1)) RefreshView(false);
    // An updated item in the shown folder reloads the view, and so does an updated directory,
    // except the desktop while FEditing is set.
    if (!fs && has(E::UpdateDir) && !(p1 && IsDesktopPIDL(p1) && FEditing)) RefreshView(false);
    if (has(E::DriveRemoved) || (!fs && (has(E::Delete) || has(E::RmDir)))) removeRow(FItemData.FindIndex(p1));
    // Only new items whose parent is the shown folder and that aren't listed yet are added, so a
    // repeated notice adds nothing.
    if (has(E::DriveAddGUI) || (!fs && (has(E::Create) || has(E::MkDir))))
        if (parentIsShown(p1) && FItemData.FindIndex(p1) < 0) AddNewItem(p1);
    // Only listed CD-ROM drive roots are refreshed, with icon and name read again after a cache
    // flush; removed media also deselects the row.
    for (E e : {E::MediaRemoved, E::MediaInserted}) {
        if (!has(e)) continue;
        int at = FItemData.FindIndex(p1);
        if (at < 0) continue;
        TQZItemData* item = FItemData.Items(at);
        if (!IsDriveRoot(item->FAbsolutePIDL) || GetDriveType(ItemPath(item)) != DRIVE_CDROM) continue;
        FlushCache();
        item->FImageIndex = GetPIDLIconIndex(item->FAbsolutePIDL, false);
        item->FName = GetPIDLDisplayName(item->FAbsolutePIDL);
        if (e == E::MediaRemoved) SetSelected(at, false);
        RedrawRow(at);
    }
    if (has(E::FreeSpace) && isRecycleBin(FFolderPIDL)) RefreshView(false);
}

}  // namespace shell
