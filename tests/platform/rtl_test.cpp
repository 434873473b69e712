/*
 * Checks the rtl support library: serial dates and DOS packed dates, UTF-8 and UTF-16 text, file
 * names kept as bytes through wide strings, single-byte code pages, path splitting, memory and
 * file streams, a sorted string list, component ownership, byte-order loads and stores, scope
 * guards and temporary folders. Each test builds its own objects, so no test depends on another's
 * state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/rtl/classes.h"
#include "platform/rtl/names.h"
#include "platform/rtl/text.h"

using namespace rtl;

// A serial counts whole days from day 0, signed. 1 January of the first year shown is 2, and 1
// March is 61: 31 days of January plus 28 of February later, so no February 29 is counted that
// year. Year 1 lies before day 0 and gets a negative serial.
TEST(RtlDates, EncodeDecodeRoundTripsAcrossCalendarEdges) {
    struct Case { int y, m, d; double serial; };
    const Case cases[] = {
        {1899, 12, 30, 0}, {1900, 1, 1, 2}, {1900, 3, 1, 61}, {2000, 2, 29, 36585},
        {1970, 1, 1, 25569}, {9999, 12, 31, 2958465}, {1, 1, 1, -693593},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        DecodeDate(c.serial, y, m, d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
    TDateTime out;
    // A century year not divisible by 400 has no February 29, so the Try form returns false
    // instead of throwing.
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, out));
    EXPECT_FALSE(TryEncodeDate(2023, 13, 1, out));
    // April has 30 days; the form without Try throws EConvertError.
    EXPECT_THROW(EncodeDate(2023, 4, 31), EConvertError);
    // DayOfWeek counts Sunday as 1.
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 14)), 2);  // a Monday
}

TEST(RtlDates, DosDateTime) {
    TDateTime d = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 58, 0);
    uint32_t dos = DateTimeToFileDate(d);
    // The high 16 bits pack year minus 1980, month and day: 44<<9 | 2<<5 | 29 = 22621.
    EXPECT_EQ(dos >> 16, uint32_t((2024 - 1980) << 9 | 2 << 5 | 29));
    // Time keeps seconds in two-second units, so 58 seconds are stored as 29: 13<<11 | 45<<5 | 29
    // = 28093.
    EXPECT_EQ(dos & 0xFFFF, uint32_t(13 << 11 | 45 << 5 | 29));
    // An even number of seconds survives the round trip to within floating-point error.
    EXPECT_NEAR(FileDateToDateTime(dos), d, 1e-9);
    TDateTime bad;
    EXPECT_FALSE(TryFileDateToDateTime(0, bad));  // month 0
    // Before 1980 the year offset would be negative, and the result is 0.
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(1979, 12, 31)), 0u);
}

TEST(RtlText, ConversionsAndCaseRules) {
    EXPECT_EQ(WideToUtf8(Utf8ToWide("Grüße \xF0\x9F\x98\x80")), "Grüße \xF0\x9F\x98\x80");
    // An incomplete UTF-8 sequence and a lone surrogate each become U+FFFD rather than being
    // dropped.
    EXPECT_EQ(Utf8ToWide("\xC3"), u"\uFFFD");
    EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(OemToAnsi("\x81\x9A\xE1", OemCodePage::cp437), "üÜß");
    // A character cp437 lacks becomes '?'.
    EXPECT_EQ(AnsiToOem("üÜß€", OemCodePage::cp437), "\x81\x9A\xE1?");
    EXPECT_EQ(OemToAnsi("\x9E", OemCodePage::cp850), "×");
    // ß has no one-character upper case and is left as it is; é is raised.
    EXPECT_EQ(AnsiUpperCase("straße é"), "STRAßE É");
    // The comparison ignores case and returns exactly -1, not just any negative number.
    EXPECT_EQ(CompareText("abc", "ABD"), -1);
    EXPECT_EQ(Trim("  \t x \r\n"), "x");
    // A leading $ reads the rest as hex, so 1F gives 31.
    EXPECT_EQ(StrToInt("$1F"), 31);
    // A value outside int's range throws instead of wrapping.
    EXPECT_THROW(StrToInt("99999999999"), EConvertError);
    EXPECT_EQ(StrToIntDef("x", 7), 7);
}

// A file name is bytes: every byte that is no UTF-8 takes the lone surrogate U+DC00+byte in
// a wide string and comes back as itself; valid text is converted as text.
TEST(RtlText, FileNamesRoundTripThroughWideStrings) {
    // Each byte from 0x80 to 0xFF standing alone between ASCII letters is invalid UTF-8. It is
    // escaped, restored exactly, and shown as U+FFFD.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string name = "a" + std::string(1, char(b)) + "z";
        const std::u16string wide = NameToWide(name);
        EXPECT_EQ(wide, (std::u16string{u'a', char16_t(0xDC00 + b), u'z'})) << b;
        EXPECT_EQ(WideToName(wide), name) << b;
        EXPECT_EQ(WideToUtf8(wide), "a\xEF\xBF\xBDz") << b;  // shown as U+FFFD
        EXPECT_EQ(ShownName(name), "a\xEF\xBF\xBDz") << b;
    }
    struct Case {
        const char* what;
        std::string name;
        std::u16string wide;
    };
    // Overlong forms, encoded surrogates, values past U+10FFFF and cut sequences are all invalid,
    // so each of their bytes is escaped one by one; in the mixed case only the valid leading pair
    // is decoded as text.
    const Case cases[] = {
        {"Latin-1", "caf\xE9.txt", u"caf\xDCE9.txt"},
        {"lone 0xFF", "\xFF", u"\xDCFF"},
        {"valid text", "Grüße – \xF0\x9F\x98\x80", u"Grüße – \U0001F600"},
        {"valid U+FFFD", "\xEF\xBF\xBD", u"\uFFFD"},
        {"mixed", "\xC3\xA9\xE9\xC3", u"\u00E9\xDCE9\xDCC3"},
        {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"overlong NUL", "\xC0\x80", u"\xDCC0\xDC80"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
        {"encoded high surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"encoded escape", "\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"cut sequence", "x\xE2\x82", u"x\xDCE2\xDC82"},
        {"lone continuation", "\x80y", u"\xDC80y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameToWide(c.name), c.wide) << c.what;
        EXPECT_EQ(WideToName(c.wide), c.name) << c.what;
        // Text on screen or in a UTF-8 stream never holds surrogates or invalid bytes.
        const std::string shown = WideToUtf8(NameToWide(c.name));
        // ShownName must agree with converting the name to wide and then to UTF-8.
        EXPECT_EQ(shown, ShownName(c.name)) << c.what;
        EXPECT_EQ(WideToUtf8(Utf8ToWide(shown)), shown) << c.what;
        // These prefixes start the UTF-8 form of surrogates in the escape range; they must never
        // reach shown text.
        EXPECT_EQ(shown.find("\xED\xB0"), std::string::npos) << c.what;
        EXPECT_EQ(shown.find("\xED\xB3"), std::string::npos) << c.what;
    }
    // Valid text is no different from the text conversion.
    EXPECT_EQ(NameToWide("Grüße"), Utf8ToWide("Grüße"));
    // Surrogates that stand for no byte cannot be a name's bytes: U+FFFD, as in text.
    EXPECT_EQ(WideToName(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
    // 0xDC7F would stand for an ASCII byte, which is never escaped, and 0xDD00 lies past the
    // escape range, so neither maps back to a byte.
    EXPECT_EQ(WideToName(std::u16string{char16_t(0xDC7F)}), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToName(std::u16string{char16_t(0xDD00)}), "\xEF\xBF\xBD");
    // A pair is a character, not two escapes.
    EXPECT_EQ(WideToName(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

// Tables in the code page their language byte names: Windows ANSI and the other OEM pages
// come through the C library's converters, both ways; a character a code page lacks is named.
TEST(RtlText, SingleByteCodePages) {
    struct Case {
        int cp;
        const char* bytes;
        const char* text;
    } const cases[] = {
        {1252, "Bj\xF8rn \x80 Zo\xEB \xC6r\xF8", "Bjørn € Zoë Ærø"},
        {1250, "\x8A\xE8\xF8", "Ščř"},
        {1251, "\xC6\xE8\xE2", "Жив"},
        {866, "\x86\xA8\xA2", "Жив"},
        {437, "Bj\x94rn", "Björn"},
        {850, "Bj\x9Brn", "Bjørn"},
        {874, "\xCA\xC7\xD1\xCA\xB4\xD5", "สวัสดี"},
        {10000, "Caf\x8E \xAEr\xBF", "Café Ærø"},
        {10007, "\x86\xE8\xE2", "Жив"},
        {10029, "\xFC\x97" "d\x90", "Łódź"},
    };
    // Each page must convert both ways and give back the very bytes it started from.
    for (const Case& c : cases) {
        ASSERT_TRUE(KnownCodePage(c.cp)) << c.cp;
        EXPECT_EQ(CodePageToUtf8(c.bytes, c.cp), c.text) << c.cp;
        std::string back;
        EXPECT_TRUE(Utf8ToCodePage(c.text, c.cp, back)) << c.cp;
        EXPECT_EQ(back, c.bytes) << c.cp;
    }
    // bytes Windows leaves undefined keep their value as C1 controls, and round-trip
    EXPECT_EQ(CodePageToUtf8("\x81", 1252), "\xC2\x81");
    std::string out;
    char32_t missing = 0;
    // The call returns false, writes '?' for each missing character, and reports the first missing
    // one rather than the last.
    EXPECT_FALSE(Utf8ToCodePage("Zoë ğ Ω", 1252, out, &missing));
    EXPECT_EQ(missing, U'ğ');
    EXPECT_EQ(out, "Zo\xEB ? ?");
    EXPECT_FALSE(Utf8ToCodePage("Bjørn", 437, out, &missing));
    EXPECT_EQ(missing, U'ø');
    EXPECT_FALSE(KnownCodePage(0));
    EXPECT_FALSE(KnownCodePage(99999));
    // An unknown page leaves the bytes unchanged.
    EXPECT_EQ(CodePageToUtf8("a\xFF", 99999), "a\xFF");
}

TEST(RtlPaths, SplitsAndJoins) {
    // A dot in a directory name is no extension; only the last dot of the file name counts.
    EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
    EXPECT_EQ(ExtractFileExt("/a/c.tar.gz"), ".gz");
    EXPECT_EQ(ChangeFileExt("/a/c.gif", ".png"), "/a/c.png");
    EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
}

TEST(RtlStreams, MemoryStreamReadWriteAndErrors) {
    TMemoryStream m;
    m.WriteValue<uint32_t>(0x01020304);
    m.WriteBuffer("xyz", 3);
    // Four bytes of the value plus three of text.
    EXPECT_EQ(m.Size(), 7);
    m.SetPosition(0);
    EXPECT_EQ(m.ReadValue<uint32_t>(), 0x01020304u);
    char buf[8];
    // Only the three text bytes remain, so asking for four throws EReadError instead of reading
    // short.
    EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
    EXPECT_THROW(m.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
    EXPECT_THROW(TFileStream("/nonexistent/x", fmOpenRead), EFOpenError);
}

TEST(RtlStringList, SortedCaseInsensitiveFindAndDuplicates) {
    TStringList l;
    // The list is sorted, ignores case and drops duplicates by default, so the second spelling of
    // alpha is not added and the list becomes Alpha, beta, gamma.
    l.SetSorted(true);
    l.Add("beta");
    l.Add("Alpha");
    l.Add("ALPHA");  // ignored: dupIgnore and case-insensitive
    l.Add("gamma");
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l[0], "Alpha");
    int idx;
    EXPECT_TRUE(l.Find("BETA", idx));
    EXPECT_EQ(idx, 1);
    // On a miss Find gives the insertion point: delta goes between beta and gamma, at 2.
    EXPECT_FALSE(l.Find("delta", idx));
    EXPECT_EQ(idx, 2);
    l.Duplicates = TDuplicates::dupError;
    EXPECT_THROW(l.Add("GAMMA"), EStringListError);
    TStringList t;
    // CRLF, a lone CR and a lone LF each end a line, and the final LF adds no empty line, so there
    // are three lines.
    t.SetText("a=1\r\nb=2\rc\n");
    EXPECT_EQ(t.Count(), 3);
    // Values finds the name ignoring case.
    EXPECT_EQ(t.Values("B"), "2");
    EXPECT_THROW(t[5], EStringListError);
}

TEST(RtlComponents, OwnerFreesOwnedComponents) {
    // Static, so the local struct's destructor can count without a capture.
    static int freed = 0;
    struct Probe : TComponent {
        using TComponent::TComponent;
        ~Probe() override { ++freed; }
    };
    freed = 0;
    {
        TComponent owner;
        auto* a = new Probe(&owner);
        a->SetName("Button1");
        // This one is owned by a, not by owner, so ComponentCount sees only a. Freeing owner frees
        // a, and a frees this one, so two destructors run.
        new Probe(a);
        // Lookup by name ignores case.
        EXPECT_EQ(owner.FindComponent("button1"), a);
        EXPECT_EQ(owner.ComponentCount(), 1);
    }
    EXPECT_EQ(freed, 2);
}

// ---- byte order, scope guards, temporary folders -----------------------------------------

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/rtl/endian.h"
#include "platform/rtl/scope_guard.h"
#include "platform/rtl/temp_dir.h"

TEST(RtlHelpers, EndianRoundTrips) {
    // The last byte has its high bit set, so the 64-bit loads show that no sign extension takes
    // place.
    uint8_t b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(rtl::LoadLE16(b), 0x0201u);
    EXPECT_EQ(rtl::LoadBE16(b), 0x0102u);
    EXPECT_EQ(rtl::LoadLE32(b), 0x04030201u);
    EXPECT_EQ(rtl::LoadBE32(b), 0x01020304u);
    EXPECT_EQ(rtl::LoadLE64(b), 0x8807060504030201ull);
    EXPECT_EQ(rtl::LoadBE64(b), 0x0102030405060788ull);
    uint8_t o[8] = {};
    rtl::StoreLE64(o, 0x8807060504030201ull);
    // Storing the loaded value gives back the same bytes, in both byte orders.
    EXPECT_EQ(0, memcmp(o, b, 8));
    rtl::StoreBE64(o, 0x0102030405060788ull);
    EXPECT_EQ(0, memcmp(o, b, 8));
    rtl::StoreLE32(o, 0xA1B2C3D4u);
    EXPECT_EQ(rtl::LoadLE32(o), 0xA1B2C3D4u);
    rtl::StoreBE32(o, 0xA1B2C3D4u);
    EXPECT_EQ(o[0], 0xA1);
    rtl::StoreLE16(o, 0xBEEF);
    EXPECT_EQ(rtl::LoadLE16(o), 0xBEEFu);
    rtl::StoreBE16(o, 0xBEEF);
    EXPECT_EQ(rtl::LoadBE16(o), 0xBEEFu);
}

TEST(RtlHelpers, ScopeGuardRunsUnlessDismissed) {
    int runs = 0;
    {
        rtl::ScopeGuard g([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    try {
        // The guard also runs while an exception unwinds its scope.
        rtl::ScopeGuard g([&] { ++runs; });
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(runs, 2);
    {
        rtl::ScopeGuard g([&] { ++runs; });
        // After Dismiss the callable is not run.
        g.Dismiss();
    }
    EXPECT_EQ(runs, 2);
}

TEST(RtlHelpers, TempDirIsPrivateAndRemovedWithItsContents) {
    std::string path;
    {
        rtl::TTempDir d("qzrtltest");
        path = d.path();
        // The folder name holds the given prefix followed by a dot.
        EXPECT_NE(path.find("qzrtltest."), std::string::npos);
        auto perms = std::filesystem::status(path).permissions();
        // No group permission bits are set on the folder.
        EXPECT_EQ(perms & std::filesystem::perms::group_all, std::filesystem::perms::none);
        std::filesystem::create_directories(d.file("a/b"));
        std::ofstream(d.file("a/b/c.txt")) << "x";
    }
    // Leaving the scope removes the folder together with its nested files.
    EXPECT_FALSE(std::filesystem::exists(path));
}
