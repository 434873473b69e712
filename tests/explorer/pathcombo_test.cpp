/*
 * Tests for the path combo box: the fixture sets HOME to a folder tree under a temporary
 * directory, creates the combo's window, and counts OnChange and ListViewHook calls. Each test
 * drives the combo through its public methods (SetPIDL, key events, dropping and closing the list,
 * shell change notifications, drawing) and checks the entries' levels, permanent flags and sort
 * keys, the selection, and those counters. The helpers turn paths into item ID lists and back,
 * find entries by path, and find the drive entry that holds a path.
 */
#include "explorer/pathcombo.h"
#include "explorer/sysicons.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/rtl/sysutils.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/threads.h"
#include "test_support/env_var.h"
#include "test_support/temp_dir.h"

using namespace shell;
namespace fs = std::filesystem;

namespace {

// ASCII control codes for Return, Escape and Tab, passed to KeyDown as key codes.
constexpr uint16_t kReturn = 0x0D, kEscape = 0x1B, kTab = 0x09;

// Callers hand the combo only .get() of the holder, so the list must stay alive for the whole
// call.
TPIDLHolder ListOf(const std::string& path) { return TPIDLHolder(winshell::SHSimpleIDListFromPath(path)); }

class PathComboTest : public ::testing::Test {
protected:
    // The folders must exist before the window is created, because the Windows/System and Temp
    // steps below select them as real paths.
    void SetUp() override {
        fs::create_directories(FHome + "/Windows/System");
        fs::create_directories(FHome + "/Temp");
        fs::create_directories(FTemp.path() + "/outside/deeper");
        FCombo.OnChange = [this](rtl::TObject*) { ++FChanges; };
        // ListViewHook must always be called with the combo itself as sender; FHooks counts how
        // many times it ran.
        FCombo.ListViewHook = [this](rtl::TObject* sender) {
            EXPECT_EQ(sender, &FCombo);
            ++FHooks;
        };
        FCombo.HandleNeeded();
    }
    int IndexOfPath(const std::string& path) {
        TPIDLHolder pidl = ListOf(path);
        // Compares whole absolute lists with ILIsEqual, so an entry matches only at its exact
        // place in the namespace; the loop returns -1 when nothing matches.
        for (int i = 0; i < FCombo.Count(); ++i)
            if (winshell::ILIsEqual(FCombo.Items(i)->FAbsolutePIDL, pidl.get())) return i;
        return -1;
    }
    void Type(const std::string& text) {
        // Enter comes first so that the keys reach a focused control.
        FCombo.Enter();
        for (char c : text) {
            // KeyDown gets the upper-case code, as letter key codes are, and KeyPress gets the
            // character itself; for 'a' that is KeyDown(0x41) and then KeyPress('a').
            FCombo.KeyDown(uint16_t(std::toupper(static_cast<unsigned char>(c))), 0);
            FCombo.KeyPress(c);
        }
    }
    std::string SelectedPath() {
        std::string path;
        // Left empty for a place with no file-system path; the cases below expect "" for My
        // Computer.
        winshell::SHGetPathFromIDList(FCombo.SelectedPIDL(), path);
        return path;
    }
    // The drive entry whose mount point holds the path most closely.
    int DriveOf(const std::string& path) {
        // Only non-virtual level-2 entries count as drives, and the entry's text is read as its
        // mount point.
        int best = -1;
        size_t bestLen = 0;
        for (int i = 0; i < FCombo.Count(); ++i) {
            if (FCombo.Items(i)->FLevel != 2 || FCombo.Items(i)->FVirtual) continue;
            std::string mount = FCombo.Strings(i);
            // Adding "/" stops "/mnt/a" from matching "/mnt/ab". The root is a special case
            // because "/" plus "/" would be "//" and match nothing.
            bool under = mount == "/" || path == mount || path.rfind(mount + "/", 0) == 0;
            // The longest matching mount wins: for "/tmp/x", both "/" (length 1) and "/tmp"
            // (length 4) match, and "/tmp" is chosen.
            if (under && mount.size() >= bestLen) best = i, bestLen = mount.size();
        }
        return best;
    }

