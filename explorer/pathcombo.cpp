/*
 * Keeps a drop-down of shell locations in two parallel vectors, FItems and FStrings. InsertEntry
 * and RemoveEntry keep the two in step, and FItemIndex follows the selected entry. The first
 * HandleNeeded builds the permanent entries from the shell: the desktop at level 0 and index 0,
 * the drives folder (CSIDL_DRIVES) at index 1 followed by its children at level 2, then the
 * desktop's other children at level 1. SetPIDL may be reached from a chosen entry, from typed text
 * or from code; it drops the temporary entries and inserts the chain of ancestors that leads to
 * the new location under its nearest permanent one. In address style the edit text is kept apart
 * from the list, and typed text is decoded on Enter. Shell notices add and remove drive entries.
 */
#include "explorer/pathcombo.h"

#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/names.h"
#include "platform/rtl/text.h"
#include "explorer/sysicons.h"

namespace shell {

using namespace winshell;

namespace {

constexpr uint16_t kVkTab = 0x09, kVkReturn = 0x0D, kVkEscape = 0x1B;
constexpr int kEditIndent = 22;
constexpr int kIconSize = 16;

com::ComPtr<IShellFolder> DesktopFolder() {
    com::ComPtr<IShellFolder> desktop;
    if (com::FAILED(SHGetDesktopFolder(desktop.put()))) return {};
    return desktop;
}

// Empty for null PIDLs and for ones with no file-system path; throughout, an empty path is what
// marks an entry virtual.
std::string PathOf(LPCITEMIDLIST pidl) {
    std::string path;
    if (!pidl || !SHGetPathFromIDList(pidl, path)) return "";
    return path;
}

bool IsDirectory(const std::string& path) { return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES &&
                                                    (GetFileAttributes(path) & FILE_ATTRIBUTE_DIRECTORY); }

}  // namespace

// Only the absolute PIDL is freed. The relative PIDLs set by AddItem, BuildNewList and FileChange
// all point inside it through ILFindLastID.
TItemData::~TItemData() { PidlManager->FreePIDL(FAbsolutePIDL); }

TQZPathComboBox::TQZPathComboBox(rtl::TComponent* owner) : vcl::TWinControl(owner) {
    Width = 230;
    Height = 22;
    Color = vcl::clWindow;
    FButtonWidth = gdi::GetSystemMetrics(gdi::SM_CXVSCROLL);
    FNotifier = std::make_unique<TQZFileNotifier>();
    // Shell notices reach FileChange through the notifier; the destructor resets the notifier
    // first, before the selected PIDL is freed.
    FNotifier->OnFileChange = [this](TQZShellChangeEvents events, LPITEMIDLIST* pidls) { FileChange(events, pidls); };
}

TQZPathComboBox::~TQZPathComboBox() {
    FNotifier.reset();
    PidlManager->FreePIDL(FSelectedPIDL);
}

// Each call counts a creation and runs BuildList, which queries the shell only while the list is
// empty and otherwise only refreshes strings and the selection.
void TQZPathComboBox::CreateWnd() {
    ++FWindowCreations;
    BuildList();
}

void TQZPathComboBox::HandleNeeded() {
    if (FWindowCreations == 0) CreateWnd();
}

// The list is rebuilt only if it was already created; otherwise the new style applies at the first
// HandleNeeded.
void TQZPathComboBox::SetStyle(TQZPathComboBoxStyle value) {
    if (value == FStyle) return;
    FStyle = value;
    if (FWindowCreations > 0) CreateWnd();
}

uint32_t TQZPathComboBox::StyleBits() const {
    return FStyle == TQZPathComboBoxStyle::psNormal ? CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED
                                                    : CBS_DROPDOWN | CBS_OWNERDRAWFIXED | CBS_NOINTEGRALHEIGHT;
}

std::string TQZPathComboBox::StringOf(const TItemData& item) const {
    // Virtual entries and the desktop show their name, others their full file-system path.
    if (item.FVirtual || item.FLevel == 0) return item.FName;
    return PathOf(item.FAbsolutePIDL);
}

int TQZPathComboBox::FindEntry(LPCITEMIDLIST pidl, int from) const {
    // A linear search starting at from, with negative values counting as 0; returns -1 when the
    // PIDL is absent.
    for (int i = std::max(from, 0); i < Count(); ++i)
        if (ILIsEqual(FItems[size_t(i)]->FAbsolutePIDL, pidl)) return i;
    return -1;
}

void TQZPathComboBox::InsertEntry(int index, std::unique_ptr<TItemData> item, std::string text) {
    // The index is clamped to the list and FItemIndex is kept on the same entry: with FItemIndex
    // 3, an insert at 2 or 3 moves it to 4, while -1 stays -1.
    index = std::clamp(index, 0, Count());
    FItems.insert(FItems.begin() + index, std::move(item));
    FStrings.insert(FStrings.begin() + index, std::move(text));
    if (FItemIndex >= index) ++FItemIndex;
}

void TQZPathComboBox::RemoveEntry(int index) {
    // Callers pass a valid index. Removing the selected entry leaves FItemIndex at -1, and
    // destroying the item frees its PIDL.
    FItems.erase(FItems.begin() + index);
    FStrings.erase(FStrings.begin() + index);
    if (FItemIndex == index) FItemIndex = -1;
    else if (FItemIndex > index) --FItemIndex;
}

bool TQZPathComboBox::AddItem(LPITEMIDLIST AbsPIDL, int Level, bool SkipIfNoPath) {
    // Ownership of AbsPIDL passes in: the holder frees it on each early return and releases it to
    // the new item on success. Attributes are fetched only when virtual folders are hidden, and
    // BuildList passes SkipIfNoPath only in that case.
    TPIDLHolder pidl(AbsPIDL);
    SHFILEINFO info;
    unsigned flags = SHGFI_DISPLAYNAME | SHGFI_ICON | SHGFI_PIDL | (ShowVirtualFolders ? 0 : SHGFI_ATTRIBUTES);
    if (SHGetFileInfo(static_cast<const void*>(pidl.get()), 0, info, flags) == 0) return false;
    if (SkipIfNoPath && !(info.dwAttributes & SFGAO_FILESYSTEM)) return false;
    auto item = std::make_unique<TItemData>();
    item->FAbsolutePIDL = pidl.release();
    item->FRelativePIDL = ILFindLastID(item->FAbsolutePIDL);
    item->FName = info.szDisplayName;
    item->FImageIndex = item->FSelectedIndex = info.iIcon;
    item->FLevel = Level;
    item->FPermanent = true;
    std::string path = PathOf(item->FAbsolutePIDL);
    // Level 1: virtual folders before file-system ones; under My Computer drives first.
    if (!path.empty()) {
        item->FVirtual = false;
        // Example: at level 1 a folder with path /home/x gets the key 9/home/x, and a virtual one
        // named Network gets 1Network, so it sorts first; at level 2 the prefixes swap.
        item->FSortKey = (Level == 1 ? "9" : "1") + path;
    } else {
        item->FVirtual = true;
        item->FSortKey = (Level == 1 ? "1" : "9") + item->FName;
    }
    if (Level == 0) FDesktopPath = path;
    std::string text = StringOf(*item);
    InsertEntry(Count(), std::move(item), std::move(text));
    return true;
}

void TQZPathComboBox::SortRange(int first, int last) {
    // Sorts entries first to last-1 by key. The order is sorted as indices, then both vectors are
    // moved out and back, so no slot is overwritten before it is read. FItemIndex is not touched.
    if (first >= last) return;
    std::vector<size_t> order;
    for (int i = first; i < last; ++i) order.push_back(size_t(i));
    // Neighbours swap only while the first key is greater: equal keys keep their order.
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return FItems[a]->FSortKey < FItems[b]->FSortKey; });
    std::vector<std::unique_ptr<TItemData>> items;
    std::vector<std::string> strings;
    for (size_t i : order) {
        items.push_back(std::move(FItems[i]));
        strings.push_back(std::move(FStrings[i]));
    }
    for (size_t k = 0; k < order.size(); ++k) {
        FItems[size_t(first) + k] = std::move(items[k]);
        FStrings[size_t(first) + k] = std::move(strings[k]);
    }
}

