/*
 * Checks the folder change notifier by raising shell change notifications for paths in a temporary
 * watched folder, then pumping the message queue so the notifier hands them to OnFileChange. The
 * fixture's handler records each delivery's event set and both paths, plus how many events were
 * still buffered while it ran, so a test can tell when one delivery overtook others still waiting.
 * With SetConcatenate on, creations in one folder fold into a single UpdateDir naming that folder,
 * while other folders and some event kinds pass on their own. The static mask and merge helpers
 * are checked without a window.
 */
#include "explorer/filenotify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/rtl/threads.h"
#include "test_support/temp_dir.h"

using namespace shell;
using namespace winshell;

namespace {

// One delivery as the handler saw it: the event set plus both item lists turned back into paths;
// Path2 is empty when the event carries a single item.
struct TSeen {
    TQZShellChangeEvents Events;
    std::string Path1, Path2;
};

class FileNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        FFolder = FTemp.path() + "/watched folder";
        mkdir(FFolder.c_str(), 0700);
        // The handler always reads two list entries; BufferedCount is read inside it, so
        // FBufferedDuringCall[i] is the queue length at the moment delivery i ran.
        FNotifier.OnFileChange = [this](TQZShellChangeEvents events, LPITEMIDLIST* pidls) {
            FSeen.push_back({events, PIDLToPath(pidls[0]), PIDLToPath(pidls[1])});
            FBufferedDuringCall.push_back(FNotifier.BufferedCount());
        };
    }
    // ProcessMessages reports whether it handled something, so the loop runs until the queue is
    // empty, including deliveries posted while earlier ones were handled.
    void Pump() {
        while (vcl::Application().ProcessMessages()) {
        }
    }
    // The file is written, with its own name as its content, before the creation is announced, so
    // the notified path already exists.
    void Create(const std::string& name) {
        std::ofstream(FFolder + "/" + name) << name;
        SHChangeNotifyPath(SHCNE_CREATE, FFolder + "/" + name);
    }

    qztest::TempDir FTemp;
    std::string FFolder;
    TQZFileNotifier FNotifier;
    std::vector<TSeen> FSeen;
    std::vector<int> FBufferedDuringCall;
};

TEST_F(FileNotifierTest, BurstInOneFolderMergesIntoOneUpdate) {
    FNotifier.SetConcatenate(true);
    Create("a");
    Create("b");
    Create("c");
    Pump();
    // All three creations arrive as a single UpdateDir for the folder itself, not for any of the
    // files, and nothing is left buffered.
    ASSERT_EQ(FSeen.size(), 1u);
    EXPECT_EQ(FSeen[0].Events, EventBit(TQZShellChangeEvent::UpdateDir));
    EXPECT_EQ(FSeen[0].Path1, FFolder);
    EXPECT_EQ(FNotifier.BufferedCount(), 0);
}

TEST_F(FileNotifierTest, WithoutMergingEveryChangeArrivesInOrder) {
    Create("a");
    Create("b");
    Create("c");
    Pump();
    ASSERT_EQ(FSeen.size(), 3u);
    const char* names[] = {"a", "b", "c"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(FSeen[i].Events, EventBit(TQZShellChangeEvent::Create));
        EXPECT_EQ(FSeen[i].Path1, FFolder + "/" + names[i]);
        EXPECT_EQ(FSeen[i].Path2, "");
    }
}

TEST_F(FileNotifierTest, MergingKeepsOtherFoldersAndUnmergeableEvents) {
    FNotifier.SetConcatenate(true);
    std::string other = FTemp.path() + "/other";
    mkdir(other.c_str(), 0700);
    Create("a");
    SHChangeNotifyPath(SHCNE_MKDIR, other + "/x");
    SHChangeNotifyPath(SHCNE_MEDIAINSERTED, FFolder + "/b");
    Create("c");
    Pump();
    // Only three deliveries for four events: the creation of c is folded into the UpdateDir that a
    // began, ahead of the other folder's MkDir and the media event, which are delivered as they
    // came.
    ASSERT_EQ(FSeen.size(), 3u);
    EXPECT_EQ(FSeen[0].Events, EventBit(TQZShellChangeEvent::UpdateDir));
    EXPECT_EQ(FSeen[0].Path1, FFolder);
    EXPECT_EQ(FSeen[1].Events, EventBit(TQZShellChangeEvent::MkDir));
    EXPECT_EQ(FSeen[1].Path1, other + "/x");
    EXPECT_EQ(FSeen[2].Events, EventBit(TQZShellChangeEvent::MediaInserted));
}

