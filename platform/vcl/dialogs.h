// Message boxes and modal dialogs: the service they go through (dialog_service.h) and the
// scripted service that answers them for tests and the command lines.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/dialog_service.h"
#include "platform/vcl/forms.h"

namespace vcl {

// Answers from a script, in order, and records every request as a line of its transcript.
// A request with no scripted answer left takes its default button. A modal form first
// takes the text answers that name one of its controls, as a user fills a dialog before
// closing it: "NAME=VALUE" sets that control's value, "NAME" clicks it (a button with a
// modal result then closes the form with that result).
class TScriptedDialogService : public IDialogService {
public:
    struct Answer {
        int result;
        std::string value;                               // InputQuery's text
        std::function<void(TCustomForm&)> fill;          // Modal: set the form's fields
    };
    void Push(int result) { FAnswers.push_back({result, {}, {}}); }
    void PushInput(int result, std::string value) { FAnswers.push_back({result, std::move(value), {}}); }
    void PushModal(int result, std::function<void(TCustomForm&)> fill) { FAnswers.push_back({result, {}, std::move(fill)}); }
    int Ask(DialogRequest& request) override;
    std::vector<std::string> Transcript;
    // The "NAME=VALUE" or "NAME" answers a form's control could not take, in order.
    std::vector<std::string> Refusals;
    size_t Remaining() const { return FAnswers.size(); }
    // Fills the form from the answers that name its controls; a result when a click closed it.
    bool FillForm(TCustomForm& form, int& result);

private:
    std::deque<Answer> FAnswers;
};

// A message box (MessageDlg, MessageBox, ShowMessage) as a form: its text and a button for
// each answer, named as the answer ("Yes", "NoToAll") with the system's accelerator in its
// caption ("&Yes"); the default answer's button is the default one and has the focus, and
// Esc and the close box answer Cancel (OK when it is the only button). A button closes the
// form with its answer as ModalResult.
std::unique_ptr<TForm> CreateMessageDialog(const DialogRequest& r);

// The input box (InputQuery) as a form: its prompt, the edit field "Edit" holding the
// request's value, focused with the whole text selected so that typing replaces it, and
// "OK" (default) and "Cancel" (also Esc and the close box). The answer is the field's text
// when the form closes with OK.
std::unique_ptr<TForm> CreateInputDialog(const DialogRequest& r);

// Installs a service for a scope and restores the previous one.
class TDialogServiceScope {
public:
    explicit TDialogServiceScope(IDialogService& s);
    ~TDialogServiceScope();

private:
    IDialogService* FPrevious;
};

}  // namespace vcl
