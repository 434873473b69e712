#include "xbase/blockpool.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace xbase {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kRegion = size_t(8) << 20;
constexpr size_t kFirstRegion = size_t(256) << 10;

}  // namespace

TxbBlockPool::~TxbBlockPool() {
    for (const TRegion& r : FRegions) {
        ASAN_UNPOISON_MEMORY_REGION(r.Mapping, r.Bytes);
        munmap(r.Mapping, r.Bytes);
    }
}

size_t TxbBlockPool::RegionBytes() const {
    size_t n = 0;
    for (const TRegion& r : FRegions) n += r.Bytes;
    return n;
}

void TxbBlockPool::newRegion(size_t atLeast) {
    // A pool's first region is small and of plain pages: most pools (an index opened to be
    // kept up to date, a few seeks) never need more, and a huge page is zeroed whole on its
    // first touch.
    if (FRegions.empty() && atLeast <= kFirstRegion) {
        void* m = mmap(nullptr, kFirstRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        FRegions.push_back({m, kFirstRegion});
        FNext = static_cast<uint8_t*>(m);
        FEnd = FNext + kFirstRegion;
        ASAN_POISON_MEMORY_REGION(m, kFirstRegion);
        return;
    }
    // One huge page more than asked, so that the region can start on a huge-page boundary.
    const size_t bytes = (std::max(atLeast, kRegion) + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    FRegions.push_back({m, bytes});
    auto* start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m) + kHugePage - 1) & ~(kHugePage - 1));
    FNext = start;
    FEnd = static_cast<uint8_t*>(m) + bytes;
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the pool still works.
    madvise(start, size_t(FEnd - start) / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
    // Not handed out yet.
    ASAN_POISON_MEMORY_REGION(m, bytes);
}

void* TxbBlockPool::Allocate(size_t bytes) {
    const size_t size = rounded(bytes == 0 ? 1 : bytes);
    if (size > Largest) {
        ++FLive;
        return ::operator new(size, std::align_val_t(Grain));
    }
    void*& head = FFree[size / Grain];
    void* block;
    if (head) {
        block = head;
        ASAN_UNPOISON_MEMORY_REGION(block, sizeof(void*));
        std::memcpy(&head, block, sizeof(void*));
    } else {
        if (!FNext || size_t(FEnd - FNext) < size) newRegion(size);
        block = FNext;
        FNext += size;
    }
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    ++FLive;
    return block;
}

void TxbBlockPool::Free(void* block, size_t bytes) {
    if (!block) return;
    const size_t size = rounded(bytes == 0 ? 1 : bytes);
    --FLive;
    if (size > Largest) {
        ::operator delete(block, std::align_val_t(Grain));
        return;
    }
    // Freed blocks of a size are chained through their first bytes.
    void*& head = FFree[size / Grain];
    ASAN_POISON_MEMORY_REGION(block, size);
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(void*));
    std::memcpy(block, &head, sizeof(void*));
    ASAN_POISON_MEMORY_REGION(block, sizeof(void*));
    head = block;
}

void TxbBlockPool::Trim() {
    if (FLive != 0 || FRegions.empty()) return;
    for (const TRegion& r : FRegions) {
        ASAN_UNPOISON_MEMORY_REGION(r.Mapping, r.Bytes);
        munmap(r.Mapping, r.Bytes);
    }
    FRegions.clear();
    FFree.fill(nullptr);
    FNext = FEnd = nullptr;
}

void* AllocateHugeHinted(size_t bytes) {
    if (bytes < kHugePage) return ::operator new(bytes);
    // Mapped a huge page larger and cut to start on a huge-page boundary, so that every whole
    // huge page of it can be one.
    const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
    const size_t length = (bytes + pageSize - 1) / pageSize * pageSize;
    void* m = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    auto* raw = static_cast<uint8_t*>(m);
    auto* start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1));
    if (start > raw) munmap(raw, size_t(start - raw));
    if (raw + length + kHugePage > start + length) munmap(start + length, size_t(raw + length + kHugePage - (start + length)));
#ifdef MADV_HUGEPAGE
    madvise(start, length, MADV_HUGEPAGE);
#endif
    return start;
}

void FreeHugeHinted(void* p, size_t bytes) {
    if (!p) return;
    if (bytes < kHugePage) ::operator delete(p);
    else munmap(p, bytes);
}

}  // namespace xbase