    // Members are set up in the order they are declared, so FTemp exists before FHome uses its
    // path, and HOME is set before FCombo is built.
    qztest::TempDir FTemp;
    std::string FHome = FTemp.path() + "/home";
    qztest::EnvVar FHomeVar{"HOME", FHome};
    TQZPathComboBox FCombo;
    int FChanges = 0, FHooks = 0;
};

TEST_F(PathComboTest, CoreListHasDesktopComputerDrivesThenTheDesktopsFolders) {
    // Desktop, My Computer, at least one drive, and the home entry make at least four entries.
    ASSERT_GE(FCombo.Count(), 4);
    EXPECT_EQ(FCombo.Items(0)->FLevel, 0);
    EXPECT_EQ(FCombo.Strings(0), "Desktop");
    EXPECT_EQ(FCombo.ItemIndex(), 0);
    EXPECT_EQ(FCombo.Text(), "Desktop");
    EXPECT_EQ(FCombo.Items(1)->FLevel, 1);
    EXPECT_EQ(FCombo.Strings(1), "My Computer");
    EXPECT_TRUE(FCombo.Items(1)->FVirtual);
    int i = 2;
    std::string previous;
    for (; i < FCombo.Count() && FCombo.Items(i)->FLevel == 2; ++i) {
        const TItemData* d = FCombo.Items(i);
        EXPECT_TRUE(d->FPermanent);
        EXPECT_FALSE(d->FVirtual);
        // Every drive key starts with "1" and the home key with "9", so comparing keys puts all
        // drives before the home entry.
        EXPECT_EQ(d->FSortKey, "1" + FCombo.Strings(i));  // drives show their path
        EXPECT_LE(previous, d->FSortKey) << "drives sorted by path";
        previous = d->FSortKey;
        // The relative list is the last ID of the absolute one.
        EXPECT_EQ(d->FRelativePIDL, winshell::ILFindLastID(d->FAbsolutePIDL));
    }
    EXPECT_GT(i, 2) << "no drive listed";
    // The home entry must be the single entry after the drives, with nothing following it.
    ASSERT_EQ(i, FCombo.Count() - 1);
    EXPECT_EQ(FCombo.Items(i)->FLevel, 1);
    EXPECT_EQ(FCombo.Strings(i), FHome);
    EXPECT_EQ(FCombo.Items(i)->FSortKey, "9" + FHome);
    EXPECT_EQ(FCombo.Width, 230);
    EXPECT_EQ(FCombo.StyleBits(), 0x13u);
}

TEST_F(PathComboTest, SelectingAFolderInsertsItsChainAndTheNextOneReplacesIt) {
    struct Step {
        std::string path;
        std::vector<std::string> chain;  // what follows the chain's anchor, in order
        bool underHome;
    };
    const std::string outside = FTemp.path() + "/outside/deeper";
    // Home has no chain because it is a permanent entry. The outside folder is not under home, so
    // it hangs below its drive.
    const Step steps[] = {
        {FHome + "/Windows/System", {FHome + "/Windows", FHome + "/Windows/System"}, true},
        {FHome + "/Temp", {FHome + "/Temp"}, true},
        {FHome, {}, true},
        {outside, {}, false},
    };
    // The core list from SetUp; every entry counted above this number comes from a chain.
    int permanent = FCombo.Count();
    for (const Step& s : steps) {
        TPIDLHolder pidl = ListOf(s.path);
        FCombo.SetPIDL(pidl.get());
        EXPECT_EQ(SelectedPath(), s.path);
        EXPECT_EQ(FCombo.Text(), s.path);
        int selected = FCombo.ItemIndex();
        ASSERT_GE(selected, 0);
        EXPECT_EQ(FCombo.Strings(selected), s.path);
        if (s.underHome) {
            int home = IndexOfPath(FHome);
            // A new chain replaces the old one instead of being added to it: after Windows/System
            // (two entries) and then Temp, the count is permanent + 1.
            ASSERT_EQ(FCombo.Count(), permanent + int(s.chain.size()));
            for (size_t k = 0; k < s.chain.size(); ++k) {
                const TItemData* e = FCombo.Items(home + 1 + int(k));
                EXPECT_EQ(FCombo.Strings(home + 1 + int(k)), s.chain[k]);
                // The home entry is at level 1, so its first child is at level 2 and each step
                // down adds one.
                EXPECT_EQ(e->FLevel, 2 + int(k));  // growing indent
                EXPECT_FALSE(e->FPermanent);
            }
        } else {
            // Under My Computer: after the drive that holds it, from the drive's children on.
            int drive = DriveOf(s.path);
            ASSERT_GE(drive, 0);
            std::string mount = FCombo.Strings(drive);
            EXPECT_GT(selected, drive);
            for (int k = drive + 1; k <= selected; ++k) {
                // The drive is at level 2, so its first child is at level 3, and the indent grows
                // by one down to the selection.
                EXPECT_EQ(FCombo.Items(k)->FLevel, 3 + (k - drive - 1));
                EXPECT_FALSE(FCombo.Items(k)->FPermanent);
            }
            // Every entry added is one between the drive and the selection, so the chain ends at
            // the selected folder.
            EXPECT_EQ(FCombo.Count() - permanent, selected - drive);
        }
    }
    // Each of the four steps moved the selection, so OnChange ran once per step and the control
    // was invalidated once per step.
    EXPECT_EQ(FChanges, 4);
    EXPECT_EQ(FCombo.Invalidations(), 4);
    // The selection again, or null, changes nothing.
    FCombo.SetPIDL(ListOf(outside).get());
    FCombo.SetPIDL(nullptr);
    EXPECT_EQ(FChanges, 4);
    // A permanent entry removes the chain.
    FCombo.SetPIDL(ListOf(FHome).get());
    // Selecting the permanent home entry leaves no chain, so the count is back to the core list.
    EXPECT_EQ(FCombo.Count(), permanent);
}

TEST_F(PathComboTest, APlaceOutsideTheListIsRefused) {
    std::string outside = FTemp.path() + "/outside";
    int drive = DriveOf(outside);
    ASSERT_GE(drive, 0);
    TPIDLHolder drivePidl(PidlManager->ClonePIDL(FCombo.Items(drive)->FAbsolutePIDL, "test"));
    LPITEMIDLIST pair[2] = {drivePidl.get(), nullptr};
    // The second list of the notification pair is null; the notice takes the drive holding the
    // outside folder out of the list.
    FCombo.FileChange(EventBit(TQZShellChangeEvent::DriveRemoved), pair);
    try {
        FCombo.SetPIDL(ListOf(outside).get());
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message, "Invalid PIDL passed to PathComboBox");
    }
    // The failed call leaves the Desktop selection from SetUp in place.
    EXPECT_EQ(FCombo.ItemIndex(), 0);
}

