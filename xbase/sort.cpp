/*
 * Sorts pairs of index key and record number and hands them back in key order, with several
 * threads if asked. AddKey encodes each key into bytes whose unsigned order matches the key order,
 * stores them in a pool and gives each entry two 64-bit heads holding its first 16 bytes. When the
 * pool fills, flushPool radix-sorts it on the heads, settles ties by full comparison, and writes a
 * prefix-compressed TxbPageCollection run, in the background when asked. NextKeyBytes ends intake
 * and merges the runs and the last pool through a loser tree. A MergeRuns call before reading
 * instead merges key ranges in parallel, and they are read back one after another.
 */
#include "xbase/sort.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>

#include "platform/rtl/endian.h"

namespace xbase {

namespace {

// Type tags stored as the first byte of every pool and run record; ValueOf rebuilds a variant from
// them, and ByteForm is true only for text and raw.
constexpr uint8_t stRaw = 0x10, stText = 0x20, stNumber = 0x30, stDate = 0x40;

// A sorter's first run pages come from the heap (see TxbPageArena).
constexpr size_t kHeapPages = 8;

// The first 16 bytes of a key of length bytes as two numbers, most significant first, zeros
// after its end; key must have 16 bytes to read.
inline void keyHeads(const uint8_t* key, uint32_t length, uint64_t& head, uint64_t& head2) {
    // Example: a key of length 3 keeps the top 24 bits in head and gets zero in head2; length 10
    // keeps all of head and the top 16 bits of head2.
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

// Undoes DoubleToSortable: a set top bit marks a value that was not negative, so only that bit is
// cleared; otherwise every bit is flipped back.
double SortableToDouble(const uint8_t in[8]) {
    uint64_t bits = rtl::LoadBE64(in);
    bits = (bits >> 63) ? (bits & ~(uint64_t(1) << 63)) : ~bits;
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

// ---- TxbPageCollection ------------------------------------------------------------------

static_assert(TxbPageCollection::PageSize <= TxbBlockPool::Largest, "run pages come from the pool's regions");

// The first kHeapPages pages are separate heap blocks left uninitialized; later ones come from
// FBlocks, and the static_assert above ensures FBlocks can serve a whole page.
uint8_t* TxbPageArena::NewPage() {
    if (FHeapPages.size() < kHeapPages) {
        FHeapPages.push_back(std::make_unique_for_overwrite<uint8_t[]>(TxbPageCollection::PageSize));
        return FHeapPages.back().get();
    }
    return static_cast<uint8_t*>(FBlocks.Allocate(TxbPageCollection::PageSize));
}

// Each record holds the type, the whole key length, the count n of bytes stored, the n key bytes
// that differ from the previous key, then the record number as four big-endian bytes. FLast keeps
// the previous key, and at most 255 prefix bytes are shared.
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
            // In memory order the first differing byte is the lowest one on a little-endian
            // machine, so trailing zeros divided by eight give its index; big-endian words are
            // byte-swapped first. Example: words that differ only in byte 3 give a count of 24 to
            // 31, so 3 more bytes are shared.
            const uint64_t first = std::endian::native == std::endian::little ? x : __builtin_bswap64(x);
            shared += uint32_t(std::countr_zero(first) / 8);
            differs = true;
            break;
        }
    }
    // No difference within the whole words, so the rest, under eight bytes, is compared byte by
    // byte.
    if (!differs)
        while (shared < common && key[shared] == FLast[shared]) ++shared;
    const uint32_t fresh = length - shared;
    const size_t need = 3 + fresh + 4;
    // The first record of a page carries its whole key.
    if (FPages.empty() || FPages.back().Used + need + 1 > PageSize) {
        if (!FArena) FArena = std::make_shared<TxbPageArena>();
        FPages.push_back({FArena->NewPage(), 0});
        // Resetting shared makes the record store all of its bytes, so any page can be read
        // without the one before it, which MergeRuns relies on.
        shared = 0;
    }
    TPage& page = FPages.back();
    const uint32_t n = length - shared;
    uint8_t* p = page.Bytes + page.Used;
    page.Used += 3 + n + 4;
    p[0] = type;
    p[1] = uint8_t(length);
    p[2] = uint8_t(n);
    CopyKeyBytes(p + 3, key + shared, n);
    rtl::StoreBE32(p + 3 + n, uint32_t(recNo));
    // the bytes before shared are the same in both
    CopyKeyBytes(FLast + shared, key + shared, n);
    FLastLength = length;
}

// A collection with no pages is done at once; otherwise Advance moves onto its first record.
void TxbPageCollection::Rewind() {
    FAt = TCursor();
    FDone = FPages.empty();
    if (!FDone) Advance();
}

// ---- TxbSort -----------------------------------------------------------------------------

namespace {

// Byte d (0 to 15) of an entry's heads.
template <class E>
inline unsigned digitOf(const E& e, int d) {
    // Bytes 0 to 7 come from Prefix and bytes 8 to 15 from Prefix2, most significant first: d = 8
    // shifts Prefix2 by 56 and d = 15 by 0.
    return unsigned((d < 8 ? e.Prefix >> (56 - 8 * d) : e.Prefix2 >> (120 - 8 * d)) & 0xFF);
}

template <class E, class Less>
void insertionSort(E* a, size_t n, Less& less) {
    for (size_t i = 1; i < n; ++i) {
        // An entry that is not before its left neighbour stays put; otherwise larger entries shift
        // right until its place is found.
        if (!less(a[i], a[i - 1])) continue;
        E v = a[i];
        size_t j = i;
        do {
            a[j] = a[j - 1];
        } while (--j > 0 && less(v, a[j - 1]));
        a[j] = v;
    }
}

// Most significant byte first, bucket by bucket; small buckets and keys whose heads are all
// equal are sorted by comparison. The entries lie in from; home: from is where they belong
// (else they go back to other, at the same place, once sorted).
template <class E, class Less>
void radixSort(E* from, E* other, size_t n, int d, bool home, Less& less) {
    for (;;) {
        // Small groups go to insertion sort; at d = 16 the heads are spent, and the full
        // comparator (key bytes, then record number) decides.
        if (n <= 48 || d == 16) {
            if (n <= 48) insertionSort(from, n, less);
            else std::sort(from, from + n, less);
            if (!home) std::memcpy(static_cast<void*>(other), from, n * sizeof(E));
            return;
        }
        // Four tallies taken turn about, so that a run of equal bytes does not wait on one.
        uint32_t tally[4][256] = {};
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++tally[0][digitOf(from[i], d)];
            ++tally[1][digitOf(from[i + 1], d)];
            ++tally[2][digitOf(from[i + 2], d)];
            ++tally[3][digitOf(from[i + 3], d)];
        }
        for (; i < n; ++i) ++tally[0][digitOf(from[i], d)];
        size_t count[256];
        for (int b = 0; b < 256; ++b) count[b] = size_t(tally[0][b]) + tally[1][b] + tally[2][b] + tally[3][b];
        // Every entry has the same byte here, for example all keys starting with 'A' at d = 0, so
        // nothing moves and the next byte is tried without recursing.
        if (count[digitOf(from[0], d)] == n) {
            ++d;
            continue;
        }
        // at[b] starts as the offset of bucket b, an exclusive prefix sum of the counts, and grows
        // as entries are scattered into other in their present relative order.
        size_t at[256];
        size_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            at[b] = sum;
            sum += count[b];
        }
        for (i = 0; i < n; ++i) other[at[digitOf(from[i], d)]++] = from[i];
        size_t begin = 0;
        for (int b = 0; b < 256; ++b) {
            const size_t m = count[b];
            // After scattering, each bucket lies in other. A single entry is copied back only if
            // from is its home, and larger buckets recurse with the roles of the two buffers and
            // home swapped.
            if (m == 1 && home) from[begin] = other[begin];
            else if (m > 1) radixSort(other + begin, from + begin, m, d + 1, !home, less);
            begin += m;
        }
        return;
    }
}

}  // namespace

