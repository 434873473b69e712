// Engine support: wildcard matcher, buffered stream, object lists, directory search.
#include <gtest/gtest.h>


#include "zip/buffer_stream.h"
#include "zip/object_list.h"
#include "zip/test_support.h"
#include "zip/wildcard.h"
#include "zip/zip_lib.h"

namespace {

// One row of the wildcard table: the pattern, the name it is tried on, and whether WildcardMatch
// must accept it.
struct WildCase {
    const char* pattern;
    const char* name;
    bool match;
};

TEST(WildcardMatch, Table) {
    // The rows cover several pattern features. <...> is a set of single characters or ranges, and
    // <! or <^ negates it. An unclosed or empty set matches nothing. Matching is case-sensitive. ?
    // takes one whole UTF-8 character, so "a?c" accepts the three-character, four-byte name "aéc".
    const WildCase cases[] = {
        {"*.txt", "docs/a.txt", true},  {"a?c", "abc", true},      {"<a-c>x", "bx", true},
        {"*", "", true},                {"<!a-c>x", "bx", false},  {"<a-c", "a", false},
        {"<>x", "x", false},            {"*.TXT", "README.TXT", true}, {"a*b*c", "aXbYc", true},
        // Names differ by case on this platform, and so do patterns.
        {"*.TXT", "readme.txt", false}, {"a.txt", "A.txt", false}, {"<A-C>x", "bx", false},
        {"a*b*c", "aXbY", false},       {"?", "", false},          {"", "", true},
        {"", "a", false},               {"<^a-c>x", "dx", true},   {"*<0-9>", "abc123", false},
        {"x*<0-9>", "x123", true},      {"x*<0-9>", "x12a", false}, {"*<!0-9>", "abc", true},
        {"a?c", "a\xC3\xA9" "c", true},  {"\xC3\x89*", "\xC3\xA9t\xC3\xA9", false}, {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true}, {"a.b", "a.b", true},
        {"a.b", "aXb", false},          {"<abc>", "b", true},      {"<a-cx-z>", "y", true},
    };
    // Streaming pattern and name on failure shows which row broke, since the loop gives no other
    // index.
    for (auto& c : cases) EXPECT_EQ(zip::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

// A pattern of sixty "*a" groups then "b", tried on 4000 a's, cannot match. A matcher that
// backtracks through the stars would take too long to finish here.
TEST(WildcardMatch, RunsInPolynomialTimeOnHostilePatterns) {
    std::string pattern;
    for (int i = 0; i < 60; ++i) pattern += "*a";
    pattern += "b";
    std::string name(4000, 'a');
    // One step per pattern token and name position: no backtracking blow-up.
    size_t steps = 0;
    EXPECT_FALSE(zip::WildcardMatch(pattern, name, &steps));
    // pattern.size() is 121, so the bound is 122 * 4001 = 488122 steps. The matcher reports its
    // work through the optional third argument.
    EXPECT_LE(steps, (pattern.size() + 1) * (name.size() + 1));
    EXPECT_GT(steps, 0u);
}

TEST(WildcardMatch, HasWildcards) {
    EXPECT_TRUE(zip::HasWildcards("a*"));
    // A leading '|' counts as a wildcard marker here, like '*' and '<'.
    EXPECT_TRUE(zip::HasWildcards("|x"));
    EXPECT_TRUE(zip::HasWildcards("<a>"));
    EXPECT_FALSE(zip::HasWildcards("plain/name.txt"));
}

TEST(BufferStream, ReadsWritesAndSeeksLikeTheUnderlyingStream) {
    rtl::TMemoryStream mem;
    {
        // b writes through to mem. The checks on mem after the closing brace run only once b has
        // been destroyed.
        zip::TS_BufferStream b(&mem);
        std::string data = ziptest::SampleBinary(20000, 7);
        EXPECT_EQ(b.Write(data.data(), int64_t(data.size())), int64_t(data.size()));
        EXPECT_EQ(b.Position(), 20000);
        EXPECT_EQ(b.Size(), 20000);
        // Seeking to 100 and reading 3 bytes leaves the logical position at 103. Read-ahead may
        // have pulled more than that into the buffer.
        b.Seek(100, rtl::TSeekOrigin::soBeginning);
        char c[3];
        ASSERT_EQ(b.Read(c, 3), 3);
        EXPECT_EQ(std::string(c, 3), data.substr(100, 3));
        // Writing after read-ahead lands at the logical position.
        b.Write("XYZ", 3);
        // XYZ landed at 103 to 105, so the position is 106. The checks below confirm the bytes sit
        // at offset 103 in mem and that the size stays 20000, because the write overwrote rather
        // than appended.
        EXPECT_EQ(b.Position(), 106);
    }
    EXPECT_EQ(mem.Size(), 20000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mem.Memory()) + 103, 3), "XYZ");
}

TEST(BufferStream, SeekFromEndIgnoresTheSignOfTheOffset) {
    std::string data(1000, 'x');
    rtl::TBytesStream src(data.data(), int64_t(data.size()));
    zip::TS_BufferStream b(&src);
    // With soEnd, an offset of 10 or -10 both give 1000 - 10 = 990.
    EXPECT_EQ(b.Seek(10, rtl::TSeekOrigin::soEnd), 990);
    EXPECT_EQ(b.Seek(-10, rtl::TSeekOrigin::soEnd), 990);
}

TEST(BufferStream, PutBackAndItsOverflow) {
    std::string data = "abcdef";
    rtl::TBytesStream src(data.data(), int64_t(data.size()));
    zip::TS_BufferStream b(&src);
    // Nothing has been read yet, so there is no slot to put a byte back into and PutBack throws.
    EXPECT_THROW(b.PutBack('q'), rtl::EStreamError);
    char c;
    b.Read(&c, 1);
    // After 'a' is read, the put-back 'Q' replaces it and is the next byte returned.
    b.PutBack('Q');
    b.Read(&c, 1);
    EXPECT_EQ(c, 'Q');
    try {
        // An origin outside the TSeekOrigin values raises an rtl::Exception whose message carries
        // the numeric origin.
        b.Seek(0, static_cast<rtl::TSeekOrigin>(7));
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message, std::string(1, char(24)) + "Invalid seek origin (7)");
    }
}