TEST_F(PathComboTest, ADriveAnnouncedAgainReturnsToItsSortedPlace) {
    std::vector<int> drives;
    for (int i = 0; i < FCombo.Count(); ++i)
        if (FCombo.Items(i)->FLevel == 2) drives.push_back(i);
    ASSERT_FALSE(drives.empty());
    int count = FCombo.Count();
    // Each drive is removed and then restored at its old index, so the indices collected above
    // stay valid for the next pass.
    for (int i : drives) {
        std::string text = FCombo.Strings(i);
        TPIDLHolder pidl(PidlManager->ClonePIDL(FCombo.Items(i)->FAbsolutePIDL, "test"));
        // Through the shell's notifications, delivered on the UI thread.
        winshell::SHChangeNotify(0x80 /* drive removed */, pidl.get());
        // ProcessMessages is called until it returns false, so every queued notification is
        // handled before the count is checked.
        while (vcl::Application().ProcessMessages()) {
        }
        ASSERT_EQ(FCombo.Count(), count - 1) << text;
        winshell::SHChangeNotify(0x10000 /* drive added */, pidl.get());
        // A second add notice for a drive that is already listed must not make a duplicate entry.
        winshell::SHChangeNotify(0x10000, pidl.get());  // twice: still one entry
        while (vcl::Application().ProcessMessages()) {
        }
        ASSERT_EQ(FCombo.Count(), count) << text;
        EXPECT_EQ(FCombo.Strings(i), text);
        EXPECT_EQ(FCombo.Items(i)->FLevel, 2);
        EXPECT_TRUE(FCombo.Items(i)->FPermanent);
    }
}