// AddKey checks each text and raw key against maxKeyLength, which itself may not exceed
// MaxKeyLength.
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
    // Merges started by MergeRuns capture this as well, so they are waited for too.
    for (auto& m : FMerging)
        if (m.valid()) m.wait();
}

// Estimates how many keys of keyLength bytes fit in one pool set: each key costs an entry, two
// header bytes and its own bytes, and a negative length counts as zero.
int32_t TxbSort::PoolKeys(int32_t keyLength) {
    return int32_t(PoolBytes * PoolCount / (sizeof(TEntry) + 2 + size_t(std::max(keyLength, 0))));
}

// Text maps each byte through the key table when there is one; otherwise bytes compare unsigned. A
// key that is a prefix of the other comes first, so AB precedes ABC, and descending order negates
// the result, which is always -1, 0 or 1.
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

void TxbSort::headsOf(uint8_t type, const uint8_t* key, uint32_t length, uint64_t& head, uint64_t& head2) const {
    if (type == stText && FKeyTable) {
        // mapped is zero-filled because keyHeads reads 16 bytes whatever the length.
        uint8_t mapped[16] = {};
        for (uint32_t i = 0; i < 16 && i < length; ++i) mapped[i] = (*FKeyTable)[key[i]];
        keyHeads(mapped, length, head, head2);
    } else {
        keyHeads(key, length, head, head2);
    }
    // Inverting keeps ascending order of unsigned heads in step with CompareKeys: ABC now comes
    // before AB, whose zero padding became 0xFF.
    if (!FAscending) {
        head = ~head;
        head2 = ~head2;
    }
}

