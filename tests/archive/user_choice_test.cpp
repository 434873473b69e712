// The class library's user interface lent to the ZIP engine: the dialogs a name given as
// "?" opens.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/user_choice.h"
#include "platform/vcl/dialogs.h"
#include "test_support/zip_sample.h"
#include "zip/test_support.h"

namespace {

using namespace ziptest;

// With the class library's user interface lent, a name ending in "?" asks for the archive in the file-open dialog and "?" as the
// destination asks for a folder in the folder selection dialog; cancelling either raises
// the user's cancel, and a file that has such a name is taken as it is.
TEST(UnZipComponent, QuestionMarkNamesAskTheUser) {
    TempDir d;
    const std::string archive = Sample(d);
    std::filesystem::create_directories(d / "dest");
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    zip::TQZUnZip z;
    archive::LendUserInterface(z);
    dialogs.Push(vcl::mrCancel);
    dialogs.Push(vcl::mrCancel);
    try {
        z.SetZipName(d / "?");
        FAIL();
    } catch (const zip::EUserCanceled& e) {
        EXPECT_EQ(e.Message, "User canceled setting zip file name.");
    }
    try {
        z.SetDestDir("?");
        FAIL();
    } catch (const zip::EUserCanceled& e) {
        EXPECT_EQ(e.Message, "User canceled Set Desination Directory");
    }
    ASSERT_EQ(dialogs.Transcript.size(), 2u);
    EXPECT_EQ(dialogs.Transcript[0].rfind("InputQuery \"Open a Zip File\": File name in " + d.path(), 0), 0u)
        << dialogs.Transcript[0];
    EXPECT_NE(dialogs.Transcript[1].find("\"Select Directory\""), std::string::npos) << dialogs.Transcript[1];

    // The chosen names are taken: the archive by its name in the start folder, the
    // destination picked in the tree, where the entries then go.
    dialogs.PushInput(vcl::mrOk, "t.zip");
    dialogs.PushInput(vcl::mrOk, "TreeView=" + (d / "dest"));
    dialogs.Push(vcl::mrOk);
    z.SetZipName(d / "?");
    EXPECT_EQ(z.ZipName(), archive);
    z.SetDestDir("?");
    EXPECT_EQ(z.DestDir(), d / "dest");
    z.FilesList().Add("a.txt");
    EXPECT_EQ(z.UnZipFiles(), 1);
    EXPECT_EQ(ReadFile(d / "dest/a.txt"), "alpha");

    // An archive whose own name ends in "?" is opened without asking.
    std::filesystem::copy_file(archive, d / "odd?");
    const size_t asked = dialogs.Transcript.size();
    z.SetZipName(d / "odd?");
    z.ReadDirectory();
    EXPECT_EQ(z.EntryCount(), 5);
    EXPECT_EQ(dialogs.Transcript.size(), asked);
    EXPECT_EQ(z.ThisVersion(), 218);
    z.SetZipName(d / "missing.zip");
    EXPECT_THROW(z.ReadDirectory(), rtl::EFOpenError);
}

}  // namespace
