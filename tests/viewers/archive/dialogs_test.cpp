// The unzip dialog's folder history, the archive-options dialog's path controls and the
// progress window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/vcl/dialogs.h"
#include "platform/graphics/graphics.h"
#include "platform/win/registry.h"
#include "test_support/env_var.h"
#include "test_support/temp_dir.h"
#include "viewers/archive/dialogs.h"

using namespace archiveviewer;

namespace {

// Registry key under HKEY_CURRENT_USER that holds the unzip folder history: a "Count" value plus
// "Directory0" to "Directory<Count-1>", with index 0 being the most recent folder, as the tests
// below read it back.
const char* const kKey = "Software\\QZArchiveViewer\\UnarchiveDirectories";

class UnzipHistoryTest : public ::testing::Test {
protected:
    // Each test switches to the in-memory registry and empties it, so every test starts with no
    // history and none of its writes reach a later test; TearDown restores file-backed mode.
    void SetUp() override {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
    }
    void TearDown() override { win::SetRegistryMode(win::RegistryMode::FileBacked); }
    // Writes the same layout the dialog reads; OpenKey's true creates the key. A failed ASSERT
    // here only leaves this helper, and the calling test carries on.
    static void writeHistory(const std::vector<std::string>& dirs) {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        reg.WriteInteger("Count", int(dirs.size()));
        for (size_t i = 0; i < dirs.size(); ++i) reg.WriteString("Directory" + std::to_string(i), dirs[i]);
    }
    static std::vector<std::string> readHistory() {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        std::vector<std::string> out;
        // No key means nothing was ever saved, so an empty list is returned rather than a failure.
        if (!reg.OpenKeyReadOnly(kKey)) return out;
        int n = reg.ReadInteger("Count");
        for (int i = 0; i < n; ++i) out.push_back(reg.ReadString("Directory" + std::to_string(i)));
        return out;
    }
    // Opens the dialog, types a folder and closes it with the given result.
    static void typeAndClose(const std::string& text, vcl::TModalResult result) {
        // PushModal queues the result ShowModal will return, plus a callback run on the shown
        // form, which types into the combo as a user would before the dialog closes.
        vcl::TScriptedDialogService s;
        vcl::TDialogServiceScope scope(s);
        s.PushModal(result, [&](vcl::TCustomForm& f) { dynamic_cast<TfmUnzip&>(f).cbDirectory->SetText(text); });
        TfmUnzip d(nullptr);
        // The history is written while the dialog closes, whatever result is returned (see the
        // Cancel test).
        EXPECT_EQ(d.ShowModal(), result);
    }
    // A real folder on disk, used wherever the dialog or its tree must resolve an existing path.
    qztest::TempDir dir;
};

// Worked case: d0..d19 fill the list, "/data/new" goes to index 0, everything shifts down by one
// and d19 drops off, so the size stays 20 and h[19] is d18.
TEST_F(UnzipHistoryTest, ANewFolderComesFirstAndTheOldestIsDropped) {
    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back("/data/d" + std::to_string(i));
    writeHistory(twenty);
    typeAndClose("/data/new", vcl::mrOk);
    auto h = readHistory();
    ASSERT_EQ(h.size(), 20u);
    EXPECT_EQ(h[0], "/data/new");
    EXPECT_EQ(h[1], "/data/d0");
    EXPECT_EQ(h[19], "/data/d18");
}

TEST_F(UnzipHistoryTest, AKnownFolderKeepsTheOrder) {
    writeHistory({"/a", "/b", "/c"});
    // "/B" matches "/b", so nothing is added or moved and the stored spelling stays "/b".
    typeAndClose("/B", vcl::mrOk);  // the list compares without case
    EXPECT_EQ(readHistory(), (std::vector<std::string>{"/a", "/b", "/c"}));
}

TEST_F(UnzipHistoryTest, CancelStillSavesATypedFolder) {
    // Starting from an empty registry, a Cancel still stores the typed text as the only entry.
    typeAndClose("/typed", vcl::mrCancel);
    EXPECT_EQ(readHistory(), (std::vector<std::string>{"/typed"}));
}

// Empty text counts as a folder: the first close puts "" in front, and the second finds it already
// listed and changes nothing.
TEST_F(UnzipHistoryTest, AnEmptyTextIsRecordedOnce) {
    writeHistory({"/a"});
    typeAndClose("", vcl::mrOk);
    EXPECT_EQ(readHistory(), (std::vector<std::string>{"", "/a"}));
    typeAndClose("", vcl::mrOk);
    EXPECT_EQ(readHistory(), (std::vector<std::string>{"", "/a"}));
}

TEST_F(UnzipHistoryTest, TheDialogOpensOnTheMostRecentFolder) {
    // The first entry must exist on disk, hence dir.path(); the constructor fills the combo with
    // both entries and shows entry 0.
    writeHistory({dir.path(), "/elsewhere"});
    TfmUnzip d(nullptr);
    EXPECT_EQ(d.cbDirectory->Text(), dir.path());
    EXPECT_EQ(d.cbDirectory->Items.size(), 2u);
    // The overwrite choice starts at the first of its five options.
    EXPECT_EQ(d.cbOverwrite->ItemIndex, 0);
    EXPECT_EQ(d.cbOverwrite->Items.size(), 5u);
    EXPECT_EQ(d.cbOverwrite->Items[4], "If older overwrite");
    EXPECT_EQ(d.Caption, "Unzipping options");
}

TEST_F(UnzipHistoryTest, NewFolderButtonCreatesOrRefusesAnExistingOne) {
    writeHistory({dir.path()});
    vcl::TScriptedDialogService s;
    vcl::TDialogServiceScope scope(s);
    TfmUnzip d(nullptr);
    d.cbDirectory->SetText(dir.path());
    // The input dialog answers OK with the name "made"; the folder is created below the tree's
    // selection and its path replaces the combo's text.
    s.PushInput(vcl::mrOk, "made");
    d.btnNewFolder->Click();
    EXPECT_TRUE(rtl::DirectoryExists(dir.file("made")));
    EXPECT_EQ(d.cbDirectory->Text(), dir.file("made"));
    // the new folder is made in the folder the tree has selected: the same name there again
    // is refused
    ASSERT_TRUE(d.QZExplorerTreeView1->SetValueText(dir.path()));
    s.PushInput(vcl::mrOk, "made");
    d.btnNewFolder->Click();
    // Checked first because back() on an empty transcript is undefined.
    ASSERT_FALSE(s.Transcript.empty());
    EXPECT_NE(s.Transcript.back().find("Directory could not be created, it already exists"), std::string::npos);
    EXPECT_FALSE(rtl::DirectoryExists(dir.file("made/made")));
}

TEST(ArchiveOptionsTest, RelativePathControlsFollowTheCheckedButton) {
    TfmArchiveOptions d(nullptr);
    EXPECT_FALSE(d.edRelativePath->Enabled());
    // Checking the relative-path button enables its edit and picker; checking either other button
    // disables both and unchecks it.
    d.rbRelativePath->SetChecked(true);
    EXPECT_TRUE(d.edRelativePath->Enabled());
    EXPECT_TRUE(d.sbPickPath->Enabled());
    EXPECT_FALSE(d.rbNoPath->Checked());
    d.rbNoPath->SetChecked(true);
    EXPECT_FALSE(d.edRelativePath->Enabled());
    EXPECT_FALSE(d.sbPickPath->Enabled());
    EXPECT_FALSE(d.rbRelativePath->Checked());
    // Click checks the button just as SetChecked does.
    d.rbFullPath->Click();
    EXPECT_TRUE(d.rbFullPath->Checked());
    EXPECT_FALSE(d.edRelativePath->Enabled());
    EXPECT_EQ(d.edPassword->PasswordChar, '*');
}

TEST(ProgressTest, LabelAndBarChangeOnlyForNewValues) {
    TfmProgress p(nullptr);
    // Mode 1 gives "Unarchiving", mode 0 gives "Archiving"; the label is that caption with the
    // text appended and no separator.
    p.SetProgressMode(1);
    EXPECT_EQ(p.Caption, "Unarchiving");
    p.SetProgressText("/tmp/a.txt");
    EXPECT_EQ(p.lblProgress->Caption, "Unarchiving/tmp/a.txt");
    // Overwriting the label and sending the same text again shows that an unchanged text leaves
    // the label alone.
    p.lblProgress->Caption = "marker";
    p.SetProgressText("/tmp/a.txt");
    EXPECT_EQ(p.lblProgress->Caption, "marker");
    p.SetProgressPercent(40);
    p.SetProgressPercent(40);
    EXPECT_EQ(p.ProgressBar1->Position(), 40);
    // Two calls with 40 give one repaint: an unchanged percent does not repaint the bar.
    EXPECT_EQ(p.ProgressBar1->Repaints(), 1);
    p.SetProgressMode(0);
    EXPECT_EQ(p.Caption, "Archiving");
    p.SetProgressText("b");
    EXPECT_EQ(p.lblProgress->Caption, "Archivingb");
    int aborts = 0;
    // With OnAbort unset a click does nothing; once it is set, one click makes exactly one call.
    p.Button1->Click();  // no callback yet: nothing happens
    p.OnAbort = [&](rtl::TObject*) { ++aborts; };
    p.Button1->Click();
    EXPECT_EQ(aborts, 1);
}

}  // namespace

