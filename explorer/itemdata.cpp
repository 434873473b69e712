// The list view's records: lazy loading, sorting with the selection kept, the drop
// highlight, and the thumbnail worker.
#include <algorithm>
#include <cstring>

#include "platform/gdi/gdi.h"
#include "explorer/listview.h"
#include "explorer/sysicons.h"

namespace shell {

using namespace winshell;
using com::ComPtr;

namespace {

// The reference that Detail hands back for a missing column. It lives at namespace scope so it
// outlives every call.
const std::string kEmpty;

}  // namespace

// ---- image list -------------------------------------------------------------------------

int TQZImageList::Add(std::unique_ptr<vcl::TBitmap> bitmap) {
    // Images are only appended and never reordered, so the returned position stays the image's
    // index until SetSize or Clear empties the list. The first image added to an empty list gets
    // 0.
    FImages.push_back(std::move(bitmap));
    return int(FImages.size()) - 1;
}

vcl::TBitmap* TQZImageList::Image(int index) const {
    // An index outside the list, including a negative one, yields null, so painting a record whose
    // thumbnail index is unset draws nothing.
    return index >= 0 && index < Count() ? FImages[size_t(index)].get() : nullptr;
}

void TQZImageList::SetSize(int width, int height) {
    Width = width;
    Height = height;
    // Every stored bitmap was made at the old size, so all are dropped. The caller re-adds the
    // blank frame afterwards so that index 0 exists again.
    FImages.clear();
}

// ---- records ----------------------------------------------------------------------------

TQZItemData::~TQZItemData() {
    // The record owns both item ID lists: the relative one handed over by the folder's enumeration
    // and the absolute one combined from it.
    PidlManager->FreePIDL(FRelativePIDL);
    PidlManager->FreePIDL(FAbsolutePIDL);
}

const std::string& TQZItemData::Detail(int i) const {
    return i >= 0 && i < int(FDetails.size()) ? FDetails[size_t(i)].Text : kEmpty;
}

int64_t TQZItemData::DetailObject(int i) const {
    // Detail 2 holds the packed modification date. A missing detail gives 0, which sorts like the
    // oldest date.
    return i >= 0 && i < int(FDetails.size()) ? FDetails[size_t(i)].Object : 0;
}

TQZItemDataList::~TQZItemDataList() { Clear(); }

int TQZItemDataList::IndexOf(const TQZItemData* item) const {
    // A linear search by address; -1 when the record is not in the list.
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == item) return int(i);
    return -1;
}

TQZItemData* TQZItemDataList::AddItem() {
    // The list keeps ownership. The raw pointer stays valid until Delete or Clear removes the
    // record.
    FItems.push_back(std::make_unique<TQZItemData>(FListView));
    return FItems.back().get();
}

void TQZItemDataList::Delete(int index) {
    // An out-of-range index is ignored.
    if (index < 0 || index >= Count()) return;
    TQZItemData* item = FItems[size_t(index)].get();
    // The highlight and the queue refer to the record by address, so both forget it before the
    // erase destroys it. A worker that later delivers its picture finds it gone from the queue and
    // drops the bitmap.
    if (item == FHighlighted) FHighlighted = nullptr;
    {
        // The queue is shared with the thumbnail worker, which reads it under the same lock.
        FQueueLock.Enter();
        std::erase(FThumbQueue, item);
        FQueueLock.Leave();
    }
    FItems.erase(FItems.begin() + index);
}

void TQZItemDataList::Clear() {
    // The worker is stopped and waited for first, so no thread holds a record pointer when the
    // records are destroyed.
    StopThumbnails();
    FQueueLock.Enter();
    FThumbQueue.clear();
    FQueueLock.Leave();
    FHighlighted = nullptr;
    FItems.clear();
}

TQZItemData* TQZItemDataList::FindItem(LPCITEMIDLIST absPidl) const {
    int i = FindIndex(absPidl);
    return i >= 0 ? FItems[size_t(i)].get() : nullptr;
}

int TQZItemDataList::FindIndex(LPCITEMIDLIST absPidl) const {
    // A null list never matches. Otherwise each record's absolute list is compared by value, and
    // the first equal one wins.
    if (!absPidl) return -1;
    for (size_t i = 0; i < FItems.size(); ++i)
        if (ILIsEqual(FItems[i]->FAbsolutePIDL, absPidl)) return int(i);
    return -1;
}

