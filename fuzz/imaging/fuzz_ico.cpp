// The icon reader over arbitrary bytes, drawn onto an image as the icon graphic does.
#include <cstddef>
#include <cstdint>

#include "imaging/icon.h"
#include "platform/gdi/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gdi::SetMaxBitmapBytes(size_t(64) << 20);
    imaging::TIconGraphic g;
    rtl::TBytesStream s(data, int64_t(size));
    try {
        g.LoadFromStream(s);
        rtl::TMemoryStream out;
        g.SaveToStream(out);
    } catch (const rtl::Exception&) {
    }
    return 0;
}
