// Conversions between the encodings the system meets: UTF-8 (our ANSI), UTF-16 wide
// strings at COM boundaries, and the OEM code pages 437 and 850.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rtl {

using WideString = std::u16string;

WideString Utf8ToWide(std::string_view s);     // invalid bytes become U+FFFD
std::string WideToUtf8(std::u16string_view s); // unpaired surrogates become U+FFFD
// One character of UTF-8 at s[i], moving i past it; a byte that starts no valid sequence
// gives U+FFFD and moves i by one.
char32_t NextUtf8(std::string_view s, size_t& i);
void AppendUtf8(std::string& out, char32_t c);

// The lines of a text without their breaks (LF, CR LF or CR); a last line without a break
// counts when it is not empty.
std::vector<std::string_view> SplitLines(std::string_view Text);

// What the edit controls move and select by words over: letters, digits, underscores and
// every byte of a non-ASCII character.
bool IsWordChar(char c);
// The run around the byte at pos that a double click selects: a word, or else the spaces or
// the other characters there. Empty at the end of the text.
struct TTextRun {
    size_t Start = 0, End = 0;
};
TTextRun WordRunAt(std::string_view s, size_t pos);

enum class OemCodePage { cp437 = 437, cp850 = 850 };
// The configured OEM code page: 437 unless QZ_OEM_CODEPAGE=850.
OemCodePage DefaultOemCodePage();
std::string OemToAnsi(std::string_view oem, OemCodePage cp = DefaultOemCodePage());
// Characters with no OEM form become '?'.
std::string AnsiToOem(std::string_view ansi, OemCodePage cp = DefaultOemCodePage());

// Single-byte code pages by number: 437 and 850 as above, the others (852, 866, 1250-1258...)
// through the C library's converters. Whether this system can convert that code page.
bool KnownCodePage(int cp);
// Bytes in the code page as UTF-8; an unknown code page passes the bytes through.
std::string CodePageToUtf8(std::string_view bytes, int cp);
// UTF-8 text in the code page (an unknown code page passes it through). False when a character has no form there: that character is
// put in missing (when given), and out holds the text converted with '?' in its place.
bool Utf8ToCodePage(std::string_view text, int cp, std::string& out, char32_t* missing = nullptr);

}  // namespace rtl