void TQZPathComboBox::BuildList() {
    // When the list is already built, the shown strings are recomputed and the selection is found
    // again by FSelectedPIDL, falling back to the desktop entry.
    if (!FItems.empty()) {
        for (int i = 0; i < Count(); ++i) FStrings[size_t(i)] = StringOf(*FItems[size_t(i)]);
        int selected = FSelectedPIDL ? FindEntry(FSelectedPIDL) : -1;
        FItemIndex = selected >= 0 ? selected : 0;
        RestoreText();
        return;
    }
    com::ComPtr<IShellFolder> desktop = DesktopFolder();
    if (!desktop) throw rtl::Exception("Unable to create \"DesktopShellFolder\" in PathComboBox");
    if (com::FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, FDesktopPIDL.put())) || !FDesktopPIDL.get())
        throw rtl::Exception("Unable to create \"DesktopPIDL\" in PathComboBox");
    if (com::FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, FDrivesPIDL.put())) || !FDrivesPIDL.get())
        throw rtl::Exception("Unable to create \"DrivesPIDL\" in PathComboBox");

    AddItem(PidlManager->ClonePIDL(FDesktopPIDL.get(), "TQZPathComboBox: BuildList"), 0, false);
    if (Count() > 0) SelectEntry(0);
    AddItem(PidlManager->ClonePIDL(FDrivesPIDL.get(), "TQZPathComboBox: BuildList"), 1, false);

    com::ComPtr<IShellFolder> drives;
    if (com::FAILED(desktop->BindToObject(FDrivesPIDL.get(), nullptr, IID_IShellFolder, drives.putVoid())))
        throw rtl::Exception("Unable to create \"DrivesShellFolder\" in PathComboBox");
    // Enumerates folders only. Each absolute PIDL is handed to AddItem, which owns it. The drives
    // folder is skipped among the desktop's children, since it is already at index 1. Each batch
    // is sorted only among itself, so the desktop's children come after all drive entries.
    auto addChildren = [this](IShellFolder* folder, LPCITEMIDLIST parent, int level, const char* failure) {
        com::ComPtr<IEnumIDList> list;
        if (com::FAILED(folder->EnumObjects(nullptr, SHCONTF_FOLDERS, list.put())) || !list)
            throw rtl::Exception(failure);
        int first = Count();
        LPITEMIDLIST child = nullptr;
        ULONG fetched = 0;
        while (list->Next(1, &child, &fetched) == com::S_OK && fetched == 1) {
            TPIDLHolder relative(child);
            LPITEMIDLIST absolute = PidlManager->CombinePIDLs(parent, relative.get(), "TQZPathComboBox: BuildList");
            if (level == 1 && ILIsEqual(absolute, FDrivesPIDL.get())) {
                PidlManager->FreePIDL(absolute);
                continue;
            }
            AddItem(absolute, level, level == 2 && !ShowVirtualFolders);
        }
        SortRange(first, Count());
    };
    addChildren(drives.get(), FDrivesPIDL.get(), 2, "Unable to enumerate \"Drives\" Folder in PathComboBox");
    addChildren(desktop.get(), FDesktopPIDL.get(), 1, "Unable to enumerate \"Desktop\" Folder in PathComboBox");
}

