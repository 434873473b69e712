#include "xbase/memo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"
#include "xbase/dbf.h"
#include "xbtest.h"

namespace {

using namespace xbase;
using xbtest::be32At;
using xbtest::ErrorRecorder;
using xbtest::le32At;
using xbtest::xbMessage;

std::string memoOf(XBO_dBaseFld& t, int32_t n) {
    int32_t size = t.MemoSize(n);
    std::string s(size_t(size) + 1, '\0');
    s.resize(size_t(t.MemoRead(n, s.data(), size)));
    return s;
}

// A table NAME C(10), NOTES M(10 or 4) with n blank records and an empty memo file.
struct MemoTable : ::testing::Test {
    qztest::TempDir dir;
    std::string path = dir.file("m.dbf");
    std::string memoPath;
    void make(uint8_t version, int records, int blockSize = 512, const std::string& password = "") {
        const bool fox = version == 0x30 || version == 0xF5;
        xbtest::makeDbf(path, version, {{"NAME", 'C', 10, 0}, {"NOTES", 'M', version == 0x30 ? 4 : 10, 0}},
                        std::vector<std::string>(size_t(records), std::string(version == 0x30 ? 10 : 20, ' ')), password,
                        version == 0x30 ? 2 : 0);
        if (version == 0x30) {
            // Binary block numbers start out as zero, not blanks.
            std::string b = xbtest::readFile(path);
            const size_t hl = 32 + 64 + 1 + 263;
            for (int r = 0; r < records; ++r)
                for (int i = 0; i < 4; ++i) b[hl + size_t(r) * 15 + 11 + size_t(i)] = 0;
            xbtest::writeFile(path, b);
        }
        xbtest::makeMemoFile(path, version, blockSize);
        memoPath = dir.file(fox ? "m.fpt" : "m.dbt");
    }
    std::string memoBytes() { return xbtest::readFile(memoPath); }
    // Writes text as record r's memo and gives the block it went to.
    int32_t put(XBO_dBaseFld& t, int32_t r, const std::string& text) {
        t.GetRec(r);
        t.MemoWrite(2, text.data(), int32_t(text.size()));
        t.PutRec(r);
        return int32_t(t.NumberGet(2));
    }
};

TEST_F(MemoTable, DBaseIIIBlocksAndTerminator) {
    make(0x83, 4);
    XBO_dBaseFld t(path, "", true, false);
    ASSERT_NE(t.MemoFile(), nullptr);
    EXPECT_EQ(put(t, 1, std::string(1000, 'a')), 1);
    EXPECT_EQ(le32At(memoBytes(), 0), 3u) << "1000 bytes and the end mark take 2 blocks";
    EXPECT_EQ(put(t, 2, std::string(510, 'b')), 3);
    EXPECT_EQ(le32At(memoBytes(), 0), 4u) << "510 bytes take 1 block";
    EXPECT_EQ(put(t, 3, std::string(511, 'c')), 4);
    EXPECT_EQ(le32At(memoBytes(), 0), 6u) << "511 bytes take 2 blocks";
    std::string m = memoBytes();
    EXPECT_EQ(m.substr(512 + 1000, 2), "\x1a\x1a");
    EXPECT_EQ(m.substr(3 * 512 + 510, 2), "\x1a\x1a");
    t.GetRec(1);
    EXPECT_EQ(memoOf(t, 2), std::string(1000, 'a'));
    EXPECT_EQ(t.StringGet(2), "---MEMO---");
    t.GetRec(4);
    EXPECT_EQ(t.StringGet(2), "---memo---");
    EXPECT_EQ(t.MemoSize(2), 0);
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(t.MemoRead(2, buf, 4), 0);
    EXPECT_EQ(buf[0], 0);
    // Shorter keeps its blocks, longer moves to the next free block.
    EXPECT_EQ(put(t, 1, "short"), 1);
    EXPECT_EQ(put(t, 2, std::string(600, 'd')), 6);
    EXPECT_EQ(le32At(memoBytes(), 0), 8u);
    t.GetRec(1);
    EXPECT_EQ(memoOf(t, 2), "short");
    // A read asked for fewer bytes gives only those.
    t.GetRec(2);
    char part[10];
    EXPECT_EQ(t.MemoRead(2, part, 10), 10);
    EXPECT_EQ(std::string(part, 10), std::string(10, 'd'));
}

TEST_F(MemoTable, DBaseIIIPasswordMemosKeepTheirLength) {
    make(0x83, 2, 512, "pw");
    XBO_dBaseFld t(path, "pw", true, false);
    // 508 bytes and the 4-byte length fill one block exactly; with the end mark they need two.
    EXPECT_EQ(put(t, 1, std::string(508, 'p')), 1);
    EXPECT_EQ(put(t, 2, "next"), 3);
    std::string m = memoBytes();
    EXPECT_EQ(le32At(m, 512), 508u);
    EXPECT_EQ(m.find(std::string(20, 'p')), std::string::npos) << "memo text is scrambled";
    t.GetRec(1);
    EXPECT_EQ(memoOf(t, 2), std::string(508, 'p'));
    t.GetRec(2);
    EXPECT_EQ(memoOf(t, 2), "next");
}

TEST_F(MemoTable, DBaseIVFreeChain) {
    make(0x8B, 3);
    XBO_dBaseFld t(path, "", true, false);
    EXPECT_EQ(put(t, 1, std::string(1200, 'a')), 1);  // 3 blocks
    EXPECT_EQ(put(t, 2, std::string(100, 'b')), 4);
    std::string m = memoBytes();
    EXPECT_EQ(m.substr(512, 4), std::string("\xff\xff\x08\x00", 4));
    EXPECT_EQ(le32At(m, 516), 1208u);
    // Rewriting the 3-block memo with 2 blocks of text reuses the first 2 of them.
    EXPECT_EQ(put(t, 1, std::string(600, 'c')), 1);
    m = memoBytes();
    EXPECT_EQ(le32At(m, 0), 3u) << "the free chain starts at the 1-block remainder";
    EXPECT_EQ(le32At(m, 3 * 512 + 4), 1u);
    // The remainder is used by a memo that fits it; a bigger one goes to the end.
    EXPECT_EQ(put(t, 3, std::string(50, 'e')), 3);
    EXPECT_EQ(put(t, 2, std::string(2000, 'f')), 5);
    m = memoBytes();
    EXPECT_EQ(le32At(m, 0), 4u) << "the freed block 4 heads the chain";
    t.GetRec(1);
    EXPECT_EQ(memoOf(t, 2), std::string(600, 'c'));
    t.GetRec(2);
    EXPECT_EQ(memoOf(t, 2), std::string(2000, 'f'));
    t.GetRec(3);
    EXPECT_EQ(memoOf(t, 2), std::string(50, 'e'));
}

TEST_F(MemoTable, DBaseIVBadBlockHeader) {
    make(0x8B, 1);
    XBO_dBaseFld t(path, "", true, false);
    put(t, 1, "text");
    std::string m = memoBytes();
    m[512] = 'x';
    xbtest::writeFile(memoPath, m);
    t.GetRec(1);
    EXPECT_EQ(xbMessage([&] { t.MemoSize(2); }), "dBase memo record has format error - " + memoPath);
    ErrorRecorder rec;
    EXPECT_EQ(memoOf(t, 2), "");
    EXPECT_EQ(rec.last().subcode, 6199);
}

TEST_F(MemoTable, FoxProBlocks) {
    make(0x30, 2, 64);
    XBO_dBaseFld t(path, "", true, false);
    ASSERT_NE(t.MemoFile(), nullptr);
    EXPECT_EQ(t.MemoFile()->BlockSize(), 64);
    EXPECT_EQ(put(t, 1, std::string(100, 'a')), 8);  // after the 512-byte header
    std::string m = memoBytes();
    EXPECT_EQ(be32At(m, 0), 8u + 2u);
    EXPECT_EQ(be32At(m, 8 * 64), 1u);
    EXPECT_EQ(be32At(m, 8 * 64 + 4), 100u);
    EXPECT_EQ(put(t, 2, "fox"), 10);
    t.GetRec(1);
    EXPECT_EQ(memoOf(t, 2), std::string(100, 'a'));
    EXPECT_EQ(t.StringGet(2), "---MEMO---");
    // A block of another type is a format error.
    m = memoBytes();
    m[10 * 64 + 3] = 2;
    xbtest::writeFile(memoPath, m);
    t.GetRec(2);
    {
        ErrorRecorder rec;
        EXPECT_EQ(t.MemoSize(2), 0);
        ASSERT_FALSE(rec.empty());
        EXPECT_EQ(rec.last().code, 1005);
        EXPECT_EQ(rec.last().subcode, 6199);
    }
    // A header with block size 0 is refused.
    m[6] = m[7] = 0;
    xbtest::writeFile(memoPath, m);
    XBO_dBaseFld again(path, "", false, false);
    ErrorRecorder rec;
    EXPECT_EQ(again.MemoFile(), nullptr);
    EXPECT_EQ(rec.last().code, 1005);
    EXPECT_EQ(rec.last().subcode, 6101);
}

TEST_F(MemoTable, DamagedLengthsStayInsideTheFile) {
    make(0xF5, 1);
    XBO_dBaseFld t(path, "", true, false);
    put(t, 1, "abc");
    std::string m = memoBytes();
    m[512 + 4] = char(0x7F);  // a length of about 2 GB
    xbtest::writeFile(memoPath, m);
    t.GetRec(1);
    EXPECT_LE(t.MemoSize(2), 512);
    EXPECT_EQ(memoOf(t, 2).substr(0, 3), "abc");
}

// A "next free block" pointer into used blocks never lets a new memo overwrite another one:
// without a free chain proving blocks free, new memos go to the end of the file.
TEST_F(MemoTable, NextFreePointerIntoUsedBlocksIsRepaired) {
    struct Variant {
        uint8_t Version;
        int BlockSize;
        bool Truncate;  // the last memo's block left short, as some writers leave it
    } const variants[] = {{0x83, 512, false}, {0x83, 512, true}, {0xF5, 64, false}, {0xF5, 64, true},
                          {0x8B, 512, false}, {0x8B, 512, true}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(rtl::Format("version %02X, block %d%s", v.Version, v.BlockSize, v.Truncate ? ", short end" : ""));
        make(v.Version, 3, v.BlockSize);
        const std::string first(1000, 'a'), second(300, 'b');
        int32_t b1, b2;
        {
            XBO_dBaseFld t(path, "", true, false);
            b1 = put(t, 1, first);
            b2 = put(t, 2, second);
        }
        std::string m = memoBytes();
        if (v.Truncate) {
            // Cut the padding after the second memo's text.
            const size_t end = size_t(b2) * size_t(v.BlockSize) + (v.Version == 0x83 ? 302 : 308);
            ASSERT_LT(end, m.size());
            m.resize(end);
        }
        const int64_t fileEnd = (int64_t(m.size()) + v.BlockSize - 1) / v.BlockSize;
        // Point the next free block (the free chain's head for 0x8B) at the first memo.
        if (v.Version == 0xF5) {
            for (int i = 0; i < 4; ++i) m[size_t(3 - i)] = char(uint32_t(b1) >> (8 * i));
        } else {
            for (int i = 0; i < 4; ++i) m[size_t(i)] = char(uint32_t(b1) >> (8 * i));
        }
        xbtest::writeFile(memoPath, m);
        {
            XBO_dBaseFld t(path, "", true, false);
            const int32_t b3 = put(t, 3, "third memo");
            EXPECT_EQ(b3, fileEnd) << "the new memo goes to the end of the file";
            for (int r = 1; r <= 3; ++r) {
                t.GetRec(r);
                EXPECT_EQ(memoOf(t, 2), r == 1 ? first : r == 2 ? second : "third memo") << r;
            }
        }
        m = memoBytes();
        const uint32_t next = v.Version == 0xF5 ? be32At(m, 0) : le32At(m, 0);
        EXPECT_GT(int64_t(next), fileEnd) << "the pointer is repaired past the new memo";
    }
}

// A record whose memo pointer lies inside the memo file's header (a small block size puts low
// blocks there) or past the end of the file reads as its formats read it, but an edit of it
// goes to new blocks: the header changes only in its next-free (or free-chain) pointer, and
// every memo reads back, also for xbdump.
TEST_F(MemoTable, AnEditNeverWritesIntoTheHeaderOrPastTheEnd) {
    enum class Pointer { InsideHeader, PastEnd, NextFreeInHeader };
    struct Variant {
        uint8_t Version;
        int BlockSize;
        Pointer Where;
    } const variants[] = {
        {0x30, 2, Pointer::InsideHeader}, {0x30, 64, Pointer::PastEnd},  {0xF5, 512, Pointer::PastEnd},
        {0x8B, 8, Pointer::InsideHeader}, {0x8B, 512, Pointer::PastEnd}, {0x8B, 8, Pointer::NextFreeInHeader},
        {0x83, 512, Pointer::PastEnd},    {0x83, 512, Pointer::NextFreeInHeader},
    };
    const std::string tool = std::string(QZ_BINARY_DIR) + "/tools/xbase/xbdump";
    for (const Variant& v : variants) {
        const bool fox = v.Version == 0x30 || v.Version == 0xF5;
        SCOPED_TRACE(rtl::Format("version %02X, block %d, %s", v.Version, v.BlockSize,
                                 v.Where == Pointer::InsideHeader ? "record points into the header"
                                 : v.Where == Pointer::PastEnd    ? "record points past the end"
                                                                  : "next free block inside the header"));
        make(v.Version, 2, v.BlockSize);
        const std::string other = "the other record's memo";
        int32_t otherBlock;
        {
            XBO_dBaseFld t(path, "", true, false);
            otherBlock = put(t, 2, other);
        }
        ASSERT_GE(int64_t(otherBlock) * v.BlockSize, 512) << "a new memo is placed after the header";
        std::string m = memoBytes();
        const int64_t fileEnd = (int64_t(m.size()) + v.BlockSize - 1) / v.BlockSize;
        auto setPointer = [&](size_t at, uint32_t value) {
            for (int i = 0; i < 4; ++i) m[at + size_t(fox ? 3 - i : i)] = char(value >> (8 * i));
        };
        int32_t damaged = 0;
        if (v.Where == Pointer::InsideHeader) {
            damaged = 1;
            // An FPT whose block 1 reads as a text memo: bytes 2-5 (type) zero, so the next
            // free block is a multiple of 65536.
            if (fox) setPointer(0, 0x10000);
        } else if (v.Where == Pointer::PastEnd) {
            damaged = int32_t(fileEnd + 10);
        } else {
            setPointer(0, v.Version == 0x8B ? 1 : 0);  // dBase IV: the free chain's head
        }
        xbtest::writeFile(memoPath, m);
        const std::string header = m.substr(4, 508);
        if (damaged) {
            XBO_dBaseFld t(path, "", true, false);
            t.GetRec(1);
            ASSERT_TRUE(t.NumberPut(2, damaged));
            t.PutRec(1);
        }
        int rc = 0;
        const bool dump = std::filesystem::exists(tool);
        if (dump && v.Where == Pointer::InsideHeader && fox) {
            const std::string out = xbtest::runCommand(tool + " " + path + " 2>&1", &rc);
            EXPECT_EQ(rc, 0) << "the damaged pointer reads as a memo: " << out;
        }
        const std::string edited = "NEW";
        int32_t placed;
        {
            XBO_dBaseFld t(path, "", true, false);
            placed = put(t, 1, edited);
            EXPECT_NE(placed, damaged);
            EXPECT_GE(int64_t(placed) * v.BlockSize, 512);
            // Where the file ends (a next free block past it, as 0x10000 here, is taken as its end).
            const int64_t want = std::max<int64_t>(fileEnd, 512 / v.BlockSize);
            EXPECT_EQ(placed, want);
            t.GetRec(1);
            EXPECT_EQ(memoOf(t, 2), edited);
            t.GetRec(2);
            EXPECT_EQ(memoOf(t, 2), other);
        }
        m = memoBytes();
        const auto changed = std::mismatch(header.begin(), header.end(), m.begin() + 4).first - header.begin();
        EXPECT_EQ(size_t(changed), header.size()) << "header byte " << changed + 4 << " written: only its next free block may be";
        if (!fox) EXPECT_GT(le32At(m, 0), uint32_t(placed));
        else EXPECT_GT(be32At(m, 0), uint32_t(placed));
        if (dump) {
            const std::string out = xbtest::runCommand(tool + " " + path + " 2>&1", &rc);
            EXPECT_EQ(rc, 0) << out;
            EXPECT_NE(out.find("\n1 ||" + edited + "\n"), std::string::npos) << out;
            EXPECT_NE(out.find("\n2 ||" + other + "\n"), std::string::npos) << out;
        }
    }
}

// Every record's NOTES memo as another reader reads it, one line (hex) per record: Perl's
// XBase module, or for FoxPro tables (whose memos it does not read) Python's dbfread.
std::string otherReadersMemos(const std::string& path, uint8_t version) {
    if (version == 0x30 || version == 0xF5)
        return xbtest::runCommand("/usr/bin/python3 -c \"import dbfread\nfor r in dbfread.DBF('" + path +
                                  "', encoding='latin-1'): v = r['NOTES']; print('-' if v is None else v.encode('latin-1').hex())\" 2>&1");
    return xbtest::runCommand(
        "perl -MXBase -e '$t = XBase->new($ARGV[0]) or die XBase->errstr; for $i (0 .. $t->last_record) "
        "{ @r = $t->get_record($i, \"NOTES\"); print defined $r[1] ? unpack(\"H*\", $r[1]) : \"-\", \"\\n\" }' " +
        path + " 2>&1");
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void put32(std::string& m, size_t at, uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) m[at + size_t(bigEndian ? 3 - i : i)] = char(value >> (8 * i));
}

// Damaged memo files: a pointer inside another memo, a free run over a live memo, a memo
// header claiming more blocks than are its, two records sharing a memo, a free chain into
// the header, a next free block far past the end. An edit of one record leaves every other
// record's memo as it read before (for us and for other readers), and the memo file grows by
// no more than the new memo.
TEST_F(MemoTable, AnEditNeverWritesOverAnotherRecordsMemo) {
    struct Damage {
        std::string& Memo;
        std::vector<int32_t>& Pointers;  // record 1 first
        int BlockSize;
        bool Fox;
        size_t at(int32_t block) const { return size_t(block) * size_t(BlockSize); }
    };
    struct Case {
        const char* Name;
        uint8_t Version;
        int BlockSize;
        std::vector<std::string> Memos;  // written for records 1, 2, ... in turn
        std::function<void(Damage&)> Harm;
        int32_t Edited;
        std::string Text;
    };
    const std::string a1200(1200, 'a'), a600(600, 'a'), a100(100, 'a'), c1500(1500, 'c'), c300(300, 'c');
    const Case cases[] = {
        {"dBase III: record 2 points inside record 1's memo", 0x83, 512, {a1200, "b"},
         [](Damage& d) { d.Pointers[1] = d.Pointers[0] + 1; }, 2, std::string(515, 'e')},
        // One block of overlap is overlap: record 1's memo ends in the block record 2 points at.
        {"dBase III: record 2 points at the second and last block of record 1's memo", 0x83, 512, {a600, "b"},
         [](Damage& d) { d.Pointers[1] = d.Pointers[0] + 1; }, 2, "e"},
        {"dBase IV: the free chain's head covers a live memo", 0x8B, 512, {"pad", a600, "short"},
         [](Damage& d) {
             // Record 1's block becomes a free run of four blocks over records 2 and 3.
             const int32_t run = d.Pointers[0];
             d.Pointers[0] = 0;
             put32(d.Memo, d.at(run), uint32_t(d.Memo.size() / 512), false);
             put32(d.Memo, d.at(run) + 4, 4, false);
             put32(d.Memo, 0, uint32_t(run), false);
         },
         3, std::string(1100, 'e')},
        {"dBase IV: record 1's memo claims five blocks", 0x8B, 512, {a100, "second", c1500},
         [](Damage& d) { put32(d.Memo, d.at(d.Pointers[0]) + 4, 5 * 512, false); }, 1, std::string(2000, 'e')},
        {"Visual FoxPro: record 1's memo claims five blocks", 0x30, 64, {a100, "second", c300},
         [](Damage& d) { put32(d.Memo, d.at(d.Pointers[0]) + 4, 5 * 64 - 8, true); }, 1, std::string(250, 'e')},
        {"Visual FoxPro: record 1's memo claims the block record 2's starts at", 0x30, 64, {a100, "second", c300},
         [](Damage& d) { put32(d.Memo, d.at(d.Pointers[0]) + 4, 3 * 64 - 8, true); }, 1, std::string(150, 'e')},
        {"dBase III: two records share a memo", 0x83, 512, {"shared text", "other"},
         [](Damage& d) { d.Pointers[1] = d.Pointers[0]; }, 1, "changed"},
        {"dBase IV: two records share a memo", 0x8B, 512, {"shared text", "other"},
         [](Damage& d) { d.Pointers[1] = d.Pointers[0]; }, 1, "changed"},
        {"FoxPro: two records share a memo", 0xF5, 64, {"shared text", "other"},
         [](Damage& d) { d.Pointers[1] = d.Pointers[0]; }, 1, "changed"},
        {"dBase IV: the free chain's head is block 2 of 8-byte blocks", 0x8B, 8, {"first", "second"},
         [](Damage& d) { put32(d.Memo, 0, 2, false); }, 1, "edited text"},
        {"Visual FoxPro: the next free block is far past the end", 0x30, 64, {"x", ""},
         [](Damage& d) { put32(d.Memo, 0, 0x2000000, true); }, 2, "hello"},
        {"dBase III: the next free block is far past the end", 0x83, 512, {std::string(400, 'a'), ""},
         [](Damage& d) { put32(d.Memo, 0, 0x400000, false); }, 2, "hello"},
    };
    const bool others = xbtest::runCommand("perl -MXBase -e 'print 1' 2>/dev/null") == "1" && xbtest::pythonHas("dbfread");
    auto check = [&](const Case& c) {
        const int32_t records = int32_t(c.Memos.size());
        make(c.Version, records, c.BlockSize);
        std::vector<int32_t> pointers;
        {
            XBO_dBaseFld t(path, "", true, false);
            for (int32_t r = 1; r <= records; ++r) pointers.push_back(c.Memos[size_t(r - 1)].empty() ? 0 : put(t, r, c.Memos[size_t(r - 1)]));
        }
        if (others) {
            // The other readers read what we wrote.
            std::vector<std::string> hex;
            for (const std::string& text : c.Memos) {
                std::string h;
                for (unsigned char ch : text) h += rtl::Format("%02x", ch);
                hex.push_back(h);
            }
            std::vector<std::string> read = lines(otherReadersMemos(path, c.Version));
            for (auto& line : read)
                if (line == "-") line.clear();  // no memo reads as none
            ASSERT_EQ(read, hex);
        }
        std::string m = memoBytes();
        std::vector<int32_t> damaged = pointers;
        Damage d{m, damaged, c.BlockSize, c.Version == 0x30 || c.Version == 0xF5};
        c.Harm(d);
        xbtest::writeFile(memoPath, m);
        std::vector<std::string> ours;
        {
            XBO_dBaseFld t(path, "", true, false);
            for (int32_t r = 1; r <= records; ++r) {
                t.GetRec(r);
                if (damaged[size_t(r - 1)] != pointers[size_t(r - 1)]) {
                    ASSERT_TRUE(t.NumberPut(2, damaged[size_t(r - 1)]));
                    t.PutRec(r);
                }
                ours.push_back(memoOf(t, 2));
            }
        }
        const std::vector<std::string> theirs = others ? lines(otherReadersMemos(path, c.Version)) : std::vector<std::string>{};
        const int64_t newBlocks = (int64_t(c.Text.size()) + (c.Version == 0x83 ? 2 : 8) + c.BlockSize - 1) / c.BlockSize;
        const int64_t limit = int64_t(m.size()) + newBlocks * c.BlockSize;
        {
            XBO_dBaseFld t(path, "", true, false);
            put(t, c.Edited, c.Text);
            for (int32_t r = 1; r <= records; ++r) {
                t.GetRec(r);
                EXPECT_EQ(memoOf(t, 2), r == c.Edited ? c.Text : ours[size_t(r - 1)]) << "record " << r;
            }
        }
        EXPECT_LE(int64_t(std::filesystem::file_size(memoPath)), limit);
        const std::string after = memoBytes();
        EXPECT_EQ(after.substr(8, 504), m.substr(8, 504)) << "the header keeps all but its free pointer";
        if (others) {
            const std::vector<std::string> now = lines(otherReadersMemos(path, c.Version));
            ASSERT_EQ(now.size(), theirs.size());
            for (int32_t r = 1; r <= records; ++r) {
                if (r == c.Edited) continue;
                EXPECT_EQ(now[size_t(r - 1)], theirs[size_t(r - 1)]) << "another reader, record " << r;
            }
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string message = xbMessage([&] { check(c); });
        EXPECT_EQ(message, "");
    }
}

// Which records point where is read in one pass over the table when the first memo is
// written, not for each edit; the table's own writes keep it current, and a table written
// by another object meanwhile is read again.
TEST_F(MemoTable, OtherRecordsArePassedOverOncePerOpen) {
    struct CountingTable : XBO_dBaseFld {
        using XBO_dBaseFld::XBO_dBaseFld;
        int64_t BytesRead = 0;
        int32_t Read(uint32_t position, void* buffer, int32_t length) override {
            BytesRead += length;
            return XBO_dBaseFld::Read(position, buffer, length);
        }
    };
    const int32_t records = 20000;
    make(0x83, records);
    const int64_t tableBytes = int64_t(records) * 21;
    CountingTable t(path, "", true, true);
    auto readsOf = [&](const std::function<void()>& edit) {
        const int64_t before = t.BytesRead;
        edit();
        return t.BytesRead - before;
    };
    int32_t first = 0, second = 0;
    EXPECT_GE(readsOf([&] { first = put(t, 1, "first"); }), tableBytes);
    EXPECT_LT(readsOf([&] { second = put(t, 2, "second"); }), tableBytes / 4);
    for (int32_t r = 3; r <= 6; ++r) EXPECT_LT(readsOf([&] { put(t, r, "memo " + std::to_string(r)); }), tableBytes / 4) << r;
    // Record 7 takes record 2's memo through this table: no pass, and record 2's edit keeps it.
    EXPECT_LT(readsOf([&] {
                  t.GetRec(7);
                  ASSERT_TRUE(t.NumberPut(2, second));
                  t.PutRec(7);
                  EXPECT_NE(put(t, 2, "2nd"), second);
              }),
              tableBytes / 4);
    // Record 8 takes record 1's memo through another object: the next edit passes over the table.
    {
        XBO_dBaseFld other(path, "", true, true);
        other.GetRec(8);
        ASSERT_TRUE(other.NumberPut(2, first));
        other.PutRec(8);
    }
    EXPECT_GE(readsOf([&] { EXPECT_NE(put(t, 1, "1st"), first); }), tableBytes);
    const char* const want[] = {"1st", "2nd", "memo 3", "memo 4", "memo 5", "memo 6", "second", "first"};
    for (int32_t r = 1; r <= 8; ++r) {
        t.GetRec(r);
        EXPECT_EQ(memoOf(t, 2), want[r - 1]) << r;
    }
}

// Sound memo files are written as they always were: the same script of new, longer, shorter
// and empty memos gives the same memo file bytes and block numbers in every format, also in
// files Python's dbf wrote.
TEST_F(MemoTable, SoundMemoFilesAreWrittenAsBefore) {
    auto digest = [](const std::string& bytes) {
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
        return rtl::Format("%zu:%016llx", bytes.size(), static_cast<unsigned long long>(h));
    };
    auto script = [&](XBO_dBaseFld& t) {
        std::string blocks;
        const std::pair<int32_t, std::string> steps[] = {
            {1, std::string(1000, 'a')}, {2, std::string(300, 'b')}, {3, std::string(2000, 'c')}, {4, "d"},
            {2, std::string(10, 'B')},   {1, std::string(1500, 'A')}, {3, std::string(600, 'C')}, {4, ""},
            {5, std::string(700, 'e')},  {6, "f"},                    {1, std::string(100, 'x')}, {2, std::string(900, 'y')},
        };
        for (const auto& [r, text] : steps) blocks += std::to_string(put(t, r, text)) + " ";
        return blocks;
    };
    // What the engine wrote before it kept clear of other records' memos.
    struct Variant {
        uint8_t Version;
        int BlockSize;
        const char* Password;
        const char* Want;
    } const variants[] = {
        {0x83, 512, "", "1 3 4 8 3 9 4 8 12 14 9 15 8704:b7822bbbc8a2fdc4"},
        {0x83, 512, "pw", "1 3 4 8 3 9 4 8 12 14 9 15 8704:a7ed13fda1d6bc66"},
        {0x8B, 512, "", "1 3 4 8 3 9 4 8 6 1 9 10 6144:3e1daa783e856046"},
        {0x8B, 64, "", "8 24 29 61 24 62 29 61 39 51 62 64 5504:e25898591930f542"},
        {0xF5, 64, "", "8 24 29 61 24 62 29 61 86 98 62 99 7296:92358fc908da7206"},
        {0x30, 64, "", "8 24 29 61 24 62 29 61 86 98 62 99 7296:92358fc908da7206"},
        {0x30, 512, "", "1 3 4 8 3 9 4 8 12 14 9 15 8704:3265cb4a5a15874d"},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(rtl::Format("version %02X, block %d%s", v.Version, v.BlockSize, *v.Password ? ", password" : ""));
        make(v.Version, 6, v.BlockSize, v.Password);
        std::string blocks;
        {
            XBO_dBaseFld t(path, v.Password, true, false);
            blocks = script(t);
        }
        EXPECT_EQ(blocks + digest(memoBytes()), v.Want);
    }
    if (!xbtest::pythonHas("dbf")) GTEST_SKIP() << "python3-dbf missing";
    for (const char* type : {"db3", "vfp"}) {
        SCOPED_TRACE(type);
        const std::string file = dir.file(std::string("py") + type + ".dbf");
        int rc = -1;
        xbtest::runCommand("/usr/bin/python3 -c \"import dbf\nt = dbf.Table('" + file + "', 'NAME C(10); NOTES M', dbf_type='" +
                               type + "')\nt.open(dbf.READ_WRITE)\nfor i in range(6): t.append(('r%d' % i, 'm' * (200 * i + 5)))\nt.close()\"",
                           &rc);
        ASSERT_EQ(rc, 0);
        std::string blocks;
        {
            XBO_dBaseFld t(file, "", true, false);
            blocks = script(t);
        }
        const std::string memo = xbtest::readFile(dir.file(std::string("py") + type + (type[0] == 'v' ? ".fpt" : ".dbt")));
        EXPECT_EQ(blocks + digest(memo), type[0] == 'v' ? "31 39 42 11 39 58 42 11 16 23 58 70 9984:83b51c75560d4b7b"
                                                        : "10 2 12 4 2 16 12 4 6 8 16 19 10752:e7772d78a5f65f58");
    }
}

// A dBase III memo longer than the reader's limit, written by another program: read short,
// but never written back short.
TEST_F(MemoTable, LongDBaseIIIMemoIsNeverCut) {
    make(0x83, 2);
    std::string text(70000, ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    const std::string after = "the memo after it";
    // Block 1: the long memo; then the other record's memo; next free after both.
    const int32_t longBlocks = int32_t((text.size() + 2 + 511) / 512);
    std::string m(512, '\0');
    m += text + "\x1a\x1a";
    m.resize(size_t(1 + longBlocks) * 512, '\0');
    m += after + "\x1a\x1a";
    m.resize(size_t(2 + longBlocks) * 512, '\0');
    const uint32_t next = uint32_t(2 + longBlocks);
    for (int i = 0; i < 4; ++i) m[size_t(i)] = char(next >> (8 * i));
    xbtest::writeFile(memoPath, m);
    std::string dbf = xbtest::readFile(path);
    const size_t hl = 32 + 64 + 1;
    std::memcpy(&dbf[hl + 11], "         1", 10);
    std::memcpy(&dbf[hl + 21 + 11], rtl::Format("%10d", 1 + longBlocks).data(), 10);
    xbtest::writeFile(path, dbf);

    XBO_dBaseFld t(path, "", true, false);
    t.GetRec(1);
    const std::string read = memoOf(t, 2);
    EXPECT_TRUE(read == text.substr(0, 65519)) << "the format's reader stops at 65519 bytes";
    // Editing another field, and writing back the memo as it was read, keep the long memo.
    t.StringPut("NAME", "edited");
    t.MemoWrite(2, read.data(), int32_t(read.size()));
    t.PutRec(1);
    EXPECT_EQ(t.FieldGet(2), "         1");
    EXPECT_TRUE(memoBytes() == m) << "the memo file is untouched";
    // Replacing the memo writes the whole new text, and the other memo stays.
    std::string longer(100000, 'z');
    const int32_t at = put(t, 1, longer);
    EXPECT_EQ(at, int32_t(next));
    const std::string now = memoBytes();
    EXPECT_TRUE(now.substr(size_t(at) * 512, longer.size() + 2) == longer + "\x1a\x1a");
    t.GetRec(2);
    EXPECT_EQ(memoOf(t, 2), after);
    // A shorter replacement of a different text is written as given.
    const std::string shorter = text.substr(0, 65518) + "!";
    EXPECT_EQ(put(t, 1, shorter), at);
    t.GetRec(1);
    EXPECT_TRUE(memoOf(t, 2) == shorter);
}

TEST_F(MemoTable, RenameMovesTheMemoFile) {
    make(0x83, 1);
    {
        XBO_dBaseFld t(path, "", true, false);
        put(t, 1, "kept");
        t.Rename(dir.file("other"));
        EXPECT_TRUE(std::filesystem::exists(dir.file("other.DBF")));
        EXPECT_TRUE(std::filesystem::exists(dir.file("other.DBT")));
        EXPECT_EQ(xbtest::readFile(dir.file("other.DBT")).substr(8, 9), std::string("OTHER\0\0\0\0", 9));
    }
    XBO_dBaseFld t(dir.file("other.dbf"), "", false, false);
    t.GetRec(1);
    EXPECT_EQ(memoOf(t, 2), "kept");
}

TEST_F(MemoTable, WriterWaitsForTheMemoLock) {
    make(0x83, 1);
    XBO_dBaseFld t(path, "", true, true);
    ASSERT_EQ(put(t, 1, "first"), 1);
    // Another program holds the memo file's lock byte for longer than the wait.
    int fd = ::open(memoPath.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFE - 1;
    fl.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
    t.GetRec(1);
    ErrorRecorder rec;
    std::string longer(2000, 'x');
    {
        xbtest::PauseRecorder pauses;
        t.MemoWrite(2, longer.data(), int32_t(longer.size()));
        EXPECT_EQ(pauses.count(), 100);
        EXPECT_EQ(pauses.askedMs(), 5000u);
    }
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.last().code, 33);
    EXPECT_EQ(rec.last().subcode, 1112);
    EXPECT_EQ(le32At(memoBytes(), 0), 2u) << "nothing was written";
    EXPECT_EQ(t.FieldGet(2), "         1") << "the field keeps its memo";
    EXPECT_EQ(memoOf(t, 2), "first");
    rec.clear();
    {
        // The other program lets go during the wait.
        xbtest::PauseRecorder pauses(0, [&](int n) {
            if (n == 3) ::close(fd);
        });
        EXPECT_EQ(put(t, 1, longer), 2);
        EXPECT_EQ(pauses.count(), 3);
    }
    EXPECT_TRUE(rec.empty());
}

// Tables and memo files another xBase library wrote, and that library reading ours.
TEST(XbMemoInterop, PythonDbfTablesBothWays) {
    if (!xbtest::pythonHas("dbf") || !xbtest::pythonHas("dbfread")) GTEST_SKIP() << "python3-dbf or python3-dbfread not installed";
    qztest::TempDir dir;
    int rc = 0;
    xbtest::runCommand("cd " + dir.path() + " && /usr/bin/python3 -c \"import dbf\n"
                       "for name, kind in (('db3m.dbf', 'db3'), ('vfpm.dbf', 'vfp')):\n"
                       "    t = dbf.Table(name, 'name C(10); notes M; qty N(5,1)', dbf_type=kind)\n"
                       "    t.open(dbf.READ_WRITE)\n"
                       "    t.append(('alpha', 'x' * 1000, 2.5))\n"
                       "    t.append(('beta', 'short memo', -1))\n"
                       "    t.close()\n\" 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    for (const char* name : {"db3m.dbf", "vfpm.dbf"}) {
        SCOPED_TRACE(name);
        {
            XBO_dBaseFld t(dir.file(name), "", true, true);
            ASSERT_EQ(t.RecordCount(), 2);
            t.GetRec(1);
            EXPECT_EQ(t.StringGet("NAME"), "alpha");
            EXPECT_EQ(memoOf(t, 2), std::string(1000, 'x'));
            EXPECT_EQ(t.NumberGet("QTY"), 2.5);
            t.GetRec(2);
            EXPECT_EQ(memoOf(t, 2), "short memo");
            std::string longer(1500, 'L');
            t.MemoWrite(2, longer.data(), int32_t(longer.size()));
            t.PutRec(2);
            t.BlankRecord();
            t.StringPut("NAME", "gamma");
            t.MemoWrite(2, "ours", 4);
            t.Append();
        }
        std::string out = xbtest::runCommand("/usr/bin/python3 -c \"import dbfread\nfor r in dbfread.DBF('" +
                                             dir.file(name) + "'): print(r['NAME'], len(r['NOTES'] or ''), (r['NOTES'] or '')[:4])\"");
        EXPECT_EQ(out, "alpha 1000 xxxx\nbeta 1500 LLLL\ngamma 4 ours\n");
        out = xbtest::runCommand("/usr/bin/python3 -c \"import dbf\nt = dbf.Table('" + dir.file(name) +
                                 "')\nt.open()\nfor r in t: print(r.name.strip(), len(r.notes))\" 2>&1");
        EXPECT_EQ(out, "alpha 1000\nbeta 1500\ngamma 4\n");
    }
}

}  // namespace