TEST_F(PathComboTest, AddressStyleGoesWhereTheTypedAddressLeads) {
    FCombo.SetStyle(TQZPathComboBoxStyle::psAddress);
    EXPECT_EQ(FCombo.StyleBits(), 0x412u);
    // One window comes from HandleNeeded in SetUp, and the style change makes a second.
    EXPECT_EQ(FCombo.WindowCreations(), 2);  // the style recreates the window
    struct Case {
        std::string typed;
        std::string selected;  // path after Enter ("" for My Computer)
        int beeps, hooks, changes;
    };
    const Case cases[] = {
        {FHome + "/Temp", FHome + "/Temp", 0, 1, 1},
        {FTemp.path() + "/missing", FHome + "/Temp", 1, 0, 0},        // not a folder: beep, stay
        {FHome + "/Temp", FHome + "/Temp", 0, 1, 0},                  // already there: text back
        {"mY CoMpUtEr", "", 0, 1, 1},                                 // a special folder's name
        {"nothing special", "", 0, 0, 0},
        {"//server/share", "", 1, 0, 0},                              // no network here
    };
    for (const Case& c : cases) {
        // The counters are saved before each case, so the expected values are changes for that
        // case only.
        int beeps = FCombo.Beeps(), hooks = FHooks, changes = FChanges;
        Type(c.typed);
        // While the text is being typed it has not been accepted; Return accepts it.
        EXPECT_FALSE(FCombo.AcceptChange());
        EXPECT_EQ(FCombo.Text(), c.typed);
        // KeyDown returns false for Return when the list is closed, which lets the key pass on.
        EXPECT_TRUE(FCombo.KeyDown(kReturn, 0) == false);  // a closed list lets Enter through
        EXPECT_TRUE(FCombo.AcceptChange());
        EXPECT_EQ(SelectedPath(), c.selected) << c.typed;
        EXPECT_EQ(FCombo.Beeps() - beeps, c.beeps) << c.typed;
        EXPECT_EQ(FHooks - hooks, c.hooks) << c.typed;
        EXPECT_EQ(FChanges - changes, c.changes) << c.typed;
        FCombo.Exit();
    }
    // Exit puts back the selected entry's text, and the last case ends on My Computer.
    EXPECT_EQ(FCombo.Text(), "My Computer");
    // Without virtual folders a special folder's name means nothing.
    FCombo.ShowVirtualFolders = false;
    Type("Home");
    FCombo.KeyDown(kReturn, 0);
    // "Home" matches nothing, so the selection stays on My Computer, whose path is empty.
    EXPECT_EQ(SelectedPath(), "");
}

