/*
 * Drives the shell context menu and verb calls on one file in a temporary folder, with the menu's
 * choice scripted rather than shown. The fixture points XDG_DATA_HOME into the temporary folder,
 * so the trash and the MIME data live there. It binds that folder through the desktop's
 * IShellFolder so the file's last ID can be passed as a relative item. Choose installs a chooser
 * that records the offered captions and picks one. TearDown puts back the default chooser and the
 * xdg-open program so later tests start from the defaults.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/shell/shcontextmenu.h"
#include "platform/vcl/dialogs.h"
#include "explorer/explorer_tree.h"
#include "test_support/env_var.h"
#include "mime_env.h"
#include "test_support/temp_dir.h"
#include "test_support/wait.h"

using namespace shell;
using namespace winshell;
namespace fs = std::filesystem;

namespace {

class ContextMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name holds spaces and shell syntax. If it ever reached a shell, the touch would
        // create a file named pwned, which the open test looks for.
        FFile = FTemp.file("a b;$(touch pwned).txt");
        std::ofstream(FFile) << "hello";
        TPIDLHolder dir(SHSimpleIDListFromPath(FTemp.path()));
        com::ComPtr<IShellFolder> desktop;
        SHGetDesktopFolder(desktop.put());
        // Binding through the desktop turns the folder's absolute list into the IShellFolder that
        // the menu and verb calls work against.
        ASSERT_EQ(desktop->BindToObject(dir.get(), nullptr, IID_IShellFolder, FFolder.putVoid()), com::S_OK);
        FItem.reset(SHSimpleIDListFromPath(FFile));
        // ILFindLastID gives the file's last ID, the item relative to FFolder; it points into
        // FItem, which must outlive every call that uses FRel.
        FRel = ILFindLastID(FItem.get());
    }
    void TearDown() override {
        SetMenuChooser(nullptr);
        SetOpenProgram("xdg-open");
    }
    // Chooses the entry whose caption is given, and records what the menu offered.
    void Choose(const std::string& caption) {
        // Answers with the Id of the entry whose caption matches, or 0 when none does, which runs
        // no command.
        SetMenuChooser([this, caption](const TPopupMenuData& m, int, int) -> unsigned {
            FOffered.clear();
            unsigned id = 0;
            for (const TMenuEntry& e : m.Entries) {
                FOffered.push_back(e.Caption);
                if (e.Caption == caption) id = e.Id;
            }
            return id;
        });
    }

    qztest::TempDir FTemp;
    // Declared after FTemp so the temporary folder exists when the variable is set. Members are
    // destroyed in reverse order, so the variable is put back before the folder goes away.
    qztest::EnvVar FData{"XDG_DATA_HOME", FTemp.file("data")};
    std::string FFile;
    com::ComPtr<IShellFolder> FFolder;
    TPIDLHolder FItem;
    LPCITEMIDLIST FRel = nullptr;
    std::vector<std::string> FOffered;
};

TEST_F(ContextMenuTest, RenameOnlyWhenTheCallerCanAndThenNothingIsInvoked) {
    Choose("Rena&me");
    com::ComPtr<IContextMenu2> cm2;
    std::vector<std::string> calls;
    auto onInvoke = [&](const std::string& verb, bool after) { calls.push_back(verb + (after ? " after" : " before")); };
    // Without a rename callback Rename is not offered, so the chooser finds nothing and returns 0.
    // The menu object is still handed back in cm2, but onInvoke is never called.
    ShowContextMenu(nullptr, nullptr, 10, 10, onInvoke, nullptr, cm2, &FRel, 1, FFolder.get());
    EXPECT_EQ(FOffered, (std::vector<std::string>{"&Open", "&Delete", "P&roperties"}));
    EXPECT_TRUE(cm2);
    EXPECT_TRUE(calls.empty());
    int renames = 0;
    // With a callback Rename is offered and chosen. It only calls that callback, so onInvoke stays
    // silent and the file is left in place.
    ShowContextMenu(nullptr, nullptr, 10, 10, onInvoke, [&] { ++renames; }, cm2, &FRel, 1, FFolder.get());
    EXPECT_EQ(FOffered, (std::vector<std::string>{"&Open", "Rena&me", "&Delete", "P&roperties"}));
    EXPECT_EQ(renames, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fs::exists(FFile));
}

TEST_F(ContextMenuTest, ChosenCommandRunsBetweenTwoCalls) {
    Choose("P&roperties");
    // The MIME database under the temporary data folder lets Properties name the type. The
    // scripted dialog service records each dialog instead of showing it.
    qztest::MimeDatabase mime(FTemp.file("data"));
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    com::ComPtr<IContextMenu2> cm2;
    std::vector<std::string> calls;
    ShowContextMenu(nullptr, nullptr, 0, 0,
                    [&](const std::string& verb, bool after) {
                        calls.push_back(verb + (after ? " after" : " before") + " " +
                                        std::to_string(dialogs.Transcript.size()));
                    },
                    nullptr, cm2, &FRel, 1, FFolder.get());
    EXPECT_EQ(calls, (std::vector<std::string>{"properties before 0", "properties after 1"}));
    ASSERT_EQ(dialogs.Transcript.size(), 1u);
    // 5 bytes is the length of the hello written in SetUp.
    EXPECT_NE(dialogs.Transcript[0].find("Size: 5 bytes"), std::string::npos) << dialogs.Transcript[0];
    EXPECT_NE(dialogs.Transcript[0].find("Type: plain text document"), std::string::npos) << dialogs.Transcript[0];
}

TEST_F(ContextMenuTest, OpenStartsTheProgramWithAnArgumentVector) {
    std::string out = FTemp.file("args");
    std::string script = FTemp.file("opener");
    // The script writes its argument count, then each argument on its own line, to a .tmp file and
    // renames it, so out appears only once it is complete.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << out << ".tmp' && mv '" << out << ".tmp' '"
                          << out << "'\n";
    chmod(script.c_str(), 0700);
    SetOpenProgram(script);
    EXPECT_TRUE(InvokeVerb(nullptr, nullptr, "open", nullptr, &FRel, 1, FFolder.get()));
    // The program is started without being waited on, so the test polls until the output exists.
    qztest::waitFor([&] { return fs::exists(out); });
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    // One argument, the path exactly as given, shows the name went through as a single argv entry
    // and not through a shell.
    EXPECT_EQ(ss.str(), "1\n" + FFile + "\n");
    EXPECT_FALSE(fs::exists(FTemp.file("pwned")));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(ContextMenuTest, DeleteVerbSendsToTheTrashAfterAsking) {
    vcl::TScriptedDialogService dialogs;
    // Answers yes to the confirmation the delete verb asks for.
    dialogs.Push(vcl::IDYES);
    vcl::TDialogServiceScope scope(dialogs);
    std::vector<std::string> calls;
    EXPECT_TRUE(InvokeVerb(nullptr, nullptr, "delete", [&](const std::string& v, bool a) { calls.push_back(v + (a ? "+" : "-")); },
                           &FRel, 1, FFolder.get()));
    EXPECT_EQ(calls, (std::vector<std::string>{"delete-", "delete+"}));
    EXPECT_FALSE(fs::exists(FFile));
    // The trash lives under XDG_DATA_HOME, which the fixture set to the temporary data folder.
    EXPECT_TRUE(fs::exists(FTemp.file("data") + "/Trash/files/a b;$(touch pwned).txt"));
    // Both a paste here and a null folder make InvokeVerb return false.
    EXPECT_FALSE(InvokeVerb(nullptr, nullptr, "paste", nullptr, &FRel, 1, FFolder.get()));
    EXPECT_FALSE(InvokeVerb(nullptr, nullptr, "open", nullptr, &FRel, 1, nullptr));
}

TEST_F(ContextMenuTest, TreeNodeMenuStartsRenameOfTheSelection) {
    fs::create_directory(FTemp.file("folder"));
    TQZExplorerTreeView tree;
    tree.SetCustomRootDirectory(FTemp.path());
    tree.SelectPath(FTemp.file("folder"));
    ASSERT_NE(tree.Selected(), nullptr);
    int edits = 0;
    tree.OnStartEdit = [&](rtl::TObject*) { ++edits; };
    Choose("Rena&me");
    tree.ContextMenu(tree.Selected(), 5, 5);
    EXPECT_EQ(edits, 0);  // no context menu without the option
    // Only tvoContextMenu is set, not tvoAllowRename, so the menu can start the edit but the edit
    // cannot commit a rename.
    tree.Options = tvoContextMenu;
    tree.ContextMenu(tree.Selected(), 5, 5);
    EXPECT_EQ(edits, 1);
    EXPECT_TRUE(tree.IsEditing());  // the in-place edit is under way
    EXPECT_FALSE(tree.Edit(tree.Selected(), "renamed"));  // renaming itself is not allowed here
    EXPECT_FALSE(tree.IsEditing());
}

}  // namespace
