// File names in wide strings. A file name is bytes and need not be UTF-8: each byte that
// starts no valid sequence becomes the lone surrogate U+DC80-U+DCFF of its value and turns
// back into that byte, so that a name goes to a wide string and back unchanged. Text
// conversions (Utf8ToWide, WideToUtf8) show such an escaped byte as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

std::u16string NameToWide(std::string_view name);
// Unpaired surrogates that stand for no byte become U+FFFD.
std::string WideToName(std::u16string_view name);
// A name as text to show: valid UTF-8, each byte that is not UTF-8 as U+FFFD.
std::string ShownName(std::string_view name);

}  // namespace rtl
