/*
 * Converts text between UTF-8, UTF-16 wide strings and single-byte code pages. Code-page work goes
 * through one TCodePageTable per code page, built on first use from a built-in array (437, 850) or
 * from iconv, and cached for the process under a mutex. Decoding indexes the table by byte;
 * encoding binary-searches its sorted reverse list. NextUtf8 and AppendUtf8 are the UTF-8 reader
 * and writer under every conversion. NameToWide and WideToName keep invalid bytes of a name as
 * lone low surrogates, so they survive the trip to wide text and back.
 */
#include "platform/rtl/text.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/rtl/names.h"

namespace rtl {

namespace {
// Unicode characters for bytes 0x80-0xFF of code page 437, indexed by byte minus 0x80; buildTable
// copies it into Decode.
static const char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// The same layout for code page 850, which buildTable picks when cp is 850.
static const char16_t kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// The upper half of a single-byte code page, both ways.
struct TCodePageTable {
    // Decode[b - 0x80] is the character for byte b; bytes below 0x80 never reach the table,
    // because every caller handles them as ASCII.
    std::array<char32_t, 128> Decode{};
    // Pairs of character and byte, searched with lower_bound by Utf8ToCodePage.
    std::vector<std::pair<char32_t, uint8_t>> Encode;  // sorted by character
};

// One character of the C library's converter for the byte; a byte the code page leaves
// undefined maps to the C1 control of its value, as Windows maps it.
char32_t iconvByte(iconv_t cd, uint8_t byte) {
    char in[1] = {char(byte)};
    // There is room for two characters, so an output of more than one still fits and is caught by
    // the length check below.
    char32_t out[2] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = 1, ol = sizeof out;
    // Resets the converter's shift state, so nothing from the previous byte carries into this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Success means exactly one char32_t was written, so ol dropped by 4. A failure, or an output
    // of zero or two characters, falls back to the byte's own value: byte 0x81 gives U+0081.
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || ol != sizeof out - sizeof(char32_t)) return byte;
    return out[0];
}

// Returns nullptr when iconv has no converter for the page; codePageTable caches that nullptr too,
// so the open is tried once per number.
std::unique_ptr<TCodePageTable> buildTable(int cp) {
    auto t = std::make_unique<TCodePageTable>();
    if (cp == 437 || cp == 850) {
        const char16_t* own = cp == 850 ? kCp850 : kCp437;
        for (int k = 0; k < 128; ++k) t->Decode[size_t(k)] = own[k];
    } else {
        // The C library knows the Macintosh pages by their names, the others by number.
        const char* name = cp == 10000 ? "MACINTOSH" : cp == 10007 ? "MAC-CYRILLIC" : cp == 10029 ? "MAC-CENTRALEUROPE" : nullptr;
        // Converting into UTF-32LE lets each decoded character be read back as one char32_t.
        iconv_t cd = iconv_open("UTF-32LE", name ? name : ("CP" + std::to_string(cp)).c_str());
        // An unknown code page gives nullptr before any byte is decoded.
        if (cd == iconv_t(-1)) return nullptr;
        for (int k = 0; k < 128; ++k) t->Decode[size_t(k)] = iconvByte(cd, uint8_t(0x80 + k));
        iconv_close(cd);
    }
    // Entries are pushed from byte 0xFF down to 0x80, so after the stable sort equal characters
    // stay highest byte first. If bytes 0x81 and 0xF0 both decode to X, the list holds (X,0xF0)
    // then (X,0x81), and lower_bound finds 0xF0.
    for (int k = 127; k >= 0; --k) t->Encode.emplace_back(t->Decode[size_t(k)], uint8_t(0x80 + k));
    // The first byte of a character that two bytes decode to is the one it encodes to.
    std::stable_sort(t->Encode.begin(), t->Encode.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return t;
}

// Built once per code page and kept for the process; nullptr when the code page is unknown.
const TCodePageTable* codePageTable(int cp) {
    static std::mutex lock;
    // Never deleted, so returned table pointers stay valid until the process ends, static
    // destruction included.
    static auto* tables = new std::map<int, std::unique_ptr<TCodePageTable>>;
    // One lock covers both the lookup and the build, so two threads asking for a new page build it
    // only once; the lock is also held during the iconv calls.
    std::lock_guard<std::mutex> g(lock);
    auto it = tables->find(cp);
    // Non-positive numbers are cached as unknown without a build: cp 0 makes KnownCodePage false,
    // and the converters pass the text through.
    if (it == tables->end()) it = tables->emplace(cp, cp > 0 ? buildTable(cp) : nullptr).first;
    return it->second.get();
}

}  // namespace

// A first call for a number builds and caches that page's table as a side effect.
bool KnownCodePage(int cp) { return codePageTable(cp) != nullptr; }

// ASCII bytes pass unchanged and every other byte is looked up in Decode, so no input byte is ever
// rejected.
std::string CodePageToUtf8(std::string_view bytes, int cp) {
    const TCodePageTable* t = codePageTable(cp);
    if (!t) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        AppendUtf8(out, c < 0x80 ? char32_t(c) : t->Decode[c - 0x80]);
    }
    return out;
}

