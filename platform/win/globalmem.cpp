/*
 * Implements HGLOBAL blocks as a heap record of the requested size, a lock count and malloc'd
 * storage. Storage never moves, so every lock returns the same pointer, and the count only decides
 * what GlobalUnlock reports.
 */
#include "platform/win/globalmem.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace win {

struct TGlobalBlock {
    size_t size = 0;
    unsigned locks = 0;
    unsigned char* data = nullptr;
};

HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes) {
    auto* block = new (std::nothrow) TGlobalBlock;
    if (!block) return nullptr;
    // A zero-sized block still gets storage, so that a lock never returns null for it.
    block->data = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    if (!block->data) {
        delete block;
        return nullptr;
    }
    block->size = bytes;
    if (flags & GMEM_ZEROINIT) std::memset(block->data, 0, bytes ? bytes : 1);
    return block;
}

void* GlobalLock(HGLOBAL h) {
    if (!h) return nullptr;
    ++h->locks;
    return h->data;
}

bool GlobalUnlock(HGLOBAL h) {
    if (!h || h->locks == 0) return false;
    // After two locks, the first unlock leaves 1 and returns true; the second leaves 0 and returns
    // false.
    return --h->locks != 0;
}

size_t GlobalSize(HGLOBAL h) { return h ? h->size : 0; }

HGLOBAL GlobalFree(HGLOBAL h) {
    if (h) {
        std::free(h->data);
        delete h;
    }
    return nullptr;
}

}  // namespace win
