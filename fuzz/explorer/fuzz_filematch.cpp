// File-name masks typed by the user against names read from folders: the input is split at
// its first zero byte into mask and name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/rtl/sysutils.h"
#include "explorer/filematch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t cut = in.find('\0');
    std::string_view mask = in.substr(0, cut);
    std::string_view name = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
    int failPos = 0;
    try {
        if (!shell::MatchFileName(mask, name, failPos) && (failPos < 1 || size_t(failPos) > name.size() + 1))
            __builtin_trap();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