void TQZItemDataList::SetSortColumn(int value) {
    // Only a real change resorts, so setting the same column twice costs nothing.
    if (value == FSortColumn) return;
    FSortColumn = value;
    Sort();
}

void TQZItemDataList::SetSortDirection(TQZSortDirection value) {
    if (value == FSortDirection) return;
    FSortDirection = value;
    Sort();
}

void TQZItemDataList::SetHighlighted(TQZItemData* item) {
    if (item == FHighlighted) return;
    // The old record loses its flag and is repainted before the new one gets it, so at most one
    // row shows the drop highlight.
    if (FHighlighted) {
        FHighlighted->FDropHighlighted = false;
        FListView->RedrawRow(IndexOf(FHighlighted));
    }
    FHighlighted = item;
    if (item) {
        item->FDropHighlighted = true;
        FListView->RedrawRow(IndexOf(item));
    }
}

void TQZItemDataList::SaveSelection() {
    // The view holds the selection by position. Copying it onto the records lets it follow them
    // when Sort moves them.
    for (size_t i = 0; i < FItems.size(); ++i) {
        FItems[i]->FSavedSelected = FListView->Selected(int(i));
        FItems[i]->FSavedMark = FListView->SelectionMark() == int(i);
    }
}

void TQZItemDataList::RestoreSelection() {
    TQZExplorerListView* v = FListView;
    // Mark and focus are reset first. SetSelected then makes the first reselected row the mark,
    // and a record that held the mark takes it back at its new position. Focus stays at -1.
    v->FSelection.SetMark(-1);
    v->FSelection.SetFocused(-1);
    for (size_t i = 0; i < FItems.size(); ++i) {
        v->SetSelected(int(i), FItems[i]->FSavedSelected);
        if (FItems[i]->FSavedMark) v->FSelection.SetMark(int(i));
    }
}

// ---- lazy loading -----------------------------------------------------------------------

void TQZItemDataList::LoadName(TQZItemData* item) {
    // Bit 1 of FPending marks a name still to be read. Once it is cleared, later calls return at
    // once.
    if (!(item->FPending & 1)) return;
    IShellFolder* folder = FListView->FFolder.get();
    item->FName = GetFolderDisplayName(folder, item->FRelativePIDL);
    // The flag needs both the attribute from the folder and a file-system path, so items without a
    // path are never shown as compressed.
    item->FCompressed = (AttributesOf(folder, item->FRelativePIDL, 0x04000000) & 0x04000000) &&
                        !PIDLToPath(item->FAbsolutePIDL).empty();
    item->FPending &= uint8_t(~1);
}

void TQZItemDataList::LoadItem(TQZItemData* item) {
    // A null record, or one with nothing pending, is skipped without being counted.
    if (!item || item->FPending == 0) return;
    ++FListView->FLoadCount;
    LoadName(item);
    // Bit 4 marks details still to be read. LoadDetails fills all four columns at once.
    if (item->FPending & 4) {
        FListView->LoadDetails(item);
        item->FPending &= uint8_t(~4);
    }
    LoadIcon(item);
}

