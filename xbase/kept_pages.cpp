// The pages an index file keeps decoded between reads, and the table it keeps them in.
#include "xbase/kept_pages.h"

#include <algorithm>

#include "xbase/index.h"

namespace xbase {

namespace {

// Estimates what a kept page costs: the page object plus 64, then per entry a pointer slot and,
// where the entry exists, its object plus 32 plus its capacity, then the flat block's bytes. Two
// entries of capacity 10 cost sizeof(page) + 64 + 2 × (pointer + sizeof(entry) + 42) + flat bytes.
size_t pageCost(const XBobjIndexKey& page) {
    size_t n = sizeof(XBobjIndexKey) + 64;
    for (int i = 0; i < page.Count(); ++i) {
        n += sizeof(void*);
        if (const XBobjIndexKeyData* e = page.Entry(i)) n += sizeof(XBobjIndexKeyData) + 32 + size_t(e->Capacity());
    }
    n += page.Flat.Bytes;
    return n;
}

}  // namespace

// Lowering the limit trims at once. The block pool is trimmed only when no kept bytes remain,
// since kept pages may still hold flat blocks made from it.
void XBobjIndexFile::SetPageCacheLimit(size_t bytes) {
    FCacheLimit = bytes;
    trimPageCache();
    if (FCacheBytes == 0) FBlockPool.Trim();
}

void XBobjIndexFile::SetFlatSearch(bool on) { FFlatSearch = on; }

void XBobjIndexFile::ClearPageCache() {
    ++FEpoch;
    ++FStoreEpoch;
    // The pool keeps its regions for the pages kept next.
    FPageCache.Clear();
    FCacheBytes = FCachedPages = 0;
}

// Unshared or closed files cannot be changed by others. Without a change counter the answer is
// always yes and nothing is dropped here; with one, the cache is dropped only when the counter
// moved, after adopting the disk's value.
bool XBobjIndexFile::PagesChangedByOthers() {
    if (!FDisk || !FDisk->Shared()) return false;
    if (!HasChangeCounter()) return true;
    if (!ChangedByOthers()) return false;
    AdoptDiskCounter();
    ClearPageCache();
    return true;
}

// Every tag's loaded path goes too; this clear also covers the case without a change counter,
// where PagesChangedByOthers clears nothing.
void XBobjIndexFile::RefreshPages() {
    if (!PagesChangedByOthers()) return;
    for (auto& t : FTags) t->dropPath();
    ClearPageCache();
}

// Looks a page up without taking it out: only slots whose page has a flat block count.
const TxbPageTable::TSlot* XBobjIndexFile::keptFlat(int32_t ref, const XBobjIndexTag* tag) {
    const TxbPageTable::TSlot* s = FPageCache.Find(tag->PageOffset(ref));
    if (!s || !s->Flat) return nullptr;
    prefetchFlat(s->Flat);
    return s;
}

// Moves the page out but leaves its slot, with no page and zero bytes, so a later keepPage at the
// same offset finds it. A page kept for another tag or page number is destroyed and null returned.
std::unique_ptr<XBobjIndexKey> XBobjIndexFile::takeCachedPage(int32_t ref, const XBobjIndexTag* tag) {
    if (FPageCache.Empty()) return nullptr;
    TxbPageTable::TSlot* s = FPageCache.Find(tag->PageOffset(ref));
    if (!s || !s->Page) return nullptr;
    std::unique_ptr<XBobjIndexKey> page = std::move(s->Page);
    ++FStoreEpoch;
    FCacheBytes -= s->Bytes;
    s->Bytes = 0;
    s->Flat = nullptr;
    --FCachedPages;
    // A page kept for another tag means the file's pages were reused: not this tag's.
    if (page->Tag != tag || page->PageRef != ref) page.reset();
    else page->RestoreEntries();
    return page;
}

// When caching is off, the limit is zero or the page has no offset, the page is simply destroyed.
// Parent and position are cleared, as a kept page belongs to no path.
void XBobjIndexFile::keepPage(std::unique_ptr<XBobjIndexKey> page) {
    if (!keepsPages() || FCacheLimit == 0) return;
    page->Parent = nullptr;
    page->Pos = -1;
    const int64_t at = page->Tag->PageOffset(page->PageRef);
    if (at < 0) return;
    const int32_t span = page->Tag->PageSpan();
    // A new flat block changes the cost, so the remembered cost is reset and recomputed below;
    // FMaxSpan lets pagesWritten reach back to pages starting before a write.
    if (FFlatSearch && page->Flat.Count < 0) {
        page->MakeFlat(FBlockPool);
        page->KeptBytes = 0;
    }
    page->DropEntriesIntoFlat();
    if (!page->KeptBytes) page->KeptBytes = pageCost(*page);
    const size_t bytes = page->KeptBytes;
    FMaxSpan = std::max(FMaxSpan, span);
    TxbPageTable::TSlot& s = FPageCache.Insert(at);
    // A page already at this offset is replaced: its bytes and count leave the totals first.
    if (s.Page) {
        ++FStoreEpoch;
        FCacheBytes -= s.Bytes;
        --FCachedPages;
    }
    s.Page = std::move(page);
    s.Span = span;
    s.Bytes = uint32_t(bytes);
    // Unchanged while here: its mirror holds for a search over the store.
    s.Flat = nullptr;
    if (s.Page->Flat.Count >= 0) {
        s.Page->MirrorFlat();
        s.Flat = s.Page->Flat.Block;
    }
    FCacheBytes += bytes;
    ++FCachedPages;
    if (FCacheBytes > FCacheLimit) trimPageCache();
}

void XBobjIndexFile::dropSlot(TxbPageTable::TSlot& s) {
    ++FStoreEpoch;
    if (s.Page) --FCachedPages;
    FCacheBytes -= s.Bytes;
    FPageCache.Erase(s);
}

// Trims to three quarters of the limit, so a limit of 1000 trims to 750. The first pass drops
// leaves and slots whose page is taken out, the second anything; both stop once the total is at or
// below the target.
void XBobjIndexFile::trimPageCache() {
    if (FCacheBytes <= FCacheLimit) return;
    // Leaves go first: the upper levels serve every walk.
    const size_t target = FCacheLimit / 4 * 3;
    for (int pass = 0; pass < 2 && FCacheBytes > target; ++pass)
        FPageCache.ForEach([&](TxbPageTable::TSlot& s) {
            if (FCacheBytes > target && (pass == 1 || !s.Page || s.Page->IsLeaf())) dropSlot(s);
        });
}

void XBobjIndexFile::pagesWritten(int64_t offset, int64_t length) {
    // Pages are probed at 512-byte offsets, starting far enough back that a page of the largest
    // kept span can overlap the write: offset 2000 with FMaxSpan 1024 starts at (2000 − 1023) /
    // 512 × 512 = 512.
    const int64_t first = std::max<int64_t>(0, (offset - FMaxSpan + 1) / 512 * 512);
    const int64_t end = offset + length;
    ++FEpoch;
    if (FPageCache.Empty()) {
    } else if (size_t((end - first) / 512) > FPageCache.Size()) {
        FPageCache.ForEach([&](TxbPageTable::TSlot& s) {
            if (s.Offset < end && s.Offset + s.Span > offset) dropSlot(s);
        });
    } else {
        for (int64_t at = first; at < end; at += 512)
            if (TxbPageTable::TSlot* s = FPageCache.Find(at); s && at + s->Span > offset) dropSlot(*s);
    }
    // Pages on a loaded path that the write covers no longer match the file either; a
    // borrowed path over them is forgotten, as a path over pages used anew would be.
    for (auto& t : FTags) {
        for (XBobjIndexKey* p = t->FRoot.get(); p; p = p->Child.get()) {
            const int64_t at = t->PageOffset(p->PageRef);
            if (p->FromDisk && at < end && at + t->PageSpan() > offset) p->FromDisk = false;
        }
        XBobjIndexTag::TBorrowedPath& b = t->FBorrowed;
        for (int d = 0; b.Valid && d < b.Depth; ++d) {
            const int64_t at = t->PageOffset(b.Ref[d]);
            if (at < end && at + t->PageSpan() > offset) b.Valid = false;
        }
    }
}

// ---- TxbPageTable ----------------------------------------------------------------------------------

TxbPageTable::TxbPageTable() = default;
TxbPageTable::~TxbPageTable() = default;

// Linear probing over a power-of-two table: erased slots are passed over and only a free slot ends
// a miss. Insert keeps the load under half, so a free slot always exists.
TxbPageTable::TSlot* TxbPageTable::Find(int64_t offset) {
    if (FSlots.empty()) return nullptr;
    const size_t mask = FSlots.size() - 1;
    for (size_t i = home(offset);; i = (i + 1) & mask) {
        TSlot& s = FSlots[i];
        if (s.Offset == offset) return &s;
        if (s.Offset == kFree) return nullptr;
    }
}

TxbPageTable::TSlot& TxbPageTable::Insert(int64_t offset) {
    if (TSlot* s = Find(offset)) return *s;
    // Erased slots count too: a 64-slot table grows before an insert once used plus erased has
    // reached 32.
    if ((FUsed + FErased + 1) * 2 > FSlots.size()) grow();
    const size_t mask = FSlots.size() - 1;
    size_t i = home(offset);
    while (FSlots[i].Offset >= 0) i = (i + 1) & mask;
    TSlot& s = FSlots[i];
    if (s.Offset == kErased) --FErased;
    s.Offset = offset;
    ++FUsed;
    return s;
}

// Marked erased rather than free so probe chains through this slot still reach later slots.
void TxbPageTable::Erase(TSlot& slot) {
    slot.Page.reset();
    slot.Flat = nullptr;
    slot.Offset = kErased;
    slot.Span = 0;
    slot.Bytes = 0;
    --FUsed;
    ++FErased;
}

void TxbPageTable::Clear() {
    FSlots.clear();
    FUsed = FErased = 0;
}

void TxbPageTable::grow() {
    auto old = std::move(FSlots);
    size_t n = 64;
    while (n < (FUsed + 1) * 4) n *= 2;
    FSlots = decltype(FSlots)(n);
    FUsed = FErased = 0;
    for (TSlot& s : old)
        if (s.Offset >= 0) {
            TSlot& to = Insert(s.Offset);
            to.Page = std::move(s.Page);
            to.Flat = s.Flat;
            to.Span = s.Span;
            to.Bytes = s.Bytes;
        }
}

}  // namespace xbase
