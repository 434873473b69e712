// Item-ID lists from outside: their text form (stored by callers), raw bytes (drag data),
// and the mount table My Computer is built from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/sysutils.h"
#include "explorer/shellcommon.h"

using namespace shell;
using namespace winshell;

namespace {

void Exercise(LPITEMIDLIST pidl) {
    if (!pidl) return;
    TPIDLHolder holder(pidl);
    std::string text = PIDLToString(pidl);
    TPIDLHolder back(StringToPIDL(text));
    // The text form must round-trip: parsing PIDLToString's output has to give a list equal to the
    // input, else the run traps.
    if (!back.get() || !ILIsEqual(back.get(), pidl)) __builtin_trap();
    PIDLToPath(pidl);
    GetPIDLDisplayName(pidl);
    GetPIDLIconIndex(pidl, false);
    isValidPIDL(pidl);
    // Every attribute bit but the top one, that is 0x7FFFFFFF.
    HasAttributeFromPIDL(0xFFFFFFFF & ~0x80000000u, pidl);
    IsDriveRoot(pidl);
    TPIDLHolder parent(PidlManager->ClonePIDL(pidl, "fuzz"));
    // The clone minus its last ID is then asked about as the original's parent; only surviving the
    // call is checked.
    ILRemoveLastID(parent.get());
    ILIsParent(parent.get(), pidl, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // The first byte modulo 3 picks the form, e.g. 0x05 gives 2, the mount table; the remaining
    // bytes are the payload.
    switch (data[0] % 3) {
        case 0:
            try {
                Exercise(StringToPIDL(rest));
            } catch (const rtl::EConvertError&) {
            }
            break;
        case 1: Exercise(ILFromBytes(rest.data(), rest.size())); break;
        default: ParseMountInfo(rest); break;
    }
    return 0;
}
