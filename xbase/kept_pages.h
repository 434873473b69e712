// xBase engine: the table an index file keeps its decoded pages in between reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "xbase/blockpool.h"

namespace xbase {

class XBobjIndexKey;

// Decoded pages by byte offset, with open addressing: finding a page touches one slot, not a
// chain of nodes spread over the heap.
class TxbPageTable {
public:
    struct TSlot {
        int64_t Offset = kFree;
        std::unique_ptr<XBobjIndexKey> Page;  // none: taken out, its slot kept for its return
        // The page's flat block while it is here, if it has one.
        uint8_t* Flat = nullptr;
        int32_t Span = 0;
        uint32_t Bytes = 0;
    };
    // Out of line, where a page is a complete type.
    TxbPageTable();
    ~TxbPageTable();
    TxbPageTable(const TxbPageTable&) = delete;
    TxbPageTable& operator=(const TxbPageTable&) = delete;
    TSlot* Find(int64_t offset);
    TSlot& Insert(int64_t offset);
    void Erase(TSlot& slot);
    void Clear();
    bool Empty() const { return FUsed == 0; }
    size_t Size() const { return FUsed; }
    // f(slot) for every slot in use; a slot erased by f stays erased.
    template <class F> void ForEach(F f) {
        for (TSlot& s : FSlots)
            if (s.Offset >= 0) f(s);
    }

private:
    static constexpr int64_t kFree = -1, kErased = -2;
    size_t home(int64_t offset) const {
        return size_t((uint64_t(offset >> 9) * 0x9E3779B97F4A7C15ull) >> 32) & (FSlots.size() - 1);
    }
    void grow();
    std::vector<TSlot, THugeHintedAllocator<TSlot>> FSlots;
    size_t FUsed = 0, FErased = 0;
};

}  // namespace xbase