// V is the sort key and Tag only tells equal keys apart, so duplicate order can be checked.
struct Num : rtl::TObject {
    explicit Num(int v, int tag = 0) : V(v), Tag(tag) {}
    int V, Tag;
};

class NumList : public zip::TSortedObjectList {
public:
    using TSortedObjectList::TSortedObjectList;
    Num* At(int i) const { return static_cast<Num*>(Items(i)); }

protected:
    int Compare(const rtl::TObject* a, const rtl::TObject* b) const override {
        int x = static_cast<const Num*>(a)->V, y = static_cast<const Num*>(b)->V;
        // The comparison x > y converts to 1, giving -1, 0 or 1.
        return x < y ? -1 : x > y;
    }
};

TEST(ObjectLists, DuplicatePolicies) {
    NumList accept(zip::dupAccept);
    // The three 5s carry tags 0, 1 and 2, and the 1 is added last. The list sorts as 1, 5(tag 2),
    // 5(tag 1), 5(tag 0).
    for (int t = 0; t < 3; ++t) accept.Add(new Num(5, t));
    accept.Add(new Num(1));
    ASSERT_EQ(accept.Count(), 4);
    // Equal items come in reverse order of insertion.
    EXPECT_EQ(accept.At(1)->Tag, 2);
    EXPECT_EQ(accept.At(3)->Tag, 0);

    NumList bulk(zip::dupAccept);
    std::vector<rtl::TObject*> items;
    for (int t = 0; t < 20; ++t) items.push_back(new Num(t % 4, t));
    // AddAll must leave equal keys in the same order as adding them one at a time. The loop
    // compares tags position by position.
    bulk.AddAll(items);
    NumList oneByOne(zip::dupAccept);
    for (int t = 0; t < 20; ++t) oneByOne.Add(new Num(t % 4, t));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(bulk.At(i)->Tag, oneByOne.At(i)->Tag);

    NumList ignore(zip::dupIgnore);
    EXPECT_EQ(ignore.Add(new Num(2)), 0);
    // Under dupIgnore, Add returns the new index, or -1 when an equal item is already present. The
    // count stays 1.
    EXPECT_EQ(ignore.Add(new Num(2)), -1);
    EXPECT_EQ(ignore.Count(), 1);

    NumList error(zip::dupError);
    error.Add(new Num(2));
    try {
        error.Add(new Num(2));
        FAIL();
    } catch (const rtl::EListError& e) {
        EXPECT_EQ(e.Message, "Duplicate Object index");
    }
    // A sorted list refuses insertion at a chosen index, even at 0, the position the ordering
    // itself would pick for 1.
    EXPECT_THROW(error.Insert(0, new Num(1)), rtl::EListError);
}

