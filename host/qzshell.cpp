// Offers the context menu of the shell extensions registered for a selection of files, as
// the shell does: each handler is found through the registry, created through COM, given
// the selection in a data object, and asked for its menu, verbs and help texts.
//   qzshell menu FILE...                       prints the menu the handlers build, with the
//                                              verb and help text of every command
//   qzshell run VERB FILE... [--answer TEXT]...  runs the command with that verb ("QZEncrypt",
//                                              "QZSetUppercase"...); --answer scripts the
//                                              dialogs' answers in order ("yes", "no", "ok",
//                                              "cancel" or a text; "NAME=VALUE" sets a dialog's
//                                              control, "NAME" clicks it), otherwise they are asked
//                                              on the terminal; an answer a dialog refuses
//                                              (a date in another form, two passwords that
//                                              differ) is named on stderr, status 4
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/comobj.h"
#include "platform/rtl/sysutils.h"
#include "platform/shell/dropfiles.h"
#include "platform/shell/shcontextmenu.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/keynames.h"
#include "platform/vcl/stdctrls.h"
#include "platform/win/registry.h"

namespace {

// Dialogs with fields are asked as questions: the password twice, or the moment and the
// three check boxes of the date dialog, then OK. The answers that name a dialog's control
// ("cbAlgorithm=RijnDael", "cbDelete=1") set it first, as a user sets options before typing
// the password. Other requests pass on. An answer that a dialog refuses cancels it and is
// kept, to be reported.
class TShellDialogs : public vcl::IDialogService {
public:
    explicit TShellDialogs(vcl::TCommandLineDialogs& answers) : FAnswers(answers), FInner(answers.Service()) {}
    // Why an answer was refused; empty when none was.
    const std::string& Refused() const { return FRefused; }
    int Ask(vcl::DialogRequest& r) override {
        if (r.kind == vcl::DialogRequest::Kind::Modal && r.form) {
            int closed = vcl::mrNone;
            if (!Fill(*r.form, closed)) return closed;
            int result = vcl::mrNone;
            if (Field(*r.form, "edPassword") && Field(*r.form, "edPasswordCheck"))
                result = Passwords(*r.form);
            else if (Field(*r.form, "dtpDate") && Field(*r.form, "btnOK"))
                result = DateTime(*r.form);
            else
                return FInner.Ask(r);
            // Settings named after the questions' answers count too.
            if (result == vcl::mrOk && !Fill(*r.form, closed)) return closed;
            return result;
        }
        return FInner.Ask(r);
    }

private:
    static vcl::TControl* Field(vcl::TCustomForm& form, const char* name) {
        return dynamic_cast<vcl::TControl*>(form.FindComponent(name));
    }
    bool Question(const std::string& caption, const std::string& prompt, std::string& value) {
        vcl::DialogRequest q{vcl::DialogRequest::Kind::InputQuery, caption, prompt};
        q.value = &value;
        return FInner.Ask(q) == vcl::mrOk;
    }
    bool YesNo(const std::string& question) {
        vcl::DialogRequest q{vcl::DialogRequest::Kind::MessageDlg, "", question + "?"};
        q.type = vcl::TMsgDlgType::mtConfirmation;
        q.buttons = vcl::mbYes | vcl::mbNo;
        return FInner.Ask(q) == vcl::mrYes;
    }
    int Refuse(const std::string& why) {
        FRefused = why;
        return vcl::mrCancel;
    }
    // Sets the controls the next answers name; false when that ended the dialog: a click
    // closed it (its result in closed) or a control refused its value (cancelled).
    bool Fill(vcl::TCustomForm& form, int& closed) {
        const size_t before = FAnswers.Refusals().size();
        if (FAnswers.FillForm(form, closed)) return false;
        if (FAnswers.Refusals().size() == before) return true;
        const std::string& answer = FAnswers.Refusals()[before];
        const std::string name = answer.substr(0, answer.find('='));
        auto* control = Field(form, name.c_str());
        closed = Refuse("the answer \"" + answer + "\" was refused: " + name +
                        (control && (!control->Enabled() || !control->Visible()) ? " cannot be changed now"
                                                                                  : " cannot take that value"));
        return false;
    }
    // The button that closes the form with OK.
    static vcl::TButton* OkButton(vcl::TCustomForm& form) {
        for (int i = 0; i < form.ComponentCount(); ++i)
            if (auto* b = dynamic_cast<vcl::TButton*>(form.Components(i)); b && b->ModalResult == vcl::mrOk) return b;
        return nullptr;
    }
    // The dialog's own OK button decides whether OK can be pressed.
    int Passwords(vcl::TCustomForm& form) {
        std::string values[2];
        int n = 0;
        for (auto [name, prompt] : {std::pair{"edPassword", "Password"}, std::pair{"edPasswordCheck", "Re-enter Password"}}) {
            std::string& value = values[n++];
            if (!Question(form.Caption, prompt, value)) return vcl::mrCancel;
            if (!Field(form, name)->SetValueText(value))
                return Refuse("the answer to \"" + std::string(prompt) + "\" was refused");
        }
        if (vcl::TButton* ok = OkButton(form); ok && !ok->Enabled()) {
            if (values[0] != values[1])
                return Refuse("the answer to \"Re-enter Password\" was refused: it differs from the answer to \"Password\"");
            return Refuse("the answer to \"Password\" was refused: a password is needed");
        }
        return vcl::mrOk;
    }
    // The moment as text (the first item's to start with), then the three check boxes.
    int DateTime(vcl::TCustomForm& form) {
        std::string value = Field(form, "dtpDate")->DescribeState();
        if (!Question(form.Caption, "Date/Time", value)) return vcl::mrCancel;
        for (const char* picker : {"dtpDate", "dtpTime"})
            if (vcl::TControl* c = Field(form, picker); c && !c->SetValueText(value))
                return Refuse("the answer \"" + value + "\" to \"Date/Time\" was refused: it is no date and time");
        for (const char* box : {"cbCreate", "cbAccess", "cbModify"})
            if (vcl::TControl* c = Field(form, box)) c->SetValueText(YesNo(c->Caption) ? "1" : "0");
        Field(form, "btnOK")->Click();
        return vcl::mrOk;
    }
    vcl::TCommandLineDialogs& FAnswers;
    vcl::IDialogService& FInner;
    std::string FRefused;
};

int Usage() {
    std::fprintf(stderr, "usage: qzshell menu FILE... | qzshell run VERB FILE... [--answer TEXT]...\n");
    return 2;
}

// A handler created as the shell creates it, with its menu's first identifier and count.
struct THandler {
    std::string Name;
    com::ComPtr<winshell::IContextMenu> Menu;
    unsigned First = 0;
    unsigned Count = 0;
};

// The context-menu handlers registered for the kind of the selection's first item, each
// created and given the selection; a handler that fails is reported and left out.
std::vector<THandler> CreateHandlers(const std::vector<std::string>& files) {
    const std::string kind = rtl::DirectoryExists(files.front()) ? "Folder" : "*";
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CLASSES_ROOT);
    rtl::TStringList names;
    if (reg.OpenKeyReadOnly("\\" + kind + "\\shellex\\ContextMenuHandlers")) reg.GetKeyNames(names);
    std::vector<THandler> handlers;
    com::ComPtr<com::IDataObject> data;
    if (com::FAILED(winshell::CreateFileDataObject(files, data.put()))) return handlers;
    for (int i = 0; i < names.Count(); ++i) {
        win::TRegistry key(win::KEY_READ);
        key.SetRootKey(win::HKEY_CLASSES_ROOT);
        std::string text;
        if (key.OpenKeyReadOnly("\\" + kind + "\\shellex\\ContextMenuHandlers\\" + names[i])) text = key.ReadString("");
        com::CLSID clsid;
        // The key's value names the class; a key named by the class itself does too.
        if (!com::TryStringToGUID(text, clsid) && !com::TryStringToGUID(names[i], clsid)) continue;
        com::ComPtr<winshell::IShellExtInit> init;
        com::HRESULT hr = com::CoCreateInstance(clsid, nullptr, winshell::IID_IShellExtInit, init.putVoid());
        if (com::SUCCEEDED(hr)) hr = init->Initialize(nullptr, data.get(), 0);
        THandler h;
        h.Name = names[i];
        if (com::SUCCEEDED(hr)) h.Menu = init.query<winshell::IContextMenu>(winshell::IID_IContextMenu);
        if (!h.Menu) {
            std::fprintf(stderr, "qzshell: the handler %s cannot be used: 0x%08X\n", names[i].c_str(), unsigned(hr));
            continue;
        }
        handlers.push_back(std::move(h));
    }
    return handlers;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string command = args[0];
    std::string verb;
    std::vector<std::string> files;
    vcl::TCommandLineDialogs answers;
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
            answers.Answer(args[++i]);
        else
            files.push_back(std::filesystem::absolute(args[i]).lexically_normal().string());
    }
    if (files.empty()) return Usage();

    TShellDialogs dialogs(answers);
    vcl::TDialogServiceScope scope(dialogs);
    int status = 0;
    {
        std::vector<THandler> handlers = CreateHandlers(files);
        if (handlers.empty()) {
            std::fprintf(stderr, "qzshell: no context-menu handler is registered for the selection\n");
            return 3;
        }
        winshell::HMENU menu = winshell::CreatePopupMenu();
        unsigned next = 0;
        for (THandler& h : handlers) {
            com::HRESULT r = h.Menu->QueryContextMenu(menu, unsigned(winshell::GetMenuItemCount(menu)), next, 0x7FFF,
                                                      winshell::CMF_NORMAL);
            h.First = next;
            h.Count = com::FAILED(r) ? 0 : unsigned(r & 0xFFFF);
            next += h.Count;
            if (command == "menu") std::printf("QueryContextMenu: %u identifiers\n", h.Count);
        }
        // Each command's verb and help text; the offsets without a verb are not commands.
        char buf[260];
        auto commandText = [&](const THandler& h, unsigned offset, unsigned kind) {
            buf[0] = '\0';
            h.Menu->GetCommandString(offset, kind, nullptr, buf, sizeof buf);
            return std::string(buf);
        };
        if (command == "menu") {
            std::printf("%s", winshell::DescribeMenu(menu).c_str());
            for (const THandler& h : handlers)
                for (unsigned c = 0; c < h.Count; ++c) {
                    std::string v = commandText(h, c, winshell::GCS_VERBA);
                    if (!v.empty())
                        std::printf("%u\t%s\t%s\n", h.First + c, v.c_str(), commandText(h, c, winshell::GCS_HELPTEXTA).c_str());
                }
        } else {
            const THandler* owner = nullptr;
            unsigned offset = 0;
            for (const THandler& h : handlers)
                for (unsigned c = 0; c < h.Count && !owner; ++c)
                    if (commandText(h, c, winshell::GCS_VERBA) == verb) owner = &h, offset = c;
            if (!owner) {
                std::fprintf(stderr, "qzshell: unknown verb %s\n", verb.c_str());
                status = 2;
            } else {
                winshell::CMINVOKECOMMANDINFO info;
                info.lpVerb = winshell::MAKEINTRESOURCE(offset);
                info.nShow = winshell::SW_SHOWNORMAL;
                com::HRESULT r = owner->Menu->InvokeCommand(&info);
                std::printf("InvokeCommand %s: 0x%08X\n", verb.c_str(), unsigned(r));
                status = r == com::S_OK ? 0 : 1;
            }
        }
        winshell::DestroyMenu(menu);
    }
    for (const auto& line : answers.Transcript()) std::printf("dialog: %s\n", line.c_str());
    std::fflush(stdout);
    // The command did nothing: the caller learns why.
    if (!dialogs.Refused().empty()) {
        std::fprintf(stderr, "qzshell: %s\n", dialogs.Refused().c_str());
        status = 4;
    }
    // Programs a command started (the registration program) end before the shell returns.
    int st;
    while (::waitpid(-1, &st, 0) > 0 || errno == EINTR) {
    }
    return status;
}