namespace {

// Paints a form into a 24-bit bitmap; kept as a BMP in QZ_ARCHIVE_SNAPSHOTS when that is set.
int inkPixels(vcl::TForm& form, const std::string& name) {
    vcl::TBitmap bmp;
    // The pixel format is set before the size, so the bitmap is allocated as 24-bit.
    bmp.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    bmp.SetSize(form.Width, form.Height);
    form.PaintTo(*bmp.Canvas(), 0, 0);
    if (const char* keep = std::getenv("QZ_ARCHIVE_SNAPSHOTS")) bmp.SaveToFile(std::string(keep) + "/" + name + ".bmp");
    int ink = 0;
    // Only every second column and row is sampled, e.g. a 100x100 form gives 2,500 samples, so the
    // count is roughly a quarter of the black pixels.
    for (int y = 0; y < form.Height; y += 2)
        for (int x = 0; x < form.Width; x += 2) ink += bmp.Canvas()->GetPixel(x, y) == 0;  // black text and frames
    return ink;
}

}  // namespace

TEST_F(UnzipHistoryTest, EachDialogPaintsItsControls) {
    writeHistory({dir.path()});
    TfmUnzip unzip(nullptr);
    unzip.edPassword->SetText("secret");
    // The dialogs must show more than 100 black samples; the progress window is held to a lower
    // bar of 20.
    EXPECT_GT(inkPixels(unzip, "unzip"), 100);
    TfmArchiveOptions options(nullptr);
    options.rbRelativePath->SetChecked(true);
    options.edRelativePath->SetText("/home/user/");
    EXPECT_GT(inkPixels(options, "archive-options"), 100);
    TfmProgress progress(nullptr);
    progress.SetProgressMode(1);
    progress.SetProgressText("/tmp/folder/file.txt");
    progress.SetProgressPercent(60);
    EXPECT_GT(inkPixels(progress, "progress"), 20);
}