void TQZPathComboBox::SelectEntry(int index) {
    // No bounds check. FSelectedPIDL is replaced by a private copy, so it outlives the entry's
    // removal; the name, shown string and virtual flag are cached beside it.
    FItemIndex = index;
    const TItemData& item = *FItems[size_t(index)];
    PidlManager->FreePIDL(FSelectedPIDL);
    FSelectedPIDL = PidlManager->ClonePIDL(item.FAbsolutePIDL, "TQZPathComboBox: SelectEntry");
    FSelectedName = item.FName;
    FSelectedText = FStrings[size_t(index)];
    FSelectedVirtual = item.FVirtual;
    RestoreText();
}

void TQZPathComboBox::BuildNewList(LPCITEMIDLIST AbsPIDL) {
    // Temporary entries are removed from the end down, never the first two; a location that is
    // then already listed is just selected.
    for (int i = Count() - 1; i >= 2; --i)
        if (!FItems[size_t(i)]->FPermanent) RemoveEntry(i);
    int found = FindEntry(AbsPIDL);
    if (found >= 0) {
        SelectEntry(found);
        return;
    }
    // The chain: the list, then each ancestor down to the desktop's empty list.
    std::vector<std::unique_ptr<TPIDLHolder>> chain;
    chain.push_back(std::make_unique<TPIDLHolder>(PidlManager->ClonePIDL(AbsPIDL, "TQZPathComboBox: BuildNewList")));
    for (;;) {
        auto parent =
            std::make_unique<TPIDLHolder>(PidlManager->ClonePIDL(chain.back()->get(), "TQZPathComboBox: BuildNewList"));
        if (!ILRemoveLastID(parent->get())) break;
        chain.push_back(std::move(parent));
    }
    // chain[k] is at level depth - k.
    int depth = int(chain.size()) - 1;
    auto atLevel = [&](int level) { return chain[size_t(depth - level)]->get(); };
    int place = -1, firstLevel = 0;
    // Under a listed level 1 entry other than the drives folder, levels 2 to depth are inserted
    // after that entry. Under the drives folder, the level 2 entry must be listed, and levels 3
    // onward go after it. Any other case throws, such as a level 2 entry that was filtered out
    // because virtual folders are hidden.
    if (depth >= 2) {
        int ancestor = FindEntry(atLevel(1), 1);
        if (ancestor >= 0 && !ILIsEqual(atLevel(1), FDrivesPIDL.get())) {
            place = ancestor;
            firstLevel = 2;
        } else if (ancestor >= 0 && depth >= 3) {
            place = FindEntry(atLevel(2), 2);
            firstLevel = 3;
        }
    }
    if (place < 0) throw rtl::Exception("Invalid PIDL passed to PathComboBox");
    int at = place + 1;
    for (int level = firstLevel; level <= depth; ++level) {
        LPCITEMIDLIST pidl = atLevel(level);
        SHFILEINFO info;
        // The result is unchecked; the open-folder icon is used for both image indices.
        SHGetFileInfo(static_cast<const void*>(pidl), 0, info,
                      SHGFI_SYSICONINDEX | SHGFI_DISPLAYNAME | SHGFI_PIDL | SHGFI_OPENICON);
        auto item = std::make_unique<TItemData>();
        item->FAbsolutePIDL = PidlManager->ClonePIDL(pidl, "TQZPathComboBox: BuildNewList");
        item->FRelativePIDL = ILFindLastID(item->FAbsolutePIDL);
        item->FName = info.szDisplayName;
        item->FImageIndex = item->FSelectedIndex = info.iIcon;
        item->FLevel = level;
        item->FPermanent = false;
        item->FVirtual = PathOf(pidl).empty();
        std::string text = StringOf(*item);
        InsertEntry(at++, std::move(item), std::move(text));
    }
    SelectEntry(at - 1);
}

