// The metafile picture over arbitrary bytes: what loads is played onto a bitmap. The picture
// tells Windows and enhanced metafiles apart itself; the two targets differ in their seeds.
#include <cstddef>
#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/graphics/metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gdi::SetMaxBitmapBytes(size_t(64) << 20);
    try {
        vcl::TMetafile m;
        rtl::TBytesStream s(data, int64_t(size));
        m.LoadFromStream(s);
        vcl::TBitmap b;
        b.SetPixelFormat(vcl::TPixelFormat::pf24bit);
        b.SetSize(64, 48);
        m.Draw(b.Canvas(), vcl::Rect(0, 0, 64, 48));
    } catch (const rtl::Exception&) {
    }
    return 0;
}