// Picking a folder in the tree (here below the home folder, which the tree shows) puts it
// into the destination; a path the tree cannot show is refused and changes nothing.
TEST_F(UnzipHistoryTest, PickingAFolderInTheTreeFillsTheDestination) {
    std::filesystem::create_directories(dir.file("picked/inner"));
    // HOME points at dir so the tree's home branch contains picked/inner.
    const qztest::EnvVar home("HOME", dir.path());
    TfmUnzip d(nullptr);
    d.cbDirectory->SetText("/typed");
    // SetValueText returns true when the tree can show the path, and the pick replaces the typed
    // "/typed".
    EXPECT_TRUE(d.QZExplorerTreeView1->SetValueText(dir.file("picked/inner")));
    EXPECT_EQ(d.cbDirectory->Text(), dir.file("picked/inner"));
    // A folder that does not exist is refused, and the combo keeps the earlier pick.
    EXPECT_FALSE(d.QZExplorerTreeView1->SetValueText(dir.file("missing")));
    EXPECT_EQ(d.cbDirectory->Text(), dir.file("picked/inner"));
}

// Without any history the folder tree shows the desktop's folders, the desktop expanded
// one level; the destination stays empty until a folder is picked.
TEST_F(UnzipHistoryTest, TheFolderTreeShowsTheDesktopOnFirstUse) {
    // No history is written, so the registry is empty; HOME gets one subfolder so the desktop has
    // something to list.
    std::filesystem::create_directories(dir.file("home/inner"));
    const qztest::EnvVar home("HOME", dir.file("home"));
    TfmUnzip d(nullptr);
    EXPECT_TRUE(d.cbDirectory->Items.empty());
    const shell::TQZTreeNode* root = d.QZExplorerTreeView1->Root();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->Expanded);
    EXPECT_GT(root->Count(), 0);
    // The child's text is printed on failure to name the node that was expanded.
    for (int i = 0; i < root->Count(); ++i) EXPECT_FALSE(root->Item(i)->Expanded) << root->Item(i)->Text;
    EXPECT_EQ(d.cbDirectory->Text(), "");
}