void TQZItemDataList::LoadIcon(TQZItemData* item) {
    TQZExplorerListView* v = FListView;
    bool thumbs = v->FViewStyleEx == TQZViewStyle::gvsThumb;
    // Bit 8 marks a thumbnail still wanted. It is queued only in thumbnail view and not while the
    // scroll thumb is dragged; queueing ignores duplicates.
    if ((item->FPending & 8) && thumbs && !v->FScrolling) QueueThumbnail(item);
    if (!v->FShowImages) {
        // With images hidden, the icon stays marked as needed (bit 2), so it loads once images are
        // shown again.
        item->FPending |= 2;
        return;
    }
    if (!(item->FPending & 2)) return;
    // While scrolling, folders (kind 0) still get their real icon. Files get a cached stand-by
    // icon in the else branch, and their bit 2 stays set, so ThumbTrack reloads them when the drag
    // ends.
    if (!v->FScrolling || item->FKind == 0) {
        // A record bound as a folder asks its folder for the icon. A file, or a folder that gives
        // no index, falls back to the icon of its absolute list.
        int index = item->FShellFolder ? GetShellIconIndex(v->FFolder.get(), item->FRelativePIDL, false) : -1;
        item->FImageIndex = index >= 0 ? index : GetPIDLIconIndex(item->FAbsolutePIDL, false);
        DWORD a = AttributesOf(v->FFolder.get(), item->FRelativePIDL, 0xF0000);
        if (a & SFGAO_LINK) item->FOverlayIndex = 1;
        // This test runs after the link test, so when both bits are set, overlay 0 wins.
        if (a & 0x20000) item->FOverlayIndex = 0;
        if (a & 0x80000) item->FCut = true;
        item->FPending &= uint8_t(~2);
        // In thumbnail view a record whose icon just loaded is queued too, so thumbnails follow
        // the icons as rows come into view.
        if (thumbs) QueueThumbnail(item);
    } else {
        // Stand-by icons while the thumb is dragged: asked once, then cached.
        std::string ext = rtl::UpperCase(rtl::ExtractFileExt(item->FName));
        // The extension is compared upper-cased, so ".exe" and ".Exe" both take the program icon.
        if (ext == ".EXE") {
            if (FProgramIcon < 0) FProgramIcon = GetFileIconIndex("*.EXE", FILE_ATTRIBUTE_NORMAL);
            item->FImageIndex = FProgramIcon;
        } else {
            if (FDocumentIcon < 0) FDocumentIcon = GetFileIconIndex("*.TTT", FILE_ATTRIBUTE_NORMAL);
            item->FImageIndex = FDocumentIcon;
        }
    }
}

// ---- sorting ----------------------------------------------------------------------------

int TQZItemDataList::CompareKind(TQZItemData* a, TQZItemData* b) { return a->FKind - b->FKind; }

int TQZItemDataList::CompareByName(TQZItemData* a, TQZItemData* b) {
    int r = 0;
    // Only the low byte of the folder's result is kept and read as signed, so a code ending in
    // 0xFF becomes -1 and one ending in 0x01 becomes 1. Without a folder, r stays 0.
    if (IShellFolder* f = FListView->FFolder.get())
        r = int8_t(uint8_t(f->CompareIDs(0, a->FRelativePIDL, b->FRelativePIDL) & 0xFF));
    // Ties, and the case without a folder, fall back to the names' byte order.
    if (r == 0) r = std::strcmp(a->FName.c_str(), b->FName.c_str());
    return Reversed(r);
}

template <class ByName>
int TQZItemDataList::CompareRule(TSortRule rule, TQZItemData* a, TQZItemData* b, ByName&& byName) {
    // The name rule returns the name order alone, with no grouping of folders before files.
    if (rule == TSortRule::srName) return byName();
    int r = CompareKind(a, b);
    if (r != 0) return r;
    switch (rule) {
        // Sizes are compared as numbers, so 9 sorts before 10, which a text comparison would not
        // do.
        case TSortRule::srSize: r = Reversed(a->FSize < b->FSize ? -1 : a->FSize > b->FSize ? 1 : 0); break;
        case TSortRule::srModified: {
            int64_t da = a->DetailObject(2), db = b->DetailObject(2);
            // Example: da = 200 and db = 100 give -1, so the newer record a comes first in
            // ascending order.
            r = Reversed(db < da ? -1 : db > da ? 1 : 0);  // newer first
            break;
        }
        // Detail 0 belongs to column 1, so column n reads detail n - 1. The texts are compared by
        // bytes.
        default: r = Reversed(std::strcmp(a->Detail(FSortColumn - 1).c_str(), b->Detail(FSortColumn - 1).c_str()));
    }
    // A tie on the column's key falls through to the name order.
    return r != 0 ? r : byName();
}

int TQZItemDataList::CompareBySize(TQZItemData* a, TQZItemData* b) {
    return CompareRule(TSortRule::srSize, a, b, [&] { return CompareByName(a, b); });
}

int TQZItemDataList::CompareByType(TQZItemData* a, TQZItemData* b) {
    int r = CompareKind(a, b);
    if (r != 0) return r;
    // Detail 1 holds the type text.
    r = Reversed(std::strcmp(a->Detail(1).c_str(), b->Detail(1).c_str()));
    return r != 0 ? r : CompareByName(a, b);
}