void TxbSort::AddKey(const TxbVariant& key, int32_t recNo) {
    // Keys are refused once reading or merging has begun.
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
            CopyKeyBytes(form, key.Data(), length);
            type = stText;
            break;
        }
        case TxbVarType::Raw:
            length = uint32_t(key.Length());
            if (length > uint32_t(FMaxKeyLength)) throw EXbError(rsSortKeyTooLong);
            CopyKeyBytes(form, key.Data(), length);
            type = stRaw;
            break;
        case TxbVarType::Float:
            // Numbers and dates are stored in a form whose unsigned bytes order like the values,
            // so one byte comparison serves every type.
            DoubleToSortable(key.AsFloat(), form);
            length = 8;
            type = stNumber;
            break;
        case TxbVarType::Julian:
            // Flipping the sign bit orders signed day numbers as unsigned ones: -1 becomes
            // 0x7FFFFFFF, below 0 at 0x80000000.
            rtl::StoreBE32(form, uint32_t(key.AsJulian()) ^ 0x80000000u);
            length = 4;
            type = stDate;
            break;
        default: throw EXbError(rsVariantNotSortable);
    }
    // Flushes when this key's header and bytes plus one more entry would exceed the budget shared
    // by the byte pool and the entries.
    if (FPool.size() + 2 + length + (FEntries.size() + 1) * sizeof(TEntry) > PoolBytes * PoolCount) flushPool();
    TEntry& e = FEntries.emplace_back();
    // Heads come from the zero-padded form, so keys shorter than 16 bytes still get defined heads.
    headsOf(type, form, length, e.Prefix, e.Prefix2);
    e.Offset = uint32_t(FPool.size());
    e.RecNo = recNo;
    const size_t at = FPool.size();
    FPool.resize(at + 2 + length);
    uint8_t* p = FPool.data() + at;
    p[0] = type;
    p[1] = uint8_t(length);
    CopyKeyBytes(p + 2, form, length);
    ++FKeyCount;
}

