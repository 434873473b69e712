/*
 * Tests the threaded folder watcher on a real temporary folder. Each AddFolder starts a worker for
 * one path. The worker reads inotify events, turns them into change kinds, and posts one change
 * once a burst has been quiet for the settle time, measured on a manual clock the test steps by
 * hand. The fixture records every OnChange and OnFolderGone call, and runs posted messages through
 * the application's idle loop. A test therefore waits until the workers are watching, makes its
 * changes, and steps the clock to see what was posted.
 */
#include "explorer/threadnotify.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "test_support/manual_clock.h"
#include "test_support/temp_dir.h"

using namespace shell;
namespace fs = std::filesystem;

namespace {

// One bit per change kind, used to build and check the sets passed to the handlers.
constexpr TQZFileChanges kFileName = ChangeBit(TQZFileChange::FileName);
constexpr TQZFileChanges kDirName = ChangeBit(TQZFileChange::DirName);
constexpr TQZFileChanges kSize = ChangeBit(TQZFileChange::Size);
constexpr TQZFileChanges kLastWrite = ChangeBit(TQZFileChange::LastWrite);
constexpr TQZFileChanges kAttributes = ChangeBit(TQZFileChange::Attributes);
constexpr TQZFileChanges kSecurity = ChangeBit(TQZFileChange::Security);

// One handler call: the kinds reported and the folder they were reported for.
struct TSeen {
    TQZFileChanges Changes;
    std::string Folder;
};

// Creates or truncates the file and writes text into it, so the length of text sets the file's
// size.
void Touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

class ThreadNotifierTest : public ::testing::Test {
protected:
    // The folder is made here but not yet watched; each test calls AddFolder itself after choosing
    // its settle time.
    void SetUp() override {
        FFolder = FTemp.path() + "/watched";
        fs::create_directory(FFolder);
        Attach(*FNotifier);
    }
    // Handlers record into FChanges and FGone. OnChange also checks that the sender is the
    // fixture's notifier, so it must be attached to FNotifier.
    void Attach(TQZThreadFileNotifier& n) {
        n.OnChange = [this](rtl::TObject* sender, TQZFileChanges changes, const std::string& folder) {
            EXPECT_EQ(sender, FNotifier.get());
            FChanges.push_back({changes, folder});
        };
        n.OnFolderGone = [this](rtl::TObject*, TQZFileChanges changes, const std::string& folder) {
            FGone.push_back({changes, folder});
        };
    }
    // Freed here because members are destroyed in reverse order, which would destroy FChanges and
    // FGone before the notifier whose handlers write into them.
    void TearDown() override { FNotifier.reset(); }
    // Waits until every worker sits in its wait (having read what changed so far), so that
    // the changes that follow are seen; runs what they posted.
    void WaitUntilWatching() { ASSERT_TRUE(vcl::Application().ProcessUntilIdle()); }
    // The workers take in what changed, then ms pass on the clock: a settled burst is posted
    // and its events run.
    void Settle(int64_t ms) {
        // Waiting first lets the workers read the changes before the clock moves, so the step
        // counts toward the burst they already hold.
        WaitUntilWatching();
        FClock.Step(ms);
    }