// The text is read with NextUtf8, so a malformed byte becomes U+FFFD, which is looked up like any
// other character and becomes '?' unless the page has it.
bool Utf8ToCodePage(std::string_view text, int cp, std::string& out, char32_t* missing) {
    const TCodePageTable* t = codePageTable(cp);
    if (!t) {
        out.assign(text);
        return true;
    }
    // out is cleared first, since it may hold text from an earlier call.
    out.clear();
    out.reserve(text.size());
    bool whole = true;
    size_t i = 0;
    while (i < text.size()) {
        const char32_t c = NextUtf8(text, i);
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        // The binary search relies on buildTable having sorted Encode by character.
        auto it = std::lower_bound(t->Encode.begin(), t->Encode.end(), c,
                                   [](const auto& e, char32_t v) { return e.first < v; });
        if (it != t->Encode.end() && it->first == c) {
            out += char(it->second);
            continue;
        }
        if (whole && missing) *missing = c;
        whole = false;
        out += '?';
    }
    return whole;
}

// Encodes by range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, else 4. U+00E9 gives 0xC3
// 0xA9. The value is encoded as given, without checks for surrogates or values past 0x10FFFF.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Precondition: i < s.size(), since s[i] is read without a check.
char32_t NextUtf8(std::string_view s, size_t& i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) { ++i; return c; }
    // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4. A
    // continuation byte or 0xF8-0xFF gives 0, and so U+FFFD.
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence cut off by the end of the text also consumes only the lead byte, so the bytes
    // after it are read again as characters of their own.
    if (len == 0 || i + size_t(len) > s.size()) { ++i; return 0xFFFD; }
    // Keeps the payload bits of the lead byte: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    char32_t v = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        if ((b(i + size_t(k)) & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        v = (v << 6) | (b(i + size_t(k)) & 0x3F);
    }
    static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past U+10FFFF and surrogates. C0 80 decodes to 0, which is
    // below the two-byte minimum 0x80, so it gives U+FFFD.
    if (v < minimum[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) { ++i; return 0xFFFD; }
    i += size_t(len);
    return v;
}

namespace {

// Characters from U+10000 up become a surrogate pair. For U+1F600, subtracting 0x10000 gives
// 0xF600; the high unit is 0xD800 + 0x3D = 0xD83D and the low is 0xDC00 + 0x200 = 0xDE00.
void appendWide(WideString& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
        out += char16_t(c);
    }
}

// Wide text as UTF-8; an unpaired surrogate goes through `lone`.
template <class Lone>
std::string wideToUtf8(std::u16string_view s, Lone lone) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A high surrogate followed by a low one joins into one character and consumes both units:
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Lone surrogates never reach AppendUtf8; the callback decides what they become.
            lone(out, char16_t(c));
            continue;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Byte 0xE9 is kept as 0xDCE9. Valid UTF-8 never yields these values, because NextUtf8 rejects
