/*
 * Tests pin down how XBO_DiskFile objects share and use files on disk. Objects whose full
 * upper-cased path matches share one system handle, listed in XBobjFileColl once per opener; the
 * first opener's access mode rules that handle, and the last close releases it. Byte-range locks
 * nest per region and are counted per handle. Shared objects (third constructor argument true)
 * place real system locks, while exclusive ones only count them. Failures reach the error
 * procedure, seen through ErrorRecorder or the message text from xbtest::xbMessage, while short
 * reads only set LastError.
 */
#include "xbase/diskfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/win/filelock.h"
#include "test_support/temp_dir.h"
#include "xbtest.h"

namespace {

using namespace xbase;
using xbtest::ErrorRecorder;

// Binary mode keeps the bytes exact. The default ten digits make a 10-byte file whose byte at
// offset n is the digit n, so a 3-byte read at offset 2 yields "234".
std::string makeFile(const qztest::TempDir& dir, const char* name, const std::string& content = "0123456789") {
    std::string p = dir.file(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

// Whether a handle of its own (another "program") can lock the byte range.
bool othersCanLock(const std::string& path, uint32_t offset, uint32_t length) {
    // Open file description locks belong to this fresh descriptor, so they conflict with locks
    // taken through the tested object's handle even inside this process. F_OFD_SETLK returns at
    // once instead of waiting, and closing the descriptor drops any lock it won.
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    bool ok = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    ::close(fd);
    return ok;
}

TEST(XbDiskFile, SameNameSharesOneHandle) {
    qztest::TempDir dir;
    std::string p = makeFile(dir, "t.dbf");
    // The count is taken relative to whatever the collection already holds, and each opened object
    // adds one entry.
    const int before = XBobjFileColl().Count();
    XBO_DiskFile a(p, true, true), b(p, false, true);
    EXPECT_TRUE(a.Closed());
    a.Open();
    b.Open();
    ASSERT_FALSE(b.Closed());
    EXPECT_EQ(a.Handle(), b.Handle());
    EXPECT_EQ(XBobjFileColl().Count(), before + 2);
    a.Close();
    char buf[4] = {};
    // Offset 2 plus 3 bytes leaves Position at 5.
    EXPECT_EQ(b.Read(2, buf, 3), 3);
    EXPECT_EQ(std::string(buf), "234");
    EXPECT_EQ(b.Position(), 5u);
    const int fd = b.Handle();
    b.Close();
    EXPECT_EQ(XBobjFileColl().Count(), before);
    // Once the last sharer closes, the descriptor number is no longer valid, so F_GETFD fails with
    // -1.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the last close closes the handle";
    // Opened again after closing.
    a.Open();
    EXPECT_EQ(a.Read(0, buf, 1), 1);
    a.Close();
    // The handle is the first opener's: a writer sharing a reader's handle cannot write.
    b.Open();
    a.Open();
    EXPECT_EQ(xbtest::xbMessage([&] { a.Write(0, "x", 1); }), "File access denied - " + a.Path());
}

// Names are compared upper-cased, but a message names the file as it is spelled on disk:
// an upper-cased path may be no file at all here.
TEST(XbDiskFile, MessagesNameTheFileAsSpelled) {
    qztest::TempDir dir;
    std::filesystem::create_directory(dir.file("MixedCase"));
    const std::string p = makeFile(dir, "MixedCase/People.dbf");
    XBO_DiskFile reader(p, false, true), writer(p, true, true);
    reader.Open();
    writer.Open();
    EXPECT_EQ(xbtest::xbMessage([&] { writer.Write(0, "x", 1); }), "File access denied - " + p);
    // given in another case, the file found on disk is named
    XBO_DiskFile other(dir.file("mixedcase/PEOPLE.DBF"), true, true);
    other.Open();
    EXPECT_EQ(xbtest::xbMessage([&] { other.Write(0, "x", 1); }), "File access denied - " + p);
}

TEST(XbDiskFile, LocksNestAndConflict) {
    qztest::TempDir dir;
    std::string p = makeFile(dir, "t.dbf");
    XBO_DiskFile f(p, true, true);
    f.Open();
    ASSERT_TRUE(f.LockRegion(0x7FFFFFFE - 3, 1));
    // Locking the same region again nests: the count rises to 2, and two Unlock calls are needed
    // before another descriptor can take it.
    EXPECT_TRUE(f.LockRegion(0x7FFFFFFE - 3, 1));
    EXPECT_EQ(f.LockCount(), 2);
    // While one region is held, a different region is refused with error 33, and LockOffset still
    // reports the region held.
    EXPECT_FALSE(f.LockRegion(0x40000000, 1));
    EXPECT_EQ(f.LastError(), 33);
    EXPECT_EQ(f.LockOffset(), 0x7FFFFFFEu - 3);
    EXPECT_FALSE(othersCanLock(p, 0x7FFFFFFE - 3, 1));
    EXPECT_TRUE(f.Unlock());
    EXPECT_EQ(f.LockCount(), 1);
    EXPECT_FALSE(othersCanLock(p, 0x7FFFFFFE - 3, 1));
    EXPECT_TRUE(f.Unlock());
    EXPECT_EQ(f.LockCount(), 0);
    EXPECT_TRUE(othersCanLock(p, 0x7FFFFFFE - 3, 1));
    // An Unlock with nothing held returns true.
    EXPECT_TRUE(f.Unlock());  // nothing held: still success

    // Another object of the same name shares the handle, so it shares the lock too.
    XBO_DiskFile g(p, true, true);
    g.Open();
    ASSERT_TRUE(f.LockRegion(100, 1));
    // g shares f's handle and its lock bookkeeping, so the region f holds is refused to g as well.
    EXPECT_FALSE(g.LockRegion(100, 1));
    EXPECT_EQ(g.LastError(), 33);
    // A lock still held at close is released completely.
    f.LockRegion(100, 1);
    f.Close();
    EXPECT_TRUE(othersCanLock(p, 100, 1));
}

TEST(XbDiskFile, ExclusiveFilesLockWithoutTheSystem) {
    qztest::TempDir dir;
    std::string p = makeFile(dir, "t.dbf");
    XBO_DiskFile f(p, true, false);
    f.Open();
    EXPECT_TRUE(f.LockRegion(500, 1));
    EXPECT_TRUE(f.LockRegion(600, 1));
    EXPECT_EQ(f.LockCount(), 2);
    // An exclusive object counts its locks but places none in the system, so another descriptor
    // can still lock the same bytes.
    EXPECT_TRUE(othersCanLock(p, 500, 1));
    EXPECT_TRUE(f.LockWholeFile());
    // Truncation needs no lock on an exclusive file.
    f.Truncate(4);
    EXPECT_EQ(f.FileSize(), 4);
}

TEST(XbDiskFile, TruncateOnSharedFileNeedsTheWholeFileLock) {
    qztest::TempDir dir;
    std::string p = makeFile(dir, "t.dbf");
    XBO_DiskFile f(p, true, true);
    f.Open();
    {
        ErrorRecorder rec;
        // On a shared file, Truncate without the whole-file lock reports code 5, subcode 1109 with
        // the path as info, and the size stays 10.
        f.Truncate(3);
        ASSERT_EQ(rec.count(), 1u);
        EXPECT_EQ(rec.last().code, 5);
        EXPECT_EQ(rec.last().subcode, 1109);
        EXPECT_EQ(rec.last().info, f.Path());
    }
    EXPECT_EQ(f.FileSize(), 10);
    ASSERT_TRUE(f.LockWholeFile());
    f.Truncate(3);
    EXPECT_EQ(f.FileSize(), 3);
    // r asks only to read, so its truncation is denied even though it joins f's writable handle.
    EXPECT_EQ(xbtest::xbMessage([&] { XBO_DiskFile r(p, false, true); r.Open(); r.Truncate(1); }),
              "File access denied - " + f.Path());
}

TEST(XbDiskFile, ShortReadIsNotReported) {
    qztest::TempDir dir;
    std::string p = makeFile(dir, "t.dbf");
    XBO_DiskFile f(p, false, true);
    f.Open();
    char buf[32];
    // Only 4 of the 32 bytes exist past offset 6. The short count sets LastError 221 with no
    // report, a read past the end does the same with 0 bytes, and a full read clears LastError to
    // 0.
    EXPECT_EQ(f.Read(6, buf, 32), 4);
    EXPECT_EQ(f.LastError(), 221);
    EXPECT_EQ(f.Read(100, buf, 32), 0);
    EXPECT_EQ(f.LastError(), 221);
    EXPECT_EQ(f.Read(0, buf, 4), 4);
    EXPECT_EQ(f.LastError(), 0);
    // Writing to a read-only file is refused.
    EXPECT_EQ(xbtest::xbMessage([&] { f.Write(0, "x", 1); }), "File access denied - " + f.Path());
}

TEST(XbDiskFile, ShortWritesAndFullDisksAreErrors) {
    // /dev/full opens normally but fails every write, so 0 bytes are returned with LastError 112
    // and one report with subcode 1102.
    if (std::filesystem::exists("/dev/full")) {
        XBO_DiskFile full("/dev/full", true, true);
        full.Open();
        ASSERT_FALSE(full.Closed());
        ErrorRecorder rec;
        EXPECT_EQ(full.Write(0, "abc", 3), 0);
        EXPECT_EQ(full.LastError(), 112);
        ASSERT_EQ(rec.count(), 1u);
        EXPECT_EQ(rec.last().subcode, 1102);
    }
    // A file size limit stops the write half-way: the part written is no success.
    qztest::TempDir dir;
    const std::string p = makeFile(dir, "t.dbf", "");
    // Forking confines the file size limit and the ignored SIGXFSZ to the child. If the signal
    // were not ignored, crossing the limit would kill the child instead of returning a short
    // write.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {100, 100};
        // Each failed expectation sets its own bit, and a failed setrlimit sets 10, so exit status
        // 0 means every check passed.
        int code = setrlimit(RLIMIT_FSIZE, &lim) == 0 ? 0 : 10;
        XBO_DiskFile f(p, true, true);
        f.Open();
        ErrorRecorder rec;
        const std::string data(200, 'x');
        // With a 100-byte limit, a 200-byte write stores only the first 100 bytes. Write returns
        // 100, still leaves LastError nonzero and reports once with subcode 1102.
        if (f.Write(0, data.data(), 200) != 100) code |= 1;
        if (f.LastError() == 0 || rec.count() != 1 || rec.last().subcode != 1102) code |= 2;
        // A 50-byte write inside the limit succeeds and clears LastError again.
        if (f.Write(0, data.data(), 50) != 50 || f.LastError() != 0) code |= 4;
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::filesystem::file_size(p), 100u);
}

TEST(XbDiskFile, NamesAreFullUpperCasePaths) {
    qztest::TempDir dir;
    std::filesystem::create_directory(dir.file("data"));
    makeFile(dir, "data/x.dbf");
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        // Backslashes are accepted as separators, and the relative name is resolved against the
        // current directory into an upper-cased full path with forward slashes.
        XBO_DiskFile f("data\\x.dbf", false, true);
        EXPECT_EQ(f.NameKey(), UpperBytes(std::filesystem::current_path().string() + "/data/x.dbf"));
        EXPECT_TRUE(f.Existed());
        f.Open();
        EXPECT_FALSE(f.Closed());
        // The letter case of the name on disk does not matter.
        XBO_DiskFile g("DATA/X.DBF", false, true);
        EXPECT_TRUE(g.Existed());
        g.Open();
        EXPECT_EQ(g.Handle(), f.Handle());
    }
    // This runs after the inner block so both objects have closed before the directory changes
    // back.
    std::filesystem::current_path(old);
}

TEST(XbDiskFile, OpenFailuresReachTheErrorProcedure) {
    qztest::TempDir dir;
    std::string p = makeFile(dir, "t.dbf");
    XBO_DiskFile missing(dir.file("none.dbf"), false, true);
    EXPECT_FALSE(missing.Existed());
    // A missing file reports "File not found" with its path and stays closed.
    EXPECT_EQ(xbtest::xbMessage([&] { missing.Open(); }), "File not found - " + missing.Path());
    EXPECT_TRUE(missing.Closed());

    // Another program holds it open: an exclusive open is refused.
    uint32_t err;
    // A DenyNone handle stands for another program holding the file. An exclusive open is refused
    // while it exists and succeeds once it closes.
    int other = win::OpenSharedFile(p, false, win::TShareMode::DenyNone, err);
    ASSERT_GE(other, 0);
    XBO_DiskFile ex(p, true, false);
    EXPECT_EQ(xbtest::xbMessage([&] { ex.Open(); }), "File access denied - " + ex.Path());
    EXPECT_TRUE(ex.Closed());
    win::CloseSharedFile(other);
    ex.Open();
    EXPECT_FALSE(ex.Closed());

    // Creating a file some object of the process has open is error 12.
    XBO_DiskFile again(p, true, false);
    // ex still has this name open, so CreateAndOpen through a second object is refused with the
    // invalid access code message.
    EXPECT_EQ(xbtest::xbMessage([&] { again.CreateAndOpen(); }), "Invalid file access code - " + again.Path());

    XBO_DiskFile longName(std::string(300, 'a'), false, false);
    // A 300-character name fails to open with error 206, subcode 1107 in the message.
    EXPECT_NE(xbtest::xbMessage([&] { longName.Open(); }).find("XB Error 206, SubCode 1107"), std::string::npos);
}

TEST(XbDiskFile, ExclusiveReadersDoNotShutEachOtherOut) {
    qztest::TempDir dir;
    std::string p = makeFile(dir, "t.dbf");
    uint32_t err;
    int reader = win::OpenSharedFile(p, false, win::TShareMode::DenyNone, err);
    ASSERT_GE(reader, 0);
    XBO_DiskFile ro(p, false, false);
    // An exclusive read-only open succeeds even while another reader has the file.
    ro.Open();
    EXPECT_FALSE(ro.Closed());
    // A writer that wants the file to itself is refused while anyone reads it.
    XBO_DiskFile rw(dir.file("T.DBF"), true, false);
    // T.DBF matches ro's key, so rw simply joins ro's handle and no exclusive open is attempted.
    EXPECT_EQ(xbtest::xbMessage([&] { rw.Open(); }), "");  // same name: shares ro's handle
    rw.Close();
    ro.Close();
    XBO_DiskFile writer(p, true, false);
    // With no object of this process holding the file, a fresh exclusive writer is refused while
    // the outside reader stays open.
    EXPECT_EQ(xbtest::xbMessage([&] { writer.Open(); }), "File access denied - " + writer.Path());
    win::CloseSharedFile(reader);
    writer.Open();
    EXPECT_FALSE(writer.Closed());
    // Creating over a file another program has open is refused rather than cutting it short.
    writer.Close();
    reader = win::OpenSharedFile(p, false, win::TShareMode::DenyNone, err);
    XBO_DiskFile creator(p, true, true);
    EXPECT_EQ(xbtest::xbMessage([&] { creator.CreateAndOpen(); }), "File access denied - " + creator.Path());
    // The refused create leaves the 10 bytes intact; after the reader closes, CreateAndOpen
    // empties the file.
    EXPECT_EQ(std::filesystem::file_size(p), 10u);
    win::CloseSharedFile(reader);
    creator.CreateAndOpen();
    EXPECT_FALSE(creator.Closed());
    EXPECT_EQ(creator.FileSize(), 0);
}

TEST(XbDiskFile, CreateWriteFlushRename) {
    qztest::TempDir dir;
    XBO_DiskFile f(dir.file("new.dbf"), true, false);
    EXPECT_FALSE(f.Existed());
    f.CreateAndOpen();
    ASSERT_FALSE(f.Closed());
    // Writing at offset 5 of a new empty file moves Position to 8. The file is Dirty until Flush,
    // and afterwards its size is 8, counting the gap before offset 5.
    EXPECT_EQ(f.Write(5, "abc", 3), 3);
    EXPECT_TRUE(f.Dirty());
    EXPECT_EQ(f.Position(), 8u);
    f.Flush();
    EXPECT_FALSE(f.Dirty());
    EXPECT_EQ(f.FileSize(), 8);
    // Rename keeps the file open and moves its name key to the new path.
    f.Rename(dir.file("moved.dbf"));
    EXPECT_FALSE(f.Closed());
    EXPECT_EQ(f.NameKey(), UpperBytes(dir.file("moved.dbf")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("moved.dbf")));
    char buf[3];
    EXPECT_EQ(f.Read(5, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // A failed rename reports and leaves the file open under its old name.
    EXPECT_NE(xbtest::xbMessage([&] { f.Rename(dir.file("no/such/dir.dbf")); }), "");
    EXPECT_FALSE(f.Closed());
    // After a failed rename the key still names moved.dbf.
    EXPECT_EQ(f.NameKey(), UpperBytes(dir.file("moved.dbf")));
}

TEST(XbDiskFile, ObjectsSharingAHandleDoNotMixTransfers) {
    qztest::TempDir dir;
    // The 64 KiB file splits into halves of 64 blocks of 512 bytes each. Thread a cycles through
    // blocks in the first half and thread b through the second, both on one shared handle, so a
    // mismatched read means one thread's transfer landed at the other's position.
    std::string p = makeFile(dir, "t.dbf", std::string(64 * 1024, '.'));
    XBO_DiskFile a(p, true, true), b(p, true, true);
    a.Open();
    b.Open();
    ASSERT_EQ(a.Handle(), b.Handle());
    // Each thread writes its own pattern into its own half and reads it back at once.
    std::atomic<int> bad{0};
    auto work = [&](XBO_DiskFile& f, char c, uint32_t base) {
        std::string block(512, c), back(512, 0);
        for (int i = 0; i < 200; ++i) {
            uint32_t pos = base + uint32_t(i % 64) * 512;
            f.Write(pos, block.data(), 512);
            if (f.Read(pos, back.data(), 512) != 512 || back != block) ++bad;
        }
    };
    std::thread t1(work, std::ref(a), 'a', 0u), t2(work, std::ref(b), 'b', 32u * 1024);
    t1.join();
    t2.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(XbDiskFile, LockProtocolNumbers) {
    struct Case {
        // The Default protocol expects the same three numbers as FoxLock.
        TxbLokProtocol p;
        uint32_t file, record, length;
    } cases[] = {
        {TxbLokProtocol::Default, 0x40000000u, 0x7FFFFFFEu, 0x3FFFFFFFu},
        {TxbLokProtocol::FoxLock, 0x40000000u, 0x7FFFFFFEu, 0x3FFFFFFFu},
        {TxbLokProtocol::DB4Lock, 0x40000000u, 0xEFFFFFFFu, 0xB0000000u},
        {TxbLokProtocol::ClipLock, 1000000000u, 1000000000u, 1000000000u},
    };
    for (const auto& c : cases) {
        TxbLockBases b = LockBasesOf(c.p);
        EXPECT_EQ(b.FileBase, c.file);
        EXPECT_EQ(b.RecordBase, c.record);
        EXPECT_EQ(b.FileLength, c.length);
    }
}

}  // namespace