    // The settle times pass on this clock only.
    qztest::ManualClock FClock;
    qztest::TempDir FTemp;
    std::string FFolder;
    // Created with the fixture and attached in SetUp. It is reset in TearDown, or earlier by the
    // test that checks no worker outlives it.
    std::unique_ptr<TQZThreadFileNotifier> FNotifier = std::make_unique<TQZThreadFileNotifier>();
    std::vector<TSeen> FChanges, FGone;
};

// Directory events map to DIR_NAME instead of FILE_NAME. A queue overflow maps to 0x11F, which is
// every filter bit used here (0x1|0x2|0x4|0x8|0x10|0x100). IN_DELETE_SELF and IN_OPEN map to
// nothing.
TEST(ThreadNotifierMapping, FiltersAndChangeSets) {
    struct Case {
        uint32_t inotify;
        uint32_t filters;
    };
    const Case cases[] = {
        {IN_CREATE, FILE_NOTIFY_CHANGE_FILE_NAME},
        {IN_CREATE | IN_ISDIR, FILE_NOTIFY_CHANGE_DIR_NAME},
        {IN_MOVED_FROM | IN_ISDIR, FILE_NOTIFY_CHANGE_DIR_NAME},
        {IN_DELETE, FILE_NOTIFY_CHANGE_FILE_NAME},
        {IN_MODIFY, FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE},
        {IN_CLOSE_WRITE, FILE_NOTIFY_CHANGE_LAST_WRITE},
        {IN_ATTRIB, FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY},
        {IN_Q_OVERFLOW, 0x11F},
        {IN_DELETE_SELF, 0},
        {IN_OPEN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FiltersFromInotify(c.inotify), c.filters) << std::hex << c.inotify;

    EXPECT_EQ(ChangesFromFilters(0x4), kAttributes);
    EXPECT_EQ(ChangesFromFilters(0x2), kDirName);
    EXPECT_EQ(ChangesFromFilters(0x1), kFileName);
    EXPECT_EQ(ChangesFromFilters(0x10), kLastWrite);
    EXPECT_EQ(ChangesFromFilters(0x100), kSecurity);
    EXPECT_EQ(ChangesFromFilters(0x8), kSize);
    // 0x11F holds all six filter bits above, so all six change kinds come back.
    EXPECT_EQ(ChangesFromFilters(0x11F), 0x3Fu);
    EXPECT_EQ(ChangesFromFilters(0x20 | 0x40 | 0x80), 0u);  // no kind for other bits
}

// A fresh notifier is on, settles for 100 on the clock, and watches nothing.
TEST_F(ThreadNotifierTest, StartsActiveWithTheUsualSettleTime) {
    EXPECT_TRUE(FNotifier->Active());
    EXPECT_EQ(FNotifier->SettleTime(), 100);
    EXPECT_EQ(FNotifier->WatchCount(), 0);
}

// Ten copies land inside one 300-unit burst. Nothing is posted at 299, exactly one change arrives
// at 300, and nothing arrives after. The files of 1000 to 1009 bytes make each copy a write, so
// size and last write are reported along with file name.
TEST_F(ThreadNotifierTest, TenFilesCopiedWithinTheSettleTimeGiveOneChange) {
    FNotifier->SetSettleTime(300);
    std::string source = FTemp.path() + "/source";
    fs::create_directory(source);
    for (int i = 0; i < 10; ++i) Touch(source + "/f" + std::to_string(i), std::string(1000 + i, 'a'));
    // The sources are written before watching, so only the copies into FFolder are seen.
    FNotifier->AddFolder(FFolder);
    WaitUntilWatching();
    for (int i = 0; i < 10; ++i) fs::copy_file(source + "/f" + std::to_string(i), FFolder + "/f" + std::to_string(i));
    Settle(299);
    EXPECT_TRUE(FChanges.empty()) << "posted before the burst settled";
    Settle(1);
    Settle(800);  // well past another settle time: nothing more arrives
    ASSERT_EQ(FChanges.size(), 1u);
    EXPECT_EQ(FChanges[0].Folder, FFolder);
    TQZFileChanges c = FChanges[0].Changes;
    EXPECT_EQ(c & (kFileName | kSize | kLastWrite), kFileName | kSize | kLastWrite) << std::hex << c;
    EXPECT_EQ(c & kDirName, 0u);
    EXPECT_TRUE(FGone.empty());
    EXPECT_EQ(FNotifier->WatchCount(), 1);
}

// Each operation on a watched folder, alone in its burst, and the kinds it must and must not show.
TEST_F(ThreadNotifierTest, EachKindOfChangeShowsItsKinds) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> act;
        TQZFileChanges must, mustNot;
    };
    const Case cases[] = {
        {"new folder", [](const std::string& d) { fs::create_directory(d + "/sub"); }, kDirName, kFileName},
        {"removed folder", [](const std::string& d) { fs::remove(d + "/sub"); }, kDirName, kFileName},
        {"appended", [](const std::string& d) { std::ofstream(d + "/old", std::ios::app) << "more"; },
         kSize | kLastWrite, kFileName | kDirName},
        {"mode", [](const std::string& d) { chmod((d + "/old").c_str(), 0600); }, kAttributes,
         kFileName | kSize | kDirName},
        {"renamed", [](const std::string& d) { fs::rename(d + "/old", d + "/new"); }, kFileName,
         kDirName | kSize},
        {"deleted", [](const std::string& d) { fs::remove(d + "/new"); }, kFileName, kDirName},
    };
    // The cases act in order on old and sub: sub is made, then removed; old is appended to, has
    // its mode changed, is renamed to new, and new is deleted.
    Touch(FFolder + "/old");
    FNotifier->SetSettleTime(50);
    FNotifier->AddFolder(FFolder);
    WaitUntilWatching();
    // Each case is its own burst. FChanges is cleared, the change is made, exactly one settle time
    // passes, and exactly one change must arrive. The final wait puts the workers back in their
    // wait before the next case.
    for (const Case& c : cases) {
        FChanges.clear();
        c.act(FFolder);
        Settle(50);
        ASSERT_EQ(FChanges.size(), 1u) << c.what;
        EXPECT_EQ(FChanges[0].Changes & c.must, c.must) << c.what << std::hex << " " << FChanges[0].Changes;
        EXPECT_EQ(FChanges[0].Changes & c.mustNot, 0u) << c.what << std::hex << " " << FChanges[0].Changes;
        WaitUntilWatching();
    }
}