TEST(ObjectLists, NeighboursAndBounds) {
    zip::TObjectList l;
    auto* a = new Num(1);
    auto* b = new Num(2);
    l.Add(a);
    l.Add(b);
    // A null item means start from an end: true gives the first item and false gives the last.
    EXPECT_EQ(l.Neighbour(nullptr, true), a);
    EXPECT_EQ(l.Neighbour(nullptr, false), b);
    EXPECT_EQ(l.Neighbour(a, true), b);
    EXPECT_EQ(l.Neighbour(b, true), nullptr);
    Num stranger(3);
    // An item not in the list throws rather than returning null. Items(2) on two entries throws
    // for the same reason.
    EXPECT_THROW(l.Neighbour(&stranger, true), rtl::EListError);
    EXPECT_THROW(l.Items(2), rtl::EListError);
    EXPECT_EQ(l.IndexOf(b), 1);
}

TEST(ZipLib, StringPathAndFileHelpers) {
    EXPECT_EQ(zip::RightStr("archive", 3), "ive");
    // Asking for more characters than the string holds returns the whole string.
    EXPECT_EQ(zip::RightStr("ab", 5), "ab");
    EXPECT_EQ(zip::LeftStr("archive", 4), "arch");
    std::string p = "a/b/c";
    zip::SlashToBackslash(p);
    EXPECT_EQ(p, "a\\b\\c");
    zip::BackslashToSlash(p);
    EXPECT_EQ(p, "a/b/c");
    // é survives the round trip through the OEM code page, while the euro sign comes back as '?'.
    EXPECT_EQ(zip::OemRoundTrip("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 ?");

    ziptest::TempDir d;
    ziptest::WriteFile(d / "src.txt", "payload");
    EXPECT_TRUE(zip::CopyFileData(d / "src.txt", d / "copy.txt"));
    EXPECT_EQ(ziptest::ReadFile(d / "copy.txt"), "payload");
    EXPECT_FALSE(zip::CopyFileData(d / "missing.txt", d / "copy2.txt"));
    std::string t = zip::TempFileName(d.Path());
    EXPECT_EQ(rtl::ExtractFileName(t).substr(0, 3), "KPZ");
    // TempFileName creates the file as well as naming it, and a second call yields a different
    // name.
    EXPECT_TRUE(ziptest::Exists(t));
    EXPECT_NE(zip::TempFileName(d.Path()), t);
    EXPECT_EQ(zip::ShortOrLongPath(d / "src.txt", 0), d / "src.txt");

    // The stamp changes with the content even within the same second.
    zip::TFileStamp a = zip::FileStampOf(d / "src.txt");
    ASSERT_TRUE(a.Valid);
    ziptest::WriteFile(d / "src.txt", "PAYLOAD");
    // The rewrite is the same length and may fall in the same second, so the stamp must differ by
    // more than size and time.
    EXPECT_FALSE(zip::FileStampOf(d / "src.txt") == a);
    EXPECT_FALSE(zip::FileStampOf(d / "none").Valid);
}

TEST(DirSearch, ListsMatchingFilesRecursivelyButNoFolders) {
    ziptest::TempDir d;
    ziptest::WriteFile(d / "data/a.txt", "a");
    ziptest::WriteFile(d / "data/sub/b.txt", "bb");
    ziptest::WriteFile(d / "data/sub/c.bin", "c");
    ziptest::WriteFile(d / "data/noext", "n");
    std::vector<std::string> found;
    zip::TDirSearch s(d / "data", true, "*.txt");
    for (;;) {
        int64_t size;
        std::string name;
        // NextFile returns full paths and marks the end with an empty name. The substr call strips
        // the temp dir and its slash.
        s.NextFile(size, name);
        if (name.empty()) break;
        found.push_back(name.substr(d.Path().size() + 1));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"data/a.txt", "data/sub/b.txt"}));

    // A wildcard folder level enters only matching folders.
    ziptest::WriteFile(d / "other/z.txt", "z");
    // Only "data/sub" matches both folder levels, so "other" is never entered. Recursion is off.
    zip::TDirSearch wild(d / "da*/su?", false, "*.txt");
    int64_t size;
    std::string name;
    wild.NextFile(size, name);
    EXPECT_EQ(name, d / "data/sub/b.txt");
    EXPECT_EQ(size, 2);
    wild.NextFile(size, name);
    EXPECT_EQ(name, "");

    // "*.*" takes a name without extension too.
    zip::TDirSearch all(d / "data", false, "*.*");
    int n = 0;
    for (;;) {
        int64_t size;
        std::string name;
        all.NextFile(size, name);
        if (name.empty()) break;
        ++n;
    }
    // a.txt and noext match "*.*", but the sub folder itself is not listed.
    EXPECT_EQ(n, 2);
}

}  // namespace
