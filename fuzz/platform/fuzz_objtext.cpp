// Binary component streams (form resources) to their text form.
#include <cstddef>
#include <cstdint>

#include "platform/rtl/objtext.h"
#include "platform/rtl/sysutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rtl::TMemoryStream in, out;
    in.WriteBuffer(data, int64_t(size));
    in.Seek(0, rtl::TSeekOrigin::soBeginning);
    try {
        rtl::ObjectResourceToText(in, out);
    } catch (const rtl::Exception&) {
    }
    return 0;
}
