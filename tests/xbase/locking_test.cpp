// Table locks seen from other processes: a second engine process (fork), a Python process
// holding fcntl.lockf locks, and two processes appending at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"
#include "xbase/dbf.h"
#include "xbtest.h"

namespace {

using namespace xbase;
using xbtest::xbMessage;

// A line-by-line conversation with a child process.
class Child {
public:
    // Forks; the child answers each line it reads with answer(line) until "quit" or end of input.
    explicit Child(std::function<std::string(const std::string&)> answer) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            FIn = toChild[0];
            FOut = fromChild[1];
            int code = 0;
            try {
                for (std::string line; readLine(line) && line != "quit";) sendLine(answer(line));
            } catch (...) {
                code = 1;
            }
            _exit(code);
        }
        close(toChild[0]);
        close(fromChild[1]);
        FOut = toChild[1];
        FIn = fromChild[0];
    }
    // Runs a program with its standard input and output connected to us.
    explicit Child(const std::vector<std::string>& argv) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        FOut = toChild[1];
        FIn = fromChild[0];
    }
    ~Child() {
        if (FPid <= 0) return;
        sendLine("quit");
        close(FOut);
        close(FIn);
        int status = 0;
        waitpid(FPid, &status, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return FPid > 0; }
    std::string ask(const std::string& line) {
        sendLine(line);
        std::string reply;
        return readLine(reply) ? reply : "<no answer>";
    }

private:
    bool readLine(std::string& line) {
        line.clear();
        char c;
        while (read(FIn, &c, 1) == 1) {
            if (c == '\n') return true;
            line += c;
        }
        return false;
    }
    void sendLine(const std::string& line) {
        std::string s = line + "\n";
        if (write(FOut, s.data(), s.size()) != ssize_t(s.size())) return;
    }
    pid_t FPid = -1;
    int FIn = -1, FOut = -1;
};

// A table NAME C(10), NUM N(8) with three records: header 97 bytes, records 19.
struct Locking : ::testing::Test {
    static constexpr uint32_t kHeader = 32 + 2 * 32 + 1, kRecord = 19;
    qztest::TempDir dir;
    std::string path = dir.file("shared.dbf");
    void SetUp() override { xbtest::makeDbf(path, 0x03, {{"NAME", 'C', 10, 0}, {"NUM", 'N', 8, 0}}, {"a", "b", "c"}); }

    // The engine in a second process, opened after the fork so that its handle is its own.
    // Commands: "record n" and "table" try that lock once and give it back; "append" appends a
    // record named "child". The answer is "free", "appended n", or the error text (with the
    // pauses waited before it for "append").
    std::unique_ptr<Child> secondEngine() {
        const std::string p = path;
        auto table = std::make_shared<std::unique_ptr<XBO_dBaseFld>>();
        return std::make_unique<Child>([p, table](const std::string& cmd) -> std::string {
            if (!*table) *table = std::make_unique<XBO_dBaseFld>(p, "", true, true);
            XBO_dBaseFld& t = **table;
            auto refused = [&] {
                const std::string text = xbMessage([&] { t.FoundError(t.LastError(), 0, t.Path().c_str()); });
                return rtl::Format("%d ", int(t.LastError())) + text;
            };
            if (cmd.rfind("record ", 0) == 0) {
                t.GetRec(std::stoi(cmd.substr(7)));
                if (!t.LockRecord()) return refused();
                t.Unlock();
                return "free";
            }
            if (cmd == "table") {
                if (!t.LockTable()) return refused();
                t.Unlock();
                return "free";
            }
            if (cmd == "append") {
                xbtest::PauseRecorder pauses;
                t.BlankRecord();
                t.StringPut("NAME", "child");
                std::string text = xbMessage([&] { t.Append(); });
                if (text.empty()) return rtl::Format("appended %d", int(t.RecordCount()));
                return rtl::Format("%d pauses, ", pauses.count()) + text;
            }
            return "unknown command " + cmd;
        });
    }
};

TEST_F(Locking, SecondProcessGetsTheLockedRecordError) {
    auto other = secondEngine();
    ASSERT_TRUE(other->running());
    XBO_dBaseFld t(path, "", true, true);
    const std::string locked = "33 Record locked by another user - " + t.Path();
    t.GetRec(2);
    ASSERT_TRUE(t.LockRecord());
    EXPECT_EQ(other->ask("record 2"), locked);
    EXPECT_EQ(other->ask("record 1"), "free");
    EXPECT_EQ(other->ask("table"), locked) << "the table lock covers every record";
    // Appending takes another region: not kept out by a record lock.
    EXPECT_EQ(other->ask("append"), "appended 4");
    ASSERT_TRUE(t.Unlock());
    EXPECT_EQ(other->ask("record 2"), "free");
    // And the other way round: the second process's lock keeps us out.
    ASSERT_TRUE(t.LockTable());
    EXPECT_EQ(t.RecordCount(), 4) << "taking the table lock re-reads the header";
    ASSERT_TRUE(t.Unlock());
}

