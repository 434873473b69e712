#include "explorer/shelldialogs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/vcl/dialogs.h"
#include "platform/graphics/graphics.h"
#include "test_support/temp_dir.h"

using namespace shell;
namespace fs = std::filesystem;

namespace {

class SelectDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        FBase = FTemp.file("base dir");
        fs::create_directories(FBase + "/existing");
    }
    qztest::TempDir FTemp;
    std::string FBase;
    vcl::TScriptedDialogService FDialogs;
};

TEST_F(SelectDirectoryTest, CreatesAFolderAndAnswersIt) {
    TQZSelectDirectory dlg;
    dlg.AllowDirectoryCreate = true;
    dlg.Caption = "Pick";
    dlg.Directory = FBase;
    std::string dump;
    FDialogs.PushModal(vcl::mrOk, [&](vcl::TCustomForm& f) {
        auto& form = dynamic_cast<TQZfmSelDir&>(f);
        EXPECT_EQ(form.Caption, "Pick");
        EXPECT_TRUE(form.btnCreate->Visible());
        EXPECT_TRUE(form.btnCreate->Enabled());
        form.btnCreate->Click();  // "New ✓", then selected
        EXPECT_EQ(form.TreeView->GetSelectedPath(), FBase + "/New ✓");
        form.TreeView->SelectPath(FBase);
        form.btnCreate->Click();  // "existing": refused with a message
        form.btnCreate->Click();  // cancelled
        form.TreeView->SelectPath(FBase + "/New ✓");
        form.Describe(dump, 0);
    });
    FDialogs.PushInput(vcl::mrOk, "New ✓");
    FDialogs.PushInput(vcl::mrOk, "existing");
    FDialogs.Push(vcl::mrOk);
    FDialogs.PushInput(vcl::mrCancel, "");
    vcl::TDialogServiceScope scope(FDialogs);
    ASSERT_TRUE(dlg.Execute());
    EXPECT_TRUE(fs::is_directory(FBase + "/New ✓"));
    EXPECT_EQ(dlg.Directory, FBase + "/New ✓");
    EXPECT_FALSE(dlg.DirectoryPIDL.empty());
    const std::vector<std::string> expected = {
        "ShowModal TForm \"Pick\"",
        "InputQuery \"Create Directory\": Enter new directory name",
        "InputQuery \"Create Directory\": Enter new directory name",
        "MessageDlg Error [OK]: Directory could not be created, it already exists",
        "InputQuery \"Create Directory\": Enter new directory name",
    };
    EXPECT_EQ(FDialogs.Transcript, expected);
    EXPECT_NE(dump.find("TButton btnCreate (8,248,75,25) \"Create\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("TQZExplorerTreeView TreeView (8,8,233,241) selected \"New ✓\""), std::string::npos) << dump;

    // The item-ID string wins over the path when both are given.
    TQZSelectDirectory again;
    again.Directory = FBase;
    again.DirectoryPIDL = dlg.DirectoryPIDL;
    FDialogs.PushModal(vcl::mrOk, nullptr);
    ASSERT_TRUE(again.Execute());
    EXPECT_EQ(again.Directory, FBase + "/New ✓");
}

TEST_F(SelectDirectoryTest, CancelKeepsValuesAndEmptyStartSelectsNothing) {
    TQZSelectDirectory dlg;
    dlg.Directory = "/some/where";
    dlg.DirectoryPIDL = "";
    bool createEnabled = true, createVisible = true;
    std::string state;
    FDialogs.PushModal(vcl::mrCancel, [&](vcl::TCustomForm& f) {
        auto& form = dynamic_cast<TQZfmSelDir&>(f);
        createEnabled = form.btnCreate->Enabled();
        createVisible = form.btnCreate->Visible();
        state = form.TreeView->DescribeState();
        form.TreeView->SelectPath(FBase + "/existing");
    });
    vcl::TDialogServiceScope scope(FDialogs);
    EXPECT_FALSE(dlg.Execute());
    EXPECT_EQ(dlg.Directory, "/some/where");
    EXPECT_EQ(dlg.DirectoryPIDL, "");
    EXPECT_FALSE(createEnabled);
    EXPECT_FALSE(createVisible);
    EXPECT_EQ(state, "no selection root \"Desktop\"");

    // A folder without a path: an empty directory, a non-empty item-ID string.
    TQZSelectDirectory virt;
    FDialogs.PushModal(vcl::mrOk, [&](vcl::TCustomForm& f) {
        auto& form = dynamic_cast<TQZfmSelDir&>(f);
        form.TreeView->SetSelected(form.TreeView->Root()->Item(1));  // My Computer
    });
    EXPECT_TRUE(virt.Execute());
    EXPECT_EQ(virt.Directory, "");
    EXPECT_EQ(virt.DirectoryPIDL, "#3#0#2#0#0");
}

TEST_F(SelectDirectoryTest, UncreatableFolderRaisesAndTheDialogStays) {
    TQZfmSelDir form(nullptr);
    form.TreeView->SelectPath(FBase);
    FDialogs.PushInput(vcl::mrOk, "a/b");
    vcl::TDialogServiceScope scope(FDialogs);
    EXPECT_THROW(form.btnCreateClick(), rtl::EInOutError);
    EXPECT_FALSE(fs::exists(FBase + "/a"));
}

}  // namespace

namespace {

// Paints the dialog as it stands after choosing a folder, keeps the picture as a BMP
// under the build folder, and checks what must be seen: the window colour of the tree,
// the highlight of the selected row, the button faces.
TEST_F(SelectDirectoryTest, SnapshotOfTheDialog) {
    TQZfmSelDir form(nullptr);
    form.btnCreate->SetVisible(true);
    form.TreeView->SelectPath(FBase + "/existing");
    ASSERT_NE(form.TreeView->Selected(), nullptr);
    vcl::TBitmap bmp;
    bmp.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    bmp.SetSize(form.Width, form.Height);
    form.PaintTo(*bmp.Canvas(), 0, 0);
    fs::create_directories(std::string(QZ_BINARY_DIR) + "/snapshots");
    bmp.SaveToFile(std::string(QZ_BINARY_DIR) + "/snapshots/folder-dialog.bmp");
    vcl::TCanvas& c = *bmp.Canvas();
    EXPECT_EQ(c.GetPixel(230, 230), vcl::clWhite);                         // inside the tree
    EXPECT_EQ(vcl::ColorToRGB(c.GetPixel(4, 4)), vcl::ColorToRGB(vcl::clBtnFace));  // the form
    // The selected node's row holds the highlight colour somewhere.
    bool highlight = false;
    for (int yy = 8; yy < 249 && !highlight; ++yy)
        for (int xx = 8; xx < 241 && !highlight; ++xx) highlight = c.GetPixel(xx, yy) == 0x6A240A;
    EXPECT_TRUE(highlight);
    // Some text is drawn in the tree (dark pixels right of the icons).
    int dark = 0;
    for (int yy = 8; yy < 249; ++yy)
        for (int xx = 40; xx < 241; ++xx) dark += c.GetPixel(xx, yy) == vcl::clBlack;
    EXPECT_GT(dark, 50);
}

}  // namespace