// The folder tree reaches the whole file system, not only the home folder: below the
// desktop come Home, then My Computer with the file system's root ("/") and the mounted
// media; the root holds tmp, and a folder outside home is picked through it.
TEST_F(UnzipHistoryTest, TheFolderTreeReachesTheFileSystemsRoot) {
    std::filesystem::create_directories(dir.file("home"));
    std::filesystem::create_directories(dir.file("outside/inner"));
    const qztest::EnvVar home("HOME", dir.file("home"));
    TfmUnzip d(nullptr);
    shell::TQZExplorerTreeView& tree = *d.QZExplorerTreeView1;
    shell::TQZTreeNode* root = tree.Root();
    ASSERT_NE(root, nullptr);
    // Exactly two children are expected, Home and My Computer; the tree dump explains a mismatch.
    ASSERT_EQ(root->Count(), 2) << tree.Dump();
    EXPECT_EQ(root->Item(0)->Text, "Home");
    shell::TQZTreeNode* computer = root->Item(1);
    EXPECT_EQ(computer->Text, "My Computer");
    ASSERT_TRUE(tree.Expand(computer));
    shell::TQZTreeNode* fileSystem = nullptr;
    for (int i = 0; i < computer->Count(); ++i)
        if (tree.GetNodePath(computer->Item(i)) == "/") fileSystem = computer->Item(i);
    ASSERT_NE(fileSystem, nullptr) << tree.Dump();
    EXPECT_EQ(fileSystem->Text.rfind("File System", 0), 0u) << fileSystem->Text;
    ASSERT_TRUE(tree.Expand(fileSystem));
    bool tmp = false;
    for (int i = 0; i < fileSystem->Count(); ++i) tmp |= fileSystem->Item(i)->Text == "tmp";
    EXPECT_TRUE(tmp) << tree.Dump();
    // outside/inner lies beside HOME (dir/home), not below it, so the tree can only reach it
    // through the root branch.
    EXPECT_TRUE(tree.SetValueText(dir.file("outside/inner")));
    EXPECT_EQ(d.cbDirectory->Text(), dir.file("outside/inner"));
}