void TxbSort::flushPool() {
    // With nothing buffered, no empty run is made.
    if (FEntries.empty()) return;
    if (!FBackground) {
        // Without background sorting, the pool is sorted into a run on this thread and emptied,
        // keeping its capacity.
        sortRest();
        return;
    }
    // Only one pool is sorted at a time, so the run before is collected first; this leaves that
    // run's pool in FSortingPool for reuse below.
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
        FEntries.reserve(PoolBytes * PoolCount / sizeof(TEntry));
        FPool.reserve(PoolBytes * PoolCount);
    }
    try {
        // The task keeps pool alive, and FSortingPool holds it too so that its vectors can be
        // recycled after the next finishPending.
        FPending = std::async(std::launch::async, [this, pool] { return sortRun(pool->Entries, pool->Bytes); });
        FSortingPool = pool;
    } catch (const std::system_error&) {
        // No thread to be had: sorted here.
        FRuns.push_back(sortRun(pool->Entries, pool->Bytes));
    }
}

// Hands over every run after sorting what is still in the pool; the sorter keeps accepting keys
// and counts afresh from zero, and AddRuns lets another sorter take these runs with their key
// count.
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

// After get() the future is no longer valid, so a second call finds no task and drops the kept
// pool.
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

// less orders by the two heads, then the full key, then the record number, so equal keys stay in
// record order.
void TxbSort::sortEntries(THugeVector<TEntry>& entries, const THugeVector<uint8_t>& pool) const {
    const uint8_t* base = pool.data();
    auto less = [&](const TEntry& x, const TEntry& y) {
        if (x.Prefix != y.Prefix) return x.Prefix < y.Prefix;
        if (x.Prefix2 != y.Prefix2) return x.Prefix2 < y.Prefix2;
        const uint8_t *a = base + x.Offset, *b = base + y.Offset;
        const int c = CompareKeys(a[0], a + 2, a[1], b + 2, b[1]);
        if (c) return c < 0;
        return x.RecNo < y.RecNo;
    };
    // The scratch buffer outlives one call so that later pools reuse it; a buffer that is too
    // small is freed before the larger one is allocated.
    if (!FScratch || FScratch->Count < entries.size()) {
        FScratch.reset();
        auto scratch = std::make_unique<TScratch>();
        // Room for the largest pool at once: pools vary little.
        const size_t count = std::max(entries.size(), PoolBytes * PoolCount / sizeof(TEntry));
        scratch->Data = static_cast<TEntry*>(AllocateHugeHinted(count * sizeof(TEntry)));
        scratch->Count = count;
        FScratch = std::move(scratch);
    }
    // home is true, so the sorted entries end up back in entries.
    radixSort(entries.data(), FScratch->Data, entries.size(), 0, true, less);
}

std::unique_ptr<TxbPageCollection> TxbSort::sortRun(THugeVector<TEntry>& entries,
                                                    const THugeVector<uint8_t>& pool) const {
    sortEntries(entries, pool);
    const uint8_t* base = pool.data();
    auto run = std::make_unique<TxbPageCollection>(FArena);
    // The keys are read in their new order, from all over the pool: asked for ahead.
    for (size_t i = 0, n = entries.size(); i < n; ++i) {
        if (i + 8 < n) __builtin_prefetch(base + entries[i + 8].Offset);
        const TEntry& e = entries[i];
        const uint8_t* p = base + e.Offset;
        run->Append(p[0], p + 2, p[1], e.RecNo);
    }
    return run;
}

// Acts only once, as FFinal guards. With keep, the last pool is sorted in place and read straight
// from memory as an extra source (FMemRun) instead of being copied into a run; otherwise it
// becomes a run and the pool memory is released.
void TxbSort::endAccepting(bool keep) {
    FAccepting = false;
    if (FFinal) return;
    FFinal = true;
    finishPending();
    if (keep && !FEntries.empty()) {
        sortEntries(FEntries, FPool);
        FMemRun = true;
    } else {
        sortRest();
        FPool = {};
        FEntries = {};
    }
    FScratch.reset();
    FSortingPool.reset();
}