// surrogates.
constexpr char16_t kEscapedByte = 0xDC00;  // + the byte, for 0x80-0xFF

}  // namespace

// Each bad byte gives its own U+FFFD, because NextUtf8 moves past only that byte.
WideString Utf8ToWide(std::string_view s) {
    WideString out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) appendWide(out, NextUtf8(s, i));
    return out;
}

std::string WideToUtf8(std::u16string_view s) {
    return wideToUtf8(s, [](std::string& out, char16_t) { AppendUtf8(out, 0xFFFD); });
}

WideString NameToWide(std::string_view name) {
    WideString out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        const size_t at = i;
        const char32_t c = NextUtf8(name, i);
        // Every valid non-ASCII sequence is longer than one byte.
        const auto b = static_cast<unsigned char>(name[at]);
        // A one-byte step over a byte of 0x80 or more means NextUtf8 rejected it, so the raw byte
        // is kept as kEscapedByte + byte instead of U+FFFD.
        if (i == at + 1 && b >= 0x80) out += char16_t(kEscapedByte + b);
        else appendWide(out, c);
    }
    return out;
}

std::string WideToName(std::u16string_view name) {
    return wideToUtf8(name, [](std::string& out, char16_t c) {
        // Only 0xDC80-0xDCFF are escapes; other lone surrogates cannot map back to a byte and
        // become U+FFFD.
        if (c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF) out += char(c - kEscapedByte);
        else AppendUtf8(out, 0xFFFD);
    });
}

// Re-encodes through NextUtf8, so each invalid byte shows as U+FFFD and the result is valid UTF-8.
std::string ShownName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) AppendUtf8(out, NextUtf8(name, i));
    return out;
}

// Only the exact value "850" selects cp850; unset, empty or any other value gives cp437.
OemCodePage DefaultOemCodePage() {
    const char* v = std::getenv("QZ_OEM_CODEPAGE");
    return v && std::strcmp(v, "850") == 0 ? OemCodePage::cp850 : OemCodePage::cp437;
}

// The OEM code pages are code pages like any other: one table each way serves both names.
std::string OemToAnsi(std::string_view oem, OemCodePage cp) { return CodePageToUtf8(oem, int(cp)); }

// The success flag is dropped; characters with no OEM form are simply '?' in the result.
std::string AnsiToOem(std::string_view ansi, OemCodePage cp) {
    std::string out;
    Utf8ToCodePage(ansi, int(cp), out);
    return out;
}

std::vector<std::string_view> SplitLines(std::string_view Text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\r' || Text[i] == '\n') {
            lines.push_back(Text.substr(start, i - start));
            // CR LF counts as one break, and a lone CR or LF each ends a line, so "a\n\nb" gives
            // "a", "", "b".
            if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // A text ending in a break gets no empty last line ("a\n" gives just "a"), and an empty text
    // gives no lines.
    if (start < Text.size()) lines.push_back(Text.substr(start));
    return lines;
}

// The byte goes to isalnum as unsigned char, since a negative value is outside its range; bytes
// from 0x80 up count as word bytes whatever the locale says.
bool IsWordChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || u >= 0x80;
}

TTextRun WordRunAt(std::string_view s, size_t pos) {
    // A pos past the end is treated like the end itself: both give {size, size}.
    if (pos >= s.size()) return {s.size(), s.size()};
    // word characters, spaces and the rest each make runs of their own
    auto kind = [](char c) { return IsWordChar(c) ? 0 : c == ' ' || c == '\t' ? 1 : 2; };
    // Grows left and right from pos while the kind matches, giving the half-open range [b, e). In
    // "ab  cd", pos 3 gives {2, 4}.
    const int k = kind(s[pos]);
    size_t b = pos, e = pos;
    while (b > 0 && kind(s[b - 1]) == k) --b;
    while (e < s.size() && kind(s[e]) == k) ++e;
    return {b, e};
}

}  // namespace rtl