int TQZItemDataList::CompareByColumn(TQZItemData* a, TQZItemData* b) {
    return CompareRule(TSortRule::srColumn, a, b, [&] { return CompareByName(a, b); });
}

int TQZItemDataList::CompareByModified(TQZItemData* a, TQZItemData* b) {
    return CompareRule(TSortRule::srModified, a, b, [&] { return CompareByName(a, b); });
}

namespace {

// Middle element as pivot; the left part recursed, the right part iterated. The bounds
// keep a comparer that contradicts itself (a failing folder) inside the range.
template <class Compare>
void QuickSort(std::vector<uint32_t>& v, int lo, int hi, Compare& compare) {
    while (lo < hi) {
        int i = lo, j = hi;
        // The pivot is copied by value, so the swaps below cannot change it during the pass.
        uint32_t pivot = v[size_t(lo + (hi - lo) / 2)];
        while (i <= j) {
            while (i < hi && compare(v[size_t(i)], pivot) < 0) ++i;
            while (j > lo && compare(v[size_t(j)], pivot) > 0) --j;
            // Equal elements are swapped too and both indexes move, so each pass ends with j below
            // i.
            if (i <= j) {
                std::swap(v[size_t(i)], v[size_t(j)]);
                ++i;
                --j;
            }
        }
        // Example: for 3, 1, 2 the pivot is 1. i stops at 0 and j at 1; the swap gives 1, 3, 2
        // with i = 1 and j = 0. Nothing is left on the left, so the loop goes on with positions 1
        // to 2.
        if (lo < j) QuickSort(v, lo, j, compare);
        lo = i;
    }
}

}  // namespace

TQZItemDataList::TSortRule TQZItemDataList::SortRule() const {
    // With the folder's own columns, column 0 is the name and every other column compares detail
    // text.
    if (FListView->FShellColumns) return FSortColumn > 0 ? TSortRule::srColumn : TSortRule::srName;
    // A sort column beyond the columns gives an empty caption and so the column rule.
    std::string caption = FSortColumn < FListView->ColumnCount() ? FListView->Column(FSortColumn).Caption : "";
    // Captions are matched ignoring case. "Type" and "Attributes" have no rule of their own and
    // compare their detail text.
    if (rtl::SameText(caption, "Name")) return TSortRule::srName;
    if (rtl::SameText(caption, "Size")) return TSortRule::srSize;
    if (rtl::SameText(caption, "Modified")) return TSortRule::srModified;
    return TSortRule::srColumn;
}

void TQZItemDataList::Sort() {
    // An empty list returns before saving, so there is nothing to restore.
    if (FItems.empty()) return;
    SaveSelection();
    // The guard restores the selection on every exit, including when a comparison throws.
    struct Restore {
        TQZItemDataList* self;
        ~Restore() { self->RestoreSelection(); }
    } restore{this};
    // The comparers read details, so all still-pending records load them first. Sorting by column
    // 0 needs only names.
    if (FSortColumn > 0)
        for (auto& item : FItems)
            if (item->FPending & 4) {
                FListView->LoadDetails(item.get());
                item->FPending &= uint8_t(~4);
            }
    TSortRule rule = SortRule();
    // The records' former positions are sorted; each name's place in the folder's order is
    // read once up front where the folder gives it.
    std::vector<uint32_t> order(FItems.size());
    // The comparers index FItems by these values. This stays valid because FItems is not touched
    // until ApplyOrder.
    for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
    IShellFolder* folder = FListView->FFolder.get();
    TCompareKeys keys;
    bool keyed = folder != nullptr;
    // A single record that the keys cannot take turns the keyed path off for the whole sort. The
    // other comparer then asks the folder on each comparison.
    for (size_t i = 0; keyed && i < FItems.size(); ++i) keyed = keys.Add(folder, FItems[i]->FRelativePIDL);
    int hi = int(order.size()) - 1;
    if (keyed) {
        auto compare = [&](uint32_t x, uint32_t y) {
            TQZItemData *a = FItems[x].get(), *b = FItems[y].get();
            return CompareRule(rule, a, b, [&] {
                // Equal folder keys fall back to the names' byte order, as CompareByName does.
                int r = keys.Compare(x, y);
                if (r == 0) r = std::strcmp(a->FName.c_str(), b->FName.c_str());
                return Reversed(r);
            });
        };
        QuickSort(order, 0, hi, compare);
    } else {
        auto compare = [&](uint32_t x, uint32_t y) {
            TQZItemData *a = FItems[x].get(), *b = FItems[y].get();
            return CompareRule(rule, a, b, [&] { return CompareByName(a, b); });
        };
        QuickSort(order, 0, hi, compare);
    }
    // ApplyOrder receives the former positions in their sorted order.
    ApplyOrder(FItems, order);
}

