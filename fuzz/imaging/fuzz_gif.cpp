// The GIF reader over arbitrary bytes; what it accepts is written back and read again.
#include <cstddef>
#include <cstdint>

#include "imaging/gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imaging::TGIFImage g;
    g.OnWarning = [](rtl::TObject*, int, const std::string&) {};
    rtl::TBytesStream s(data, int64_t(size));
    try {
        g.LoadFromStream(s);
    } catch (const rtl::Exception&) {
        return 0;
    }
    try {
        rtl::TMemoryStream out;
        g.SaveToStream(out);
        out.SetPosition(0);
        imaging::TGIFImage again;
        again.OnWarning = [](rtl::TObject*, int, const std::string&) {};
        again.LoadFromStream(out);
    } catch (const rtl::Exception&) {
    }
    return 0;
}