TEST_F(PathComboTest, EscapeBringsBackTheSelectedFolder) {
    FCombo.SetStyle(TQZPathComboBoxStyle::psAddress);
    FCombo.SetPIDL(ListOf(FHome + "/Windows").get());
    Type("/some/where");
    // Escape is handled (it returns true), puts back the selected folder's text and selects all of
    // it.
    EXPECT_TRUE(FCombo.KeyDown(kEscape, 0));
    EXPECT_EQ(FCombo.Text(), FHome + "/Windows");
    EXPECT_TRUE(FCombo.TextSelected());
    char c = 'x';
    FCombo.KeyPress(c);  // typing replaces the selected text
    EXPECT_EQ(FCombo.Text(), "x");
    // With the list open, Escape closes it on the index it had.
    FCombo.DropDown();
    FCombo.SelectIndex(1);
    // Here Escape closes the list and goes back to the index the list had when it opened, not to
    // index 1.
    EXPECT_TRUE(FCombo.KeyDown(kEscape, 0));
    EXPECT_FALSE(FCombo.DroppedDown());
    EXPECT_EQ(FCombo.ItemIndex(), IndexOfPath(FHome + "/Windows"));
    // A selection made while the list is open and then dropped by Escape never runs the hook.
    EXPECT_EQ(FHooks, 0);
}

TEST_F(PathComboTest, TypingHidesTheEditIconUntilTheTextIsAnEntry) {
    FCombo.SetStyle(TQZPathComboBoxStyle::psAddress);
    FCombo.SetPIDL(ListOf(FHome).get());
    FCombo.Enter();
    int home = IndexOfPath(FHome);
    // While the combo has focus, the edit area shows the selected entry's FSelectedIndex icon.
    EXPECT_EQ(FCombo.EditIcon(), FCombo.Items(home)->FSelectedIndex);
    EXPECT_TRUE(FCombo.EditIconFocused());
    Type("/");
    EXPECT_EQ(FCombo.EditIcon(), -1);
    // Tab neither accepts nor drops the typed text.
    FCombo.KeyDown(kTab, 0);  // Tab leaves the typing state as it is
    EXPECT_FALSE(FCombo.AcceptChange());
    FCombo.Exit();
    // Leaving the control drops the typed "/" and puts back the text and icon of the selection.
    EXPECT_TRUE(FCombo.AcceptChange());
    EXPECT_EQ(FCombo.Text(), FHome);
    EXPECT_EQ(FCombo.EditIcon(), FCombo.Items(home)->FSelectedIndex);
    EXPECT_FALSE(FCombo.EditIconFocused());
}

TEST_F(PathComboTest, PickingFromTheListGoesThereWhenItCloses) {
    FCombo.DropDown();
    // Closing on the entry that was already selected runs neither the hook nor OnChange.
    FCombo.CloseUp();  // the same entry: nothing
    EXPECT_EQ(FHooks, 0);
    int home = IndexOfPath(FHome);
    FCombo.DropDown();
    FCombo.SelectIndex(home);
    EXPECT_EQ(FHooks, 0);  // not while the list is open
    FCombo.CloseUp();
    // The move happens when the list closes: the hook and OnChange each run once.
    EXPECT_EQ(FHooks, 1);
    EXPECT_EQ(FChanges, 1);
    EXPECT_EQ(SelectedPath(), FHome);
    // Arrow keys on a closed list change at once.
    FCombo.SelectIndex(1);
    EXPECT_EQ(FHooks, 2);
    EXPECT_EQ(FCombo.Text(), "My Computer");
    // Recreating the window (style change) keeps the entries and the selection.
    int count = FCombo.Count();
    FCombo.SetStyle(TQZPathComboBoxStyle::psAddress);
    EXPECT_EQ(FCombo.Count(), count);
    EXPECT_EQ(FCombo.ItemIndex(), 1);
}

