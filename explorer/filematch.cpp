/*
 * Matches a file name against a DOS-style mask by walking one cursor over each, both decoded into
 * code points so a multi-byte UTF-8 letter is a single step. Each turn of the loop classes the
 * current mask and name characters and looks up one action in kActions: advance one or both
 * cursors, compare letters ignoring ASCII case, or end with a match, a failure or an exception. A
 * star takes name characters one at a time until the literal mask text after it fits at the name
 * cursor.
 */
#include "explorer/filematch.h"

#include <array>
#include <cstdint>

#include "platform/rtl/sysutils.h"

namespace shell {

namespace {

// Decodes one UTF-8 sequence at s[i]; a malformed byte stands for itself in a range no
// code point uses, so it still compares only with the same byte.
char32_t DecodeChar(std::string_view s, size_t i, size_t& len) {
    auto b = uint8_t(s[i]);
    len = 1;
    if (b < 0x80) return b;
    // The lead byte sets the length: F0–F7 give four, E0–EF three, C2–DF two; continuation bytes
    // and the overlong leads C0 and C1 give 0 and are kept as raw bytes.
    size_t need = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (need == 0 || b >= 0xF8 || i + need > s.size()) return 0x110000u + b;
    // 0x7F >> need keeps the lead's payload bits; for C3 A9 that is 0x03, then (0x03 << 6) | 0x29
    // gives U+00E9.
    char32_t cp = b & (0x7F >> need);
    for (size_t k = 1; k < need; ++k) {
        auto c = uint8_t(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0x110000u + b;
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms by the smallest value each length may carry, values past U+10FFFF,
    // and surrogates.
    if (cp < minimum[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0x110000u + b;
    len = need;
    return cp;
}

char32_t UpCase(char32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

enum TAction : uint8_t { aAdvanceBoth, aAdvanceName, aAdvanceMask, aCompare, aMatch, aFail, aError };

// Mask classes: 0 "?", 1 "*", 2 ".", 3 end, 4 other.
int MaskClass(const TMask& m) {
    if (m.AtEnd()) return 3;
    switch (m.Current()) {
        case '?': return 0;
        case '*': return 1;
        case '.': return 2;
        default: return 4;
    }
}

// Name classes: 0 other, 1 end, 2 ".", 3 wildcard.
int NameClass(const TTestString& n) {
    if (n.AtEnd()) return 1;
    switch (n.Current()) {
        case '.': return 2;
        case '*':
        case '?': return 3;
        default: return 0;
    }
}

// Rows follow the mask classes and columns the name classes in the orders above; a wildcard in the
// name raises an error whatever the mask holds.
constexpr std::array<std::array<TAction, 4>, 5> kActions = {{
    //        other         end           "."           wildcard
    /* ? */ {{aAdvanceBoth, aFail, aFail, aError}},
    /* * */ {{aAdvanceName, aAdvanceMask, aAdvanceMask, aError}},
    /* . */ {{aFail, aAdvanceMask, aAdvanceBoth, aError}},
    /* end */ {{aFail, aMatch, aAdvanceName, aError}},
    /* other */ {{aCompare, aFail, aFail, aError}},
}};

bool IsMaskStop(char32_t c) { return c == '*' || c == '?' || c == '.'; }

}  // namespace

TMaskCursor::TMaskCursor(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t len;
        FChars.push_back(DecodeChar(text, i, len));
        FOffsets.push_back(int(i));
        i += len;
    }
    FOffsets.push_back(int(text.size()));
}

char32_t TMaskCursor::Current() const { return At(FPos); }

// FOffsets carries one extra entry, the text's byte length, so past the end this gives length + 1:
// for "ab" at the end, 2 + 1 = 3.
int TMaskCursor::BytePos() const { return FOffsets[size_t(FPos - 1)] + 1; }

bool TMaskCursor::BeginsWith(const std::vector<char32_t>& literal) const {
    // Length() - FPos + 1 is the number of characters left from the cursor, the terminator not
    // counted.
    if (int(literal.size()) > Length() - FPos + 1) return false;
    for (size_t k = 0; k < literal.size(); ++k)
        if (UpCase(At(FPos + int(k))) != UpCase(literal[k])) return false;
    return true;
}

bool MatchFileName(std::string_view Mask, std::string_view Name, int& FailPos) {
    TMask mask(Mask);
    TTestString name(Name);
    std::vector<char32_t> literal;
    for (;;) {
        if (!mask.AtEnd() && mask.Current() == '*') {
            // The star ends as soon as what follows it fits.
            literal.clear();
            // The literal runs up to the next "*", "?" or "." or the end of the mask.
            for (int p = mask.Pos() + 1; p <= mask.Length() && !IsMaskStop(mask.At(p)); ++p)
                literal.push_back(mask.At(p));
            // Mask "*b.c", name "abb.c": "a" does not start with "b", so the star takes it; at the
            // first "b" the star ends, "b" matches, then "." meets the second "b" and fails with
            // FailPos 3.
            if (!literal.empty() && name.BeginsWith(literal)) mask.Advance();
        }
        // Mask "*.*", name "abc": the star takes a, b, c, then at the name's end the star, ".",
        // and the second star are each skipped, and end against end matches.
        switch (kActions[size_t(MaskClass(mask))][size_t(NameClass(name))]) {
            case aAdvanceBoth:
                mask.Advance();
                name.Advance();
                break;
            case aAdvanceName: name.Advance(); break;
            case aAdvanceMask: mask.Advance(); break;
            case aCompare:
                if (UpCase(mask.Current()) != UpCase(name.Current())) {
                    FailPos = name.BytePos();
                    return false;
                }
                mask.Advance();
                name.Advance();
                break;
            case aMatch: return true;
            case aFail: FailPos = name.BytePos(); return false;
            case aError: throw rtl::Exception("Wildcards not allowed in FileName");
        }
    }
}

bool MatchFileName(std::string_view Mask, std::string_view Name) {
    int failPos = 0;
    return MatchFileName(Mask, Name, failPos);
}

}  // namespace shell