// Both removing the folder and renaming it away are tried, recreating it each round. Either way
// OnFolderGone fires once with DirName only, without waiting for the settle time. No OnChange
// follows for the files inside, and the worker leaves the watch list.
TEST_F(ThreadNotifierTest, WatchedFolderThatGoesIsReportedOnceAndUnwatched) {
    const std::function<void(const std::string&)> ways[] = {
        [](const std::string& d) { fs::remove_all(d); },
        [this](const std::string& d) { fs::rename(d, FTemp.path() + "/moved away"); },
    };
    for (const auto& way : ways) {
        FChanges.clear();
        FGone.clear();
        fs::create_directory(FFolder);
        Touch(FFolder + "/a");
        Touch(FFolder + "/b");
        FNotifier->SetSettleTime(300);
        FNotifier->AddFolder(FFolder);
        WaitUntilWatching();
        way(FFolder);
        WaitUntilWatching();  // a folder gone is told at once, without settling
        ASSERT_EQ(FGone.size(), 1u);
        Settle(600);
        ASSERT_EQ(FGone.size(), 1u);
        EXPECT_EQ(FGone[0].Changes, kDirName);
        EXPECT_EQ(FGone[0].Folder, FFolder);
        EXPECT_TRUE(FChanges.empty());
        EXPECT_EQ(FNotifier->WatchCount(), 0);
        // Clears the renamed copy for the next round; after remove_all there is nothing there and
        // the call does nothing.
        fs::remove_all(FTemp.path() + "/moved away");
    }
}

// Paths are compared as exact strings: removing 'case' leaves the 'Case' watch, and changes in
// 'case' are never reported.
TEST_F(ThreadNotifierTest, PathsDifferingInCaseAreDifferentFolders) {
    std::string upper = FTemp.path() + "/Case", lower = FTemp.path() + "/case";
    fs::create_directory(upper);
    fs::create_directory(lower);
    FNotifier->SetSettleTime(50);
    FNotifier->AddFolder(upper);
    WaitUntilWatching();
    FNotifier->RemoveFolder(lower);
    EXPECT_EQ(FNotifier->WatchCount(), 1);
    Touch(lower + "/file");
    Settle(300);
    EXPECT_TRUE(FChanges.empty());
    Touch(upper + "/file");
    Settle(50);
    ASSERT_EQ(FChanges.size(), 1u);
    EXPECT_EQ(FChanges[0].Folder, upper);
    FNotifier->RemoveFolder(upper);
    EXPECT_EQ(FNotifier->WatchCount(), 0);
}

// A missing path, a plain file and the empty string each still count as a watch. Their worker
// finishes at once and posts nothing, and RemoveAllFolders clears them.
TEST_F(ThreadNotifierTest, UnwatchablePathEndsItsWorkerAtOnceWithoutEvents) {
    Touch(FTemp.path() + "/plain file");
    const std::string paths[] = {FTemp.path() + "/missing", FTemp.path() + "/plain file", ""};
    for (const std::string& p : paths) {
        FNotifier->AddFolder(p);
        // AddFolder appends, so the newest worker is at the last index.
        TQZFileThread* t = FNotifier->Thread(FNotifier->WatchCount() - 1);
        WaitUntilWatching();
        EXPECT_TRUE(t->Finished()) << p;
    }
    Settle(200);
    EXPECT_TRUE(FChanges.empty());
    EXPECT_TRUE(FGone.empty());
    FNotifier->RemoveAllFolders();
    EXPECT_EQ(FNotifier->WatchCount(), 0);
}

