// Compound files: ours read by python3-olefile, files written by libgsf's gsf tool read by us,
// updates that keep other elements, and damaged files refused without harm.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>

#include "platform/storage/storage.h"
#include "test_support/olefile.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace {

using qztest::Hex;
using qztest::OlefileDump;
using qztest::ReadWholeFile;
using qztest::WriteWholeFile;
using storage::TStorage;

// Returns the stream's bytes as a string, or "<missing>" when the storage has no such stream, so a
// missing stream never compares equal to an empty one.
std::string StreamText(const TStorage& s, const std::string& name) {
    auto stream = s.OpenStream(name);
    if (!stream) return "<missing>";
    return std::string(stream->Bytes().begin(), stream->Bytes().end());
}

TEST(Storage, WrittenFileReadByOlefile) {
    qztest::TempDir dir;
    std::string path = dir.file("a.ole");
    auto s = TStorage::Create(path);
    ASSERT_TRUE(s);
    // The length 3 takes the trailing zero byte along, so the dump must show 616200 for "ab" plus
    // that zero.
    s->WriteStream("Name", "ab\0", 3);
    s->WriteStream("Empty", "", 0);
    std::string big(5000, 'x');  // beyond the mini-stream cut-off
    // A different last byte makes a dropped or padded final byte visible in the hex comparison.
    big[4999] = 'y';
    s->WriteStream("Big", big.data(), big.size());
    ASSERT_TRUE(s->Commit());
    // OlefileDump reads the committed file with python3-olefile and prints name=hex lines, so
    // these checks pass only if that reader accepts the layout.
    std::string out = OlefileDump(path);
    EXPECT_NE(out.find("Name=616200\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Empty=\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Big=" + Hex(big) + "\n"), std::string::npos);
}

