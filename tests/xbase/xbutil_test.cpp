/*
 * Tests the engine's utility types. TxbVariant holds a typed value (text, raw bytes, float, day
 * number or boolean). Its tests cover comparison with a match count, a partial-match mode and an
 * optional collation table, conversion getters, and in-place text and buffer operations.
 * TxbHugeSet is a record-number bit set that allocates in chunks. TxbCollection frees its items
 * through the overridable FreeItem. The file ends with checks of the file-name and
 * character-buffer helpers.
 */
#include "xbase/xbutil.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

using namespace xbase;

TxbVariant text(std::string_view s) {
    TxbVariant v;
    v.SetText(s);
    return v;
}
TxbVariant raw(std::string_view s) {
    TxbVariant v;
    v.SetRaw(s.data(), int32_t(s.size()));
    return v;
}
TxbVariant num(double d) {
    TxbVariant v;
    v.SetFloat(d);
    return v;
}

// Compare fills count with a match length. In these cases it is 3 for the three-byte comparisons,
// 2 when "AAZ" and "AB" differ at the second byte, and 0 for empty, float and null operands. With
// partial 0, text "AB" equals its extension "ABC", while partial -1 and raw bytes rank the shorter
// one lower.
TEST(XbVariant, CompareTable) {
    struct Case {
        TxbVariant a, b;
        int partial, expected, count;
    } cases[] = {
        {text("AB"), text("ABC"), 0, 0, 3},
        {text("AB"), text("ABC"), -1, -1, 3},
        {text("ABC"), text("AB"), 0, 1, 3},
        {raw("AB"), raw("ABC"), 0, -1, 3},
        {text("ABD"), text("ABC"), 0, 1, 3},
        {text("AAZ"), text("AB"), 0, -1, 2},
        {text("AB"), text("AB"), 5, 0, 3},
        {TxbVariant(), text("A"), 0, -1, 0},
        {text("A"), text(""), 0, 1, 0},
        {num(2.5), num(10), 0, -1, 0},
        {num(3), num(3), 0, 0, 0},
    };
    for (auto& c : cases) {
        // Seeded with -1 so the test proves that Compare always writes count.
        int32_t count = -1;
        EXPECT_EQ(c.a.Compare(&c.b, count, nullptr, c.partial), c.expected) << c.a.AsString() << " " << c.b.AsString();
        EXPECT_EQ(count, c.count) << c.a.AsString() << " " << c.b.AsString();
    }
    int32_t count = 9;
    // A null operand ranks below any value, and count is reset to 0.
    EXPECT_EQ(text("A").Compare(nullptr, count, nullptr, 0), 1);
    EXPECT_EQ(count, 0);
}

TEST(XbVariant, MixedTypes) {
    TxbVariant n = num(1.5), t = text("1.5");
    // Float against text is refused with an EXbError rather than converted.
    EXPECT_THROW(n.Compare(&t), EXbError);
    try {
        n.Compare(&t);
    } catch (const EXbError& e) {
        EXPECT_EQ(e.Message, "Variant types mismatch for compare");
    }
    double d = 2.0;
    char bytes[10] = {};
    std::memcpy(bytes, &d, 8);
    // The raw bytes begin with the double 2.0, and the test expects them to compare above the
    // float 1.5 in either order.
    TxbVariant r = raw(std::string_view(bytes, 10));
    EXPECT_EQ(r.Compare(&n), 1);
    EXPECT_EQ(n.Compare(&r), -1);
    TxbVariant j1, j2, b1, b2;
    j1.SetJulian(2451545);
    j2.SetJulian(2451546);
    EXPECT_EQ(j1.Compare(&j2), -1);
    b1.SetBoolean(true);
    b2.SetBoolean(false);
    EXPECT_EQ(b1.Compare(&b2), 1);
    EXPECT_EQ(b2.Compare(&b1), -1);
    // Booleans order false before true but cannot be compared with a day number.
    EXPECT_THROW(b1.Compare(&j1), EXbError);
}

TEST(XbVariant, CollationTableAppliesToText) {
    TxbByteTable fold{};
    for (int i = 0; i < 256; ++i) fold[size_t(i)] = uint8_t(i >= 'a' && i <= 'z' ? i - 32 : i);
    TxbVariant a = text("abc"), b = text("ABC");
    int32_t n;
    // Under the folding table "abc" equals "ABC". Without it, raw byte order puts 'a' above 'A'.
    // Raw values ignore the table.
    EXPECT_EQ(a.Compare(&b, n, &fold, 0), 0);
    EXPECT_EQ(a.Compare(&b, n, nullptr, 0), 1);
    TxbVariant ra = raw("abc"), rb = raw("ABC");
    EXPECT_EQ(ra.Compare(&rb, n, &fold, 0), 1);
}