TEST_F(Locking, NestedLocksHoldUntilTheLastUnlock) {
    xbtest::PauseRecorder quick(100);  // the child inherits it: its appends wait briefly
    auto other = secondEngine();
    XBO_dBaseFld t(path, "", true, true);
    const std::string locked = "33 Record locked by another user - " + t.Path();
    t.GetRec(3);
    ASSERT_TRUE(t.LockRecord());
    ASSERT_TRUE(t.LockRecord());
    EXPECT_EQ(t.LockCount(), 2);
    EXPECT_FALSE(t.LockTable()) << "a second region is refused while the record is held";
    EXPECT_EQ(t.LastError(), 33);
    EXPECT_EQ(other->ask("record 3"), locked);
    t.Unlock();
    EXPECT_EQ(other->ask("record 3"), locked);
    t.Unlock();
    EXPECT_EQ(other->ask("record 3"), "free");

    // A table lock taken twice with a record lock nested inside: three levels.
    ASSERT_TRUE(t.LockTable());
    ASSERT_TRUE(t.LockTable());
    ASSERT_TRUE(t.LockRecord());
    EXPECT_EQ(t.LockCount(), 3);
    EXPECT_EQ(other->ask("record 1"), locked);
    EXPECT_EQ(other->ask("append"), "100 pauses, Record locked by another user - " + t.Path());
    for (int level = 3; level > 1; --level) {
        t.Unlock();
        EXPECT_TRUE(t.TableLocked());
        EXPECT_EQ(other->ask("table"), locked) << level;
    }
    t.Unlock();
    EXPECT_FALSE(t.TableLocked());
    EXPECT_EQ(other->ask("table"), "free");
    EXPECT_EQ(other->ask("append"), "appended 4");
}

TEST_F(Locking, AppendWaitsForTheAppendLockAndWritesNothingWithoutIt) {
    xbtest::PauseRecorder quick(100);
    auto other = secondEngine();
    XBO_dBaseFld t(path, "", true, true);
    ASSERT_TRUE(t.LockAppend());
    EXPECT_EQ(t.LockOffset(), 0x7FFFFFFEu);
    const auto size = std::filesystem::file_size(path);
    // The full wait of the lock loop, then the engine's error.
    EXPECT_EQ(other->ask("append"), "100 pauses, Record locked by another user - " + t.Path());
    EXPECT_EQ(std::filesystem::file_size(path), size);
    EXPECT_EQ(xbtest::le32At(xbtest::readFile(path), 4), 3u);
    // Nested: one Unlock keeps it.
    ASSERT_TRUE(t.LockAppend());
    t.Unlock();
    EXPECT_EQ(other->ask("append"), "100 pauses, Record locked by another user - " + t.Path());
    t.Unlock();
    EXPECT_EQ(other->ask("append"), "appended 4");
    t.ReadHeader();
    EXPECT_EQ(t.RecordCount(), 4);
    t.GetRec(4);
    EXPECT_EQ(t.StringGet("NAME"), "child");
    // Our own append while we hold a record lock cannot wait the conflict away: refused at once.
    t.GetRec(1);
    ASSERT_TRUE(t.LockRecord());
    xbtest::PauseRecorder counted;
    EXPECT_EQ(xbMessage([&] { t.Append(); }), "Record locked by another user - " + t.Path());
    EXPECT_EQ(counted.count(), 0);
    EXPECT_EQ(t.RecordCount(), 4);
    t.Unlock();
}

// Python's fcntl.lockf takes classic POSIX locks; they and our locks exclude each other.
const char* kPythonLocker =
    "import fcntl, os, sys\n"
    "fd = os.open(sys.argv[1], os.O_RDWR)\n"
    "for line in sys.stdin:\n"
    "    parts = line.split()\n"
    "    if len(parts) != 2:\n"
    "        break\n"
    "    cmd, offset = parts\n"
    "    if cmd == 'lock':\n"
    "        try:\n"
    "            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, int(offset), 0)\n"
    "            print('locked', flush=True)\n"
    "        except OSError:\n"
    "            print('busy', flush=True)\n"
    "    elif cmd == 'unlock':\n"
    "        fcntl.lockf(fd, fcntl.LOCK_UN, 1, int(offset), 0)\n"
    "        print('unlocked', flush=True)\n"
    "";

