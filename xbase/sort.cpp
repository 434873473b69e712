#include "xbase/sort.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>

#include "platform/rtl/endian.h"

namespace xbase {

namespace {

constexpr uint8_t stRaw = 0x10, stText = 0x20, stNumber = 0x30, stDate = 0x40;

// Keys are short: word by word beats the string instructions a general copy of unknown
// length is turned into.
inline void copyKeyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    for (; n >= 8; n -= 8, to += 8, from += 8) {
        uint64_t v;
        std::memcpy(&v, from, 8);
        std::memcpy(to, &v, 8);
    }
    for (; n; --n) *to++ = *from++;
}

// The first 16 bytes of a key of length bytes as two numbers, most significant first, zeros
// after its end; key must have 16 bytes to read.
inline void keyHeads(const uint8_t* key, uint32_t length, uint64_t& head, uint64_t& head2) {
    auto keep = [](uint64_t v, uint32_t bytes) { return bytes >= 8 ? v : bytes == 0 ? 0 : v & (~uint64_t(0) << (64 - 8 * bytes)); };
    head = keep(rtl::LoadBE64(key), length);
    head2 = keep(rtl::LoadBE64(key + 8), length > 8 ? length - 8 : 0);
}

}  // namespace

void DoubleToSortable(double value, uint8_t out[8]) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    bits = (bits >> 63) ? ~bits : (bits | (uint64_t(1) << 63));
    rtl::StoreBE64(out, bits);
}