TEST(XbVariant, Getters) {
    EXPECT_TRUE(text("yes").AsBoolean());
    EXPECT_TRUE(text("J").AsBoolean());
    EXPECT_FALSE(text("N").AsBoolean());
    // In these cases -1.7 reads as true and 0.7 as false.
    EXPECT_TRUE(num(-1.7).AsBoolean());
    EXPECT_FALSE(num(0.7).AsBoolean());
    EXPECT_FALSE(TxbVariant().AsBoolean());
    TxbVariant j;
    j.SetJulian(2451604);
    EXPECT_FALSE(j.AsBoolean());
    EXPECT_EQ(j.AsFloat(), 2451604.0);
    EXPECT_EQ(j.AsString(), "02/29/2000");
    EXPECT_EQ(text("20000229").AsJulian(), 2451604);
    // A float day number is truncated (2451604.9 gives 2451604), and a negative one gives 0.
    EXPECT_EQ(num(2451604.9).AsJulian(), 2451604);
    EXPECT_EQ(num(-3).AsJulian(), 0);
    EXPECT_EQ(text(" 12.25 ").AsFloat(), 12.25);
    EXPECT_THROW(text("x1").AsFloat(), rtl::EConvertError);
    EXPECT_EQ(num(0.1).AsString(), "0.1");
    EXPECT_EQ(num(12).AsString(), "12");
    TxbVariant b;
    b.SetBoolean(true);
    EXPECT_EQ(b.AsString(), "T");
    EXPECT_EQ(b.AsFloat(), 1.0);
    // Raw shorter than the value it stands for reads as zero-extended.
    EXPECT_EQ(raw("\x05").AsJulian(), 5);
    char buf[4];
    // The buffer holds 4 bytes, so 3 characters plus the terminator are written and 3 is returned.
    EXPECT_EQ(text("ABCDEF").AsPChar(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "ABC");
    char out[8] = {};
    // CopyTo writes no terminator. The zeroed array is what ends the string at "XY".
    EXPECT_EQ(text("XYZ").CopyTo(out, 2), 2);
    EXPECT_EQ(std::string(out), "XY");
    EXPECT_EQ(TxbVariant().CopyTo(out, 2), 0);
}

TEST(XbVariant, TextOperationsAndBuffers) {
    TxbVariant v = text("AB");
    v.PadTo(5);
    EXPECT_EQ(v.AsString(), "AB   ");
    // PadTo only grows, so padding to 3 leaves length 5.
    v.PadTo(3);
    EXPECT_EQ(v.Length(), 5);
    v.TrimRight();
    EXPECT_EQ(v.AsString(), "AB");
    TxbVariant lower = text("straße é");
    // A null table uppercases, and the expected result keeps "ß" unchanged.
    lower.Translate(nullptr);
    EXPECT_EQ(lower.AsString(), "STRAßE É");
    TxbByteTable rot{};
    for (int i = 0; i < 256; ++i) rot[size_t(i)] = uint8_t(i + 1);
    TxbVariant r = text("HAL");
    r.Translate(&rot);
    // The table adds one to each byte: H to I, A to B, L to M.
    EXPECT_EQ(r.AsString(), "IBM");
    TxbVariant notText = raw("ab");
    notText.Translate(nullptr);
    notText.PadTo(5);
    // Translate and PadTo leave raw values untouched.
    EXPECT_EQ(notText.AsString(), "ab");

    TxbVariant a(16);
    EXPECT_EQ(a.Capacity(), 16);
    EXPECT_TRUE(a.IsEmpty());
    a.SetText("hello");
    a.AppendRaw("!!", 2);
    // Appending raw bytes turns the text into a Raw value.
    EXPECT_EQ(a.Type(), TxbVarType::Raw);
    EXPECT_EQ(a.AsString(), "hello!!");
    // The source is the variant's own bytes, so the append must work when source and destination
    // are the same buffer.
    a.AppendRaw(a.Data(), a.Length());  // from its own bytes
    EXPECT_EQ(a.AsString(), "hello!!hello!!");
    TxbVariant c;
    EXPECT_TRUE(c.Assign(&a));
    EXPECT_EQ(c.AsString(), "hello!!hello!!");
    // Assigning from null reports false and empties the target.
    EXPECT_FALSE(c.Assign(nullptr));
    EXPECT_TRUE(c.IsEmpty());
    c.SetText("abc");
    c.SetLength(10);
    // SetLength resets the type to None but keeps the leading bytes.
    EXPECT_EQ(c.Type(), TxbVarType::None);
    EXPECT_EQ(std::string(c.Bytes().substr(0, 3)), "abc");
}

TEST(XbHugeSet, ChunksAndBits) {
    TxbHugeSet s;
    s.Change(5, TxbHugeSet::hsSet);
    EXPECT_EQ(s.ChunkCount(), 1);
    // Testing an unset high number does not allocate a chunk.
    EXPECT_FALSE(s.Test(200000));
    EXPECT_EQ(s.ChunkCount(), 1);
    EXPECT_TRUE(s.Test(5));
    EXPECT_FALSE(s.Test(4));
    s.Change(200000, TxbHugeSet::hsSet);
    EXPECT_EQ(s.ChunkCount(), 2);
    EXPECT_TRUE(s.Test(200000));
    EXPECT_EQ(s.HighestRecord(), 200000);
    s.Change(5, TxbHugeSet::hsToggle);
    EXPECT_FALSE(s.Test(5));
    s.Change(5, TxbHugeSet::hsToggle);
    EXPECT_TRUE(s.Test(5));
    s.Change(5, TxbHugeSet::hsClear);
    EXPECT_FALSE(s.Test(5));
    // Negative record numbers are neither stored nor reported.
    s.Change(-1, TxbHugeSet::hsSet);
    EXPECT_FALSE(s.Test(-1));
    s.Clear();
    EXPECT_FALSE(s.Test(200000));
    EXPECT_EQ(s.HighestRecord(), -1);
    // The highest record number costs one chunk, not every chunk below it.
    s.Change(INT32_MAX, TxbHugeSet::hsSet);
    EXPECT_TRUE(s.Test(INT32_MAX));
    EXPECT_FALSE(s.Test(INT32_MAX - 1));
    // The test expects 3 allocated chunks at this point, not one per chunk below INT32_MAX.
    EXPECT_EQ(s.AllocatedChunks(), 3);
}

struct Counted : rtl::TObject {
    explicit Counted(int* c) : counter(c) {}
    // Counts destructions, so the tests can see how often an item was freed.
    ~Counted() override { ++*counter; }
    int* counter;
};

struct NonOwning : TxbCollection<Counted> {
    // Clear is called here so that this class's FreeItem is used: a virtual call made from the
    // base destructor would reach the base version instead.
    ~NonOwning() override { Clear(); }
    void FreeItem(Counted*) override {}
};

TEST(XbCollection, FreesEachItemOnce) {
    int freed = 0;
    {
        TxbCollection<Counted> c;
        for (int i = 0; i < 4; ++i) c.Add(new Counted(&freed));
        Counted* second = c[1];
        // Remove frees the item it takes out, and Clear frees the rest.
        c.Remove(second);
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(c.Count(), 3);
        c.Clear();
        EXPECT_EQ(freed, 4);
        EXPECT_EQ(c.Count(), 0);
        c.Add(new Counted(&freed));
    }
    // The collection's destructor frees the item added after Clear.
    EXPECT_EQ(freed, 5);
    Counted kept(&freed);
    {
        NonOwning n;
        n.Add(&kept);
    }
    // NonOwning frees nothing, so the stack object is destroyed only once, when it goes out of
    // scope.
    EXPECT_EQ(freed, 5);
}

TEST(XbHelpers, NamesAndBuffers) {
    EXPECT_EQ(DefaultExtension("data/t", ".DBF"), "data/t.DBF");
    // An extension is added only when the name has none, whatever its case.
    EXPECT_EQ(DefaultExtension("data/t.dbf", ".DBF"), "data/t.dbf");
    // A dot in a directory name is not taken as the extension.
    EXPECT_EQ(NameWithoutExtension("/a/b.c/table.dbf"), "table");
    EXPECT_EQ(NameWithoutExtension("/a/b.c/table"), "table");
    char buf[8] = "ab";
    PadBuffer(buf, '.', 5);
    EXPECT_STREQ(buf, "ab...");
    PadBuffer(buf, ' ', 7);
    // Trims the trailing blanks that the pad to 7 added, but not the dots.
    TrimBuffer(buf);
    EXPECT_STREQ(buf, "ab...");
    UpperBuffer(buf, 3);
    EXPECT_STREQ(buf, "AB...");
}

}  // namespace