// Adding a path twice makes two workers, each posting its own change; RemoveFolder drops every
// worker with that path.
TEST_F(ThreadNotifierTest, SamePathTwiceGivesTwoWorkersRemovedTogether) {
    FNotifier->SetSettleTime(50);
    FNotifier->AddFolder(FFolder);
    FNotifier->AddFolder(FFolder);
    EXPECT_EQ(FNotifier->WatchCount(), 2);
    WaitUntilWatching();
    Touch(FFolder + "/x");
    Settle(50);
    ASSERT_EQ(FChanges.size(), 2u);
    FNotifier->RemoveFolder(FFolder);
    EXPECT_EQ(FNotifier->WatchCount(), 0);
}

TEST_F(ThreadNotifierTest, MessagesOfARemovedWorkerAreIgnored) {
    FNotifier->SetSettleTime(10);
    FNotifier->AddFolder(FFolder);
    WaitUntilWatching();
    Touch(FFolder + "/x");
    // The worker posts without the queue being run; then it is removed.
    WaitUntilWatching();
    // Moves the clock without running posted messages, unlike Settle, so the change sits in the
    // queue when its worker is removed.
    FClock.clock.Advance(10);
    ASSERT_TRUE(vcl::Application().WaitUntilQueued());
    FNotifier->RemoveFolder(FFolder);
    FNotifier->AddFolder(FFolder);  // a new worker of the same path takes no old message
    Settle(200);
    EXPECT_TRUE(FChanges.empty());
}

// Three workers each hold a burst with a 2000 settle time when the notifier is freed. Freeing must
// end all three threads without that time passing.
TEST_F(ThreadNotifierTest, NoWorkerOutlivesItsComponent) {
    int before = vcl::Application().RunningThreads();
    FNotifier->SetSettleTime(2000);
    for (int i = 0; i < 3; ++i) FNotifier->AddFolder(FFolder);
    EXPECT_EQ(vcl::Application().RunningThreads(), before + 3);
    WaitUntilWatching();
    Touch(FFolder + "/x");  // the workers are settling a burst when the component goes
    WaitUntilWatching();
    // Freeing stops the workers at once: the clock does not move meanwhile. Should freeing
    // wait out the settle time, a watchdog moves the clock after a long while so that the
    // test ends (and fails) rather than hangs.
    std::mutex lock;
    std::condition_variable freed;
    bool done = false, watchdogMoved = false;
    // Waits up to 60 seconds for the free to finish. Only if it has not finished does it advance
    // the clock, so a free that waits on the settle time can return.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lk(lock);
        if (freed.wait_for(lk, std::chrono::seconds(60), [&] { return done; })) return;
        watchdogMoved = true;
        FClock.clock.Advance(2000);
    });
    FNotifier.reset();
    {
        // done is set under the lock so the watchdog's predicate cannot miss it between its
        // checks.
        std::lock_guard<std::mutex> lk(lock);
        done = true;
    }
    freed.notify_all();
    watchdog.join();
    EXPECT_FALSE(watchdogMoved) << "freeing waited for the settle time";
    EXPECT_EQ(vcl::Application().RunningThreads(), before);
    // Stepping well past the settle time afterwards shows the freed workers left nothing to post.
    FClock.Step(5000);
    EXPECT_TRUE(FChanges.empty());
}

// SetActive(false) ends every worker and clears the watch list; turning it back on starts nothing,
// since no folders are kept.
TEST_F(ThreadNotifierTest, SwitchingOffStopsEveryWorkerAndOnStartsNone) {
    int before = vcl::Application().RunningThreads();
    FNotifier->AddFolder(FFolder);
    FNotifier->SetActive(false);
    EXPECT_FALSE(FNotifier->Active());
    EXPECT_EQ(FNotifier->WatchCount(), 0);
    EXPECT_EQ(vcl::Application().RunningThreads(), before);
    FNotifier->SetActive(true);
    EXPECT_EQ(FNotifier->WatchCount(), 0);
}

}  // namespace