TEST_F(FileNotifierTest, RenameGivesOldThenNew) {
    SHChangeNotifyPath(SHCNE_RENAMEITEM, FFolder + "/old name", FFolder + "/new ✓");
    Pump();
    ASSERT_EQ(FSeen.size(), 1u);
    EXPECT_EQ(FSeen[0].Events, EventBit(TQZShellChangeEvent::RenameItem));
    EXPECT_EQ(FSeen[0].Path1, FFolder + "/old name");
    EXPECT_EQ(FSeen[0].Path2, FFolder + "/new ✓");
}

TEST_F(FileNotifierTest, ImageUpdatesPassAtOnceInterruptsAreBuffered) {
    Create("a");
    SHChangeNotifyPath(SHCNE_UPDATEIMAGE, FFolder + "/a");
    // A creation carrying the interrupt flag arrives as one delivery with both bits set, after the
    // plain creation it was queued behind.
    SHChangeNotifyPath(SHCNE_CREATE | SHCNE_INTERRUPT, FFolder + "/b");
    Pump();
    ASSERT_EQ(FSeen.size(), 3u);
    // The image update overtakes the creation still waiting in the buffer.
    EXPECT_EQ(FSeen[0].Events, EventBit(TQZShellChangeEvent::UpdateImage));
    // A value of 1 means the creation of a was still buffered when the image update was handed
    // over.
    EXPECT_EQ(FBufferedDuringCall[0], 1);
    EXPECT_EQ(FSeen[1].Events, EventBit(TQZShellChangeEvent::Create));
    EXPECT_EQ(FSeen[2].Events, EventBit(TQZShellChangeEvent::Create) | EventBit(TQZShellChangeEvent::Interrupt));
}

TEST_F(FileNotifierTest, InactiveHearsNothingAndRegistersAgain) {
    FNotifier.SetActive(false);
    // An inactive notifier holds no registration (ID 0); switching it back on registers it again,
    // so notifications reach the handler once more.
    EXPECT_EQ(FNotifier.NotifyID(), 0u);
    Create("a");
    Pump();
    EXPECT_TRUE(FSeen.empty());
    FNotifier.SetActive(true);
    EXPECT_NE(FNotifier.NotifyID(), 0u);
    Create("b");
    Pump();
    EXPECT_EQ(FSeen.size(), 1u);
}

TEST(FileNotifier, DestroyFreesBufferedEventsUndelivered) {
    int calls = 0;
    {
        TQZFileNotifier n;
        n.OnFileChange = [&](TQZShellChangeEvents, LPITEMIDLIST*) { ++calls; };
        LPITEMIDLIST pair[2] = {SHSimpleIDListFromPath("/tmp/x"), SHSimpleIDListFromPath("/tmp/y")};
        // Each message is in the form the notifier's window accepts: WM_USER + 1, wParam the
        // address of a two-entry item-list array and lParam the event mask.
        SendMessage(n.Handle(), WM_USER + 1, reinterpret_cast<uintptr_t>(pair), SHCNE_RENAMEITEM);
        SendMessage(n.Handle(), WM_USER + 1, reinterpret_cast<uintptr_t>(pair), SHCNE_CREATE);
        ILFree(pair[0]);
        ILFree(pair[1]);
        EXPECT_EQ(n.BufferedCount(), 2);
    }
    while (vcl::Application().ProcessMessages()) {
    }
    EXPECT_EQ(calls, 0);  // the posted deliveries found no window; the sanitizer sees no leak
}

TEST(FileNotifier, EventSetsFromMasks) {
    using E = TQZShellChangeEvent;
    // Traced from the expectations: 0x1000 gives UpdateDir, a mask with bits 0 to 30 set yields
    // only the low 24 event bits, and the top bit of 0x80000002 becomes Interrupt.
    EXPECT_EQ(TQZFileNotifier::EventsFromMask(0x1000), EventBit(E::UpdateDir));
    EXPECT_EQ(TQZFileNotifier::EventsFromMask(0x7FFFFFFF), (1u << 24) - 1);
    EXPECT_EQ(TQZFileNotifier::EventsFromMask(0x80000002), EventBit(E::Create) | EventBit(E::Interrupt));
    EXPECT_EQ(TQZFileNotifier::EventsFromMask(0), 0u);
    // An empty set cannot merge; a set with Attributes or Interrupt in it cannot merge either,
    // even alongside Create.
    EXPECT_FALSE(TQZFileNotifier::CanConcatenate(0));
    EXPECT_TRUE(TQZFileNotifier::CanConcatenate(EventBit(E::Create) | EventBit(E::RenameFolder)));
    EXPECT_FALSE(TQZFileNotifier::CanConcatenate(EventBit(E::Create) | EventBit(E::Attributes)));
    EXPECT_FALSE(TQZFileNotifier::CanConcatenate(EventBit(E::Interrupt)));
}

}  // namespace
