/*
 * Tests the registry emulation in its two modes. MemoryRegistry switches the process to the
 * in-memory store and empties it before each test. FileRegistry gives each test a fresh folder
 * through QZ_REGISTRY_DIR, where every root key is kept in a file of its own. The file-backed
 * tests use forked processes to check what other processes see and what concurrent writers keep.
 * They also check that an unchanged value causes no rewrite, that malformed files are rejected
 * with one kind of error, that keys stop at 512 levels, and how many name comparisons a large load
 * makes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win/registry.h"
#include "test_support/env_var.h"
#include "test_support/temp_dir.h"

using namespace win;

namespace {

class MemoryRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegistryMode(RegistryMode::InMemory);
        // Emptied after the switch so that no key written by an earlier test in this process is
        // seen.
        ClearMemoryRegistry();
    }
    // Leaves the process in file-backed mode for whatever runs next.
    void TearDown() override { SetRegistryMode(RegistryMode::FileBacked); }
};

// Points the file-backed registry at a fresh folder for one test.
class FileRegistry : public ::testing::Test {
protected:
    void SetUp() override { SetRegistryMode(RegistryMode::FileBacked); }
    void TearDown() override { SetRegistryMode(RegistryMode::FileBacked); }
    // Declared before registry on purpose: members are built in declaration order, and registry
    // reads dir.path() when it is built.
    qztest::TempDir dir;
    const qztest::EnvVar registry{"QZ_REGISTRY_DIR", dir.path()};
};

}  // namespace

TEST_F(MemoryRegistry, KeysAreCaseInsensitiveAndCasePreserving) {
    TRegistry r;
    r.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(r.OpenKey("QZFileviewers\\.PCX", true));
    EXPECT_EQ(r.CurrentPath(), "QZFileviewers\\.PCX");
    // The leading backslash names the path from the root, and lowercase still finds the key
    // created above.
    ASSERT_TRUE(r.OpenKey("\\qzfileviewers", false));
    rtl::TStringList names;
    r.GetKeyNames(names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names[0], ".PCX");
    EXPECT_TRUE(r.KeyExists("\\QZFILEVIEWERS\\.pcx"));
    EXPECT_FALSE(r.OpenKey("\\Missing", false));
    EXPECT_EQ(r.CurrentPath(), "qzfileviewers");  // a failed open keeps the open key
}

TEST_F(MemoryRegistry, ValuesByTypeAndTheirErrors) {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("Software\\Test", true));
    r.WriteString("Name", "Grüße");
    r.WriteInteger("Count", -5);
    r.WriteBool("Flag", true);
    const uint8_t bytes[] = {1, 2, 3};
    r.WriteBinaryData("Blob", bytes, 3);
    EXPECT_EQ(r.ReadString("name"), "Grüße");
    EXPECT_EQ(r.ReadInteger("COUNT"), -5);
    EXPECT_TRUE(r.ReadBool("Flag"));
    uint8_t out[3] = {};
    EXPECT_EQ(r.ReadBinaryData("Blob", out, 3), 3);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(r.GetDataType("Count"), TRegDataType::rdInteger);
    EXPECT_EQ(r.GetDataSize("Name"), 8);  // seven bytes of UTF-8 and the terminator
    // A missing value answers in three ways: size -1, an empty string, and an exception from
    // ReadInteger.
    EXPECT_EQ(r.GetDataSize("None"), -1);
    EXPECT_EQ(r.ReadString("None"), "");
    EXPECT_THROW(r.ReadInteger("None"), ERegistryException);
    EXPECT_THROW(r.ReadInteger("Name"), ERegistryException);
    EXPECT_THROW(r.ReadString("Count"), ERegistryException);
    // A buffer smaller than the stored data throws rather than returning part of it.
    EXPECT_THROW(r.ReadBinaryData("Blob", out, 2), ERegistryException);
    EXPECT_TRUE(r.DeleteValue("name"));
    EXPECT_FALSE(r.ValueExists("Name"));
    rtl::TStringList v;
    r.GetValueNames(v);
    // Names come back in the order they were first written, and a delete does not reorder the
    // rest.
    EXPECT_EQ(v.CommaText(), "Count,Flag,Blob");
}

TEST_F(MemoryRegistry, WritesNeedAnOpenWritableKey) {
    TRegistry r;
    EXPECT_THROW(r.WriteString("X", "y"), ERegistryException);
    {
        TRegistry w;
        ASSERT_TRUE(w.OpenKey("A", true));
    }
    ASSERT_TRUE(r.OpenKeyReadOnly("A"));
    try {
        r.WriteString("X", "y");
        FAIL() << "write through a read-only key";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'X'");
    }
    // Opened for reading only, the two calls fail differently: OpenKey returns false, CreateKey
    // throws.
    TRegistry ro(KEY_READ);
    EXPECT_FALSE(ro.OpenKey("B", true));
    EXPECT_THROW(ro.CreateKey("B"), ERegistryException);
}

TEST_F(MemoryRegistry, DeleteKeyTakesSubkeysAndReportsMissing) {
    TRegistry r;
    ASSERT_TRUE(r.CreateKey("\\A\\B\\C"));
    ASSERT_TRUE(r.OpenKey("\\A\\B\\C", false));
    r.WriteString("v", "1");
    r.CloseKey();
    // Deleting B takes C and its value with it but leaves the parent A.
    EXPECT_TRUE(r.DeleteKey("\\A\\B"));
    EXPECT_FALSE(r.KeyExists("\\A\\B\\C"));
    EXPECT_TRUE(r.KeyExists("\\A"));
    EXPECT_FALSE(r.DeleteKey("\\A\\B"));
    EXPECT_FALSE(r.DeleteKey("\\Nowhere\\X"));
}

TEST_F(FileRegistry, AnotherProcessReadsWhatOneWrote) {
    // The child writes through its own TRegistry, and the parent then reads what reached the file.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TRegistry r;
        r.SetRootKey(HKEY_CLASSES_ROOT);
        bool ok = r.OpenKey("QZFileviewers\\Viewers\\Graphic Viewer", true);
        if (ok) {
            // A quote, a backslash and a newline must survive the file's escaping in both
            // directions.
            r.WriteString("Description", "quote \" back\\slash\nnewline");
            r.WriteInteger("N", 42);
        }
        // _exit ends the child without running the test framework's exit handlers. A failed open
        // gives status 1, which the parent's assertion catches.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    TRegistry r;
    r.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(r.OpenKey("\\QZFileviewers\\Viewers\\Graphic Viewer", false));
    EXPECT_EQ(r.ReadString("Description"), "quote \" back\\slash\nnewline");
    EXPECT_EQ(r.ReadInteger("N"), 42);
    // The other roots have files of their own and are untouched.
    r.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_FALSE(r.KeyExists("\\QZFileviewers"));
}

// Settings are written back on every close: a value written as it already stands leaves
// the file as it is (no rewrite, no sync), a new type or new data replaces it.
TEST_F(FileRegistry, RewritingTheSameValueLeavesTheFileAlone) {
    // A rewrite is a new file: inode numbers may come back, change times do not.
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat((dir.path() + "/HKEY_CURRENT_USER.reg").c_str(), &st), 0);
        // Both the inode and the change time in nanoseconds are compared, because a rewritten file
        // may get the old inode number back.
        return std::make_pair(st.st_ino, int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
    };
    TRegistry r;
    r.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(r.OpenKey("Software\\QZ", true));
    r.WriteString("Dir", "/tmp/out");
    r.WriteInteger("Mode", 1);
    const auto first = inode();
    r.WriteString("Dir", "/tmp/out");
    r.WriteInteger("Mode", 1);
    EXPECT_EQ(inode(), first);
    // The text is the same as before, but the type changes from integer to string, and that alone
    // forces a rewrite.
    r.WriteString("Mode", "1");
    const auto second = inode();
    EXPECT_NE(second, first);
    EXPECT_EQ(r.ReadString("Mode"), "1");
    r.WriteString("Dir", "/tmp/other");
    EXPECT_NE(inode(), second);
    // A second TRegistry reads the file again, so the last write must have reached it.
    TRegistry again;
    again.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(again.OpenKey("\\Software\\QZ", false));
    EXPECT_EQ(again.ReadString("Dir"), "/tmp/other");
}

TEST_F(FileRegistry, ConcurrentWritersLoseNoKey) {
    // Four processes write 60 distinct keys each: all 240 must be present, so no writer's save may
    // drop another's keys.
    constexpr int kProcs = 4, kKeys = 60;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            TRegistry r;
            r.SetRootKey(HKEY_CLASSES_ROOT);
            for (int k = 0; k < kKeys; ++k) {
                // Each key name includes p and k, so no two writers ever create the same key.
                if (!r.OpenKey(rtl::Format("\\Race\\P%d_K%d", p, k), true)) _exit(1);
                r.WriteInteger("v", k);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistry r;
    r.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(r.OpenKey("\\Race", false));
    rtl::TStringList names;
    r.GetKeyNames(names);
    EXPECT_EQ(names.Count(), kProcs * kKeys);
}

namespace {

// A key path of n levels, joined by sep.
std::string levels(size_t n, const char* sep) {
    // For example, levels(3, "\\") gives "k\\k\\k".
    std::string p = "k";
    for (size_t i = 1; i < n; ++i) p += sep + std::string("k");
    return p;
}

}  // namespace

TEST_F(FileRegistry, CorruptFileGivesAClearError) {
    // Each text breaks the format in a different way: too deep, far too deep, key A given twice,
    // no header line, a value before any key, dword data of two digits, an unclosed string, a bad
    // escape in a key name, and malformed hex data.
    const std::string texts[] = {
        // deeper than Windows lets a key tree go (200,000 levels took the stack)
        "QZREG1\n[" + levels(513, "\\") + "]\n",
        "QZREG1\n[" + levels(200000, "\\") + "]\n",
        "QZREG1\n[A]\n\"x\"=dword:00000001\n[B]\n[A]\n\"X\"=dword:00000002\n",
        "not a registry\n",
        "QZREG1\n\"orphan\"=sz:\"value before any key\"\n",
        "QZREG1\n[A]\n\"x\"=dword:12\n",
        "QZREG1\n[A]\n\"x\"=sz:\"unterminated\n",
        "QZREG1\n[A%G1]\n",
        "QZREG1\n[A]\n\"x\"=hex(3):0\n",
    };
    for (const auto& text : texts) {
        // Truncating replaces the previous case's text before a new TRegistry reads the file.
        std::ofstream(dir.path() + "/HKEY_CURRENT_USER.reg", std::ios::trunc) << text;
        TRegistry r;
        try {
            // The file is read at the first OpenKey, so any case that returns normally here counts
            // as accepted.
            r.OpenKey("\\A", false);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ERegistryException& e) {
            EXPECT_NE(std::string(e.what()).find("is corrupt"), std::string::npos) << e.what();
        }
    }
}

TEST_F(FileRegistry, KeysAsDeepAsWindowsAllows) {
    std::ofstream(dir.path() + "/HKEY_CURRENT_USER.reg", std::ios::trunc)
        << "QZREG1\n[" << levels(512, "\\") << "]\n\"v\"=dword:00000007\n";
    TRegistry r;
    // Exactly 512 levels load from the file and can be opened.
    ASSERT_TRUE(r.OpenKey("\\" + levels(512, "\\"), false));
    EXPECT_EQ(r.ReadInteger("v"), 7);
    r.CloseKey();
    // No deeper through the interface either.
    EXPECT_FALSE(r.OpenKey("\\" + levels(513, "\\"), true));
    EXPECT_THROW(r.CreateKey("\\" + levels(513, "\\")), ERegistryException);
    EXPECT_FALSE(r.KeyExists("\\" + levels(513, "\\")));
}

TEST_F(FileRegistry, ManyValuesInOneKeyLoad) {
    // Each value looked for among all before it made this take minutes: a load compares each
    // name with a few others (about log2 of their number), never with all before it.
    constexpr int kValues = 50000;
    {
        std::ofstream out(dir.path() + "/HKEY_CURRENT_USER.reg", std::ios::trunc);
        out << "QZREG1\n[A]\n";
        for (int i = 0; i < kValues; ++i) out << "\"value" << i << "\"=dword:0000002a\n";
    }
    // The counter is cumulative for the process, so only the difference made by this load is
    // checked.
    const uint64_t before = win::ValueNameComparisons();
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("\\A", false));
    rtl::TStringList names;
    r.GetValueNames(names);
    EXPECT_EQ(names.Count(), kValues);
    // For example, the bound is 50,000 × 40 = 2,000,000 comparisons, while log2(50,000) is about
    // 16 comparisons per name.
    EXPECT_LE(win::ValueNameComparisons() - before, uint64_t(kValues) * 40);
    EXPECT_EQ(r.ReadInteger("VALUE49999"), 42);
    // Taking one out leaves the others found by name and in their order.
    ASSERT_TRUE(r.DeleteValue("Value10"));
    EXPECT_FALSE(r.ValueExists("value10"));
    // Overwriting an existing name keeps its place, and a new name goes to the end.
    r.WriteInteger("value11", 11);
    r.WriteInteger("added", 12);
    EXPECT_EQ(r.ReadInteger("value11"), 11);
    EXPECT_EQ(r.ReadInteger("value12"), 42);
    EXPECT_EQ(r.ReadInteger("ADDED"), 12);
    r.GetValueNames(names);
    ASSERT_EQ(names.Count(), kValues);
    // With value10 gone, value11 moves to index 10, and the count is back to 50,000 after "added".
    EXPECT_EQ(names[10], "value11");
    EXPECT_EQ(names[kValues - 1], "added");
}