// Equal keys fall back to the record number, the same tie rule sortEntries uses, so runs and
// merges share one order.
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
    // With a key table the raw heads would not follow the table's order, so every comparison goes
    // to before.
    const bool heads = !FKeyTable;
    auto next = [&](TItem& item) {
        TxbPageCollection::TCursor& c = at[item.Run];
        // A run stops at its range end, to, or when it has no more records.
        if (!TxbPageCollection::Before(c, to[item.Run]) || !runs[item.Run]->Read(c)) return false;
        keyHeads(c.Key, c.KeyLength, item.Head, item.Head2);
        return true;
    };
    auto first = [&](const TItem& x, const TItem& y) {
        // These heads are raw, not inverted, so descending order flips the comparison instead.
        if (heads && x.Head != y.Head) return FAscending ? x.Head < y.Head : x.Head > y.Head;
        if (heads && x.Head2 != y.Head2) return FAscending ? x.Head2 < y.Head2 : x.Head2 > y.Head2;
        return before(at[x.Run], at[y.Run]);
    };
    std::vector<TItem> heap;
    for (size_t i = 0; i < at.size(); ++i) {
        TItem item{0, 0, i};
        if (next(item)) heap.push_back(item);
    }
    // Using first(y, x) as the heap's less puts the item that comes first at heap[0].
    std::make_heap(heap.begin(), heap.end(), [&](const TItem& x, const TItem& y) { return first(y, x); });
    while (!heap.empty()) {
        const TxbPageCollection::TCursor& c = at[heap[0].Run];
        out->Append(c.KeyType, c.Key, c.KeyLength, c.RecNo);
        // When the top's run is spent, the last item takes its place and sinks like any other.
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
    // Does nothing once reading has started or after an earlier merge. Any other call stops
    // intake, and with fewer than two threads the merge is left to NextKeyBytes.
    if (FStarted || FOrdered) return;
    FAccepting = false;
    if (threads < 2) return;
    // All keys go into runs first, so the ranges cover every key.
    endAccepting(false);
    if (FRuns.size() < 2) return;
    using TCursor = TxbPageCollection::TCursor;
    // The ranges split where the first keys of the runs' pages, taken together, fall evenly.
    auto firsts = std::make_shared<std::vector<TCursor>>();
    // Each page starts with its whole key, so the first key of any page can be read on its own.
    for (const auto& run : FRuns)
        for (size_t page = 0; page < run->PageCount(); ++page) {
            TCursor c;
            c.Page = page;
            if (run->Read(c)) firsts->push_back(c);
        }
    std::sort(firsts->begin(), firsts->end(), [this](const TCursor& a, const TCursor& b) { return before(a, b); });
    // Example: 4 threads over 10 page-first keys split at positions 2, 5 and 7 of the sorted list
    // (k * 10 / 4).
    const size_t parts = std::min(size_t(threads), firsts->size());
    if (parts < 2) return;
    // Every merge task shares these runs, and FMergeSources keeps them alive as well.
    auto sources = std::make_shared<std::vector<std::unique_ptr<TxbPageCollection>>>(std::move(FRuns));
    FRuns.clear();
    // Where range k starts in each run (range parts: the runs' ends).
    auto boundsOf = [this, sources, firsts, parts](size_t k) {
        const auto& runs = *sources;
        std::vector<TCursor> bounds(runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            const TxbPageCollection& run = *runs[i];
            // Range 0 starts at the beginning of each run, the default cursor.
            if (k == 0) continue;
            if (k == parts) {
                // A page one past the last marks the end of the run.
                bounds[i].Page = run.PageCount();
                continue;
            }
            const TCursor& split = (*firsts)[k * firsts->size() / parts];
            // The last page that starts before the split, then its first record not before it.
            size_t low = 0, high = run.PageCount();
            // Page low starts before split or is page 0, and page high starts not before split or
            // is the end.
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
                // place is the cursor before this read, so the bound is the first record not
                // before split, or the end of the run; ranges k and k + 1 share it, so each record
                // falls into exactly one range.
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
        // Ranges follow one another in key order, so reading their outputs in turn gives the whole
        // order.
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
    FMergeSources = sources;
    // The slots stay empty until orderedRun fills each one from its merge, waiting for it, when
    // reading reaches it.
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

// Reverses the encodings of AddKey; raw and any other tag come back as raw bytes.
void TxbSort::ValueOf(uint8_t type, const uint8_t* key, uint32_t length, TxbVariant& value) {
    switch (type) {
        case stText: value.SetText(reinterpret_cast<const char*>(key), int32_t(length)); break;
        case stNumber: value.SetFloat(SortableToDouble(key)); break;
        case stDate: value.SetJulian(int32_t(rtl::LoadBE32(key) ^ 0x80000000u)); break;
        default: value.SetRaw(key, int32_t(length)); break;
    }
}

bool TxbSort::ByteForm(uint8_t type) { return type == stText || type == stRaw; }

void TxbSort::loadSource(uint32_t i) {
    TSource& src = FSources[i];
    if (i < FRuns.size()) {
        const TxbPageCollection& run = *FRuns[i];
        // Sources below FRuns.size() are runs; the one after them is the pool that endAccepting
        // left sorted in memory, read at FMemAt.
        src.Live = !run.Exhausted();
        if (src.Live) {
            src.Key = run.Key();
            src.Length = run.KeyLength();
            src.Type = run.KeyType();
            src.RecNo = run.RecNo();
            // Run records hold key bytes but no heads, so the heads are worked out again as for
            // the pool, key table and descending inversion included.
            headsOf(src.Type, src.Key, src.Length, src.Head, src.Head2);
        }
    } else {
        src.Live = FMemAt < FEntries.size();
        if (src.Live) {
            // The pool is read in the keys' order, from all over it: asked for ahead.
            if (FMemAt + 8 < FEntries.size()) __builtin_prefetch(FPool.data() + FEntries[FMemAt + 8].Offset);
            const TEntry& e = FEntries[FMemAt];
            const uint8_t* p = FPool.data() + e.Offset;
            src.Key = p + 2;
            src.Length = p[1];
            src.Type = p[0];
            src.RecNo = e.RecNo;
            src.Head = e.Prefix;
            src.Head2 = e.Prefix2;
        }
    }
    // A spent source gets all-ones heads so that it loses to live keys in head comparisons.
    if (!src.Live) src.Head = src.Head2 = ~uint64_t(0);
}

bool TxbSort::sourceBefore(uint32_t a, uint32_t b) const {
    const TSource &x = FSources[a], &y = FSources[b];
    if (x.Head != y.Head) return x.Head < y.Head;
    if (x.Head2 != y.Head2) return x.Head2 < y.Head2;
    // A live key can also have all-ones heads; the live one still comes first.
    if (!x.Live || !y.Live) return x.Live;
    const int c = CompareKeys(x.Type, x.Key, x.Length, y.Key, y.Length);
    if (c) return c < 0;
    if (x.RecNo != y.RecNo) return x.RecNo < y.RecNo;
    // The source index settles the last tie, so no two sources compare equal.
    return a < b;
}

// Builds the loser tree bottom up: leaf FLeaves + i stands for source i, each inner node keeps the
// loser of its two children, and the winner is returned upward, with ties going to the left child.
TxbSort::TNode TxbSort::buildTree(size_t node) {
    if (node >= FLeaves) {
        const uint32_t i = uint32_t(node - FLeaves);
        return {FSources[i].Head, FSources[i].Head2, i};
    }
    const TNode a = buildTree(2 * node), b = buildTree(2 * node + 1);
    const bool aFirst = !nodeBefore(b, a);
    FTree[node] = aFirst ? b : a;
    return aFirst ? a : b;
}

bool TxbSort::NextKeyBytes(const uint8_t*& key, uint32_t& length, uint8_t& type, int32_t& recNo) {
    if (!FStarted) {
        FStarted = true;
        // Reading ends intake; the pool stays in memory only when no parallel merge has already
        // put every key into runs.
        endAccepting(!FOrdered);
        for (size_t i = 0; i < FRuns.size(); ++i)
            if (FRuns[i]) FRuns[i]->Rewind();  // else still being merged
        if (!FOrdered) {
            // The sources padded to a power of two with exhausted ones.
            const size_t n = FRuns.size() + (FMemRun ? 1 : 0);
            FLeaves = 1;
            while (FLeaves < n) FLeaves *= 2;
            FSources.assign(FLeaves, TSource{~uint64_t(0), ~uint64_t(0), nullptr, 0, 0, false, 0});
            for (uint32_t i = 0; i < n; ++i) loadSource(i);
            FTree.assign(FLeaves, TNode{});
            FTree[0] = buildTree(1);
        }
    }
    for (;;) {
        const uint8_t* k;
        uint32_t n;
        uint8_t t;
        int32_t r;
        if (FOrdered) {
            // The run that gave the last key is advanced only on the next call.
            if (FTaken != SIZE_MAX) FRuns[FTaken]->Advance();
            FTaken = SIZE_MAX;
            while (FCurrentRun < FRuns.size() && orderedRun(FCurrentRun)->Exhausted()) ++FCurrentRun;
            if (FCurrentRun >= FRuns.size()) return false;
            const TxbPageCollection& run = *FRuns[FCurrentRun];
            FTaken = FCurrentRun;
            k = run.Key();
            n = run.KeyLength();
            t = run.KeyType();
            r = run.RecNo();
        } else {
            if (FTaken != SIZE_MAX) {
                // The source of the last key moves on and its new key plays its way up.
                const uint32_t w = uint32_t(FTaken);
                if (w < FRuns.size()) FRuns[w]->Advance();
                else ++FMemAt;
                loadSource(w);
                using u128 = unsigned __int128;
                // The two heads joined into one 128-bit number compare like the 16 key bytes.
                u128 upKey = u128(FSources[w].Head) << 64 | FSources[w].Head2;
                uint32_t upSource = w;
                // Mostly decided by the heads alone.
                for (size_t node = (FLeaves + w) / 2; node >= 1; node /= 2) {
                    TNode& at = FTree[node];
                    const u128 atKey = u128(at.Head) << 64 | at.Head2;
                    bool swap = atKey < upKey;
                    if (__builtin_expect(atKey == upKey, 0)) swap = sourceBefore(at.Source, upSource);
                    if (swap) {
                        at.Head = uint64_t(upKey >> 64);
                        at.Head2 = uint64_t(upKey);
                        std::swap(at.Source, upSource);
                        upKey = atKey;
                    }
                }
                FTree[0] = {uint64_t(upKey >> 64), uint64_t(upKey), upSource};
                FTaken = SIZE_MAX;
            }
            const TSource& top = FSources[FTree[0].Source];
            // The overall winner is spent only when every source is.
            if (!top.Live) return false;
            FTaken = FTree[0].Source;
            k = top.Key;
            n = top.Length;
            t = top.Type;
            r = top.RecNo;
        }
        // Among equal keys only the first is returned, which has the lowest record number since
        // ties go by record number; FLastKey carries over between runs, so duplicates across merge
        // ranges are dropped too.
        if (FUnique) {
            if (FHaveLast && t == FLastType && FLastKey.size() == n && std::equal(k, k + n, FLastKey.begin())) continue;
            FHaveLast = true;
            FLastType = t;
            FLastKey.assign(k, k + n);
        }
        key = k;
        length = n;
        type = t;
        recNo = r;
        return true;
    }
}

}  // namespace xbase
