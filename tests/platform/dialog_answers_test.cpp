// What headless programs take from their command lines: a dialog's fields filled and its
// buttons clicked by scripted answers, commands named by caption, check-box words, and
// popup menus with submenus as the shell builds them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

#include "platform/shell/shcontextmenu.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/keynames.h"
#include "platform/vcl/stdctrls.h"
#include "canvas_probe.h"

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

// A question whose Yes would replace or delete a file is never taken for Yes when nobody
// answers it: its careful answer is taken and the transcript says it went unanswered.
// Other questions keep their default button.
TEST(DialogAnswers, AnUnansweredReplaceQuestionTakesItsCarefulAnswer) {
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        int careful, result;
        std::vector<std::string> transcript;
    } cases[] = {
        {"careful, no answer", {}, vcl::IDNO, vcl::IDNO,
         {"MessageBox \"Replace\" [Yes,No,Cancel]: Replace a.txt?", "  unanswered: No"}},
        {"careful, answered", {"yes"}, vcl::IDNO, vcl::IDYES, {"MessageBox \"Replace\" [Yes,No,Cancel]: Replace a.txt?"}},
        {"careful, answers used up", {"cbDirectory=/x", "ok"}, vcl::IDCANCEL, vcl::IDCANCEL,
         {"MessageBox \"Replace\" [Yes,No,Cancel]: Replace a.txt?", "  unanswered: Cancel"}},
        {"plain question", {}, 0, vcl::IDYES, {"MessageBox \"Replace\" [Yes,No,Cancel]: Replace a.txt?"}},
    };
    for (const auto& c : cases) {
        vcl::TCommandLineDialogs dialogs;
        for (const auto& a : c.answers) dialogs.Answer(a);
        vcl::TDialogServiceScope scope(dialogs.Service());
        if (c.answers.size() == 2) {  // answers another dialog took first
            vcl::DialogRequest first{vcl::DialogRequest::Kind::InputQuery, "Folder", "Folder"};
            std::string v;
            first.value = &v;
            vcl::DialogService().Ask(first);
            vcl::DialogService().Ask(first);
        }
        EXPECT_EQ(vcl::MessageBox("Replace a.txt?", "Replace", vcl::MB_YESNOCANCEL, c.careful), c.result) << c.what;
        auto t = dialogs.Transcript();
        if (c.answers.size() == 2) t.erase(t.begin(), t.begin() + 2);
        EXPECT_EQ(t, c.transcript) << c.what;
    }
    vcl::TScriptedDialogService none;
    vcl::TDialogServiceScope scope(none);
    EXPECT_EQ(vcl::MessageDlg("Replace?", vcl::TMsgDlgType::mtConfirmation, vcl::mbYes | vcl::mbNo, 0, vcl::mrNo),
              vcl::mrNo);
    EXPECT_EQ(vcl::MessageDlg("Go on?", vcl::TMsgDlgType::mtConfirmation, vcl::mbYes | vcl::mbNo), vcl::mrYes);
}

// The terminal service, as the headless programs have it: a standard input that is no
// terminal is not read (it holds a "Yes" here) and the careful answer is said on stderr.
TEST(DialogAnswers, TheTerminalDoesNotTakeSilenceForYes) {
    int in[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::write(in[1], "1\n1\n", 4), 4);
    ::close(in[1]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(err[1], 2);
        ::close(err[0]);
        vcl::TCommandLineDialogs dialogs;
        vcl::TDialogServiceScope scope(dialogs.Service());
        const int careful = vcl::MessageBox("Replace a.txt?", "Replace", vcl::MB_YESNO, vcl::IDNO);
        const int plain = vcl::MessageBox("Go on?", "Go", vcl::MB_YESNO);
        const bool recorded = dialogs.Transcript().size() == 3 && dialogs.Transcript()[1] == "  unanswered: No";
        ::_exit(careful == vcl::IDNO && plain == vcl::IDYES && recorded ? 0 : 1);
    }
    ::close(err[1]);
    ::close(in[0]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) out.append(buf, size_t(n));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out, "MessageBox \"Replace\" [Yes,No]: Replace a.txt?\n  unanswered: No\n"
                   "MessageBox \"Go\" [Yes,No]: Go on?\n");
}

