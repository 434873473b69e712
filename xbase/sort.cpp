#include "xbase/sort.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/rtl/endian.h"

namespace xbase {

namespace {

constexpr uint8_t stRaw = 0x10, stText = 0x20, stNumber = 0x30, stDate = 0x40;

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
    const uint32_t common = std::min(length, FLastLength);
    while (shared < common && shared < 255 && key[shared] == FLast[shared]) ++shared;
    const uint32_t fresh = length - shared;
    const size_t need = 3 + fresh + 4;
    // The first record of a page carries its whole key.
    if (FPages.empty() || FPages.back().size() + need + 1 > PageSize) {
        FPages.emplace_back();
        FPages.back().reserve(PageSize);
        shared = 0;
    }
    std::vector<uint8_t>& page = FPages.back();
    const uint32_t n = length - shared;
    page.push_back(type);
    page.push_back(uint8_t(length));
    page.push_back(uint8_t(n));
    page.insert(page.end(), key + shared, key + length);
    uint8_t r[4];
    rtl::StoreBE32(r, uint32_t(recNo));
    page.insert(page.end(), r, r + 4);
    std::memcpy(FLast, key, length);
    FLastLength = length;
}

void TxbPageCollection::Rewind() {
    FPage = FPages.empty() ? -1 : 0;
    FPosition = 0;
    FKeyLength = 0;
    if (FPage >= 0) Advance();
}

bool TxbPageCollection::Advance() {
    while (FPage >= 0) {
        const std::vector<uint8_t>& page = FPages[size_t(FPage)];
        if (FPosition >= page.size()) {
            ++FPage;
            FPosition = 0;
            FKeyLength = 0;
            if (size_t(FPage) >= FPages.size()) {
                FPage = -1;
                return false;
            }
            continue;
        }
        const uint8_t* p = page.data() + FPosition;
        FKeyType = p[0];
        const uint32_t length = p[1], n = p[2];
        std::memcpy(FKey + (length - n), p + 3, n);
        FKeyLength = length;
        FRecNo = int32_t(rtl::LoadBE32(p + 3 + n));
        FPosition += 3 + n + 4;
        return true;
    }
    return false;
}

// ---- TxbSort -----------------------------------------------------------------------------

TxbSort::TxbSort(int32_t maxKeyLength, const TxbByteTable* keyTable, bool ascending, bool unique, bool background)
    : FUnique(unique),
      FAscending(ascending),
      FBackground(background),
      FKeyTable(keyTable),
      FMaxKeyLength(maxKeyLength) {
    if (maxKeyLength > MaxKeyLength) throw EXbError(rsSortKeyTooLong);
    FPool.reserve(PoolBytes);
}

TxbSort::~TxbSort() {
    // A run still being sorted reads this sorter's settings.
    if (FPending.valid()) FPending.wait();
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
    uint32_t length = 0;
    uint8_t type = 0;
    switch (key.Type()) {
        case TxbVarType::Text: {
            length = uint32_t(key.Length());
            while (length && key.Data()[length - 1] == ' ') --length;
            if (length > uint32_t(FMaxKeyLength)) throw EXbError(rsSortKeyTooLong);
            std::memcpy(form, key.Data(), length);
            type = stText;
            break;
        }
        case TxbVarType::Raw:
            length = uint32_t(key.Length());
            if (length > uint32_t(FMaxKeyLength)) throw EXbError(rsSortKeyTooLong);
            std::memcpy(form, key.Data(), length);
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
    uint8_t head[16] = {};
    std::memcpy(head, form, std::min<uint32_t>(length, 16));
    FEntries.push_back(
        {rtl::LoadBE64(head), rtl::LoadBE64(head + 8), uint32_t(FPool.size()), uint8_t(length), type, recNo});
    FPool.insert(FPool.end(), form, form + length);
    ++FKeyCount;
}

void TxbSort::flushPool() {
    if (FEntries.empty()) return;
    finishPending();
    if (!FBackground) {
        FRuns.push_back(sortRun(FEntries, FPool));
        FEntries.clear();
        FPool.clear();
        return;
    }
    struct TPool {
        std::vector<TEntry> Entries;
        std::vector<uint8_t> Bytes;
    };
    auto pool = std::make_shared<TPool>(TPool{std::move(FEntries), std::move(FPool)});
    FEntries = {};
    FPool = {};
    FEntries.reserve(pool->Entries.size());
    FPool.reserve(pool->Bytes.size());
    try {
        FPending = std::async(std::launch::async, [this, pool] { return sortRun(pool->Entries, pool->Bytes); });
    } catch (const std::system_error&) {
        // No thread to be had: sorted here.
        FRuns.push_back(sortRun(pool->Entries, pool->Bytes));
    }
}

std::vector<std::unique_ptr<TxbPageCollection>> TxbSort::TakeRuns() {
    if (!FAccepting) throw EXbError(rsSortKeysAfterRetrieval);
    finishPending();
    if (!FEntries.empty()) FRuns.push_back(sortRun(FEntries, FPool));
    FEntries.clear();
    FPool.clear();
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
    for (const TEntry& e : entries) run->Append(e.Type, base + e.Offset, e.Length, e.RecNo);
    return run;
}

bool TxbSort::less(const TxbPageCollection& a, size_t ia, const TxbPageCollection& b, size_t ib) const {
    const int c = CompareKeys(a.KeyType(), a.Key(), a.KeyLength(), b.Key(), b.KeyLength());
    if (c) return c < 0;
    if (a.RecNo() != b.RecNo()) return a.RecNo() < b.RecNo();
    return ia < ib;
}

bool TxbSort::NextKey(TxbVariant& key, int32_t& recNo) {
    if (FAccepting) {
        FAccepting = false;
        finishPending();
        if (!FEntries.empty()) FRuns.push_back(sortRun(FEntries, FPool));
        FPool = {};
        FEntries = {};
        for (size_t i = 0; i < FRuns.size(); ++i) {
            FRuns[i]->Rewind();
            if (!FRuns[i]->Exhausted()) FHeap.push_back(i);
        }
        auto greater = [this](size_t x, size_t y) { return less(*FRuns[y], y, *FRuns[x], x); };
        std::make_heap(FHeap.begin(), FHeap.end(), greater);
    }
    auto greater = [this](size_t x, size_t y) { return less(*FRuns[y], y, *FRuns[x], x); };
    for (;;) {
        if (FHeap.empty()) return false;
        std::pop_heap(FHeap.begin(), FHeap.end(), greater);
        const size_t i = FHeap.back();
        TxbPageCollection& run = *FRuns[i];
        const uint8_t type = run.KeyType();
        const uint8_t* k = run.Key();
        const uint32_t n = run.KeyLength();
        const bool repeat = FUnique && FHaveLast && type == FLastType && FLastKey.size() == n &&
                            std::equal(k, k + n, FLastKey.begin());
        if (!repeat) {
            switch (type) {
                case stText: key.SetText(reinterpret_cast<const char*>(k), int32_t(n)); break;
                case stNumber: key.SetFloat(SortableToDouble(k)); break;
                case stDate: key.SetJulian(int32_t(rtl::LoadBE32(k) ^ 0x80000000u)); break;
                default: key.SetRaw(k, int32_t(n)); break;
            }
            recNo = run.RecNo();
            FHaveLast = true;
            FLastType = type;
            FLastKey.assign(k, k + n);
        }
        if (run.Advance()) std::push_heap(FHeap.begin(), FHeap.end(), greater);
        else FHeap.pop_back();
        if (!repeat) return true;
    }
}

}  // namespace xbase