void TQZPathComboBox::SetPIDL(LPCITEMIDLIST AbsPIDL) {
    // Null is ignored. After the list is ensured, a location equal to the selection changes
    // nothing and fires no event.
    if (!AbsPIDL) return;
    HandleNeeded();
    if (FSelectedPIDL && ILIsEqual(FSelectedPIDL, AbsPIDL)) return;
    // BuildNewList removes temporary entries, which would free AbsPIDL if it belongs to one of
    // them, so it works on a copy.
    TPIDLHolder copy(PidlManager->ClonePIDL(AbsPIDL, "TQZPathComboBox: SetPIDL"));  // may be an entry's own
    BuildNewList(copy.get());
    if (OnChange) OnChange(this);
    ++FInvalidations;
}

LPITEMIDLIST TQZPathComboBox::GetPIDLFromPath(const std::string& Path) {
    com::ComPtr<IShellFolder> desktop = DesktopFolder();
    if (!desktop) return nullptr;
    std::u16string wide = rtl::NameToWide(Path);
    ULONG eaten = 0;
    LPITEMIDLIST pidl = nullptr;
    if (com::FAILED(desktop->ParseDisplayName(nullptr, nullptr, wide.c_str(), &eaten, &pidl, nullptr))) return nullptr;
    PidlManager->TrackPIDL(pidl, "QZPathComboBox: GetPIDLFromPath");
    return pidl;
}

// ---- the edit part ----------------------------------------------------------------------

std::string TQZPathComboBox::SelectionText() const {
    // The desktop entry gives its path, a virtual entry an empty string, and any other entry its
    // cached text.
    if (FItemIndex == 0) return FDesktopPath;
    if (FSelectedVirtual) return "";
    return FSelectedText;
}

void TQZPathComboBox::RestoreText() {
    // The desktop path or an empty text is replaced by the entry's name, so only file-system
    // entries below the desktop show a path.
    std::string text = SelectionText();
    if (text == FDesktopPath || text.empty()) text = FSelectedName;
    if (FEditText != text) FEditText = text;
}

