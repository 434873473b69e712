/*
 * Tests a component that runs one worker thread per watched folder, turns inotify events into
 * change sets, and delivers them through the UI thread's message queue. The fixture attaches
 * handlers that record every OnChange and OnFolderGone call, and PumpUntil runs the queue so
 * posted events reach those handlers. Each test adds folders, calls WaitUntilWatching before
 * touching the file system, then pumps and inspects the records. A separate test with no fixture
 * checks the two mapping functions: inotify mask to filter bits, and filter bits to change kinds.
 */
#include "shell/threadnotify.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "test_support/temp_dir.h"

using namespace shell;
namespace fs = std::filesystem;

namespace {

// One bit per change kind, so a test can mask a reported set against the kinds it must or must not
// contain.
constexpr TQZFileChanges kFileName = ChangeBit(TQZFileChange::FileName);
constexpr TQZFileChanges kDirName = ChangeBit(TQZFileChange::DirName);
constexpr TQZFileChanges kSize = ChangeBit(TQZFileChange::Size);
constexpr TQZFileChanges kLastWrite = ChangeBit(TQZFileChange::LastWrite);
constexpr TQZFileChanges kAttributes = ChangeBit(TQZFileChange::Attributes);
constexpr TQZFileChanges kSecurity = ChangeBit(TQZFileChange::Security);

// One recorded callback: the change set and the folder path the handler was given.
struct TSeen {
    TQZFileChanges Changes;
    std::string Folder;
};

// Creates or truncates the file and writes text. The temporary stream closes at the end of the
// statement, so the data is on disk before the next line runs.
void Touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

class ThreadNotifierTest : public ::testing::Test {
protected:
    // Handlers are attached before any folder is added, so no event goes unrecorded. The watched
    // folder sits inside the temp directory so tests can also make sibling folders next to it.
    void SetUp() override {
        FFolder = FTemp.path() + "/watched";
        fs::create_directory(FFolder);
        Attach(*FNotifier);
    }
    void Attach(TQZThreadFileNotifier& n) {
        // The sender check compares against FNotifier, not against n. Both handlers only append to
        // vectors, which the tests read after pumping.
        n.OnChange = [this](rtl::TObject* sender, TQZFileChanges changes, const std::string& folder) {
            EXPECT_EQ(sender, FNotifier.get());
            FChanges.push_back({changes, folder});
        };
        n.OnFolderGone = [this](rtl::TObject*, TQZFileChanges changes, const std::string& folder) {
            FGone.push_back({changes, folder});
        };
    }
    // Runs the UI thread's queue for `ms` of real time, or until `done` holds.
    template <class Pred>
    bool PumpUntil(Pred done, int ms = 3000) {
        // Polls every 2 ms until the deadline.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            vcl::Application().ProcessMessages();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One last pass after the deadline, so an event posted right at the end still counts
        // toward the result.
        vcl::Application().ProcessMessages();
        return done();
    }
    // The predicate never holds, so this always runs the full ms. Tests use it to show that
    // nothing more arrives.
    void PumpFor(int ms) { PumpUntil([] { return false; }, ms); }
    // Waits until the worker sits in its wait, so that the changes that follow are seen.
    void WaitUntilWatching() {
        ASSERT_TRUE(vcl::Application().ProcessUntilIdle(3000));
    }

    qztest::TempDir FTemp;
    std::string FFolder;
    // Held by unique_ptr so NoWorkerOutlivesItsComponent can destroy the component mid-test with
    // reset and time the teardown.
    std::unique_ptr<TQZThreadFileNotifier> FNotifier = std::make_unique<TQZThreadFileNotifier>();
    std::vector<TSeen> FChanges, FGone;
};

// Checks the two mapping functions separately. IN_ISDIR turns a name event into a directory-name
// filter. Masks with no mapping, such as IN_DELETE_SELF and IN_OPEN, give 0.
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