TEST_F(PathComboTest, OwnerDrawingIndentsByLevelInTheListOnly) {
    FCombo.SetPIDL(ListOf(FHome + "/Windows/System").get());
    vcl::TBitmap bmp;
    bmp.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    bmp.SetSize(300, 40);
    vcl::TCanvas& c = *bmp.Canvas();
    int system = FCombo.ItemIndex();
    ASSERT_EQ(FCombo.Items(system)->FLevel, 3);
    struct Case {
        int index;
        bool edit;
        int textLeft;
    };
    // DrawItem returns where the text starts: a 2 px margin, a 16 px icon and a 4 px gap, plus 12
    // px per level in the list only. Level 0 gives 22, System (level 3) gives 36 + 22 = 58, the
    // edit area gives 22 at any level, and index -1 draws no icon, so 2.
    const Case cases[] = {{0, false, 2 + 16 + 4}, {system, false, 3 * 12 + 2 + 16 + 4}, {system, true, 2 + 16 + 4},
                          {-1, false, 2}};
    for (const Case& k : cases)
        EXPECT_EQ(FCombo.DrawItem(c, k.index, vcl::Rect(0, 0, 300, 18), k.edit), k.textLeft) << k.index;
    // Item height: the larger of the text and the icon, plus 2; the window is made again.
    int creations = FCombo.WindowCreations();
    FCombo.Font.Size = 8;
    FCombo.FontChanged();
    // At size 8 the icon (16) is taller than the text, so the item height is 16 + 2 = 18.
    EXPECT_EQ(FCombo.ItemHeight(), 18);
    FCombo.Font.Size = 28;
    FCombo.FontChanged();
    EXPECT_GT(FCombo.ItemHeight(), 30);
    // Each FontChanged call recreated the window once.
    EXPECT_EQ(FCombo.WindowCreations(), creations + 2);
    // Each entry's system icon is drawn at the indent, as the tree and list views draw it.
    for (const Case& k : cases) {
        if (k.index < 0) continue;
        vcl::TRect cell = vcl::Rect(0, 20, 300, 38);
        FCombo.DrawItem(c, k.index, cell, k.edit);
        vcl::TBitmap ref;
        ref.SetPixelFormat(vcl::TPixelFormat::pf24bit);
        ref.SetSize(16, 16);
        ref.Canvas()->Brush.Color = FCombo.Color;
        ref.Canvas()->FillRect(vcl::Rect(0, 0, 16, 16));
        PaintSystemIcon(*ref.Canvas(), 0, 0, FCombo.Items(k.index)->FImageIndex, 16);
        // This finds the icon's top-left corner: for System, 58 - 4 - 16 = 38, and the top is 20 +
        // 1, so the 16 px icon sits centred in the 18 px cell.
        const int left = k.textLeft - 4 - 16, top = 20 + (18 - 16) / 2;
        int differing = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                differing += vcl::ColorToRGB(c.GetPixel(left + x, top + y)) !=
                             vcl::ColorToRGB(ref.Canvas()->GetPixel(x, y));
        EXPECT_EQ(differing, 0) << "entry " << k.index;
    }
    // Desktop and System have different icons, so a match at one of them is not a match with just
    // any icon.
    EXPECT_NE(FCombo.Items(0)->FImageIndex, FCombo.Items(system)->FImageIndex);
}

// A long address stops short of the drop button, as the edit control does.
TEST_F(PathComboTest, TypedTextStaysClearOfTheDropButton) {
    FCombo.SetStyle(TQZPathComboBoxStyle::psAddress);
    // Eighty W's are wider than the 230 px control.
    Type(std::string(80, 'W'));
    vcl::TBitmap bmp;
    bmp.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    bmp.SetSize(FCombo.Width + 10, FCombo.Height + 10);
    vcl::TCanvas& c = *bmp.Canvas();
    FCombo.PaintTo(c, 0, 0);
    // The left edge of the drop button, one scroll bar width from the right.
    const int button = FCombo.Width - gdi::GetSystemMetrics(gdi::SM_CXVSCROLL);
    auto inked = [&](int x) {
        int n = 0;
        // The top and bottom rows are skipped, so the border is not counted as ink.
        for (int y = 1; y < FCombo.Height - 1; ++y)
            n += vcl::ColorToRGB(c.GetPixel(x, y)) != vcl::ColorToRGB(FCombo.Color);
        return n;
    };
    EXPECT_GT(inked(button - 3) + inked(button - 4) + inked(button - 5), 0);  // the text runs up to the margin
    // The two columns just left of the button stay clear, which is the margin the text must keep.
    EXPECT_EQ(inked(button - 2) + inked(button - 1), 0);                      // and not into it
}

}  // namespace
