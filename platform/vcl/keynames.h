// Keys and dialog answers given by name on the command lines of the headless programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/dialogs.h"

namespace vcl {

// A key name such as "Down", "Ctrl+End", "Shift+Ctrl+Right" or "PgDn*3" (pressed three
// times): the virtual-key code, the shift states (1 Shift, 2 Alt, 4 Ctrl) and the count.
bool ParseKeyName(std::string name, uint16_t& vk, uint8_t& shift, int& count);

// Queues one answer: "yes", "no", "ok" or "cancel" (any case) press that button; any other
// text is typed into the dialog and confirmed.
void PushAnswer(TScriptedDialogService& service, const std::string& answer);

// The dialogs of a headless program driven from its command line: the answers given with
// it ("--answer", see PushAnswer and TScriptedDialogService) when there are any, else the
// service in force (the terminal); every request is recorded in the transcript.
class TCommandLineDialogs {
public:
    TCommandLineDialogs();
    void Answer(const std::string& text);
    bool Answered() const { return FAnswered; }
    // The service to install for the program's run.
    IDialogService& Service();
    const std::vector<std::string>& Transcript() const;

private:
    class TRecorder : public IDialogService {
    public:
        explicit TRecorder(IDialogService& inner) : FInner(inner) {}
        int Ask(DialogRequest& r) override;
        std::vector<std::string> Transcript;

    private:
        IDialogService& FInner;
    };
    TScriptedDialogService FScripted;
    TRecorder FRecorder;
    bool FAnswered = false;
};

// A menu entry or command named on a command line: its caption ("&Unzip files...") matches
// without the accelerator's "&", trailing dots and letter case ("unzip files").
bool SameCommandName(const std::string& caption, const std::string& name);

// A check box's state as text: "1", "yes", "true", "checked" or "0", "no", "false",
// "unchecked" (any case); false for anything else.
bool ParseCheckedText(const std::string& text, bool& checked);

}  // namespace vcl