// A modal dialog that opens during a command-line step takes the clicks, keys and text of
// the steps after it, as the user works in it, before the answers; the steps after those
// stay for the program.
TEST(DialogAnswers, CommandLineStepsWorkTheDialogThatOpens) {
    struct TUnzipLike : vcl::TForm {
        TUnzipLike() : vcl::TForm(nullptr) {
            SetBounds(0, 0, 300, 120);
            Caption = "Options";
            folder = vcl::MakeControl<vcl::TEdit>(this, this, "edFolder", "", 8, 8, 200, 21);
            password = vcl::MakeControl<vcl::TEdit>(this, this, "edPassword", "", 8, 40, 200, 21);
            auto* ok = vcl::MakeControl<vcl::TButton>(this, this, "btnOK", "OK", 8, 80, 75, 25);
            ok->ModalResult = vcl::mrOk;
            ok->Default = true;
        }
        vcl::TEdit *folder, *password;
    };
    struct Case {
        const char* name;
        std::vector<vcl::TCommandStep> steps;
        std::vector<std::string> answers;
        int result;
        std::string folder, password;
        size_t left;  // steps left for the program
    } cases[] = {
        {"typed, Tab, typed, Enter",
         {{"type", "/tmp/x"}, {"key", "Tab"}, {"type", "pw"}, {"key", "Enter"}, {"menu", "Next"}}, {}, vcl::mrOk, "/tmp/x", "pw", 1},
        {"clicked into the second field", {{"click", "20,50"}, {"key", "s"}, {"key", "Backspace"}, {"key", "t"}}, {"cancel"},
         vcl::mrCancel, "", "t", 0},
        {"Esc without a cancel button leaves the answers to finish", {{"key", "Esc"}}, {"edFolder=/a", "ok"}, vcl::mrOk, "/a", "", 0},
        {"no input steps: answers only", {{"menu", "Other"}}, {"edPassword=p"}, vcl::mrOk, "", "p", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vcl::TCommandLineDialogs dialogs;
        for (const auto& a : c.answers) dialogs.Answer(a);
        dialogs.Steps.assign(c.steps.begin(), c.steps.end());
        vcl::TDialogServiceScope scope(dialogs.Service());
        TUnzipLike form;
        EXPECT_EQ(form.ShowModal(), c.result);
        EXPECT_EQ(form.folder->Text(), c.folder);
        EXPECT_EQ(form.password->Text(), c.password);
        EXPECT_EQ(dialogs.Steps.size(), c.left);
        ASSERT_FALSE(dialogs.Transcript().empty());
        EXPECT_EQ(dialogs.Transcript()[0], "ShowModal TForm \"Options\"") << "the request first, then its steps";
    }
}

// Message boxes are titled by their type, or by the caller's caption; without either, by
// the program's name as the application's title.
TEST(DialogAnswers, MessageBoxCaptions) {
    struct Case {
        vcl::DialogRequest::Kind kind;
        std::string caption;
        vcl::TMsgDlgType type;
        std::string title;
    } cases[] = {
        {vcl::DialogRequest::Kind::MessageDlg, "", vcl::TMsgDlgType::mtError, "Error"},
        {vcl::DialogRequest::Kind::MessageDlg, "", vcl::TMsgDlgType::mtWarning, "Warning"},
        {vcl::DialogRequest::Kind::MessageDlg, "", vcl::TMsgDlgType::mtInformation, "Information"},
        {vcl::DialogRequest::Kind::MessageDlg, "", vcl::TMsgDlgType::mtConfirmation, "Confirm"},
        {vcl::DialogRequest::Kind::MessageDlg, "File Exists Alert", vcl::TMsgDlgType::mtWarning, "File Exists Alert"},
        {vcl::DialogRequest::Kind::MessageBox, "Zip Error", vcl::TMsgDlgType::mtInformation, "Zip Error"},
        {vcl::DialogRequest::Kind::MessageDlg, "", vcl::TMsgDlgType::mtCustom, program_invocation_short_name},
        {vcl::DialogRequest::Kind::ShowMessage, "", vcl::TMsgDlgType::mtInformation, program_invocation_short_name},
    };
    for (const Case& c : cases) {
        vcl::DialogRequest r{c.kind, c.caption, "text", c.type};
        EXPECT_EQ(vcl::DialogCaption(r), c.title);
    }
    EXPECT_NE(std::string(program_invocation_short_name), "Dialog");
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

// Key names as the command lines give them: the function keys among them.
TEST(DialogAnswers, KeyNames) {
    struct Case {
        const char* name;
        bool ok;
        uint16_t vk;
        uint8_t shift;
        int count;
    } cases[] = {{"F2", true, 0x71, 0, 1},        {"f1", true, 0x70, 0, 1},      {"Shift+F12*2", true, 0x7B, 1, 2},
                 {"F13", false, 0, 0, 0},         {"F0", false, 0, 0, 0},        {"F", true, 'F', 0, 1},
                 {"Ctrl+Home", true, 0x24, 4, 1}, {"Fx", false, 0, 0, 0},        {"Down*3", true, 0x28, 0, 3}};
    for (const auto& c : cases) {
        uint16_t vk = 0;
        uint8_t shift = 0;
        int count = 0;
        ASSERT_EQ(vcl::ParseKeyName(c.name, vk, shift, count), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(vk, c.vk) << c.name;
        EXPECT_EQ(shift, c.shift) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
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


// A message box as a form: its buttons carry the system's accelerators ("&Yes"; none on OK
// and Cancel, which Enter and Esc press) and show them underlined; the letter answers,
// with Alt or alone, as the focus is on a button. Enter takes the default answer, Esc
// Cancel (OK when it is the only button) and nothing where there is neither.
TEST(MessageDialogs, ButtonsCarryTheSystemsAcceleratorsAndTheirLettersAnswer) {
    auto dlg = [](vcl::TMsgDlgButtons buttons) {
        vcl::DialogRequest r{vcl::DialogRequest::Kind::MessageDlg, "Confirm", "Replace the file?"};
        r.buttons = buttons;
        return r;
    };
    auto box = [](uint32_t flags) {
        vcl::DialogRequest r{vcl::DialogRequest::Kind::MessageBox, "Question", "Go on?"};
        r.flags = flags;
        return r;
    };
    struct Case {
        vcl::DialogRequest request;
        std::vector<std::string> captions;
        uint16_t key;
        uint8_t shift;
        int result;
    } cases[] = {
        {dlg(vcl::mbYesNoCancel), {"&Yes", "&No", "Cancel"}, 'N', 0, vcl::mrNo},
        {dlg(vcl::mbYesNoCancel), {"&Yes", "&No", "Cancel"}, 'N', vcl::kAlt, vcl::mrNo},
        {dlg(vcl::mbYesNoCancel), {"&Yes", "&No", "Cancel"}, 'Y', vcl::kShift, vcl::mrYes},
        {dlg(vcl::mbYesNoCancel), {"&Yes", "&No", "Cancel"}, 'C', 0, vcl::mrNone},
        {dlg(vcl::mbYesNoCancel), {"&Yes", "&No", "Cancel"}, vcl::VK_ESCAPE, 0, vcl::mrCancel},
        {dlg(vcl::mbYesNoCancel), {"&Yes", "&No", "Cancel"}, vcl::VK_RETURN, 0, vcl::mrYes},
        {dlg(vcl::mbYes | vcl::mbNo), {"&Yes", "&No"}, vcl::VK_ESCAPE, 0, vcl::mrNone},
        {dlg(vcl::mbOK), {"OK"}, vcl::VK_ESCAPE, 0, vcl::mrOk},
        {dlg(vcl::mbOKCancel), {"OK", "Cancel"}, 'O', 0, vcl::mrNone},
        {dlg(vcl::mbYes | vcl::mbNo | vcl::mbAll | vcl::mbNoToAll | vcl::mbYesToAll),
         {"&Yes", "&No", "&All", "N&o to All", "Yes to &All"}, 'O', 0, vcl::mrNoToAll},
        {box(vcl::MB_ABORTRETRYIGNORE), {"&Abort", "&Retry", "&Ignore"}, 'R', 0, vcl::IDRETRY},
        {box(vcl::MB_ABORTRETRYIGNORE), {"&Abort", "&Retry", "&Ignore"}, 'I', vcl::kAlt, vcl::IDIGNORE},
        {box(vcl::MB_RETRYCANCEL), {"&Retry", "Cancel"}, 'R', 0, vcl::IDRETRY},
        {box(vcl::MB_YESNO), {"&Yes", "&No"}, 'Y', 0, vcl::IDYES},
        {box(vcl::MB_OKCANCEL), {"OK", "Cancel"}, vcl::VK_ESCAPE, 0, vcl::IDCANCEL},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<vcl::TForm> form = vcl::CreateMessageDialog(c.request);
        std::vector<std::string> captions;
        for (int i = 0; i < form->ControlCount(); ++i)
            if (auto* b = dynamic_cast<vcl::TButton*>(form->Controls(i))) captions.push_back(b->Caption);
        const std::string what = vcl::DescribeRequest(c.request) + " key " + std::to_string(c.key);
        EXPECT_EQ(captions, c.captions) << what;
        ASSERT_NE(form->ActiveControl, nullptr) << what;
        EXPECT_EQ(dynamic_cast<vcl::TButton*>(form->ActiveControl)->ModalResult, vcl::DefaultAnswer(c.request)) << what;
        form->UserKeyDown(c.key, c.shift);
        EXPECT_EQ(form->ModalResult, c.result) << what;
    }
    // the close box answers as Esc does, and is refused where Esc does nothing
    for (const auto& [request, closes, result] :
         {std::tuple{dlg(vcl::mbYesNoCancel), true, vcl::mrCancel}, std::tuple{dlg(vcl::mbYes | vcl::mbNo), false, vcl::mrNone}}) {
        const std::unique_ptr<vcl::TForm> form = vcl::CreateMessageDialog(request);
        EXPECT_EQ(form->CloseQuery(), closes);
        EXPECT_EQ(form->ModalResult, result);
    }
    // the accelerator is drawn underlined: the caption with its mark paints more than without
    const std::unique_ptr<vcl::TForm> form = vcl::CreateMessageDialog(dlg(vcl::mbYes | vcl::mbNo));
    auto* yes = dynamic_cast<vcl::TButton*>(form->FindComponent("Yes"));
    ASSERT_NE(yes, nullptr);
    EXPECT_EQ(form->FindComponent("Message") != nullptr, true);
    auto darkOfYes = [&] {
        auto shot = canvas_probe::canvasOf(form->Width, form->Height);
        form->PaintTo(*shot->Canvas(), 0, 0);
        return canvas_probe::darkIn(*shot, yes->Left + 4, yes->Top + 4, yes->Left + yes->Width - 4, yes->Top + yes->Height - 4);
    };
    const int marked = darkOfYes();
    yes->Caption = "Yes";
    EXPECT_GT(marked, darkOfYes());
}

// The input box is a form with an edit field: the text it is given starts selected, so that
// typing replaces it; the caret keys and Shift-selection edit it as any field; Enter answers
// OK and Esc Cancel.
TEST(InputDialogs, TheFieldStartsSelectedAndEditsAsEveryField) {
    std::string value = "/tmp/a.qzs";
    vcl::DialogRequest r{vcl::DialogRequest::Kind::InputQuery, "Save script", "File name:"};
    r.value = &value;
    const std::unique_ptr<vcl::TForm> form = vcl::CreateInputDialog(r);
    EXPECT_EQ(form->Caption, "Save script");
    auto* edit = dynamic_cast<vcl::TEdit*>(form->FindComponent("Edit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(form->ActiveControl, edit);
    EXPECT_EQ(edit->Text(), value);
    EXPECT_EQ(edit->SelStart(), 0u);
    EXPECT_EQ(edit->SelLength(), value.size());
    auto type = [&](const std::string& text) {
        for (char c : text) form->UserKeyPress(c);
    };
    type("/tmp/b.qzs");
    EXPECT_EQ(edit->Text(), "/tmp/b.qzs");
    form->UserKey(vcl::VK_END, 0);
    for (int i = 0; i < 3; ++i) form->UserKey(vcl::VK_LEFT, vcl::kShift);
    type("txt");
    form->UserKey(vcl::VK_HOME, 0);
    form->UserKey(vcl::VK_RIGHT, 0);
    type("x/");
    EXPECT_EQ(edit->Text(), "/x/tmp/b.txt");
    EXPECT_EQ(form->ModalResult, vcl::mrNone);
    form->UserKey(vcl::VK_RETURN, 0);
    EXPECT_EQ(form->ModalResult, vcl::mrOk);
    EXPECT_EQ(value, "/tmp/a.qzs") << "the request's value is the caller's to set";

    const std::unique_ptr<vcl::TForm> other = vcl::CreateInputDialog(r);
    other->UserKey(vcl::VK_ESCAPE, 0);
    EXPECT_EQ(other->ModalResult, vcl::mrCancel);
    // the buttons are OK and Cancel, in that order, below the field
    std::vector<std::string> captions;
    for (int i = 0; i < form->ControlCount(); ++i)
        if (auto* b = dynamic_cast<vcl::TButton*>(form->Controls(i))) {
            captions.push_back(b->Caption);
            EXPECT_GE(b->Top, edit->Top + edit->Height);
        }
    EXPECT_EQ(captions, (std::vector<std::string>{"OK", "Cancel"}));
}

}  // namespace
