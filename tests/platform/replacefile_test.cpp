// Files replaced once complete: through links to the file they name, never partial, never
// over an existing file when asked not to.
#include "platform/win/replacefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Open reports 0 or an error number. A write that stores fewer bytes than given counts as a
// failure.
bool Put(win::TFileReplacement& r, const std::string& text) {
    return r.Open() == 0 && ::write(r.Handle(), text.data(), text.size()) == ssize_t(text.size());
}

// Sorted so that comparisons do not depend on directory order; it also shows that no leftover
// temporary name remains.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileReplacement, ReplacesAndCreatesKeepingTheMode) {
    qztest::TempDir dir;
    Write(dir.file("a.txt"), "old");
    chmod(dir.file("a.txt").c_str(), 0640);
    {
        win::TFileReplacement r(dir.file("a.txt"));
        ASSERT_TRUE(Put(r, "new"));
        EXPECT_EQ(Read(dir.file("a.txt")), "old");  // nothing seen before the end
        // While the replacement is uncommitted, the folder shows no second name.
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(r.Commit(), 0);
    }
    EXPECT_EQ(Read(dir.file("a.txt")), "new");
    struct stat st;
    ASSERT_EQ(stat(dir.file("a.txt").c_str(), &st), 0);
    // The replaced file keeps its old mode 0640, not one chosen for new files.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    {
        // The mode argument applies to a file that does not exist yet.
        win::TFileReplacement r(dir.file("b.txt"), 0600);
        ASSERT_TRUE(Put(r, "bee"));
        EXPECT_EQ(r.Commit(), 0);
    }
    EXPECT_EQ(Read(dir.file("b.txt")), "bee");
    ASSERT_EQ(stat(dir.file("b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(FileReplacement, DiscardedOrRefusedLeavesNothing) {
    qztest::TempDir dir;
    Write(dir.file("a.txt"), "old");
    {
        win::TFileReplacement r(dir.file("a.txt"));
        ASSERT_TRUE(Put(r, "new"));
    }  // never committed
    {
        win::TFileReplacement r(dir.file("a.txt"));
        ASSERT_TRUE(Put(r, "new"));
        // Commit(false) refuses to replace an existing file and reports EEXIST, leaving the old
        // text in place.
        EXPECT_EQ(r.Commit(false), EEXIST);
    }
    {
        win::TFileReplacement r(dir.file("c.txt"));
        ASSERT_TRUE(Put(r, "cee"));
        EXPECT_EQ(r.Commit(false), 0);
    }
    {
        // The content is written without error, but a 300-character name fails only at commit,
        // with ENAMETOOLONG.
        win::TFileReplacement r(dir.file(std::string(300, 'x')));
        ASSERT_TRUE(Put(r, "long"));
        EXPECT_EQ(r.Commit(), ENAMETOOLONG);
    }
    {
        win::TFileReplacement r(dir.file("none/a.txt"));
        // A missing folder fails at Open, before anything is written.
        EXPECT_EQ(r.Open(), ENOENT);
    }
    EXPECT_EQ(Read(dir.file("a.txt")), "old");
    EXPECT_EQ(Read(dir.file("c.txt")), "cee");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a.txt", "c.txt"}));
}

TEST(FileReplacement, LinksLeadToTheFileTheyName) {
    qztest::TempDir dir;
    fs::create_directory(dir.file("real"));
    Write(dir.file("real/s.txt"), "old");
    fs::create_symlink("real/s.txt", dir.file("rel"));             // relative
    fs::create_symlink(dir.file("rel"), dir.file("abs"));          // absolute, to a link
    fs::create_symlink("real/new.txt", dir.file("dangling"));      // to a file still to come
    // For example, abs leads to rel, which leads to real/s.txt, and the full chain is followed. A
    // path that is not a link comes back unchanged.
    EXPECT_EQ(win::ResolveFileLinks(dir.file("abs")), dir.file("real/s.txt"));
    EXPECT_EQ(win::ResolveFileLinks(dir.file("real")), dir.file("real"));
    // abs and rel both lead to s.txt, so rel's later write is the one left there. dangling creates
    // new.txt, and every link stays a link.
    for (const char* name : {"abs", "rel", "dangling"}) {
        win::TFileReplacement r(dir.file(name));
        ASSERT_TRUE(Put(r, name));
        EXPECT_EQ(r.Commit(), 0) << name;
        EXPECT_TRUE(fs::is_symlink(dir.file(name))) << name;
        EXPECT_EQ(Read(dir.file(name)), name);
    }
    EXPECT_EQ(Read(dir.file("real/s.txt")), "rel");
    EXPECT_EQ(Read(dir.file("real/new.txt")), "dangling");
    EXPECT_EQ(Listing(dir.file("real")), (std::vector<std::string>{"new.txt", "s.txt"}));
}

}  // namespace
