// Conversions between the encodings the system meets: UTF-8 (our ANSI), UTF-16 wide
// strings at COM boundaries, and the OEM code pages 437 and 850.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

using WideString = std::u16string;

WideString Utf8ToWide(std::string_view s);     // invalid bytes become U+FFFD
std::string WideToUtf8(std::u16string_view s); // unpaired surrogates become U+FFFD

enum class OemCodePage { cp437 = 437, cp850 = 850 };
// The configured OEM code page: 437 unless QZ_OEM_CODEPAGE=850.
OemCodePage DefaultOemCodePage();
std::string OemToAnsi(std::string_view oem, OemCodePage cp = DefaultOemCodePage());
// Characters with no OEM form become '?'.
std::string AnsiToOem(std::string_view ansi, OemCodePage cp = DefaultOemCodePage());

}  // namespace rtl
