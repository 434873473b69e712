// Offers the file utilities' context menu for a selection of files and runs its commands.
//   qzshell menu FILE...                       prints the menu the handler builds, with the
//                                              verb and help text of every command
//   qzshell run VERB FILE... [--answer TEXT]...  runs the command with that verb ("QZEncrypt",
//                                              "QZSetUppercase"...); --answer scripts the
//                                              dialogs' answers in order ("yes", "no", "ok",
//                                              "cancel" or a text), otherwise they are asked
//                                              on the terminal
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/keynames.h"
#include "utilities/cryptoforms.h"
#include "utilities/datetimeform.h"
#include "utilities/qzutilities.h"

using namespace utilities;

namespace {

// Waits for the programs a command started, so that their output comes before the
// shell's prompt.
struct TShellRunner : TQZCommandRunner {
    std::vector<pid_t> Children;

    void StartProgram(const std::vector<std::string>& Argv) override {
        std::printf("start:");
        for (const auto& a : Argv) std::printf(" %s", a.c_str());
        std::printf("\n");
        std::fflush(stdout);
        Children.push_back(SpawnProgram(Argv));
    }
};

// The encrypt and decrypt dialogs asked as questions: the password twice, then OK.
class TShellDialogs : public vcl::IDialogService {
public:
    explicit TShellDialogs(vcl::IDialogService& inner) : FInner(inner) {}
    int Ask(vcl::DialogRequest& r) override {
        if (r.kind == vcl::DialogRequest::Kind::Modal) {
            if (auto* f = dynamic_cast<TfmEncrypt*>(r.form))
                return Passwords(r.caption, *f->edPassword, *f->edPasswordCheck, *f->btnEncrypt);
            if (auto* f = dynamic_cast<TfmDecrypt*>(r.form))
                return Passwords(r.caption, *f->edPassword, *f->edPasswordCheck, *f->btnDecrypt);
            if (auto* f = dynamic_cast<TfmDateTime*>(r.form)) return DateTime(*f);
        }
        return FInner.Ask(r);
    }

private:
    int Passwords(const std::string& caption, TEdit& password, TEdit& again, TButton& ok) {
        for (auto [edit, prompt] : {std::pair{&password, "Password"}, std::pair{&again, "Re-enter Password"}}) {
            std::string value;
            vcl::DialogRequest q{vcl::DialogRequest::Kind::InputQuery, caption, prompt};
            q.value = &value;
            if (FInner.Ask(q) != vcl::mrOk) return vcl::mrCancel;
            edit->SetText(value);
        }
        return ok.Enabled() ? vcl::mrOk : vcl::mrCancel;
    }
    bool YesNo(const std::string& question) {
        vcl::DialogRequest q{vcl::DialogRequest::Kind::MessageDlg, "", question + "?"};
        q.type = vcl::TMsgDlgType::mtConfirmation;
        q.buttons = vcl::mbYes | vcl::mbNo;
        return FInner.Ask(q) == vcl::mrYes;
    }
    // The moment as text (the first item's to start with), then the three check boxes.
    int DateTime(TfmDateTime& f) {
        std::string value = f.dtpDate->DescribeState();
        vcl::DialogRequest q{vcl::DialogRequest::Kind::InputQuery, f.Caption, "Date/Time"};
        q.value = &value;
        if (FInner.Ask(q) != vcl::mrOk) return vcl::mrCancel;
        TDateTimePicker& d = *f.dtpDate;
        if (std::sscanf(value.c_str(), "%d-%d-%d %d:%d:%d", &d.Year, &d.Month, &d.Day, &d.Hour, &d.Minute,
                        &d.Second) != 6)
            return vcl::mrCancel;
        TDateTimePicker& t = *f.dtpTime;
        t.Year = d.Year, t.Month = d.Month, t.Day = d.Day, t.Hour = d.Hour, t.Minute = d.Minute, t.Second = d.Second;
        f.cbCreate->Checked = YesNo(f.cbCreate->Caption);
        f.cbAccess->Checked = YesNo(f.cbAccess->Caption);
        f.cbModify->Checked = YesNo(f.cbModify->Caption);
        f.btnOK->Click();
        return vcl::mrOk;
    }
    vcl::IDialogService& FInner;
};

int Usage() {
    std::fprintf(stderr, "usage: qzshell menu FILE... | qzshell run VERB FILE... [--answer TEXT]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string command = args[0];
    std::string verb;
    std::vector<std::string> files, answers;
    size_t i = 1;
    if (command == "run") {
        if (args.size() < 2) return Usage();
        verb = args[1];
        i = 2;
    } else if (command != "menu") {
        return Usage();
    }
    for (; i < args.size(); ++i) {
        if (args[i] == "--answer" && i + 1 < args.size())
            answers.push_back(args[++i]);
        else
            files.push_back(std::filesystem::absolute(args[i]).lexically_normal().string());
    }
    if (files.empty()) return Usage();

    vcl::TScriptedDialogService scripted;
    for (const auto& a : answers) vcl::PushAnswer(scripted, a);
    TShellDialogs dialogs(answers.empty() ? vcl::DialogService() : scripted);
    vcl::SetDialogService(&dialogs);

    TQZUtilities handler;
    TShellRunner runner;
    handler.Runner = &runner;
    if (handler.Initialize(files) != com::S_OK) return 1;
    int status = 0;
    if (command == "menu") {
        TMenu menu;
        com::HRESULT r = handler.QueryContextMenu(menu, 0, 0, 0x7FFF, CMF_NORMAL);
        std::printf("QueryContextMenu: %d identifiers\n%s", int(r), menu.Describe().c_str());
        char buf[260];
        for (uintptr_t c = 0; c < cmdCount; ++c) {
            handler.GetCommandString(c, GCS_VERBA, nullptr, buf, sizeof buf);
            std::string v = buf;
            handler.GetCommandString(c, GCS_HELPTEXTA, nullptr, buf, sizeof buf);
            std::printf("%u\t%s\t%s\n", unsigned(c), v.c_str(), buf);
        }
    } else {
        uintptr_t offset = cmdCount;
        char buf[260];
        for (uintptr_t c = 0; c < cmdCount; ++c) {
            handler.GetCommandString(c, GCS_VERBA, nullptr, buf, sizeof buf);
            if (verb == buf) offset = c;
        }
        if (offset == cmdCount) {
            std::fprintf(stderr, "qzshell: unknown verb %s\n", verb.c_str());
            status = 2;
        } else {
            com::HRESULT r = handler.InvokeCommand({nullptr, offset});
            std::printf("InvokeCommand %s: 0x%08X\n", verb.c_str(), unsigned(r));
            status = r == com::S_OK ? 0 : 1;
        }
    }
    for (const auto& line : scripted.Transcript) std::printf("dialog: %s\n", line.c_str());
    std::fflush(stdout);
    // The registration program runs on its own; wait for it before the shell returns.
    for (pid_t pid : runner.Children) {
        int st;
        ::waitpid(pid, &st, 0);
    }
    vcl::SetDialogService(nullptr);
    return status;
}