void TQZPathComboBox::CallHook() {
    if (ListViewHook) ListViewHook(this);
}

void TQZPathComboBox::DecodeAddress() {
    // Text starting with / must name an existing directory, or FBeeps counts a failure. If that
    // directory is the current location, the text is only restored and selected. Text starting
    // with two backslashes is parsed with no check. Otherwise, with virtual folders shown, the
    // text is matched case-insensitively against the root folders' display names in enum order.
    // Unmatched text is ignored without a beep.
    std::string text = FEditText;
    auto beep = [this] { ++FBeeps; };
    if (!text.empty() && text[0] == '/') {
        TPIDLHolder pidl(IsDirectory(text) ? GetPIDLFromPath(text) : nullptr);
        if (!pidl.get()) return beep();
        if (FSelectedPIDL && ILIsEqual(pidl.get(), FSelectedPIDL)) {
            RestoreText();
            FTextSelected = true;
        } else {
            SetPIDL(pidl.get());
        }
        CallHook();
        return;
    }
    if (text.rfind("\\\\", 0) == 0 || text.rfind("//", 0) == 0) {
        TPIDLHolder pidl(GetPIDLFromPath(text));
        if (!pidl.get()) return beep();
        SetPIDL(pidl.get());
        CallHook();
        return;
    }
    if (!ShowVirtualFolders) return;
    for (int r = int(TQZRootFolder::rDesktop); r <= int(TQZRootFolder::rHistory); ++r) {
        TPIDLHolder pidl;
        if (com::FAILED(SHGetSpecialFolderLocation(nullptr, RootFolderToCSIDL(TQZRootFolder(r)), pidl.put())) ||
            !pidl.get())
            continue;
        if (rtl::SameText(GetPIDLDisplayName(pidl.get()), text)) {
            SetPIDL(pidl.get());
            CallHook();
            return;
        }
    }
}

void TQZPathComboBox::PaintEditIcon() {
    // No icon is shown while typed text is unconfirmed. Otherwise the first entry whose name or
    // shown string matches the text case-insensitively lends its FSelectedIndex icon.
    FEditIcon = -1;
    FEditIconFocused = false;
    if (!FAcceptChange) return;
    for (int i = 0; i < Count(); ++i)
        if (rtl::SameText(FItems[size_t(i)]->FName, FEditText) || rtl::SameText(FStrings[size_t(i)], FEditText)) {
            FEditIcon = FItems[size_t(i)]->FSelectedIndex;
            FEditIconFocused = FFocused && !FDroppedDown;
            return;
        }
}

// ---- the user -----------------------------------------------------------------------------

void TQZPathComboBox::DropDown() {
    HandleNeeded();
    FDroppedDown = true;
    FRememberedIndex = FItemIndex;
}

void TQZPathComboBox::CloseUp() {
    if (!FDroppedDown) return;
    FDroppedDown = false;
    if (FItemIndex != FRememberedIndex) Change();
}

void TQZPathComboBox::SelectIndex(int Index) {
    // Out-of-range indices are ignored. While the list is open the selection is only shown; Change
    // runs later, from CloseUp.
    if (Index < 0 || Index >= Count()) return;
    FItemIndex = Index;
    FEditText = FStrings[size_t(Index)];
    if (FStyle == TQZPathComboBoxStyle::psAddress) {
        FAcceptChange = true;
        PaintEditIcon();
    }
    if (!FDroppedDown) Change();
}

void TQZPathComboBox::Change() {
    // In address style, unconfirmed typed text blocks any change. The entry's PIDL is copied
    // because SetPIDL may remove that very entry.
    if (FStyle == TQZPathComboBoxStyle::psAddress && !FAcceptChange) return;
    if (!FDroppedDown && FItemIndex >= 0 && FItemIndex < Count()) {
        TPIDLHolder pidl(PidlManager->ClonePIDL(FItems[size_t(FItemIndex)]->FAbsolutePIDL, "TQZPathComboBox: Change"));
        SetPIDL(pidl.get());
        CallHook();
    }
    if (FStyle == TQZPathComboBoxStyle::psAddress) PaintEditIcon();
}