double SortableToDouble(const uint8_t in[8]) {
    uint64_t bits = rtl::LoadBE64(in);
    bits = (bits >> 63) ? (bits & ~(uint64_t(1) << 63)) : ~bits;
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

// ---- TxbPageCollection ------------------------------------------------------------------

void TxbPageCollection::Append(uint8_t type, const uint8_t* key, uint32_t length, int32_t recNo) {
    uint32_t shared = 0;
    const uint32_t common = std::min({length, FLastLength, 255u});
    // Word by word; the first differing byte of a word is found from where the words differ.
    bool differs = false;
    for (; shared + 8 <= common; shared += 8) {
        uint64_t a, b;
        std::memcpy(&a, key + shared, 8);
        std::memcpy(&b, FLast + shared, 8);
        if (const uint64_t x = a ^ b) {
            const uint64_t first = std::endian::native == std::endian::little ? x : __builtin_bswap64(x);
            shared += uint32_t(std::countr_zero(first) / 8);
            differs = true;
            break;
        }
    }
    if (!differs)
        while (shared < common && key[shared] == FLast[shared]) ++shared;
    const uint32_t fresh = length - shared;
    const size_t need = 3 + fresh + 4;
    // The first record of a page carries its whole key.
    if (FPages.empty() || FPages.back().Used + need + 1 > PageSize) {
        FPages.push_back({std::make_unique_for_overwrite<uint8_t[]>(PageSize), 0});
        shared = 0;
    }
    TPage& page = FPages.back();
    const uint32_t n = length - shared;
    uint8_t* p = page.Bytes.get() + page.Used;
    page.Used += 3 + n + 4;
    p[0] = type;
    p[1] = uint8_t(length);
    p[2] = uint8_t(n);
    copyKeyBytes(p + 3, key + shared, n);
    rtl::StoreBE32(p + 3 + n, uint32_t(recNo));
    // the bytes before shared are the same in both
    copyKeyBytes(FLast + shared, key + shared, n);
    FLastLength = length;
}

void TxbPageCollection::Rewind() {
    FAt = TCursor();
    FDone = FPages.empty();
    if (!FDone) Advance();
}

bool TxbPageCollection::Advance() {
    if (FDone) return false;
    if (!Read(FAt)) FDone = true;
    return !FDone;
}

bool TxbPageCollection::Read(TCursor& c) const {
    if (c.Page >= FPages.size()) return false;
    const TPage& page = FPages[c.Page];
    const uint8_t* p = page.Bytes.get() + c.Position;
    // Runs are read front to back, mostly after another thread wrote them: ask for the bytes
    // a few records on before they are needed.
    __builtin_prefetch(p + 512);
    c.KeyType = p[0];
    const uint32_t length = p[1], n = p[2];
    copyKeyBytes(c.Key + (length - n), p + 3, n);
    c.KeyLength = length;
    c.RecNo = int32_t(rtl::LoadBE32(p + 3 + n));
    c.Position += 3 + n + 4;
    // Places are kept at the start of the next page rather than at the end of one.
    if (c.Position >= page.Used) {
        ++c.Page;
        c.Position = 0;
    }
    return true;
}

// ---- TxbSort -----------------------------------------------------------------------------

TxbSort::TxbSort(int32_t maxKeyLength, const TxbByteTable* keyTable, bool ascending, bool unique, bool background)
    : FUnique(unique),
      FAscending(ascending),
      FBackground(background),
      FKeyTable(keyTable),
      FMaxKeyLength(maxKeyLength) {
    if (maxKeyLength > MaxKeyLength) throw EXbError(rsSortKeyTooLong);
    // Room for a whole pool set at once: growing would copy it over and over. Untouched
    // room costs no memory.
    FPool.reserve(PoolBytes * PoolCount);
    FEntries.reserve(PoolBytes * PoolCount / sizeof(TEntry));
}

TxbSort::~TxbSort() {
    // A run still being sorted or merged reads this sorter's settings.
    if (FPending.valid()) FPending.wait();
    for (auto& m : FMerging)
        if (m.valid()) m.wait();
}

int TxbSort::CompareKeys(uint8_t type, const uint8_t* a, uint32_t na, const uint8_t* b, uint32_t nb) const {
    const uint32_t common = std::min(na, nb);
    int r = 0;
    if (type == stText && FKeyTable) {
        for (uint32_t i = 0; i < common && r == 0; ++i) {
            const uint8_t x = (*FKeyTable)[a[i]], y = (*FKeyTable)[b[i]];
            if (x != y) r = x < y ? -1 : 1;
        }
    } else if (common) {
        r = std::memcmp(a, b, common);
        r = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    if (r == 0 && na != nb) r = na < nb ? -1 : 1;
    return FAscending ? r : -r;
}

void TxbSort::AddKey(const TxbVariant& key, int32_t recNo) {
    if (!FAccepting) throw EXbError(rsSortKeysAfterRetrieval);
    uint8_t form[MaxKeyLength + 8];
    // The heads read 16 bytes whatever the key's length.
    std::memset(form, 0, 16);
    uint32_t length = 0;
    uint8_t type = 0;
    switch (key.Type()) {
        case TxbVarType::Text: {
            length = uint32_t(key.Length());
            while (length && key.Data()[length - 1] == ' ') --length;
            if (length > uint32_t(FMaxKeyLength)) throw EXbError(rsSortKeyTooLong);
            copyKeyBytes(form, key.Data(), length);
            type = stText;
            break;
        }
        case TxbVarType::Raw:
            length = uint32_t(key.Length());
            if (length > uint32_t(FMaxKeyLength)) throw EXbError(rsSortKeyTooLong);
            copyKeyBytes(form, key.Data(), length);
            type = stRaw;
            break;
        case TxbVarType::Float:
            DoubleToSortable(key.AsFloat(), form);
            length = 8;
            type = stNumber;
            break;
        case TxbVarType::Julian:
            rtl::StoreBE32(form, uint32_t(key.AsJulian()) ^ 0x80000000u);
            length = 4;
            type = stDate;
            break;
        default: throw EXbError(rsVariantNotSortable);
    }
    if (FPool.size() + length + (FEntries.size() + 1) * sizeof(TEntry) > PoolBytes * PoolCount) flushPool();
    uint64_t head, head2;
    keyHeads(form, length, head, head2);
    FEntries.push_back({head, head2, uint32_t(FPool.size()), uint8_t(length), type, recNo});
    const size_t at = FPool.size();
    FPool.resize(at + length);
    copyKeyBytes(FPool.data() + at, form, length);
    ++FKeyCount;
}

void TxbSort::flushPool() {
    if (FEntries.empty()) return;
    if (!FBackground) {
        sortRest();
        return;
    }
    finishPending();
    auto pool = std::make_shared<TPool>(TPool{std::move(FEntries), std::move(FPool)});
    FEntries = {};
    FPool = {};
    if (FSortingPool) {
        // Memory already touched, where fresh memory would be paid for page by page.
        FEntries = std::move(FSortingPool->Entries);
        FPool = std::move(FSortingPool->Bytes);
        FEntries.clear();
        FPool.clear();
        FSortingPool.reset();
    } else {
        FEntries.reserve(pool->Entries.size());
        FPool.reserve(pool->Bytes.size());
    }
    try {
        FPending = std::async(std::launch::async, [this, pool] { return sortRun(pool->Entries, pool->Bytes); });
        FSortingPool = pool;
    } catch (const std::system_error&) {
        // No thread to be had: sorted here.
        FRuns.push_back(sortRun(pool->Entries, pool->Bytes));
    }
}

std::vector<std::unique_ptr<TxbPageCollection>> TxbSort::TakeRuns() {
    if (!FAccepting) throw EXbError(rsSortKeysAfterRetrieval);
    sortRest();
    FKeyCount = 0;
    std::vector<std::unique_ptr<TxbPageCollection>> runs = std::move(FRuns);
    FRuns.clear();
    return runs;
}

void TxbSort::AddRuns(std::vector<std::unique_ptr<TxbPageCollection>> runs, int32_t keyCount) {
    if (!FAccepting) throw EXbError(rsSortKeysAfterRetrieval);
    for (auto& run : runs) FRuns.push_back(std::move(run));
    FKeyCount += keyCount;
}

void TxbSort::finishPending() {
    if (FPending.valid()) FRuns.push_back(FPending.get());
    else FSortingPool.reset();
}

void TxbSort::sortRest() {
    finishPending();
    if (!FEntries.empty()) FRuns.push_back(sortRun(FEntries, FPool));
    FEntries.clear();
    FPool.clear();
}

std::unique_ptr<TxbPageCollection> TxbSort::sortRun(std::vector<TEntry>& entries,
                                                    const std::vector<uint8_t>& pool) const {
    const uint8_t* base = pool.data();
    // Without a key table the first 16 bytes decide most comparisons as two numbers.
    const bool prefixes = !FKeyTable;
    std::sort(entries.begin(), entries.end(), [&](const TEntry& x, const TEntry& y) {
        if (prefixes && x.Prefix != y.Prefix) return FAscending ? x.Prefix < y.Prefix : x.Prefix > y.Prefix;
        if (prefixes && x.Prefix2 != y.Prefix2) return FAscending ? x.Prefix2 < y.Prefix2 : x.Prefix2 > y.Prefix2;
        const int c = CompareKeys(x.Type, base + x.Offset, x.Length, base + y.Offset, y.Length);
        if (c) return c < 0;
        return x.RecNo < y.RecNo;
    });
    auto run = std::make_unique<TxbPageCollection>();
    // The keys are read in their new order, from all over the pool: asked for ahead.
    for (size_t i = 0, n = entries.size(); i < n; ++i) {
        if (i + 8 < n) __builtin_prefetch(base + entries[i + 8].Offset);
        const TEntry& e = entries[i];
        run->Append(e.Type, base + e.Offset, e.Length, e.RecNo);
    }
    return run;
}

void TxbSort::takeHeads(size_t run) {
    const TxbPageCollection& r = *FRuns[run];
    if (!FKeyTable && !r.Exhausted()) keyHeads(r.Key(), r.KeyLength(), FHeads[run].Head, FHeads[run].Head2);
}

bool TxbSort::less(const TxbPageCollection& a, size_t ia, const TxbPageCollection& b, size_t ib) const {
    if (!FKeyTable) {
        const THeads &x = FHeads[ia], &y = FHeads[ib];
        if (x.Head != y.Head) return FAscending ? x.Head < y.Head : x.Head > y.Head;
        if (x.Head2 != y.Head2) return FAscending ? x.Head2 < y.Head2 : x.Head2 > y.Head2;
    }
    const int c = CompareKeys(a.KeyType(), a.Key(), a.KeyLength(), b.Key(), b.KeyLength());
    if (c) return c < 0;
    if (a.RecNo() != b.RecNo()) return a.RecNo() < b.RecNo();
    return ia < ib;
}

void TxbSort::endAccepting() {
    if (!FAccepting) return;
    FAccepting = false;
    sortRest();
    FPool = {};
    FEntries = {};
    FSortingPool.reset();
}

bool TxbSort::before(const TxbPageCollection::TCursor& a, const TxbPageCollection::TCursor& b) const {
    const int c = CompareKeys(a.KeyType, a.Key, a.KeyLength, b.Key, b.KeyLength);
    return c ? c < 0 : a.RecNo < b.RecNo;
}

std::unique_ptr<TxbPageCollection> TxbSort::mergeRange(const std::vector<std::unique_ptr<TxbPageCollection>>& runs,
                                                       const std::vector<TxbPageCollection::TCursor>& from,
                                                       const std::vector<TxbPageCollection::TCursor>& to) const {
    auto out = std::make_unique<TxbPageCollection>();
    std::vector<TxbPageCollection::TCursor> at = from;
    // Heap items carry the first 16 key bytes of their run's current key as two numbers:
    // without a key table these decide most comparisons.
    struct TItem {
        uint64_t Head, Head2;
        size_t Run;
    };
    const bool heads = !FKeyTable;
    auto next = [&](TItem& item) {
        TxbPageCollection::TCursor& c = at[item.Run];
        if (!TxbPageCollection::Before(c, to[item.Run]) || !runs[item.Run]->Read(c)) return false;
        keyHeads(c.Key, c.KeyLength, item.Head, item.Head2);
        return true;
    };
    auto first = [&](const TItem& x, const TItem& y) {
        if (heads && x.Head != y.Head) return FAscending ? x.Head < y.Head : x.Head > y.Head;
        if (heads && x.Head2 != y.Head2) return FAscending ? x.Head2 < y.Head2 : x.Head2 > y.Head2;
        return before(at[x.Run], at[y.Run]);
    };
    std::vector<TItem> heap;
    for (size_t i = 0; i < at.size(); ++i) {
        TItem item{0, 0, i};
        if (next(item)) heap.push_back(item);
    }
    std::make_heap(heap.begin(), heap.end(), [&](const TItem& x, const TItem& y) { return first(y, x); });
    while (!heap.empty()) {
        const TxbPageCollection::TCursor& c = at[heap[0].Run];
        out->Append(c.KeyType, c.Key, c.KeyLength, c.RecNo);
        if (!next(heap[0])) {
            heap[0] = heap.back();
            heap.pop_back();
        }
        // The top's new key sinks to its place.
        const size_t n = heap.size();
        for (size_t i = 0;;) {
            size_t child = 2 * i + 1;
            if (child >= n) break;
            if (child + 1 < n && first(heap[child + 1], heap[child])) ++child;
            if (!first(heap[child], heap[i])) break;
            std::swap(heap[child], heap[i]);
            i = child;
        }
    }
    return out;
}

void TxbSort::MergeRuns(int threads) {
    if (FStarted || FOrdered) return;
    endAccepting();
    if (threads < 2 || FRuns.size() < 2) return;
    using TCursor = TxbPageCollection::TCursor;
    // The ranges split where the first keys of the runs' pages, taken together, fall evenly.
    auto firsts = std::make_shared<std::vector<TCursor>>();
    for (const auto& run : FRuns)
        for (size_t page = 0; page < run->PageCount(); ++page) {
            TCursor c;
            c.Page = page;
            if (run->Read(c)) firsts->push_back(c);
        }
    std::sort(firsts->begin(), firsts->end(), [this](const TCursor& a, const TCursor& b) { return before(a, b); });
    const size_t parts = std::min(size_t(threads), firsts->size());
    if (parts < 2) return;
    auto sources = std::make_shared<std::vector<std::unique_ptr<TxbPageCollection>>>(std::move(FRuns));
    FRuns.clear();
    // Where range k starts in each run (range parts: the runs' ends).
    auto boundsOf = [this, sources, firsts, parts](size_t k) {
        const auto& runs = *sources;
        std::vector<TCursor> bounds(runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            const TxbPageCollection& run = *runs[i];
            if (k == 0) continue;
            if (k == parts) {
                bounds[i].Page = run.PageCount();
                continue;
            }
            const TCursor& split = (*firsts)[k * firsts->size() / parts];
            // The last page that starts before the split, then its first record not before it.
            size_t low = 0, high = run.PageCount();
            while (high - low > 1) {
                const size_t mid = (low + high) / 2;
                TCursor c;
                c.Page = mid;
                run.Read(c);
                (before(c, split) ? low : high) = mid;
            }
            TCursor c;
            c.Page = low;
            for (;;) {
                TCursor place = c;
                if (!run.Read(c) || !before(c, split)) {
                    bounds[i] = place;
                    break;
                }
            }
        }
        return bounds;
    };
    // Each range is merged on a thread of its own, finding the two ends of its range itself.
    for (size_t k = 0; k < parts; ++k) {
        auto merge = [this, sources, boundsOf, k] { return mergeRange(*sources, boundsOf(k), boundsOf(k + 1)); };
        try {
            FMerging.push_back(std::async(std::launch::async, merge));
        } catch (const std::system_error&) {
            // No thread to be had: merged here.
            std::promise<std::unique_ptr<TxbPageCollection>> done;
            done.set_value(merge());
            FMerging.push_back(done.get_future());
        }
    }
    FSources = sources;
    FRuns.resize(parts);
    FOrdered = true;
}

TxbPageCollection* TxbSort::orderedRun(size_t i) {
    if (!FRuns[i]) {
        FRuns[i] = FMerging[i].get();
        FRuns[i]->Rewind();
    }
    return FRuns[i].get();
}

bool TxbSort::NextKey(TxbVariant& key, int32_t& recNo) {
    const uint8_t* k;
    uint32_t n;
    uint8_t type;
    if (!NextKeyBytes(k, n, type, recNo)) return false;
    ValueOf(type, k, n, key);
    return true;
}

void TxbSort::ValueOf(uint8_t type, const uint8_t* key, uint32_t length, TxbVariant& value) {
    switch (type) {
        case stText: value.SetText(reinterpret_cast<const char*>(key), int32_t(length)); break;
        case stNumber: value.SetFloat(SortableToDouble(key)); break;
        case stDate: value.SetJulian(int32_t(rtl::LoadBE32(key) ^ 0x80000000u)); break;
        default: value.SetRaw(key, int32_t(length)); break;
    }
}

bool TxbSort::ByteForm(uint8_t type) { return type == stText || type == stRaw; }

bool TxbSort::NextKeyBytes(const uint8_t*& key, uint32_t& length, uint8_t& type, int32_t& recNo) {
    auto greater = [this](size_t x, size_t y) { return less(*FRuns[y], y, *FRuns[x], x); };
    if (!FStarted) {
        FStarted = true;
        endAccepting();
        if (!FOrdered) FHeads.resize(FRuns.size());
        for (size_t i = 0; i < FRuns.size(); ++i) {
            if (!FRuns[i]) continue;  // still being merged
            FRuns[i]->Rewind();
            if (!FOrdered && !FRuns[i]->Exhausted()) {
                takeHeads(i);
                FHeap.push_back(i);
            }
        }
        std::make_heap(FHeap.begin(), FHeap.end(), greater);
    }
    for (;;) {
        size_t i;
        if (FOrdered) {
            while (FCurrentRun < FRuns.size() && orderedRun(FCurrentRun)->Exhausted()) ++FCurrentRun;
            if (FCurrentRun >= FRuns.size()) return false;
            i = FCurrentRun;
        } else {
            if (FHeap.empty()) return false;
            std::pop_heap(FHeap.begin(), FHeap.end(), greater);
            i = FHeap.back();
        }
        TxbPageCollection& run = *FRuns[i];
        const uint8_t t = run.KeyType();
        const uint8_t* k = run.Key();
        const uint32_t n = run.KeyLength();
        const bool repeat = FUnique && FHaveLast && t == FLastType && FLastKey.size() == n &&
                            std::equal(k, k + n, FLastKey.begin());
        if (!repeat) {
            recNo = run.RecNo();
            FHaveLast = true;
            FLastType = t;
            FLastKey.assign(k, k + n);
        }
        if (FOrdered) {
            run.Advance();
        } else if (run.Advance()) {
            takeHeads(i);
            std::push_heap(FHeap.begin(), FHeap.end(), greater);
        } else {
            FHeap.pop_back();
        }
        if (!repeat) {
            key = FLastKey.data();
            length = n;
            type = t;
            return true;
        }
    }
}

}  // namespace xbase
