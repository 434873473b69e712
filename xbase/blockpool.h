// xBase engine: memory for the blocks kept index pages are searched in. Seeks over a large kept
// tree touch blocks all over it; taken from large regions that ask for huge pages, they cost
// far fewer address-translation misses than blocks spread over the heap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xbase {

class TxbBlockPool {
public:
    TxbBlockPool() = default;
    ~TxbBlockPool();
    TxbBlockPool(const TxbBlockPool&) = delete;
    TxbBlockPool& operator=(const TxbBlockPool&) = delete;

    // bytes of memory aligned to 64; given back through Free with the same size.
    void* Allocate(size_t bytes);
    void Free(void* block, size_t bytes);
    // Gives the regions back to the system when no block is in use.
    void Trim();
    size_t LiveBlocks() const { return FLive; }
    size_t RegionBytes() const;

    static constexpr size_t Grain = 64;
    // Larger blocks come from the heap.
    static constexpr size_t Largest = 16384;

private:
    struct TRegion {
        void* Mapping;
        size_t Bytes;
    };
    static size_t rounded(size_t bytes) { return (bytes + Grain - 1) / Grain * Grain; }
    void newRegion(size_t atLeast);

    std::array<void*, Largest / Grain + 1> FFree{};  // by size in grains
    std::vector<TRegion> FRegions;
    uint8_t* FNext = nullptr;
    uint8_t* FEnd = nullptr;
    size_t FLive = 0;
};

// Allocator for large tables searched at random (the kept pages' slots): big arrays are
// mapped on their own and ask for huge pages, small ones come from the heap.
void* AllocateHugeHinted(size_t bytes);
void FreeHugeHinted(void* p, size_t bytes);

template <class T>
struct THugeHintedAllocator {
    using value_type = T;
    THugeHintedAllocator() = default;
    template <class U> THugeHintedAllocator(const THugeHintedAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateHugeHinted(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { FreeHugeHinted(p, n * sizeof(T)); }
    template <class U> bool operator==(const THugeHintedAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const THugeHintedAllocator<U>&) const { return false; }
};

}  // namespace xbase