bool TQZPathComboBox::KeyDown(uint16_t key, uint8_t /*shift*/) {
    // Enter closes the list keeping the typed text, decodes it and confirms it. Escape while the
    // list is open reverts to the remembered entry; otherwise it restores the text and selects it.
    // In address style, any other key except Tab marks the text unconfirmed. Returns true for
    // Escape, and for Enter while the list was open.
    bool swallowed = false;
    if (key == kVkReturn) {
        if (FDroppedDown) {
            // Closing keeps what was typed.
            std::string typed = FEditText;
            FDroppedDown = false;
            FEditText = typed;
            swallowed = true;
        }
        DecodeAddress();
        FAcceptChange = true;
    } else if (key == kVkEscape) {
        if (FDroppedDown) {
            FDroppedDown = false;
            if (FRememberedIndex >= 0 && FRememberedIndex < Count()) FItemIndex = FRememberedIndex;
            RestoreText();
        } else {
            RestoreText();
            FTextSelected = true;
        }
        swallowed = true;
    } else if (FStyle == TQZPathComboBoxStyle::psAddress && key != kVkTab) {
        FAcceptChange = false;
    }
    if (FStyle == TQZPathComboBoxStyle::psAddress) PaintEditIcon();
    return swallowed;
}

void TQZPathComboBox::KeyPress(char& key) {
    vcl::TWinControl::KeyPress(key);
    // Acts in address style only, and leaves Enter, Escape, Tab and null alone. Selected text is
    // replaced by the first key: with the whole text selected, typing x leaves x. Backspace
    // removes the last byte.
    if (FStyle != TQZPathComboBoxStyle::psAddress || key == 0 || key == '\r' || key == 27 || key == '\t') return;
    if (FTextSelected) FEditText.clear();
    FTextSelected = false;
    if (key == '\b') {
        if (!FEditText.empty()) FEditText.pop_back();
    } else {
        FEditText += key;
    }
}

void TQZPathComboBox::Enter() {
    FFocused = true;
    FTextSelected = true;  // focus selects the whole text, as an edit does
    if (FStyle == TQZPathComboBoxStyle::psAddress) PaintEditIcon();
}

void TQZPathComboBox::Exit() {
    // Leaving the control throws away unconfirmed typing and shows the selection's text again.
    FFocused = false;
    RestoreText();
    FAcceptChange = true;
    if (FStyle == TQZPathComboBoxStyle::psAddress) PaintEditIcon();
}

// ---- drawing ------------------------------------------------------------------------------

int TQZPathComboBox::DrawItem(vcl::TCanvas& Canvas, int Index, const vcl::TRect& Rect, bool EditPart) {
    Canvas.Brush.Color = Color;
    Canvas.FillRect(Rect);
    if (Index < 0 || Index >= Count()) {
        Canvas.TextOut(Rect.Left + 2, Rect.Top + 1, Name());
        return Rect.Left + 2;
    }
    const TItemData& item = *FItems[size_t(Index)];
    // List rows indent 12 pixels per level and the edit part not at all: at level 2 the icon
    // starts 26 pixels in and the text at 46. The text's left edge is returned, and out-of-range
    // indices draw the control's name instead.
    int iconLeft = Rect.Left + (EditPart ? 2 : item.FLevel * 12 + 2);
    int iconTop = Rect.Top + (Rect.Height() - kIconSize) / 2;
    PaintSystemIcon(Canvas, iconLeft, iconTop, item.FImageIndex, kIconSize);
    Canvas.Brush.Color = Color;
    int textLeft = iconLeft + kIconSize + 4;
    Canvas.TextOut(textLeft, Rect.Top + 1, rtl::ShownName(item.FName));
    return textLeft;
}

void TQZPathComboBox::PaintTo(vcl::TCanvas& Canvas, int X, int Y) {
    if (!Visible()) return;
    vcl::TRect r = vcl::Rect(X, Y, X + Width - FButtonWidth, Y + Height);
    if (FStyle == TQZPathComboBoxStyle::psAddress) {
        // The icon area, then the edit text kept 22 pixels from the left and, like the edit
        // control, clear of the drop button by the margin.
        Canvas.Brush.Color = Color;
        Canvas.FillRect(r);
        if (FEditIcon >= 0) PaintSystemIcon(Canvas, X + 2, Y + (Height - kIconSize) / 2, FEditIcon, kIconSize);
        Canvas.Brush.Color = Color;
        Canvas.TextRect(vcl::Rect(X + kEditIndent, Y, X + Width - FButtonWidth - FMargin, Y + Height), X + kEditIndent,
                        Y + (Height - Canvas.TextHeight("Ag")) / 2, FEditText);
    } else {
        DrawItem(Canvas, FItemIndex, r, true);
    }
    Canvas.Brush.Color = vcl::clBtnFace;
    vcl::TRect button = vcl::Rect(X + Width - FButtonWidth, Y, X + Width, Y + Height);
    Canvas.FillRect(button);
    Canvas.FrameRect(button);
}