    // Each single filter bit maps to exactly one kind. 0x11F is the union of the six bits listed
    // here (0x1|0x2|0x4|0x8|0x10|0x100), so it yields all six kinds, 0x3F. This is why
    // IN_Q_OVERFLOW above reports every kind.
    EXPECT_EQ(ChangesFromFilters(0x4), kAttributes);
    EXPECT_EQ(ChangesFromFilters(0x2), kDirName);
    EXPECT_EQ(ChangesFromFilters(0x1), kFileName);
    EXPECT_EQ(ChangesFromFilters(0x10), kLastWrite);
    EXPECT_EQ(ChangesFromFilters(0x100), kSecurity);
    EXPECT_EQ(ChangesFromFilters(0x8), kSize);
    EXPECT_EQ(ChangesFromFilters(0x11F), 0x3Fu);
    EXPECT_EQ(ChangesFromFilters(0x20 | 0x40 | 0x80), 0u);  // no kind for other bits
}

// A fresh component is active, has a settle time of 100, and watches nothing.
TEST_F(ThreadNotifierTest, StartsActiveWithTheUsualSettleTime) {
    EXPECT_TRUE(FNotifier->Active());
    EXPECT_EQ(FNotifier->SettleTime(), 100);
    EXPECT_EQ(FNotifier->WatchCount(), 0);
}

// The source files are written before watching starts, so only the copies are seen. Ten copies
// inside one 300 ms settle time must merge into a single OnChange. That set carries name, size and
// last-write kinds, but no directory-name kind.
TEST_F(ThreadNotifierTest, TenFilesCopiedWithinTheSettleTimeGiveOneChange) {
    FNotifier->SetSettleTime(300);
    std::string source = FTemp.path() + "/source";
    fs::create_directory(source);
    for (int i = 0; i < 10; ++i) Touch(source + "/f" + std::to_string(i), std::string(1000 + i, 'a'));
    FNotifier->AddFolder(FFolder);
    WaitUntilWatching();
    for (int i = 0; i < 10; ++i) fs::copy_file(source + "/f" + std::to_string(i), FFolder + "/f" + std::to_string(i));
    ASSERT_TRUE(PumpUntil([&] { return !FChanges.empty(); }));
    // 800 ms is more than two settle times, so a second, late report would show up here.
    PumpFor(800);  // well past another settle time: nothing more arrives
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
    // The cases run in order and build on each other. "removed folder" removes the sub made by
    // "new folder", "renamed" moves old to new, and "deleted" removes new. The mustNot kinds check
    // that, for example, a chmod reports no name or size change.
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
    // Created before watching, so its creation is never reported.
    Touch(FFolder + "/old");
    FNotifier->SetSettleTime(50);
    FNotifier->AddFolder(FFolder);
    WaitUntilWatching();
    for (const Case& c : cases) {
        // Cleared before each action, so FChanges[0] is that action's first report.
        FChanges.clear();
        c.act(FFolder);
        ASSERT_TRUE(PumpUntil([&] { return !FChanges.empty(); })) << c.what;
        EXPECT_EQ(FChanges[0].Changes & c.must, c.must) << c.what << std::hex << " " << FChanges[0].Changes;
        EXPECT_EQ(FChanges[0].Changes & c.mustNot, 0u) << c.what << std::hex << " " << FChanges[0].Changes;
        // Waits for idle again after each case, so the next action starts a fresh burst.
        WaitUntilWatching();
    }
}

// Covers both ways a watched folder can vanish: deleting the whole tree and renaming it away. Each
// must give exactly one OnFolderGone with only the directory-name kind, and no OnChange, even
// though files a and b went with the folder. The watch must also be dropped.
TEST_F(ThreadNotifierTest, WatchedFolderThatGoesIsReportedOnceAndUnwatched) {
    const std::function<void(const std::string&)> ways[] = {
        [](const std::string& d) { fs::remove_all(d); },
        [this](const std::string& d) { fs::rename(d, FTemp.path() + "/moved away"); },
    };
    for (const auto& way : ways) {
        FChanges.clear();
        FGone.clear();
        // Recreated each round, because the previous way removed or moved it.
        fs::create_directory(FFolder);
        Touch(FFolder + "/a");
        Touch(FFolder + "/b");
        FNotifier->SetSettleTime(300);
        FNotifier->AddFolder(FFolder);
        WaitUntilWatching();
        way(FFolder);
        ASSERT_TRUE(PumpUntil([&] { return !FGone.empty(); }));
        PumpFor(600);
        ASSERT_EQ(FGone.size(), 1u);
        EXPECT_EQ(FGone[0].Changes, kDirName);
        EXPECT_EQ(FGone[0].Folder, FFolder);
        EXPECT_TRUE(FChanges.empty());
        EXPECT_EQ(FNotifier->WatchCount(), 0);
        // Clears the rename target for the next round. In the first round nothing was moved, so
        // this does nothing.
        fs::remove_all(FTemp.path() + "/moved away");
    }
}

