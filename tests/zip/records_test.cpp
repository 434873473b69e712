// ZIP records, CRC-32, DOS dates and entry orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "platform/rtl/endian.h"
#include "zip/records.h"

namespace {

// CRCBuffer and UpdateCRC32 work on the running register, not on the final CRC. A caller starts
// from 0xFFFFFFFF, complements the result, and may split the input anywhere by feeding one call's
// register into the next. UpdateCRC32 takes the byte first and the register second.
TEST(Crc32, KnownValuesAndByteStepAgree) {
    const std::string s = "123456789";
    // "123456789" is the standard check input of CRC-32, and 0xCBF43926 is its check value.
    EXPECT_EQ(~zip::CRCBuffer(0xFFFFFFFF, s.data(), s.size()), 0xCBF43926u);
    // No bytes leave the register at 0xFFFFFFFF, so the complemented CRC of empty input is 0.
    EXPECT_EQ(~zip::CRCBuffer(0xFFFFFFFF, "", 0), 0u);
    std::string big(1000, '\0');
    // i * 7 + 3 wraps in a char, and since 7 is odd the bytes run through every value rather than
    // repeating a few.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + 3);
    uint32_t a = 0xFFFFFFFF, b = 0xFFFFFFFF;
    for (char c : big) a = zip::UpdateCRC32(uint8_t(c), a);
    // The register after the first 333 bytes, not complemented, is the start for the other 667
    // bytes; the result must match the byte-by-byte loop above.
    b = zip::CRCBuffer(zip::CRCBuffer(b, big.data(), 333), big.data() + 333, big.size() - 333);
    EXPECT_EQ(a, b);
}

// The CRC of a stretch follows from the CRCs of what comes before it and of both together.
TEST(Crc32, ShiftGivesTheCrcOfATail) {
    // A fixed seed keeps the random bytes, and so any failure, the same on every run.
    std::mt19937 random(7);
    for (size_t total : {0u, 1u, 9u, 100u, 4096u, 70001u}) {
        std::string s(total, '\0');
        for (auto& c : s) c = char(random());
        // Cuts at 0 and at total make the head or the tail empty; an empty stretch has CRC 0, as
        // the test above shows.
        for (size_t cut : {size_t(0), total / 3, total}) {
            uint32_t whole = ~zip::CRCBuffer(0xFFFFFFFF, s.data(), s.size());
            uint32_t head = ~zip::CRCBuffer(0xFFFFFFFF, s.data(), cut);
            uint32_t tail = ~zip::CRCBuffer(0xFFFFFFFF, s.data() + cut, total - cut);
            // The check requires CRCShift(head, n) to equal whole XOR tail, where n is the tail's
            // length. For cut == total, n and tail are 0, so CRCShift(head, 0) must return head
            // unchanged; for cut == 0, head is 0, so CRCShift(0, n) must be 0.
            EXPECT_EQ(whole ^ zip::CRCShift(head, total - cut), tail) << total << " " << cut;
        }
    }
}

// A DOS date-time packs the date in the high 16 bits (year since 1980 in bits 9-15, month in 5-8,
// day in 0-4) and the time in the low 16 (hour in 11-15, minute in 5-10, seconds halved in 0-4);
// the shifts below read those fields.
TEST(DosDate, ValidationReplacesOnlyInvalidFields) {
    // Date 0 becomes 1 January 1980, 00:00:00.
    EXPECT_EQ(zip::ValidateDosDate(0), (uint32_t(1 << 5 | 1) << 16));
    // good is 17 May 2024 (year field 44) at 13:45:20, the seconds field 10 standing for 20
    // seconds; every field is in range, so it must come back unchanged.
    uint32_t good = (uint32_t(44 << 9 | 5 << 5 | 17) << 16) | (13 << 11 | 45 << 5 | 10);
    EXPECT_EQ(zip::ValidateDosDate(good), good);
    // bad sets every field to its bit maximum except the day, which is 0: year field 127, month
    // 15, hour 31, minute 63, seconds field 31.
    uint32_t bad = (uint32_t(127 << 9 | 15 << 5 | 0) << 16) | (31 << 11 | 63 << 5 | 31);
    uint32_t fixed = zip::ValidateDosDate(bad);
    // Each field is clamped on its own: year 127 to 119 (2099), month 15 to 12, day 0 to 1, hour
    // 31 to 24, minute 63 to 59, seconds field 31 to 29 (58 seconds).
    EXPECT_EQ(fixed >> 25, 119u);
    EXPECT_EQ((fixed >> 21) & 15, 12u);
    EXPECT_EQ((fixed >> 16) & 31, 1u);
    EXPECT_EQ((fixed >> 11) & 31, 24u);
    EXPECT_EQ((fixed >> 5) & 63, 59u);
    EXPECT_EQ(fixed & 31, 29u);
    // Hour 24 passes validation but still does not convert.
    EXPECT_FALSE(zip::IsConvertibleDosDate(fixed));
    // good has hour 13 and every other field in range, so it converts.
    EXPECT_TRUE(zip::IsConvertibleDosDate(good));
}

// EntryRate gives the second argument as a percentage of the first, rounded half up and clamped to
// 0..100.
TEST(EntryRate, RoundsAndClamps) {
    // A zero first argument yields 0 instead of a division by zero.
    EXPECT_EQ(zip::EntryRate(0, 10), 0);
    // 101 * 100 / 200 = 50.5, which rounds up to 51.
    EXPECT_EQ(zip::EntryRate(200, 101), 51);
    // 250 of 100 is 250 percent, clamped to 100.
    EXPECT_EQ(zip::EntryRate(100, 250), 100);
    // 1 * 100 / 3 = 33.3, which rounds down to 33.
    EXPECT_EQ(zip::EntryRate(3, 1), 33);
}

// Builds an end-of-central-directory record: the 22-byte fixed part with its signature at 0, the
// entry count at 8 (this disk) and 10 (total), the directory offset at 16 and the comment length
// at 20, then the comment itself. Disk numbers and the directory size stay 0.
std::string EndRecord(uint16_t entries, uint32_t offset, const std::string& comment) {
    std::string r(22, '\0');
    auto* p = reinterpret_cast<uint8_t*>(r.data());
    rtl::StoreLE32(p, zip::EndCentralSig);
    rtl::StoreLE16(p + 8, entries);
    rtl::StoreLE16(p + 10, entries);
    rtl::StoreLE32(p + 16, offset);
    rtl::StoreLE16(p + 20, uint16_t(comment.size()));
    return r + comment;
}

// Wraps the bytes in a stream so FindEndCentral searches them as it would a file; ec holds the
// fields of the record found.
bool Find(const std::string& bytes, zip::TEndCentral& ec) {
    rtl::TBytesStream s(bytes.data(), int64_t(bytes.size()));
    return ec.FindEndCentral(s);
}

TEST(EndCentral, SearchEdges) {
    zip::TEndCentral ec;
    std::string empty = EndRecord(0, 0, "");
    ASSERT_EQ(empty.size(), 22u);
    EXPECT_TRUE(Find(empty, ec));
    // Dropping the first byte breaks the signature and leaves 21 bytes, fewer than a fixed record
    // needs, so the search must fail rather than read before the start.
    EXPECT_FALSE(Find(empty.substr(1), ec));

    // A signature inside the comment does not hide the real record.
    std::string fake = EndRecord(7, 1234, "");
    // The outer comment is "note: " (6 bytes), the 22-byte fake record and " end" (4 bytes), 32 in
    // all; the expectations that follow show the record at offset 0 is taken, not the fake one
    // inside its comment.
    std::string withFake = EndRecord(3, 99, "note: " + fake + " end");
    ASSERT_TRUE(Find(withFake, ec));
    EXPECT_EQ(ec.TotalEntries, 3);
    EXPECT_EQ(ec.CentralOffset, 99u);
    // ZipCommentOffset is where the comment text begins in the stream: right after the 22-byte
    // fixed part of a record at 0.
    EXPECT_EQ(ec.ZipCommentOffset, 22);

    // Bytes appended behind the archive: the nearest record still counts.
    ASSERT_TRUE(Find(EndRecord(2, 5, "") + "trailing junk", ec));
    // The record's comment length is 0 yet 13 bytes follow it, so the search does not require the
    // comment to end exactly at the end of the stream.
    EXPECT_EQ(ec.TotalEntries, 2);

    // A record more than 65528 bytes from the end is out of reach.
    std::string far = EndRecord(1, 0, "") + std::string(65510, 'x');
    // Here the signature starts 22 + 65510 = 65532 bytes before the end, past the limit.
    EXPECT_FALSE(Find(far, ec));
    std::string nearEnough = EndRecord(1, 0, std::string(65506, 'x'));
    // Here the record starts 22 + 65506 = 65528 bytes before the end, exactly at the limit, and is
    // found.
    EXPECT_TRUE(Find(nearEnough, ec));
}

TEST(EndCentral, WriteThenFind) {
    zip::TEndCentral w;
    w.TotalEntries = w.EntriesOnDisk = 4;
    w.CentralOffset = 1000;
    w.CentralSize = 200;
    w.SetComment("hello");
    rtl::TMemoryStream m;
    w.WriteEndCentral(m);
    // EndCentralSize counts the comment with the fixed part, so the 5-byte "hello" makes it 27
    // bytes.
    EXPECT_EQ(m.Size(), w.EndCentralSize());
    zip::TEndCentral r;
    ASSERT_TRUE(r.FindEndCentral(m));
    EXPECT_EQ(r.TotalEntries, 4);
    EXPECT_EQ(r.CentralSize, 200u);
    EXPECT_EQ(r.ZipCommentLength, 5);
    // Finding the record sets ZipCommentLength but leaves the comment text unloaded, which
    // CommentLoaded reports.
    EXPECT_FALSE(r.CommentLoaded());
}

TEST(HeaderInfo, NamesSplitAtTheLastSeparator) {
    zip::TZipHeaderInfo h;
    h.SetStoredName("docs/sub/a.txt");
    // Directory keeps its trailing slash, and FileName is what follows the last separator.
    EXPECT_EQ(h.Directory(), "docs/sub/");
    EXPECT_EQ(h.FileName(), "a.txt");
    h.SetStoredName("DOS\\STYLE.TXT");
    // With no host given, a backslash counts as a separator and comes back as a slash.
    EXPECT_EQ(h.Directory(), "DOS/");
    h.SetStoredName("plain");
    // A name with no separator has an empty directory and is all file name.
    EXPECT_EQ(h.Directory(), "");
    // Code page 437 unless flag bit 11 marks UTF-8.
    h.SetStoredName("\x82t\x82.txt");
    // 0x82 is é in code page 437, so each one turns into its two UTF-8 bytes.
    EXPECT_EQ(h.FileName(), "\xC3\xA9t\xC3\xA9.txt");
    h.Flags = zip::FlagUtf8;
    h.SetStoredName("\xC3\xA9t\xC3\xA9.txt");
    // With FlagUtf8 set the stored bytes are taken as UTF-8 without conversion.
    EXPECT_EQ(h.FileName(), "\xC3\xA9t\xC3\xA9.txt");
    h.Flags = 0;
    // With the flag cleared the UTF-8 name is encoded back to code page 437, é to 0x82.
    EXPECT_EQ(h.StoredName(), "\x82t\x82.txt");
    h.SetDirectory("x");
    EXPECT_EQ(h.Directory(), "x/");
    // FileNameLength counts stored bytes: "x/" is 2 and "été.txt" in code page 437 is 7, not the 9
    // bytes its UTF-8 form takes.
    EXPECT_EQ(h.FileNameLength, 2 + 7);
}

// An entry read from a central record of this host with this stored name.
zip::TZipHeaderInfo FromCentral(uint16_t madeBy, const std::string& stored) {
    // A 46-byte central record, zero except its signature, the version-made-by word at 4 (host in
    // the high byte) and the name length at 28; FromCentralRecord takes the name from the separate
    // string.
    uint8_t rec[46] = {};
    rtl::StoreLE32(rec, zip::CentralHeaderSig);
    rtl::StoreLE16(rec + 4, madeBy);
    rtl::StoreLE16(rec + 28, uint16_t(stored.size()));
    zip::TZipHeaderInfo h;
    h.FromCentralRecord(rec, stored);
    return h;
}

// Names without the UTF-8 flag: a Unix host's are their bytes (UTF-8 or not, as unzip,
// 7-Zip and bsdtar take them), a DOS or Windows host's are code page 437.
TEST(HeaderInfo, UnflaggedNamesByHost) {
    // In the DOS case each byte of this name at 0x80 or above becomes its code page 437 character,
    // 0xC3 for example becoming ├, so the name read is longer than the one stored.
    const std::string utf8 = "\xC3\xBCn\xC3\xAF" "code dir/f.txt";  // "ünïcode dir/f.txt"
    // The madeBy values carry the ZIP host numbers in their high byte: 0 for DOS, 3 for Unix, 10
    // for NTFS.
    struct Case {
        const char* what;
        uint16_t madeBy;
        std::string stored;
        std::string name;
    } cases[] = {
        {"Unix, valid UTF-8", 3 << 8 | 30, utf8, utf8},
        {"DOS host", 0 << 8 | 20, utf8, "\xE2\x94\x9C\xE2\x95\x9Dn\xE2\x94\x9C\xC2\xBB" "code dir/f.txt"},
        {"NTFS host", 10 << 8 | 20, "\x81" "ber.txt", "\xC3\xBC" "ber.txt"},
        {"Unix, not UTF-8", 3 << 8 | 30, "\x81" "ber.txt", "\x81" "ber.txt"},
        {"Unix, Latin-1", 3 << 8 | 30, "d\xE9j\xE0/caf\xE9.txt", "d\xE9j\xE0/caf\xE9.txt"},
        {"Unix, overlong form", 3 << 8 | 30, "\xC0\xAF.txt", "\xC0\xAF.txt"},
        {"Unix, surrogate", 3 << 8 | 30, "\xED\xA0\x80.txt", "\xED\xA0\x80.txt"},
        {"Unix, cut sequence", 3 << 8 | 30, "a\xC3", "a\xC3"},
    };
    for (auto& c : cases) {
        zip::TZipHeaderInfo h = FromCentral(c.madeBy, c.stored);
        EXPECT_EQ(h.FullName(), c.name) << c.what;
        // Written back as it was read.
        EXPECT_EQ(h.StoredName(), c.stored) << c.what;
        // FileNameLength stays the stored byte count even where decoding lengthened the name, as
        // in the DOS case.
        EXPECT_EQ(h.FileNameLength, c.stored.size()) << c.what;
    }
}

// A backslash separates folders in names from DOS and Windows, and is a character of a Unix name.
TEST(HeaderInfo, BackslashByHost) {
    struct Case {
        const char* what;
        uint16_t madeBy;
        const char* directory;
        const char* file;
    } cases[] = {
        {"Unix", 3 << 8 | 30, "a/", "b\\c.txt"},
        {"DOS", 0 << 8 | 20, "a/b/", "c.txt"},
        {"NTFS", 10 << 8 | 20, "a/b/", "c.txt"},
    };
    for (auto& c : cases) {
        // The same stored bytes for every host; only the host byte decides whether the backslash
        // splits the name.
        zip::TZipHeaderInfo h = FromCentral(c.madeBy, "a/b\\c.txt");
        EXPECT_EQ(h.Directory(), c.directory) << c.what;
        EXPECT_EQ(h.FileName(), c.file) << c.what;
    }
}

TEST(HeaderInfo, UnicodePathFieldNamesOnlyTheNameItWasWrittenFor) {
    const std::string stored = "__.txt", utf8 = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
    // Builds an Info-ZIP Unicode Path extra field: tag 0x7075, a data length, a version byte, the
    // CRC-32 of the stored name and the UTF-8 name. The length is 5 + the name's size; lengthDelta
    // adds to it, so 1 claims a byte the field does not have.
    auto field = [&](uint8_t version, uint32_t crc, const std::string& name, int lengthDelta = 0) {
        std::string f(4, '\0');
        rtl::StoreLE16(reinterpret_cast<uint8_t*>(f.data()), 0x7075);
        rtl::StoreLE16(reinterpret_cast<uint8_t*>(f.data()) + 2, uint16_t(int(5 + name.size()) + lengthDelta));
        f += char(version);
        f += std::string(4, '\0');
        // The CRC goes after the 4-byte field header and the version byte, at offset 5.
        rtl::StoreLE32(reinterpret_cast<uint8_t*>(f.data()) + 5, crc);
        return f + name;
    };
    // The field ties itself to a name by this CRC; the rename case expects a field whose CRC does
    // not match the stored name to be ignored.
    uint32_t crc = ~zip::CRCBuffer(0xFFFFFFFF, stored.data(), stored.size());
    // A 9-byte field with tag 0x5455 (bytes 55 54, little-endian), length 5 and five zero bytes,
    // so the reader must step over one field to reach the next.
    std::string other(9, '\0');  // another field in front: tag 0x5455, 5 bytes
    other[0] = 0x55, other[1] = 0x54, other[2] = 5;
    struct Case {
        const char* what;
        std::string extra;
        std::string name;
    } cases[] = {
        {"matching", field(1, crc, utf8), utf8},
        {"behind another field", other + field(1, crc, utf8), utf8},
        {"left behind by a rename", field(1, crc ^ 1, utf8), stored},
        {"unknown version", field(2, crc, utf8), stored},
        {"not UTF-8", field(1, crc, "\xFF.txt"), stored},
        {"longer than the extra field", field(1, crc, utf8, 1), stored},
    };
    for (auto& c : cases) {
        zip::TZipHeaderInfo h;
        // Only the local signature is set: no flags, so without the field the name stays "__.txt".
        uint8_t rec[30] = {};
        rtl::StoreLE32(rec, zip::LocalHeaderSig);
        h.FromLocalRecord(rec, stored);
        // TakeUnicodePath reports true exactly when it replaced the name, which here means the
        // expected name differs from the stored one.
        EXPECT_EQ(h.TakeUnicodePath(c.extra, stored), c.name != stored) << c.what;
        EXPECT_EQ(h.FullName(), c.name) << c.what;
        // Once the field is taken, the name written back is the UTF-8 one.
        EXPECT_EQ(h.StoredName(), c.name) << c.what;
    }
}

TEST(HeaderInfo, LocalAndCentralRoundTrip) {
    zip::TZipHeaderInfo h;
    h.SetDirectory("dir");
    h.SetFileName("file.bin");
    h.CRC32 = 0x12345678;
    h.CompressedSize = 10;
    h.UncompressedSize = 20;
    // 17 May 2024, 13:00:00.
    h.LastModFileDateTime = (uint32_t(44 << 9 | 5 << 5 | 17) << 16) | (13 << 11);
    h.SetFileComment("c!");
    rtl::TMemoryStream m;
    h.WriteLocalHeader(m);
    // The central record follows the local header directly, with no data between them.
    h.WriteCentralHeader(m);
    m.SetPosition(0);
    zip::TZipHeaderInfo l, c;
    // Reads advance the stream, so the central record is read from where the local one ended.
    ASSERT_TRUE(l.ReadLocalHeader(m));
    EXPECT_EQ(l.FullName(), "dir/file.bin");
    EXPECT_EQ(l.CRC32, h.CRC32);
    ASSERT_TRUE(c.ReadCentralHeader(m));
    // CentralOffset is expected to be LocalSize, the position the central record was written at.
    EXPECT_EQ(c.CentralOffset, uint32_t(h.LocalSize()));
    EXPECT_EQ(c.FileCommentLength, 2);
    EXPECT_EQ(c.UncompressedSize, 20u);
    // Together the two reads consumed every byte, names, extra fields and comment included.
    EXPECT_EQ(m.Position(), m.Size());
    // A failed read leaves the position alone.
    m.SetPosition(3);
    EXPECT_FALSE(c.ReadCentralHeader(m));
    EXPECT_EQ(m.Position(), 3);
}

// Checks each sort mode for the properties sorting needs: zero when an entry meets itself,
// compare(a, b) == -compare(b, a), and transitivity over all 60 cubed triples.
TEST(SortedZip, EveryOrderIsAStrictWeakOrdering) {
    std::mt19937 rng(5);
    std::vector<std::unique_ptr<zip::TZipHeaderInfo>> entries;
    for (int i = 0; i < 60; ++i) {
        auto e = std::make_unique<zip::TZipHeaderInfo>();
        // One in three entries has no directory, the rest share d0 to d2, and file names F0 to F6
        // repeat, so names often tie.
        e->SetDirectory(i % 3 ? std::string("d").append(std::to_string(rng() % 3)) : "");
        e->SetFileName(std::string("F").append(std::to_string(rng() % 7)));
        // A quarter of the dates are 0, the rest random words passed through ValidateDosDate so
        // every field is in range.
        e->LastModFileDateTime = rng() % 4 == 0 ? 0 : zip::ValidateDosDate(rng());
        e->CompressedSize = rng() % 5;
        e->UncompressedSize = 5 + rng() % 5;
        // Each entry gets its own RelativeOffsetOfLocalHeader, so no two entries are alike in
        // every field.
        e->RelativeOffsetOfLocalHeader = uint32_t(i * 100);
        entries.push_back(std::move(e));
    }
    using M = zip::TZipSortMode;
    for (M m : {M::ByName, M::ByFileName, M::ByDirectoryName, M::ByDate, M::ByCompressedSize, M::ByUnCompressedSize,
                M::ByRate, M::ByNone}) {
        for (auto& a : entries) {
            EXPECT_EQ(zip::TSortedZip::CompareEntries(*a, *a, m), 0);
            for (auto& b : entries) {
                int ab = zip::TSortedZip::CompareEntries(*a, *b, m);
                int ba = zip::TSortedZip::CompareEntries(*b, *a, m);
                EXPECT_EQ(ab, -ba);
                // In these modes distinct entries never compare equal, even when dates or sizes
                // tie; the name modes and ByRate are not held to that.
                if (a != b && (m == M::ByDate || m == M::ByCompressedSize || m == M::ByUnCompressedSize || m == M::ByNone)) {
                    EXPECT_NE(ab, 0);
                }
                for (auto& c : entries) {
                    if (ab < 0 && zip::TSortedZip::CompareEntries(*b, *c, m) < 0) {
                        // ASSERT stops at the first broken triple, so a failure does not print
                        // thousands of lines.
                        ASSERT_LT(zip::TSortedZip::CompareEntries(*a, *c, m), 0);
                    }
                }
            }
        }
    }
}

// Adding entries one by one and adding them all at once must give the same count and sequence, for
// each mode and both duplicate policies, including where entries compare equal.
TEST(SortedZip, BulkSortGivesTheOrderOfRepeatedAdds) {
    std::mt19937 rng(9);
    std::vector<std::unique_ptr<zip::TZipHeaderInfo>> entries;
    for (int i = 0; i < 300; ++i) {
        auto e = std::make_unique<zip::TZipHeaderInfo>();
        e->SetDirectory(i % 4 ? std::string("D").append(std::to_string(rng() % 4)) : "");
        e->SetFileName(std::string("n").append(std::to_string(rng() % 20)));
        // 0x00210000 is 1 January 1980 00:00:00, what ValidateDosDate gives for 0; the other dates
        // share their upper bits and differ only in the seconds field, so dates tie often.
        e->LastModFileDateTime = rng() % 3 == 0 ? 0x00210000 : zip::ValidateDosDate(rng() % 8 + 0x50000000);
        e->CompressedSize = rng() % 4;
        e->UncompressedSize = 4 + rng() % 3;
        e->DiskNumberStart = uint16_t(rng() % 2);
        e->RelativeOffsetOfLocalHeader = uint32_t(i);
        entries.push_back(std::move(e));
    }
    // TSortedZip takes rtl::TObject pointers, so the same raw pointers feed both lists and are
    // compared by identity.
    std::vector<rtl::TObject*> raw;
    for (auto& e : entries) raw.push_back(e.get());
    using M = zip::TZipSortMode;
    for (M m : {M::ByName, M::ByFileName, M::ByDirectoryName, M::ByDate, M::ByCompressedSize, M::ByUnCompressedSize,
                M::ByRate, M::ByNone}) {
        for (auto policy : {zip::dupAccept, zip::dupIgnore}) {
            zip::TSortedZip one(policy, false), bulk(policy, false);
            one.SortMode = bulk.SortMode = m;
            for (auto* p : raw) one.Add(p);
            bulk.AddAll(raw);
            ASSERT_EQ(one.Count(), bulk.Count()) << int(m);
            // Comparing pointers rather than names checks that equal entries also keep the same
            // relative order.
            for (int i = 0; i < one.Count(); ++i) ASSERT_EQ(one[i], bulk[i]) << "mode " << int(m) << " at " << i;
        }
    }
}

TEST(SortedZip, OrdersAsDescribed) {
    zip::TSortedZip list(zip::dupAccept, true);
    // Under ByName "a/x" sorts between "A.txt" and "b" although it was added second, so the full
    // name with its directory decides.
    list.SortMode = zip::TZipSortMode::ByName;
    auto add = [&](const char* dir, const char* name, uint32_t size) {
        auto* e = new zip::TZipHeaderInfo;
        e->SetDirectory(dir);
        e->SetFileName(name);
        e->UncompressedSize = size;
        list.Add(e);
    };
    add("", "b", 1);
    add("a/", "x", 2);
    add("", "A.txt", 3);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0]->FullName(), "A.txt");
    EXPECT_EQ(list[1]->FullName(), "a/x");
    EXPECT_EQ(list[2]->FullName(), "b");
}

}  // namespace