void TQZPathComboBox::FontChanged() {
    vcl::TBitmap measure;
    measure.SetSize(1, 1);
    measure.Canvas()->Font = Font;
    int textHeight = measure.Canvas()->TextHeight("Ag");
    // Item height is the larger of the text height and the 16-pixel icon, plus 2: text 13 pixels
    // high gives 18.
    FItemHeight = std::max(textHeight, kIconSize) + 2;
    if (FWindowCreations > 0) CreateWnd();
}

std::string TQZPathComboBox::DescribeState() const {
    std::string s = "Text: " + FEditText;
    if (FItemIndex >= 0) s += rtl::Format(" Item: %d of %d", FItemIndex, Count());
    return s;
}

// ---- shell changes ----------------------------------------------------------------------------

void TQZPathComboBox::FileChange(TQZShellChangeEvents Events, LPITEMIDLIST* PIDLs) {
    // Only the first of the drive-added, drive-removed and media branches that applies runs. A new
    // drive is added once, beneath a listed parent. It goes after the parent and past same-level
    // siblings with smaller keys, so siblings 1/a and 1/c give 1/b the place between them.
    // Reaching an entry of any other level ends the search.
    if (!PIDLs || !PIDLs[0]) return;
    LPCITEMIDLIST pidl = PIDLs[0];
    if (Events & EventBit(TQZShellChangeEvent::DriveAddGUI)) {
        if (FindEntry(pidl) >= 0) return;  // announced twice
        TPIDLHolder parent(PidlManager->ClonePIDL(pidl, "TQZPathComboBox: FileChange"));
        if (!ILRemoveLastID(parent.get())) return;
        int p = FindEntry(parent.get());
        if (p < 0) return;
        SHFILEINFO info, open;
        if (SHGetFileInfo(static_cast<const void*>(pidl), 0, info, SHGFI_DISPLAYNAME | SHGFI_SYSICONINDEX | SHGFI_PIDL) ==
            0)
            return;
        SHGetFileInfo(static_cast<const void*>(pidl), 0, open, SHGFI_SYSICONINDEX | SHGFI_PIDL | SHGFI_OPENICON);
        auto item = std::make_unique<TItemData>();
        item->FAbsolutePIDL = PidlManager->ClonePIDL(pidl, "TQZPathComboBox: FileChange");
        item->FRelativePIDL = ILFindLastID(item->FAbsolutePIDL);
        item->FName = info.szDisplayName;
        item->FImageIndex = info.iIcon;
        item->FSelectedIndex = open.iIcon;
        item->FLevel = FItems[size_t(p)]->FLevel + 1;
        item->FPermanent = true;
        std::string path = PathOf(pidl);
        item->FSortKey = "1" + path;
        int at = p + 1;
        while (at < Count()) {
            const TItemData& e = *FItems[size_t(at)];
            if (e.FLevel != item->FLevel || e.FSortKey >= item->FSortKey) break;
            ++at;
        }
        InsertEntry(at, std::move(item), path);
    } else if (Events & EventBit(TQZShellChangeEvent::DriveRemoved)) {
        int i = FindEntry(pidl);
        if (i >= 0) RemoveEntry(i);
    } else if (Events & (EventBit(TQZShellChangeEvent::MediaRemoved) | EventBit(TQZShellChangeEvent::MediaInserted))) {
        int i = FindEntry(pidl);
        // Only listed CD-ROM drives are refreshed, and their shown string becomes the display
        // name.
        if (i < 0 || GetDriveType(PathOf(pidl)) != DRIVE_CDROM) return;
        FlushCache();
        SHFILEINFO info;
        SHGetFileInfo(static_cast<const void*>(pidl), 0, info, SHGFI_DISPLAYNAME | SHGFI_SYSICONINDEX | SHGFI_PIDL);
        FItems[size_t(i)]->FName = info.szDisplayName;
        FItems[size_t(i)]->FImageIndex = info.iIcon;
        FStrings[size_t(i)] = info.szDisplayName;
    }
}

}  // namespace shell
