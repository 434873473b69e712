// What headless programs take from their command lines: a dialog's fields filled and its
// buttons clicked by scripted answers, commands named by caption, check-box words, and
// popup menus with submenus as the shell builds them.
#include <gtest/gtest.h>

#include "platform/shell/shcontextmenu.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/keynames.h"

namespace {

class TTextField : public vcl::TControl {
public:
    using vcl::TControl::TControl;
    std::string Text;
    std::string DescribeState() const override { return "text \"" + Text + "\""; }
    bool SetValueText(const std::string& text) override {
        if (text == "refused") return false;
        Text = text;
        return true;
    }
};

// A button that closes its form with a result, or runs its handler.
class TCloseButton : public vcl::TControl {
public:
    using vcl::TControl::TControl;
    int Result = vcl::mrNone;
    void Click() override {
        vcl::TControl::Click();
        if (Result != vcl::mrNone) static_cast<vcl::TCustomForm*>(Owner())->ModalResult = Result;
    }
};

struct TAskForm : vcl::TForm {
    TAskForm() : vcl::TForm(nullptr) {
        Caption = "Ask";
        for (auto* f : {&Name, &Locked}) {
            *f = new TTextField(this);
            (*f)->SetParent(this);
        }
        Name->SetName("edName");
        Locked->SetName("edLocked");
        Locked->SetEnabled(false);
        Apply = new TCloseButton(this);
        Apply->SetName("btnApply");
        Apply->SetParent(this);
        Apply->Result = vcl::mrYes;
        Ask = new TCloseButton(this);
        Ask->SetName("btnAsk");
        Ask->SetParent(this);
        Ask->OnClick = [this](rtl::TObject*) {
            std::string v;
            if (vcl::InputQuery("Inner", "Value", v)) Name->Text = "inner " + v;
        };
    }
    TTextField* Name;
    TTextField* Locked;
    TCloseButton* Apply;
    TCloseButton* Ask;
};

TEST(DialogAnswers, NamedAnswersFillTheFormBeforeItsResult) {
    struct Case {
        std::vector<std::string> answers;
        int result;
        std::string name, locked;
        std::vector<std::string> transcript;  // after the form's own line
        size_t left;
    } cases[] = {
        {{"edName=Ann", "ok"}, vcl::mrOk, "Ann", "", {"  edName: text \"Ann\""}, 0},
        {{"EDNAME=a=b", "cancel"}, vcl::mrCancel, "a=b", "", {"  EDNAME: text \"a=b\""}, 0},
        // A disabled field cannot be typed into; a refused value is said so.
        {{"edLocked=x", "edName=refused", "ok"}, vcl::mrOk, "", "",
         {"  edLocked: disabled", "  edName: cannot take \"refused\""}, 0},
        // A button with a result closes the form; the answers after it stay for later.
        {{"edName=Bo", "btnApply", "ok"}, vcl::mrYes, "Bo", "", {"  edName: text \"Bo\"", "  click btnApply"}, 1},
        // A button's own dialog takes the next answer.
        {{"btnAsk", "typed", "ok"}, vcl::mrOk, "inner typed", "",
         {"  click btnAsk", "InputQuery \"Inner\": Value"}, 0},
        // Text that names no control is the form's answer as before.
        {{"nobody=1"}, vcl::mrOk, "", "", {}, 0},
    };
    for (const auto& c : cases) {
        vcl::TScriptedDialogService s;
        for (const auto& a : c.answers) vcl::PushAnswer(s, a);
        vcl::TDialogServiceScope scope(s);
        TAskForm form;
        EXPECT_EQ(form.ShowModal(), c.result) << c.answers[0];
        EXPECT_EQ(form.Name->Text, c.name) << c.answers[0];
        EXPECT_EQ(form.Locked->Text, c.locked) << c.answers[0];
        ASSERT_FALSE(s.Transcript.empty());
        EXPECT_EQ(s.Transcript[0], "ShowModal TForm \"Ask\"");
        EXPECT_EQ(std::vector<std::string>(s.Transcript.begin() + 1, s.Transcript.end()), c.transcript) << c.answers[0];
        EXPECT_EQ(s.Remaining(), c.left) << c.answers[0];
    }
}

TEST(DialogAnswers, CommandLineDialogsRecordEveryRequest) {
    vcl::TCommandLineDialogs scripted;
    scripted.Answer("no");
    EXPECT_TRUE(scripted.Answered());
    {
        vcl::TDialogServiceScope scope(scripted.Service());
        EXPECT_EQ(vcl::MessageDlg("Go on?", vcl::TMsgDlgType::mtConfirmation, vcl::mbYes | vcl::mbNo), vcl::mrNo);
    }
    EXPECT_EQ(scripted.Transcript(), std::vector<std::string>{"MessageDlg Confirm [Yes,No]: Go on?"});

    // Without answers the requests pass on to the service in force, and are still recorded.
    vcl::TScriptedDialogService inner;
    inner.Push(vcl::mrNo);
    vcl::TDialogServiceScope outer(inner);
    vcl::TCommandLineDialogs asked;
    EXPECT_FALSE(asked.Answered());
    vcl::TDialogServiceScope scope(asked.Service());
    EXPECT_EQ(vcl::MessageDlg("Again?", vcl::TMsgDlgType::mtConfirmation, vcl::mbYes | vcl::mbNo), vcl::mrNo);
    EXPECT_EQ(asked.Transcript(), std::vector<std::string>{"MessageDlg Confirm [Yes,No]: Again?"});
    EXPECT_EQ(inner.Transcript.size(), 1u);
}

TEST(DialogAnswers, CommandNamesAndCheckWords) {
    EXPECT_TRUE(vcl::SameCommandName("&Unzip files...", "unzip files"));
    EXPECT_TRUE(vcl::SameCommandName("&Unzip files...", "Unzip files..."));
    EXPECT_TRUE(vcl::SameCommandName("Save &as", "&Save as"));
    EXPECT_FALSE(vcl::SameCommandName("&Unzip files...", "Unzip"));
    EXPECT_FALSE(vcl::SameCommandName("", ""));
    struct Case {
        const char* text;
        bool ok, checked;
    } cases[] = {{"1", true, true},      {"Yes", true, true},     {"TRUE", true, true}, {"checked", true, true},
                 {"0", true, false},     {"no", true, false},     {"false", true, false}, {"unchecked", true, false},
                 {"", false, true},      {"2", false, true},      {"y", false, true}};
    for (const auto& c : cases) {
        bool v = true;
        EXPECT_EQ(vcl::ParseCheckedText(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.checked) << c.text;
    }
}

TEST(PopupMenus, SubmenusFlagsAndTheChosenCommand) {
    using namespace winshell;
    HMENU menu = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    ASSERT_TRUE(InsertMenu(sub, 0, MF_BYPOSITION | MF_STRING, 11, "Inner"));
    ASSERT_TRUE(InsertMenu(sub, 9, MF_BYPOSITION | MF_STRING | MF_GRAYED, 12, "Grayed"));  // past the end: appended
    ASSERT_TRUE(InsertMenuItem(menu, 0, 1, "Open"));
    ASSERT_TRUE(InsertMenu(menu, 0, MF_BYPOSITION | MF_SEPARATOR, 2, ""));
    ASSERT_TRUE(InsertMenu(menu, 0, MF_BYPOSITION | MF_POPUP, 3, "More", sub));
    EXPECT_FALSE(InsertMenu(menu, 0, MF_BYPOSITION | MF_POPUP, 4, "No submenu"));
    EXPECT_FALSE(InsertMenu(menu, 0, MF_BYPOSITION | MF_STRING, 5, "Stray submenu", sub));
    EXPECT_FALSE(InsertMenu(menu, 0, MF_BYPOSITION | MF_POPUP, 6, "Itself", menu));
    EXPECT_EQ(GetMenuItemCount(menu), 3);
    EXPECT_EQ(DescribeMenu(menu), "[3] More\n  [11] Inner\n  [12] Grayed (grayed)\n[2] ----\n[1] Open\n");

    // A command of a submenu can be chosen; a grayed one, a separator or a popup cannot.
    for (auto [chosen, answer] : {std::pair{11u, 11u}, {12u, 0u}, {2u, 0u}, {3u, 0u}, {1u, 1u}, {99u, 0u}}) {
        SetMenuChooser([c = chosen](const TPopupMenuData&, int, int) { return c; });
        EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 0, 0, nullptr, nullptr), answer) << chosen;
    }
    SetMenuChooser(nullptr);
    EXPECT_TRUE(DestroyMenu(menu));  // and its submenu: the leak check sees none left
    EXPECT_FALSE(DestroyMenu(nullptr));
}

}  // namespace