// A comment cut short by a damaged file keeps no more length than the text read, so writing
// the record back never reads past the text.
TEST(HeaderInfo, CutCommentsWriteOnlyTheirText) {
    zip::TZipHeaderInfo h;
    h.SetFileName("a.txt");
    h.SetFileComment("abc");
    // The length claims 40 bytes while the text holds 3.
    h.FileCommentLength = 40;
    rtl::TMemoryStream m;
    h.WriteCentralHeader(m);
    m.SetPosition(0);
    zip::TZipHeaderInfo c;
    ASSERT_TRUE(c.ReadCentralHeader(m));
    EXPECT_EQ(c.FileCommentLength, 3);
    // 46 fixed bytes, 5 of name and 3 of comment.
    EXPECT_EQ(m.Size(), zip::CentralHeaderSize + 5 + 3);

    zip::TEndCentral w;
    w.ZipCommentLength = 50;
    w.SetLoadedComment("cut");
    // SetLoadedComment sets the length from the text, so the 50 set before is gone.
    EXPECT_EQ(w.ZipCommentLength, 3);
    EXPECT_EQ(w.EndCentralSize(), zip::EndCentralRecordSize + 3);
    rtl::TMemoryStream e;
    w.WriteEndCentral(e);
    EXPECT_EQ(e.Size(), w.EndCentralSize());
}

