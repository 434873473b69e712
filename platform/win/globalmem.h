// Global memory blocks: the handles through which programs and loaded libraries hand each
// other text and buffers. A handle stays valid until freed, whatever library allocated it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

struct TGlobalBlock;
using HGLOBAL = TGlobalBlock*;

enum : uint32_t {
    GMEM_FIXED = 0x0000,
    GMEM_MOVEABLE = 0x0002,
    GMEM_ZEROINIT = 0x0040,
    GHND = GMEM_MOVEABLE | GMEM_ZEROINIT,
};

// nullptr when the block cannot be allocated.
HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes);
// nullptr for a null handle.
void* GlobalLock(HGLOBAL h);
// true while the block stays locked by an earlier lock.
bool GlobalUnlock(HGLOBAL h);
size_t GlobalSize(HGLOBAL h);
// nullptr on success, as the system's does.
HGLOBAL GlobalFree(HGLOBAL h);

}  // namespace win