// ---- thumbnails -------------------------------------------------------------------------

void TQZItemDataList::QueueThumbnail(TQZItemData* item) {
    // Only thumbnail view queues. A record already queued is not added twice.
    if (!item || FListView->FViewStyleEx != TQZViewStyle::gvsThumb) return;
    FQueueLock.Enter();
    if (std::find(FThumbQueue.begin(), FThumbQueue.end(), item) == FThumbQueue.end()) FThumbQueue.push_back(item);
    FQueueLock.Leave();
}

void TQZItemDataList::StartThumbnails() {
    // Queue state and the worker's end flag are read under the lock that the worker sets the flag
    // under. A worker counts as ended only after it found the queue empty.
    FQueueLock.Enter();
    bool queued = !FThumbQueue.empty();
    bool ended = FThumbThread && FThumbThread->Ended();
    FQueueLock.Leave();
    // With nothing queued, no worker is started, and an ended one is kept until needed.
    if (!queued) return;
    // A worker that found the queue empty has ended its run: it is reaped before a new one.
    if (ended) {
        FThumbThread->WaitFor();
        FThumbThread.reset();
    }
    // At most one worker exists. A running one picks up new entries by itself.
    if (!FThumbThread) {
        FThumbThread = std::make_unique<TQZThumbThread>(this);
        FThumbThread->Start();
    }
}

int TQZItemDataList::QueuedThumbnails() {
    FQueueLock.Enter();
    // The count is taken under the lock, since the worker changes the queue.
    int n = int(FThumbQueue.size());
    FQueueLock.Leave();
    return n;
}

// True while a worker exists and has not reported the end of its run.
bool TQZItemDataList::ThumbnailsRunning() { return FThumbThread && !FThumbThread->Ended(); }

void TQZItemDataList::WaitForThumbnails() {
    // Starting first means queued work gets done even without a paint. WaitFor returns once the
    // worker finds the queue empty.
    StartThumbnails();
    if (FThumbThread) FThumbThread->WaitFor();
}

void TQZItemDataList::StopThumbnails() {
    if (!FThumbThread) return;
    // Terminate only asks. WaitFor blocks until Execute returns, and only then is the worker
    // destroyed.
    FThumbThread->Terminate();
    FThumbThread->WaitFor();
    FThumbThread.reset();
}

bool TQZItemDataList::TakeQueued(TQZItemData*& item, LPITEMIDLIST& absPidl, LPITEMIDLIST& relPidl) {
    FQueueLock.Enter();
    // The front record is read but not removed. It stays queued until StoreThumbnail takes it out,
    // which is how a record deleted in the meantime is noticed.
    item = FThumbQueue.empty() ? nullptr : FThumbQueue.front();
    FQueueLock.Leave();
    if (!item) return false;
    // The worker gets copies of the ID lists, so it never reads the record's own lists off the
    // user-interface thread. The worker frees the copies.
    absPidl = PidlManager->ClonePIDL(item->FAbsolutePIDL, "TQZThumbThread");
    relPidl = PidlManager->ClonePIDL(item->FRelativePIDL, "TQZThumbThread");
    return true;
}