namespace {

// A local header for h as a writer would put it down, then its name and extra field.
std::string LocalBytes(zip::TZipHeaderInfo h, const std::string& extra = {}) {
    // h is a copy, so the extra length set here changes only the header written; the extra bytes
    // are appended after the name, where a reader finds them.
    h.ExtraFieldLength = uint16_t(extra.size());
    rtl::TMemoryStream m;
    h.WriteLocalHeader(m);
    std::string s(size_t(m.Size()), '\0');
    m.SetPosition(0);
    m.ReadBuffer(s.data(), int64_t(s.size()));
    return s + extra;
}

// The low n bytes of v, least significant first; Le(300, 2) is 0x2C 0x01.
std::string Le(uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(v >> (8 * i));
    return s;
}

}  // namespace

// LocalHeaderMismatch compares a local header's bytes with a central record and the directory's
// name, returning "" when they agree or a sentence naming what differs.
TEST(HeaderInfo, LocalHeaderMismatchNamesWhatDisagrees) {
    zip::TZipHeaderInfo central;
    central.SetStoredName("dir/a.txt");
    central.CompressionMethod = 8;
    central.CRC32 = 0xCAFEF00D;
    central.CompressedSize = 100;
    central.UncompressedSize = 300;
    const std::string good = LocalBytes(central);
    EXPECT_EQ(zip::LocalHeaderMismatch(good, central, "dir/a.txt"), "");
    // A DOS writer's "\" in one of the two headers is the same name.
    EXPECT_EQ(zip::LocalHeaderMismatch(good, central, "dir\\a.txt"), "");
    struct Case {
        const char* what;
        std::function<void(zip::TZipHeaderInfo&)> change;
        std::string why;
    };
    // A reason lists every differing field in one sentence, in the order method, flags, CRC,
    // compressed size, uncompressed size.
    const Case cases[] = {
        {"crc and size", [](auto& h) { h.CRC32 &= 0x00FFFFFF; h.CompressedSize = 0; }, "its local header disagrees on the CRC and compressed size"},
        {"method", [](auto& h) { h.CompressionMethod = 0; }, "its local header disagrees on the method"},
        {"encrypted", [](auto& h) { h.Flags |= zip::FlagEncrypted; }, "its local header disagrees on the flags"},
        {"sizes", [](auto& h) { h.UncompressedSize = 1; h.CompressedSize = 1; }, "its local header disagrees on the compressed size and uncompressed size"},
        {"all", [](auto& h) { h.CompressionMethod = 0; h.Flags = zip::FlagEncrypted; h.CRC32 = 1; h.CompressedSize = 1; h.UncompressedSize = 1; },
         "its local header disagrees on the method, flags, CRC, compressed size and uncompressed size"},
        // Flags that do not change how the data is read, and the time, may differ.
        {"level bits and time", [](auto& h) { h.Flags |= 6 | zip::FlagUtf8; h.LastModFileDateTime = 12345; }, ""},
        {"other name", [](auto& h) { h.SetStoredName("dir/b.txt"); }, "its local header gives another name"},
        {"longer name", [](auto& h) { h.SetStoredName("dir/a.txt2"); }, "its local header gives another name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a copy of the central record, so only the fields its lambda
        // changes can disagree.
        zip::TZipHeaderInfo local(central);
        c.change(local);
        EXPECT_EQ(zip::LocalHeaderMismatch(LocalBytes(local), central, "dir/a.txt"), c.why);
    }
    // 29 bytes are one short of the 30-byte fixed local header.
    EXPECT_EQ(zip::LocalHeaderMismatch(good.substr(0, 29), central, "dir/a.txt"), "there is no local header at its offset");
    // The central signature in place of the local one means there is no local header.
    EXPECT_EQ(zip::LocalHeaderMismatch("PK\x01\x02" + good.substr(4), central, "dir/a.txt"), "there is no local header at its offset");
    // 35 bytes hold the 30-byte header and only 5 of the 9 name bytes, and a cut name counts as
    // another name.
    EXPECT_EQ(zip::LocalHeaderMismatch(good.substr(0, 35), central, "dir/a.txt"), "its local header gives another name");

    // With a data descriptor the local header's CRC and sizes are not compared, the flags are.
    zip::TZipHeaderInfo streamed(central);
    streamed.Flags |= zip::FlagDataDescriptor;
    zip::TZipHeaderInfo zeros(streamed);
    zeros.CRC32 = zeros.CompressedSize = zeros.UncompressedSize = 0;
    // Zero CRC and sizes are accepted when both headers carry the descriptor flag.
    EXPECT_EQ(zip::LocalHeaderMismatch(LocalBytes(zeros), streamed, "dir/a.txt"), "");
    // The central record lacks the flag, so only the flags are reported; the local flag still
    // keeps its zero CRC and sizes from being compared.
    EXPECT_EQ(zip::LocalHeaderMismatch(LocalBytes(zeros), central, "dir/a.txt"), "its local header disagrees on the flags");

    // Sizes in a local Zip64 field (uncompressed first) are the sizes.
    zip::TZipHeaderInfo marked(central);
    // 0xFFFFFFFF in both 32-bit sizes sends the reader to a Zip64 extra field for them.
    marked.CompressedSize = marked.UncompressedSize = 0xFFFFFFFF;
    // Tag 1 with 16 data bytes: uncompressed 300, then compressed 100, matching the central
    // record.
    const std::string z64 = Le(1, 2) + Le(16, 2) + Le(300, 8) + Le(100, 8);
    EXPECT_EQ(zip::LocalHeaderMismatch(LocalBytes(marked, z64), central, "dir/a.txt"), "");
    // The same values in the other order disagree on both sizes.
    const std::string swapped = Le(1, 2) + Le(16, 2) + Le(100, 8) + Le(300, 8);
    EXPECT_EQ(zip::LocalHeaderMismatch(LocalBytes(marked, swapped), central, "dir/a.txt"),
              "its local header disagrees on the compressed size and uncompressed size");
}

// DataDescriptorLength finds the descriptor form that follows the data and agrees with the entry's
// CRC and sizes, with or without signature, with 4- or 8-byte sizes as the last argument selects,
// and returns its length, or 0 if none agrees.
TEST(HeaderInfo, DataDescriptorLengthFindsTheFormThatAgrees) {
    zip::TZipHeaderInfo e;
    e.CRC32 = 0x11223344;
    e.CompressedSize = 100;
    e.UncompressedSize = 300;
    const std::string sig = Le(zip::DataDescriptorSig, 4), crc = Le(e.CRC32, 4), after = "PK\x01\x02";
    // Signature 4 + CRC 4 + two 4-byte sizes = 16; without the signature 12; with 8-byte sizes 24
    // and 20.
    EXPECT_EQ(zip::DataDescriptorLength(sig + crc + Le(100, 4) + Le(300, 4) + after, e, false), 16);
    EXPECT_EQ(zip::DataDescriptorLength(crc + Le(100, 4) + Le(300, 4) + after, e, false), 12);
    EXPECT_EQ(zip::DataDescriptorLength(sig + crc + Le(100, 8) + Le(300, 8) + after, e, true), 24);
    // No bytes follow this descriptor, so a form that ends exactly at the end of the bytes also
    // counts.
    EXPECT_EQ(zip::DataDescriptorLength(crc + Le(100, 8) + Le(300, 8), e, true), 20);
    // A descriptor of other sizes or CRC, or one cut short, is none.
    EXPECT_EQ(zip::DataDescriptorLength(sig + crc + Le(99, 4) + Le(300, 4), e, false), 0);
    // A zero CRC disagrees with 0x11223344 even though both sizes match.
    EXPECT_EQ(zip::DataDescriptorLength(sig + Le(0, 4) + Le(100, 4) + Le(300, 4), e, false), 0);
    // Signature, CRC and compressed size only: 12 of the 16 bytes, a form cut short.
    EXPECT_EQ(zip::DataDescriptorLength(sig + crc + Le(100, 4), e, false), 0);
}

TEST(HeaderInfo, CentralExtraIsWrittenAndCounted) {
    zip::TZipHeaderInfo h;
    h.SetStoredName("x.bin");
    h.SetFileComment("note");
    // An 11-byte extra field: tag 0x9901, length 7, then 7 data bytes.
    h.CentralExtra = Le(0x9901, 2) + Le(7, 2) + std::string("\x02\x00" "AE\x03\x08\x00", 7);
    rtl::TMemoryStream m;
    h.WriteCentralHeader(m);
    EXPECT_EQ(m.Size(), h.CentralSize());
    // 46 fixed bytes, 5 of name, 11 of CentralExtra and 4 of comment: 66.
    EXPECT_EQ(h.CentralSize(), 46 + 5 + 11 + 4);
    m.SetPosition(0);
    zip::TZipHeaderInfo c;
    ASSERT_TRUE(c.ReadCentralHeader(m));
    // The extra length read back is CentralExtra's size, so the writer derived it from that
    // string.
    EXPECT_EQ(c.ExtraFieldLength, 11);
    EXPECT_EQ(c.FileCommentLength, 4);
    EXPECT_EQ(m.Position(), m.Size());
    zip::TZipHeaderInfo copy(h);
    EXPECT_EQ(copy.CentralExtra, h.CentralExtra);
    // Copying keeps CentralExtra, and SetDefaults clears it.
    copy.SetDefaults();
    EXPECT_EQ(copy.CentralExtra, "");
}