TEST(Storage, ReadsFileWrittenByGsfAndKeepsOtherElementsOnUpdate) {
    qztest::TempDir dir;
    WriteWholeFile(dir.file("Name"), std::string("hello\0", 6));
    WriteWholeFile(dir.file("Script"), "a\r\nb\r\n");
    WriteWholeFile(dir.file("Icon"), "");
    std::string sub = dir.file("sub");
    ASSERT_EQ(qztest::run("mkdir " + qztest::q(sub)).code, 0);
    WriteWholeFile(sub + "/inner", "kept");
    std::string path = dir.file("g.ole");
    // gsf builds g.ole from the three files and the folder sub, which becomes a storage holding
    // inner; Icon is empty to cover a zero-length stream.
    auto r = qztest::run("cd " + qztest::q(dir.path()) + " && gsf createole g.ole Name Script Icon sub");
    ASSERT_EQ(r.code, 0) << r.out;

    auto s = TStorage::Open(path, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(StreamText(*s, "Name"), std::string("hello\0", 6));
    EXPECT_EQ(StreamText(*s, "Script"), "a\r\nb\r\n");
    EXPECT_EQ(StreamText(*s, "Icon"), "");
    // A storage is listed among the elements but is not a stream, so HasStream refuses it.
    EXPECT_FALSE(s->HasStream("sub"));
    ASSERT_TRUE(s->Elements().count("sub"));
    EXPECT_TRUE(s->Elements().at("sub").IsStorage);

    // Only Name is rewritten; the dump after Commit must still hold Script with its CR LF bytes
    // and the stream inside sub, carried over from the old file.
    s->WriteStream("Name", "x", 1);
    ASSERT_TRUE(s->Commit());
    std::string out = OlefileDump(path);
    EXPECT_NE(out.find("Name=78\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Script=610d0a620d0a\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sub/inner=6b657074\n"), std::string::npos) << out;
}

TEST(Storage, RefusesWhatIsNotACompoundFile) {
    qztest::TempDir dir;
    std::string text = dir.file("t.txt");
    WriteWholeFile(text, "just some text\n");
    // Opening for writing refuses plain text, and the last check shows the refused file was left
    // unchanged.
    EXPECT_FALSE(TStorage::Open(text, true));
    EXPECT_FALSE(TStorage::Open(dir.file("missing.ole"), false));
    EXPECT_FALSE(TStorage::Open(dir.path(), false));
    EXPECT_FALSE(TStorage::Create(dir.file("no/such/folder/x.ole")));
    EXPECT_EQ(ReadWholeFile(text), "just some text\n");
}

// After a refusal errno says why: the system's error, or 0 for a file of another kind.
TEST(Storage, ARefusalLeavesTheReasonInErrno) {
    qztest::TempDir dir;
    const std::string text = dir.file("t.txt");
    WriteWholeFile(text, "just some text\n");
    const struct {
        std::string what;
        std::function<bool()> fails;
        int err;
    } cases[] = {
        {"text", [&] { return !TStorage::Open(text, false); }, 0},
        {"missing", [&] { return !TStorage::Open(dir.file("missing.ole"), false); }, ENOENT},
        {"folder", [&] { return !TStorage::Open(dir.path(), false); }, EISDIR},
        {"no folder", [&] { return !TStorage::Create(dir.file("no/such/folder/x.ole")); }, ENOENT},
    };
    for (const auto& c : cases) {
        // errno first gets a value no case expects, so each refusal must set it itself, including
        // to 0 for the text file.
        errno = 12345;
        EXPECT_TRUE(c.fails()) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
    }
    // a folder that went between Create and Commit
    const std::string sub = dir.file("sub");
    std::filesystem::create_directory(sub);
    auto s = TStorage::Create(sub + "/x.ole");
    ASSERT_TRUE(s);
    // remove succeeds only on an empty folder, so Create has not yet made the file; the missing
    // folder is met first at Commit.
    std::filesystem::remove(sub);
    errno = 0;
    EXPECT_FALSE(s->Commit());
    EXPECT_EQ(errno, ENOENT);
}

TEST(Storage, NothingWrittenWithoutCommit) {
    qztest::TempDir dir;
    std::string path = dir.file("a.ole");
    {
        auto s = TStorage::Create(path);
        ASSERT_TRUE(s);
        s->WriteStream("A", "1", 1);
        ASSERT_TRUE(s->Commit());
    }
    // The first session's committed bytes are the baseline for the uncommitted second one.
    std::string before = ReadWholeFile(path);
    {
        auto s = TStorage::Open(path, true);
        ASSERT_TRUE(s);
        // This change is dropped when s goes out of scope without Commit.
        s->WriteStream("A", "2", 1);
    }
    EXPECT_EQ(ReadWholeFile(path), before);
    // The listing shows that no temporary or side file was left next to a.ole.
    EXPECT_EQ(qztest::run("ls " + qztest::q(dir.path())).out, "a.ole\n");
}

// Truncated and mutated files are refused or read within the file's size; never a crash.
TEST(Storage, DamagedFilesAreHandled) {
    // Nothing can be created under /dev/null, since it is not a folder.
    auto s = TStorage::Create("/dev/null/none");
    EXPECT_FALSE(s);
    qztest::TempDir dir;
    auto good = TStorage::Create(dir.file("g.ole"));
    ASSERT_TRUE(good);
    std::string big(9000, 'q');
    good->WriteStream("Big", big.data(), big.size());
    good->WriteStream("Small", "abc", 3);
    // SaveToBytes gives the image in memory without Commit, so every damaged variant below is read
    // through OpenFromMemory.
    std::vector<uint8_t> bytes = good->SaveToBytes();
    ASSERT_TRUE(TStorage::OpenFromMemory(bytes.data(), bytes.size()));
    // The cuts cover an empty buffer, a partial header, one byte short of 512, exactly 512, half,
    // and all but the last byte; any cut that is accepted must give no element more data than the
    // cut holds.
    for (size_t cut : {size_t(0), size_t(8), size_t(511), size_t(512), bytes.size() / 2, bytes.size() - 1}) {
        auto t = TStorage::OpenFromMemory(bytes.data(), cut);
        if (!t) continue;
        for (auto& [name, e] : t->Elements()) EXPECT_LE(e.Data.size(), cut) << name;
    }
    // A root entry naming siblings (here the streams themselves): the tree reads as before and
    // nothing is built outside it (the leak checker would see such entries).
    {
        std::vector<uint8_t> m = bytes;
        // The compound file header stores the first directory sector at 0x30 (only its low two
        // bytes are read here) and the sector shift at 0x1E; the header takes the place of sector
        // -1, so sector n starts at (n+1) << shift, e.g. (1+1) << 9 = 1024, where the root entry
        // comes first.
        const size_t root = (size_t(m[0x30] | m[0x31] << 8) + 1) << m[0x1E];
        ASSERT_LE(root + 0x4C, m.size());
        for (uint8_t left : {1, 2}) {
            // Offsets 0x44 and 0x48 of a directory entry hold its left and right sibling ids; the
            // two passes point them at entries 1 and 2 in both orders.
            m[root + 0x44] = left;
            m[root + 0x48] = uint8_t(3 - left);
            // Clearing the upper three bytes of each little-endian four-byte id makes it exactly 1
            // or 2.
            std::fill(m.begin() + long(root) + 0x45, m.begin() + long(root) + 0x48, 0);
            std::fill(m.begin() + long(root) + 0x49, m.begin() + long(root) + 0x4C, 0);
            auto t = TStorage::OpenFromMemory(m.data(), m.size());
            ASSERT_TRUE(t);
            EXPECT_EQ(StreamText(*t, "Small"), "abc");
            EXPECT_EQ(StreamText(*t, "Big"), big);
            // Two elements means the streams reached as the root's siblings were not added a
            // second time.
            EXPECT_EQ(t->Elements().size(), 2u);
        }
    }
    // A fixed seed repeats the same 300 damaged images on every run; each round overwrites 8 bytes
    // at random places.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> m = bytes;
        for (int k = 0; k < 8; ++k) m[rng() % m.size()] = uint8_t(rng());
        auto t = TStorage::OpenFromMemory(m.data(), m.size());
        if (!t) continue;
        size_t total = 0;
        for (auto& [name, e] : t->Elements()) total += e.Data.size();
        // Even for a damaged image, all element data together must fit in the bytes it came from,
        // so no part of the file is counted twice.
        EXPECT_LE(total, m.size());
    }
}

}  // namespace
