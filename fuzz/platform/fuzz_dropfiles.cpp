// Dropped-file lists as another program hands them over in global memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/shell/dropfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    winshell::HDROP h = win::GlobalAlloc(win::GMEM_MOVEABLE, size);
    if (!h) return 0;
    // The block holds only the input, with nothing appended, so offsets and names may run past its
    // end.
    if (size) std::memcpy(win::GlobalLock(h), data, size), win::GlobalUnlock(h);
    std::vector<std::string> names;
    winshell::DragQueryFiles(h, names);
    const uint32_t count = winshell::DragQueryFile(h, 0xFFFFFFFF, nullptr, 0);
    char buf[16];
    // Also asks index count, one past the last file, into a 16-byte buffer that cuts long names;
    // capped at 64 calls.
    for (uint32_t i = 0; i <= count && i < 64; ++i) winshell::DragQueryFile(h, i, buf, sizeof buf);
    winshell::DragFinish(h);
    return 0;
}