void TQZItemDataList::StoreThumbnail(TQZItemData* item, std::unique_ptr<vcl::TBitmap> bitmap) {
    FQueueLock.Enter();
    // Delete and Clear take records out of the queue, so not finding the record here means it no
    // longer exists.
    auto it = std::find(FThumbQueue.begin(), FThumbQueue.end(), item);
    bool known = it != FThumbQueue.end();
    if (known) FThumbQueue.erase(it);
    FQueueLock.Leave();
    if (!known) return;  // the record went while its thumbnail was made
    // A null or empty bitmap leaves the record on index 0, the blank frame.
    item->FThumbIndex = bitmap && !bitmap->Empty() ? FListView->FThumbList.Add(std::move(bitmap)) : 0;
    // Clearing bit 8 keeps LoadIcon from queueing the record again.
    item->FPending &= uint8_t(~8);
    FListView->RedrawRow(IndexOf(item));
}

bool TQZItemDataList::WorkerMayEnd() {
    // True when nothing is left to render.
    FQueueLock.Enter();
    bool empty = FThumbQueue.empty();
    FQueueLock.Leave();
    return empty;
}

// The worker is created suspended, and the thumbnail size is captured here. A size change
// therefore needs a new worker, which SetThumbSize gets by stopping this one.
TQZThumbThread::TQZThumbThread(TQZItemDataList* items)
    : vcl::TThread(true), FItems(items), FWidth(items->FListView->ThumbWidth()),
      FHeight(items->FListView->ThumbHeight()) {}

TQZThumbThread::~TQZThumbThread() {
    // The run is ended and waited for before freeing, since Execute may still hold the copies.
    // Lists already freed in Execute are null here.
    TerminateAndWait();
    PidlManager->FreePIDL(FAbsolutePIDL);
    PidlManager->FreePIDL(FRelativePIDL);
}

void TQZThumbThread::Execute() {
    TQZItemData* item = nullptr;
    // The first record is taken on the user-interface thread, where the records live.
    Synchronize([&] {
        if (!Terminated()) FItems->TakeQueued(item, FAbsolutePIDL, FRelativePIDL);
    });
    while (!Terminated()) {
        // With no record in hand, the queue is checked under the lock. FEnded is set under that
        // same lock only when the queue is empty, so StartThumbnails cannot miss an entry queued
        // in between. A non-empty queue loops around to take its front.
        if (!item) {
            FItems->FQueueLock.Enter();
            bool empty = FItems->FThumbQueue.empty();
            if (empty) FEnded = true;
            FItems->FQueueLock.Leave();
            if (empty) return;
        }
        std::unique_ptr<vcl::TBitmap> bitmap;
        if (item) {
            try {
                // Rendering runs on the worker thread. Any exception becomes a null bitmap, which
                // StoreThumbnail turns into the blank frame.
                bitmap = RenderThumbnail(PIDLToPath(FAbsolutePIDL));
            } catch (...) {
                bitmap.reset();
            }
        }
        // One visit to the user-interface thread per picture: the result stored, the copies
        // freed (also when rendering failed), and the next record taken.
        TQZItemData* done = item;
        // item is cleared so that only what TakeQueued returns in the visit below is processed
        // next.
        item = nullptr;
        Synchronize([&] {
            // After Terminate the result is not stored.
            if (done && !Terminated()) FItems->StoreThumbnail(done, std::move(bitmap));
            PidlManager->FreePIDL(FAbsolutePIDL);
            PidlManager->FreePIDL(FRelativePIDL);
            // Nulled so the destructor does not free the lists a second time.
            FAbsolutePIDL = FRelativePIDL = nullptr;
            if (!Terminated()) FItems->TakeQueued(item, FAbsolutePIDL, FRelativePIDL);
        });
    }
}

std::unique_ptr<vcl::TBitmap> TQZThumbThread::RenderThumbnail(const std::string& path) {
    // The worker's own size and copied absolute list are used, so nothing from the records is read
    // here.
    return Render(path, FAbsolutePIDL, FWidth, FHeight);
}

