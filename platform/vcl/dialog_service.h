// Message boxes and the one replaceable service every message box and modal dialog goes
// through: the host asks on the terminal, tests script the answers and read a transcript.
// Forms stand on this header; the scripted service, which fills forms, is in dialogs.h.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace vcl {

class TCustomForm;

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint32_t {
    mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64,
    mbAll = 128, mbNoToAll = 256, mbYesToAll = 512, mbHelp = 1024,
};
using TMsgDlgButtons = uint32_t;
constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

// Win32 message-box flags and answers.
constexpr uint32_t MB_OK = 0, MB_OKCANCEL = 1, MB_ABORTRETRYIGNORE = 2, MB_YESNOCANCEL = 3, MB_YESNO = 4,
                   MB_RETRYCANCEL = 5, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
                   MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

struct DialogRequest {
    enum class Kind { MessageDlg, MessageBox, ShowMessage, InputQuery, Modal } kind;
    std::string caption;
    std::string text;
    TMsgDlgType type = TMsgDlgType::mtInformation;
    TMsgDlgButtons buttons = mbOK;   // MessageDlg
    uint32_t flags = 0;              // MessageBox
    std::string* value = nullptr;    // InputQuery: in and out
    TCustomForm* form = nullptr;     // Modal
    // The answer taken when nobody answers (no terminal, no scripted answer left): a question
    // whose Yes would replace or delete a file names its careful one (No, Skip) here, so that
    // silence never costs a file; 0 takes the default button.
    int careful = 0;
    bool unanswered = false;         // out: the careful answer was taken for want of one
};

class IDialogService {
public:
    virtual ~IDialogService() = default;
    // Returns a modal result (mr...) for MessageDlg, ShowMessage and Modal, an ID... answer
    // for MessageBox, and mrOk or mrCancel for InputQuery.
    virtual int Ask(DialogRequest& request) = 0;
    int ShowModal(TCustomForm& form);
};

// The service in force; the default one answers on the terminal when standard input is a
// terminal and otherwise takes each box's default button (its careful answer where it has one).
IDialogService& DialogService();
// Installs a service (nullptr restores the default); returns the previous one's owner.
void SetDialogService(IDialogService* service);

// careful: see DialogRequest::careful (mrNo, IDNO... for a question whose Yes replaces or
// deletes a file).
int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx = 0, int careful = 0);
void ShowMessage(const std::string& msg);
int MessageBox(const std::string& text, const std::string& caption, uint32_t flags, int careful = 0);
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);
// The class library's default handling of an exception: an error box with its message.
void ShowException(const std::exception& e);

// The title of a request's window: the caller's caption; without one, a message dialog's
// by its type ("Error", "Warning", "Information", "Confirm") and otherwise the program's
// name, as the class library takes the application's title.
std::string DialogCaption(const DialogRequest& r);
// The buttons a request offers, in order, with the answer each gives.
std::vector<std::pair<std::string, int>> DialogChoices(const DialogRequest& r);
// The default answer of a request: the first of OK, Yes, Retry, ...
int DefaultAnswer(const DialogRequest& r);
// The answer of a request left without one (the program told to end): Cancel, else No,
// else the default answer.
int CarefulAnswer(const DialogRequest& r);
// The answer of a request nobody answers: its careful answer when the asker named one (and
// the request is marked unanswered), else its default answer.
int UnansweredAnswer(DialogRequest& r);
// The line that reports a request marked unanswered: "  unanswered: No".
std::string UnansweredLine(const DialogRequest& r);
// The line a request adds to a transcript: "MessageDlg mtError [OK]: text".
std::string DescribeRequest(const DialogRequest& r);

}  // namespace vcl
