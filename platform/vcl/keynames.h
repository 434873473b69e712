// Keys and dialog answers given by name on the command lines of the headless programs.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/vcl/dialogs.h"

namespace vcl {

// A key name such as "Down", "F2", "Ctrl+End", "Shift+Ctrl+Right", "Alt" (alone) or "PgDn*3"
// (pressed three times): the virtual-key code, the shift states (1 Shift, 2 Alt, 4 Ctrl) and the count.
bool ParseKeyName(std::string name, uint16_t& vk, uint8_t& shift, int& count);

// Queues one answer: "yes", "no", "ok" or "cancel" (any case) press that button; any other
// text is typed into the dialog and confirmed.
void PushAnswer(TScriptedDialogService& service, const std::string& answer);

// A step of a command line: its kind ("click", "key", "type", "menu"...) and its value.
struct TCommandStep {
    std::string Kind, Value;
};

// The user's input on a form, as a command line gives it: "click" at "X,Y" of the form,
// "key" by name ("Tab", "Shift+Tab", "Alt+Down", "Del*3") or a character typed, "type" a
// text. False for a step of another kind; Report says what came of it.
bool ApplyInputStep(TCustomForm& Form, const TCommandStep& Step, std::string& Report);
// The kinds ApplyInputStep takes (a click with a point).
bool IsInputStep(const TCommandStep& Step);

// The dialogs of a headless program driven from its command line: the answers given with
// it ("--answer", see PushAnswer and TScriptedDialogService) when there are any, else the
// service in force (the terminal); every request is recorded in the transcript. The
// program's steps wait in Steps, taken from the front: a modal dialog that opens during a
// step first takes the input steps that follow it (clicks, keys, text), as the user works
// in the dialog before closing it, and then its answers.
class TCommandLineDialogs {
public:
    TCommandLineDialogs();
    void Answer(const std::string& text);
    bool Answered() const { return FAnswered; }
    // The service to install for the program's run.
    IDialogService& Service();
    const std::vector<std::string>& Transcript() const;
    // A modal form takes the answers that name its controls ("NAME=VALUE", "NAME"); true
    // when a click closed it, with its result.
    bool FillForm(TCustomForm& form, int& result) { return FAnswered && FScripted.FillForm(form, result); }
    // The answers a control could not take.
    const std::vector<std::string>& Refusals() const { return FScripted.Refusals; }
    std::deque<TCommandStep> Steps;

private:
    class TRecorder : public IDialogService {
    public:
        explicit TRecorder(IDialogService& inner) : FInner(inner) {}
        int Ask(DialogRequest& r) override;
        std::vector<std::string> Transcript;

    private:
        IDialogService& FInner;
    };
    // Gives a modal form the input steps first.
    class TStepper : public IDialogService {
    public:
        explicit TStepper(TCommandLineDialogs& owner) : FOwner(owner) {}
        int Ask(DialogRequest& r) override;

    private:
        TCommandLineDialogs& FOwner;
    };
    std::vector<std::string>& transcript() { return FAnswered ? FScripted.Transcript : FRecorder.Transcript; }
    IDialogService& inner() { return FAnswered ? static_cast<IDialogService&>(FScripted) : FRecorder; }
    TScriptedDialogService FScripted;
    TRecorder FRecorder;
    TStepper FStepper{*this};
    bool FAnswered = false;
};

// A menu entry or command named on a command line: its caption ("&Unzip files...") matches
// without the accelerator's "&", trailing dots and letter case ("unzip files").
bool SameCommandName(const std::string& caption, const std::string& name);

// A check box's state as text: "1", "yes", "true", "checked" or "0", "no", "false",
// "unchecked" (any case); false for anything else.
bool ParseCheckedText(const std::string& text, bool& checked);

}  // namespace vcl