vcl::TRect TQZThumbThread::PlacePicture(int pw, int ph, int w, int h) {
    // The usable area is two pixels smaller in each direction. A picture that fits is centred at
    // its own size.
    int aw = w - 2, ah = h - 2;
    // A picture without a size gives an empty rectangle, which Render then skips.
    if (pw <= 0 || ph <= 0) return vcl::Rect(0, 0, 0, 0);
    if (pw <= aw && ph <= ah) {
        int l = (aw - pw) / 2, t = (ah - ph) / 2;
        return vcl::Bounds(l, t, pw, ph);
    }
    // A larger picture is scaled by the smaller ratio so it keeps its aspect. Example: w = h = 100
    // gives 98 by 98; a 196 by 98 picture has rx 0.5 and ry 1, so the height is 49 and the top is
    // (98 - 49) / 2 = 24.
    double rx = double(aw) / pw, ry = double(ah) / ph;
    if (rx > ry) {
        int width = int(pw * ry);
        return vcl::Bounds((aw - width) / 2, 0, width, ah);
    }
    int height = int(ph * rx);
    return vcl::Bounds(0, (ah - height) / 2, aw, height);
}

std::unique_ptr<vcl::TBitmap> TQZThumbThread::Render(const std::string& path, LPCITEMIDLIST absPidl, int width,
                                                     int height) {
    auto bitmap = std::make_unique<vcl::TBitmap>();
    vcl::TPicture picture;
    bool loaded = false;
    // Only an existing file is tried as a picture. A loading error counts as not loaded, and so
    // does a graphic with no size.
    if (!path.empty() && rtl::FileExists(path)) {
        try {
            picture.LoadFromFile(path);
            loaded = picture.Graphic() && !picture.Graphic()->Empty() && picture.Width() > 0 && picture.Height() > 0;
        } catch (...) {
            loaded = false;
        }
    }
    if (!loaded) {
        // The item's large shell icon instead.
        SHFILEINFO info;
        // siFile is the icon when there is no list or SHGetFileInfo fails.
        int icon = siFile;
        if (absPidl && SHGetFileInfo(static_cast<const void*>(absPidl), 0, info, SHGFI_SYSICONINDEX | SHGFI_PIDL))
            icon = info.iIcon;
        vcl::TBitmap iconBitmap;
        iconBitmap.SetPixelFormat(vcl::TPixelFormat::pf24bit);
        // The icon bitmap is filled with the face colour first, so the parts the icon leaves
        // uncovered match the thumbnail's background.
        iconBitmap.SetSize(32, 32);
        iconBitmap.Canvas()->Brush.Color = vcl::clBtnFace;
        iconBitmap.Canvas()->FillRect(vcl::Rect(0, 0, 32, 32));
        PaintSystemIcon(*iconBitmap.Canvas(), 0, 0, icon, 32);
        picture.SetGraphic(&iconBitmap);
    }
    bitmap->SetPixelFormat(vcl::TPixelFormat::pf24bit);
    bitmap->SetSize(width, height);
    vcl::TCanvas* c = bitmap->Canvas();
    // The canvas is locked while drawing because Render runs on the worker thread.
    c->Lock();
    c->Brush.Color = vcl::clBtnFace;
    c->Brush.Clear = false;
    c->FillRect(vcl::Rect(0, 0, width, height));
    if (vcl::TGraphic* g = picture.Graphic()) {
        vcl::TRect r = PlacePicture(g->Width(), g->Height(), width, height);
        if (r.Width() > 0 && r.Height() > 0) {
            // A picture placed at its own size is drawn as it is; any other rectangle stretches
            // it.
            if (r.Width() == g->Width() && r.Height() == g->Height()) c->Draw(r.Left, r.Top, g);
            else c->StretchDraw(r, g);
        }
    }
    // Two one-pixel 3D frames around the whole bitmap.
    auto frame = [&](int inset, vcl::TColor topLeft, vcl::TColor bottomRight) {
        // The top-left colour draws the left and top edges, the bottom-right colour the right and
        // bottom edges. The last line ends at l - 1 so the corner pixel at l is drawn, since
        // LineTo stops short of its end point.
        int l = inset, t = inset, r = width - 1 - inset, b = height - 1 - inset;
        c->Pen.Color = topLeft;
        c->MoveTo(l, b);
        c->LineTo(l, t);
        c->LineTo(r, t);
        c->Pen.Color = bottomRight;
        c->LineTo(r, b);
        c->LineTo(l - 1, b);
    };
    // The outer frame is drawn at inset 0, then the inner one at inset 1.
    frame(0, vcl::clBtnFace, vcl::clBlack);
    frame(1, kBtnHighlight, kBtnShadow);
    c->Unlock();
    return bitmap;
}

}  // namespace shell