TEST_F(Locking, ConflictWithALockPythonHolds) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 not installed";
    const std::string script = dir.file("locker.py");
    xbtest::writeFile(script, kPythonLocker);
    Child python({"/usr/bin/python3", script, path});
    ASSERT_TRUE(python.running());
    const uint32_t record2 = 0x40000000u + kHeader + kRecord, record1 = 0x40000000u + kHeader;
    ASSERT_EQ(python.ask("lock " + std::to_string(record2)), "locked");

    XBO_dBaseFld t(path, "", true, true);
    t.GetRec(2);
    EXPECT_FALSE(t.LockRecord());
    EXPECT_EQ(t.LastError(), 33);
    EXPECT_EQ(t.LockCount(), 0);
    EXPECT_EQ(xbMessage([&] { t.FoundError(t.LastError(), 0, t.Path().c_str()); }),
              "Record locked by another user - " + t.Path());
    EXPECT_FALSE(t.LockTable());
    t.GetRec(1);
    ASSERT_TRUE(t.LockRecord());
    EXPECT_EQ(python.ask("lock " + std::to_string(record1)), "busy");
    t.Unlock();
    EXPECT_EQ(python.ask("lock " + std::to_string(record1)), "locked");
    EXPECT_EQ(python.ask("unlock " + std::to_string(record1)), "unlocked");
    EXPECT_EQ(python.ask("unlock " + std::to_string(record2)), "unlocked");
    t.GetRec(2);
    ASSERT_TRUE(t.LockRecord());
    t.Unlock();

    // Python holds the append byte: the append waits the whole loop and writes nothing...
    ASSERT_EQ(python.ask("lock " + std::to_string(0x7FFFFFFEu)), "locked");
    t.BlankRecord();
    t.StringPut("NAME", "ours");
    {
        xbtest::PauseRecorder pauses;
        EXPECT_EQ(xbMessage([&] { t.Append(); }), "Record locked by another user - " + t.Path());
        EXPECT_EQ(pauses.count(), 100);
        EXPECT_EQ(pauses.askedMs(), 5000u);
    }
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(std::filesystem::file_size(path), kHeader + 3 * kRecord + 1);
    // ...and succeeds when Python lets go during the wait.
    {
        xbtest::PauseRecorder pauses(0, [&](int n) {
            if (n == 3) python.ask("unlock " + std::to_string(0x7FFFFFFEu));
        });
        EXPECT_EQ(xbMessage([&] { t.Append(); }), "");
        EXPECT_EQ(pauses.count(), 3);
    }
    EXPECT_EQ(t.RecordCount(), 4);
    EXPECT_EQ(python.ask("lock " + std::to_string(0x7FFFFFFEu)), "locked") << "the append released its lock";
}

TEST_F(Locking, TwoProcessesAppendingLoseNoRecord) {
    constexpr int kEach = 1000;
    xbtest::makeDbf(path, 0x03, {{"NAME", 'C', 10, 0}, {"NUM", 'N', 8, 0}});
    // A short pause keeps the run quick; the loop's attempts are what keeps records apart.
    xbtest::PauseRecorder quick(200);
    auto appendAll = [&](char tag) {
        XBO_dBaseFld t(path, "", true, true);
        for (int i = 0; i < kEach; ++i) {
            t.BlankRecord();
            t.StringPut("NAME", rtl::Format("%c%04d", tag, i));
            t.NumberPut("NUM", i);
            t.Append();
            // A breath between appends lets the other process in, so that the two interleave.
            usleep(20);
        }
    };
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c;
        int code = read(go[0], &c, 1) == 1 ? 0 : 2;
        try {
            appendAll('B');
        } catch (...) {
            code = 1;
        }
        _exit(code);
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    std::string error = xbMessage([&] { appendAll('A'); });
    int status = 0;
    waitpid(pid, &status, 0);
    close(go[0]);
    close(go[1]);
    EXPECT_EQ(error, "");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string bytes = xbtest::readFile(path);
    EXPECT_EQ(bytes.size(), kHeader + 2 * kEach * kRecord + 1);
    EXPECT_EQ(bytes.back(), '\x1a');
    EXPECT_EQ(xbtest::le32At(bytes, 4), uint32_t(2 * kEach));
    XBO_dBaseFld t(path, "", false, true);
    ASSERT_EQ(t.RecordCount(), 2 * kEach);
    int next[2] = {0, 0}, switches = 0;
    char last = 0;
    std::set<std::string> seen;
    for (t.GetRec(xbgFirst); !t.IsEOF(); t.GetRec(xbgNext)) {
        const std::string name = t.StringGet("NAME");
        ASSERT_EQ(name.size(), 5u) << "record " << t.RecNum();
        ASSERT_TRUE(name[0] == 'A' || name[0] == 'B') << name;
        int& expected = next[name[0] - 'A'];
        // Each process's records follow one another in its own order.
        EXPECT_EQ(name, rtl::Format("%c%04d", name[0], expected)) << "record " << t.RecNum();
        EXPECT_EQ(t.NumberGet("NUM"), expected);
        expected = std::stoi(name.substr(1)) + 1;
        seen.insert(name);
        if (last && name[0] != last) ++switches;
        last = name[0];
    }
    EXPECT_EQ(seen.size(), size_t(2 * kEach));
    // Only interleaved appends show anything; say so when the two ran one after the other.
    if (switches < 10) std::printf("note: the two processes barely overlapped (%d switches)\n", switches);
}

}  // namespace
