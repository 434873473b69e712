// The BMP reader over arbitrary bytes; what it accepts is written back and read again.
#include <cstddef>
#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/graphics/graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gdi::SetMaxBitmapBytes(size_t(64) << 20);
    vcl::TBitmap b;
    rtl::TBytesStream s(data, int64_t(size));
    try {
        b.LoadFromStream(s);
        rtl::TMemoryStream out;
        b.SaveToStream(out);
        out.SetPosition(0);
        vcl::TBitmap again;
        again.LoadFromStream(out);
    } catch (const rtl::Exception&) {
    }
    return 0;
}