// Paths are compared with case: removing "case" leaves the "Case" watch in place, and a change
// under "case" is never reported.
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
    PumpFor(300);
    EXPECT_TRUE(FChanges.empty());
    Touch(upper + "/file");
    ASSERT_TRUE(PumpUntil([&] { return !FChanges.empty(); }));
    EXPECT_EQ(FChanges[0].Folder, upper);
    FNotifier->RemoveFolder(upper);
    EXPECT_EQ(FNotifier->WatchCount(), 0);
}

TEST_F(ThreadNotifierTest, UnwatchablePathEndsItsWorkerAtOnceWithoutEvents) {
    Touch(FTemp.path() + "/plain file");
    // A missing path, a regular file and an empty string are each still added as a worker, and
    // each worker must finish on its own.
    const std::string paths[] = {FTemp.path() + "/missing", FTemp.path() + "/plain file", ""};
    for (const std::string& p : paths) {
        FNotifier->AddFolder(p);
        // Thread(WatchCount() - 1) is the worker just added by AddFolder.
        TQZFileThread* t = FNotifier->Thread(FNotifier->WatchCount() - 1);
        ASSERT_TRUE(PumpUntil([t] { return t->Finished(); })) << p;
    }
    PumpFor(200);
    EXPECT_TRUE(FChanges.empty());
    EXPECT_TRUE(FGone.empty());
    // Finished workers still count as watches until they are removed.
    FNotifier->RemoveAllFolders();
    EXPECT_EQ(FNotifier->WatchCount(), 0);
}

// The same path is not deduplicated. Both workers report the single touch, giving two OnChange
// calls, and one RemoveFolder drops both.
TEST_F(ThreadNotifierTest, SamePathTwiceGivesTwoWorkersRemovedTogether) {
    FNotifier->SetSettleTime(50);
    FNotifier->AddFolder(FFolder);
    FNotifier->AddFolder(FFolder);
    EXPECT_EQ(FNotifier->WatchCount(), 2);
    WaitUntilWatching();
    Touch(FFolder + "/x");
    ASSERT_TRUE(PumpUntil([&] { return FChanges.size() == 2; }));
    FNotifier->RemoveFolder(FFolder);
    EXPECT_EQ(FNotifier->WatchCount(), 0);
}

// With a 10 ms settle time, the 300 ms sleep lets the worker post its report while no handler
// runs. Removing the worker before pumping must discard that post, and the new worker for the same
// path must not pick it up.
TEST_F(ThreadNotifierTest, MessagesOfARemovedWorkerAreIgnored) {
    FNotifier->SetSettleTime(10);
    FNotifier->AddFolder(FFolder);
    WaitUntilWatching();
    Touch(FFolder + "/x");
    // The worker posts without the queue being run; then it is removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    FNotifier->RemoveFolder(FFolder);
    FNotifier->AddFolder(FFolder);  // a new worker of the same path takes no old message
    PumpFor(200);
    EXPECT_TRUE(FChanges.empty());
}

// Each AddFolder adds one running thread. The 2000 ms settle time keeps all three mid-burst when
// reset destroys the component. Destruction must still finish within a second, stop all three
// threads, and post nothing that fires later.
TEST_F(ThreadNotifierTest, NoWorkerOutlivesItsComponent) {
    int before = vcl::Application().RunningThreads();
    FNotifier->SetSettleTime(2000);
    for (int i = 0; i < 3; ++i) FNotifier->AddFolder(FFolder);
    EXPECT_EQ(vcl::Application().RunningThreads(), before + 3);
    WaitUntilWatching();
    Touch(FFolder + "/x");  // the workers are settling a burst when the component goes
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    FNotifier.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(vcl::Application().RunningThreads(), before);
    PumpFor(100);
    EXPECT_TRUE(FChanges.empty());
}

// Switching off removes every watch and stops its thread. Switching back on does not bring the
// removed folders back.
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
