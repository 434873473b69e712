/*
 * Puts every message box, input box and modal form through one replaceable service and builds the
 * forms that show them. Each public entry packs its arguments into a DialogRequest and hands it to
 * DialogService(), which is the installed service or else the terminal one. The shared helpers
 * turn a request into its ordered buttons, and from them derive the default answer, the careful
 * answer, the caption and the transcript line. The terminal and scripted services both fall back
 * to UnansweredAnswer when no answer comes. The form builders lay out a text, optionally an edit
 * field, and a centred row of buttons whose ModalResult is the answer.
 */
#include "platform/vcl/dialogs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/vcl/stdctrls.h"

namespace vcl {

// Modal forms go through Ask as well, so that a scripted service can fill the form's controls and
// pick the result instead of showing it.
int IDialogService::ShowModal(TCustomForm& form) {
    DialogRequest r{DialogRequest::Kind::Modal, form.Caption, {}};
    r.form = &form;
    return Ask(r);
}

namespace {

// mtCustom gets an empty name, which DialogCaption tests to fall through to the program's name.
const char* typeName(TMsgDlgType t) {
    switch (t) {
        case TMsgDlgType::mtWarning: return "Warning";
        case TMsgDlgType::mtError: return "Error";
        case TMsgDlgType::mtInformation: return "Information";
        case TMsgDlgType::mtConfirmation: return "Confirm";
        default: return "";
    }
}

struct ButtonName { uint32_t bit; const char* name; int result; };
// The order here is the order buttons are offered, so it also fixes the default answer. For
// example, mbYesNoCancel lists Yes, No, Cancel and defaults to mrYes. mbHelp has no entry and
// never becomes a button.
const ButtonName kButtons[] = {
    {mbYes, "Yes", mrYes}, {mbNo, "No", mrNo}, {mbOK, "OK", mrOk}, {mbCancel, "Cancel", mrCancel},
    {mbAbort, "Abort", mrAbort}, {mbRetry, "Retry", mrRetry}, {mbIgnore, "Ignore", mrIgnore},
    {mbAll, "All", mrAll}, {mbNoToAll, "No to All", mrNoToAll}, {mbYesToAll, "Yes to All", mrYesToAll},
};

struct BoxButtons { std::vector<std::pair<const char*, int>> list; };
// Only the low four bits choose the buttons, so icon bits are ignored. For example, MB_YESNO |
// MB_ICONQUESTION is 0x24, which masks to 4 and gives Yes and No. Values 6 to 15 fall back to a
// single OK.
BoxButtons boxButtons(uint32_t flags) {
    switch (flags & 0xF) {
        case MB_OKCANCEL: return {{{"OK", IDOK}, {"Cancel", IDCANCEL}}};
        case MB_ABORTRETRYIGNORE: return {{{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}}};
        case MB_YESNOCANCEL: return {{{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}}};
        case MB_YESNO: return {{{"Yes", IDYES}, {"No", IDNO}}};
        case MB_RETRYCANCEL: return {{{"Retry", IDRETRY}, {"Cancel", IDCANCEL}}};
        default: return {{{"OK", IDOK}}};
    }
}

// A MessageDlg whose button mask has none of the table's bits yields no choices. DefaultAnswer
// then gives mrNone, and the terminal loop below can only end on Enter or end of input.
std::vector<std::pair<std::string, int>> choices(const DialogRequest& r) {
    std::vector<std::pair<std::string, int>> out;
    switch (r.kind) {
        case DialogRequest::Kind::MessageDlg:
            for (const auto& b : kButtons)
                if (r.buttons & b.bit) out.emplace_back(b.name, b.result);
            break;
        case DialogRequest::Kind::MessageBox:
            for (auto& [n, v] : boxButtons(r.flags).list) out.emplace_back(n, v);
            break;
        case DialogRequest::Kind::ShowMessage: out.emplace_back("OK", mrOk); break;
        case DialogRequest::Kind::InputQuery:
        case DialogRequest::Kind::Modal:
            out.emplace_back("OK", mrOk);
            out.emplace_back("Cancel", mrCancel);
            break;
    }
    return out;
}

// A line from the terminal without its end; false at the end of input. Through stdio rather
// than iostreams: the streams' start-up would be paid by every tool that links the dialogs.
bool readLine(std::string& line) {
    // getline allocates the buffer, which is freed on success and on failure alike. Only one
    // trailing newline is stripped.
    char* buf = nullptr;
    size_t size = 0;
    const ssize_t n = ::getline(&buf, &size, stdin);
    if (n >= 0) line.assign(buf, size_t(n) - (n > 0 && buf[n - 1] == '\n' ? 1 : 0));
    std::free(buf);
    return n >= 0;
}

// Asks on the terminal when there is one; otherwise reports the box on stderr and takes
// its default answer, or its careful one (and says so). Input that is not a terminal is
// never waited on.
class TerminalDialogService : public IDialogService {
public:
    int Ask(DialogRequest& r) override {
        std::fprintf(stderr, "%s\n", DescribeRequest(r).c_str());
        // Without a terminal on standard input nothing is read, so a piped or closed stdin never
        // blocks.
        if (!::isatty(0)) return unanswered(r);
        if (r.kind == DialogRequest::Kind::InputQuery && r.value) {
            std::fprintf(stderr, "[%s] > ", r.value->c_str());
            std::string line;
            // End of input cancels an input box. An empty line keeps the current value and still
            // answers OK.
            if (!readLine(line)) return mrCancel;
            if (!line.empty()) *r.value = line;
            return mrOk;
        }
        auto c = choices(r);
        for (;;) {
            for (size_t i = 0; i < c.size(); ++i) std::fprintf(stderr, "  %zu) %s\n", i + 1, c[i].first.c_str());
            std::fprintf(stderr, "> ");
            std::string line;
            // End of input takes the careful answer when one was named. Enter, by contrast, takes
            // the plain default button.
            if (!readLine(line)) return unanswered(r);
            if (line.empty()) return DefaultAnswer(r);  // Enter presses the default button
            // A non-number parses as 0 and, like an out-of-range number, makes the loop print the
            // choices again.
            int n = rtl::StrToIntDef(line, 0);
            if (n >= 1 && size_t(n) <= c.size()) return c[size_t(n) - 1].second;
        }
    }

private:
    static int unanswered(DialogRequest& r) {
        const int a = UnansweredAnswer(r);
        // The extra line appears only when the careful answer was used, not when the default was.
        if (r.unanswered) std::fprintf(stderr, "%s\n", UnansweredLine(r).c_str());
        return a;
    }
};

TerminalDialogService gTerminal;
// Null means no service is installed, and DialogService() then uses gTerminal.
IDialogService* gService = nullptr;

}  // namespace

IDialogService& DialogService() { return gService ? *gService : gTerminal; }
void SetDialogService(IDialogService* service) { gService = service; }

// The previous pointer may be null. Scopes restore correctly only when destroyed in reverse order
// of creation.
TDialogServiceScope::TDialogServiceScope(IDialogService& s) : FPrevious(gService) { gService = &s; }
TDialogServiceScope::~TDialogServiceScope() { gService = FPrevious; }

std::vector<std::pair<std::string, int>> DialogChoices(const DialogRequest& r) { return choices(r); }

// Cancel is preferred to No whatever their order. Yes/No/Cancel gives mrCancel, Yes/No gives mrNo,
// and a lone OK falls back to the default, mrOk.
int CarefulAnswer(const DialogRequest& r) {
    const auto c = choices(r);
    for (int careful : {int(mrCancel), int(mrNo)})
        for (const auto& [name, result] : c)
            if (result == careful) return result;
    return DefaultAnswer(r);
}

namespace {

// A button's caption as the system's message boxes show it: OK and Cancel have no
// accelerator, as Enter and Esc press them.
std::string buttonCaption(const std::string& name) {
    // Names not in the table, namely OK and Cancel, come back unchanged.
    static const std::pair<const char*, const char*> accels[] = {
        {"Yes", "&Yes"},   {"No", "&No"},   {"Abort", "&Abort"},           {"Retry", "&Retry"},
        {"Ignore", "&Ignore"}, {"All", "&All"}, {"No to All", "N&o to All"}, {"Yes to All", "Yes to &All"}};
    for (const auto& [plain, caption] : accels)
        if (name == plain) return caption;
    return name;
}

constexpr int kMargin = 12, kButtonWidth = 75, kButtonHeight = 25, kButtonGap = 8, kMinWidth = 240;
constexpr int kEditHeight = 23, kInputMinWidth = 360;

}  // namespace

std::unique_ptr<TForm> CreateMessageDialog(const DialogRequest& r) {
    auto form = std::make_unique<TForm>(nullptr);
    form->Caption = DialogCaption(r);
    form->BorderStyle = TFormBorderStyle::bsDialog;
    auto* message = MakeControl<TLabel>(form.get(), form.get(), "Message", r.text, kMargin, kMargin, 0, 0);
    message->ShowAccelChar = false;  // the text is shown as it stands
    message->AdjustBounds();
    const auto c = choices(r);
    const int n = int(c.size());
    // std::max keeps the gap term at zero when there are no buttons, so the row width is never
    // negative.
    const int row = n * kButtonWidth + std::max(n - 1, 0) * kButtonGap;
    // Three buttons need a row of 3*75 + 2*8 = 241, so the form is at least 265 wide. The x offset
    // then centres the row.
    form->Width = std::max({message->Width + 2 * kMargin, row + 2 * kMargin, kMinWidth});
    form->Height = kMargin + message->Height + kMargin + kButtonHeight + kMargin;
    int x = (form->Width - row) / 2;
    TButton* cancel = nullptr;
    for (int i = 0; i < n; ++i, x += kButtonWidth + kButtonGap) {
        const auto& [name, result] = c[size_t(i)];
        std::string id;
        // Spaces are dropped to form the component name, so "No to All" becomes "NotoAll".
        for (char ch : name)
            if (ch != ' ') id += ch;
        auto* b = MakeControl<TButton>(form.get(), form.get(), id.c_str(), buttonCaption(name), x,
                                       form->Height - kMargin - kButtonHeight, kButtonWidth, kButtonHeight);
        b->ModalResult = result;
        // This is the first offered button, matching DefaultAnswer.
        b->Default = result == DefaultAnswer(r);
        // Esc answers Cancel, or OK when it is the only button
        if (result == mrCancel || n == 1) {
            b->Cancel = true;
            cancel = b;
        }
    }
    // the close box answers as Esc does; without such a button it does nothing
    form->OnCloseQuery = [f = form.get(), cancel](rtl::TObject*, bool& CanClose) {
        CanClose = cancel != nullptr;
        if (cancel && f->ModalResult == mrNone) f->ModalResult = cancel->ModalResult;
    };
    form->FocusFirstControl();
    return form;
}

std::unique_ptr<TForm> CreateInputDialog(const DialogRequest& r) {
    auto form = std::make_unique<TForm>(nullptr);
    form->Caption = DialogCaption(r);
    form->BorderStyle = TFormBorderStyle::bsDialog;
    auto* prompt = MakeControl<TLabel>(form.get(), form.get(), "Prompt", r.text, kMargin, kMargin, 0, 0);
    prompt->ShowAccelChar = false;
    prompt->AdjustBounds();
    const int row = 2 * kButtonWidth + kButtonGap;
    // wide enough for a path; a longer text scrolls in the field
    form->Width = std::max({prompt->Width + 2 * kMargin, row + 2 * kMargin, kInputMinWidth});
    // The 6 is the gap between the prompt and the edit field.
    const int editTop = kMargin + prompt->Height + 6;
    auto* edit = MakeControl<TEdit>(form.get(), form.get(), "Edit", "", kMargin, editTop, form->Width - 2 * kMargin,
                                    kEditHeight);
    // A request without a value pointer leaves the field empty.
    if (r.value) edit->SetText(*r.value);
    form->Height = editTop + kEditHeight + kMargin + kButtonHeight + kMargin;
    const int top = form->Height - kMargin - kButtonHeight;
    int x = (form->Width - row) / 2;
    for (const auto& [name, result] : choices(r)) {
        // These buttons use the plain choice names, OK and Cancel, as both component name and
        // caption, with no accelerator.
        auto* b = MakeControl<TButton>(form.get(), form.get(), name.c_str(), name, x, top, kButtonWidth, kButtonHeight);
        b->ModalResult = result;
        b->Default = result == mrOk;
        b->Cancel = result == mrCancel;
        x += kButtonWidth + kButtonGap;
    }
    form->FocusControl(edit);
    edit->SelectAll();
    return form;
}

std::string DialogCaption(const DialogRequest& r) {
    if (!r.caption.empty()) return r.caption;
    // MessageDlg already passes its type name as caption, so this step only serves MessageDlg
    // requests built elsewhere with an empty caption.
    if (r.kind == DialogRequest::Kind::MessageDlg && *typeName(r.type)) return typeName(r.type);
    if (r.kind == DialogRequest::Kind::Modal && r.form && !r.form->Caption.empty()) return r.form->Caption;
    // This is the glibc short name of the running program.
    return program_invocation_short_name;
}

int DefaultAnswer(const DialogRequest& r) {
    auto c = choices(r);
    return c.empty() ? mrNone : c.front().second;
}

// A request with no careful answer takes the default, and its unanswered flag is left as it was.
int UnansweredAnswer(DialogRequest& r) {
    if (r.careful == 0) return DefaultAnswer(r);
    r.unanswered = true;
    return r.careful;
}

std::string UnansweredLine(const DialogRequest& r) {
    // A careful answer that matches no offered button is shown as its number, e.g. "  unanswered:
    // 7".
    std::string name = std::to_string(r.careful);
    for (const auto& [n, v] : choices(r))
        if (v == r.careful) name = n;
    return "  unanswered: " + name;
}

std::string DescribeRequest(const DialogRequest& r) {
    std::string buttons;
    // The buttons are comma-joined, e.g. "MessageDlg Confirm [Yes,No]: Overwrite?". ShowMessage,
    // InputQuery and Modal lines leave the list out.
    for (auto& [n, v] : choices(r)) buttons += (buttons.empty() ? "" : ",") + n;
    switch (r.kind) {
        case DialogRequest::Kind::MessageDlg:
            return std::string("MessageDlg ") + typeName(r.type) + " [" + buttons + "]: " + r.text;
        case DialogRequest::Kind::MessageBox:
            return "MessageBox \"" + r.caption + "\" [" + buttons + "]: " + r.text;
        case DialogRequest::Kind::ShowMessage: return "ShowMessage: " + r.text;
        case DialogRequest::Kind::InputQuery: return "InputQuery \"" + r.caption + "\": " + r.text;
        case DialogRequest::Kind::Modal: return "ShowModal " + (r.form ? r.form->ClassName() : std::string()) + " \"" + r.caption + "\"";
    }
    return {};
}

bool TScriptedDialogService::FillForm(TCustomForm& form, int& result) {
    // Only text answers are consumed here: no fill function and a non-empty value. A Push(result)
    // answer ends the loop, leaving it for Ask.
    while (!FAnswers.empty() && !FAnswers.front().fill && !FAnswers.front().value.empty()) {
        const std::string answer = FAnswers.front().value;
        const size_t eq = answer.find('=');
        const std::string name = answer.substr(0, eq);
        auto* control = dynamic_cast<TControl*>(form.FindComponent(name));
        // An answer naming no control of this form stays queued for Ask or a later dialog.
        if (!control) break;
        // The answer is popped before Click so that dialogs opened by the click take the answers
        // after it.
        FAnswers.pop_front();
        // A user can neither type into nor click a control that is disabled or hidden.
        if (!control->Enabled() || !control->Visible()) {
            Transcript.push_back("  " + name + ": disabled");
            Refusals.push_back(answer);
            continue;
        }
        if (eq == std::string::npos) {
            Transcript.push_back("  click " + name);
            control->Click();  // its own dialogs take the next answers
            // A click that set the form's ModalResult ends filling and becomes the dialog's
            // answer.
            if (form.ModalResult != mrNone) {
                result = form.ModalResult;
                return true;
            }
        } else if (control->SetValueText(answer.substr(eq + 1))) {
            Transcript.push_back("  " + name + ": " + control->DescribeState());
        } else {
            Transcript.push_back("  " + name + ": cannot take \"" + answer.substr(eq + 1) + "\"");
            Refusals.push_back(answer);
        }
    }
    return false;
}

int TScriptedDialogService::Ask(DialogRequest& r) {
    Transcript.push_back(DescribeRequest(r));
    // When filling closes the form, no queued answer is taken for the modal itself.
    if (int closed = mrNone; r.kind == DialogRequest::Kind::Modal && r.form && FillForm(*r.form, closed))
        return closed;
    if (FAnswers.empty()) {
        const int a = UnansweredAnswer(r);
        if (r.unanswered) Transcript.push_back(UnansweredLine(r));
        return a;
    }
    // The next answer is taken whatever its kind; nothing checks that it was meant for this kind
    // of request.
    Answer a = std::move(FAnswers.front());
    FAnswers.pop_front();
    if (r.kind == DialogRequest::Kind::InputQuery && r.value && a.result == mrOk) *r.value = a.value;
    if (r.kind == DialogRequest::Kind::Modal && r.form && a.fill) a.fill(*r.form);
    return a.result;
}

// helpCtx is ignored. The type name doubles as the caption.
int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int, int careful) {
    DialogRequest r{DialogRequest::Kind::MessageDlg, typeName(type), msg, type, buttons};
    r.careful = careful;
    return DialogService().Ask(r);
}

void ShowMessage(const std::string& msg) {
    DialogRequest r{DialogRequest::Kind::ShowMessage, {}, msg};
    DialogService().Ask(r);
}

int MessageBox(const std::string& text, const std::string& caption, uint32_t flags, int careful) {
    DialogRequest r{DialogRequest::Kind::MessageBox, caption, text};
    r.flags = flags;
    r.careful = careful;
    return DialogService().Ask(r);
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    // The service writes into a copy, so a cancelled box leaves the caller's string as it was.
    std::string work = value;
    DialogRequest r{DialogRequest::Kind::InputQuery, caption, prompt};
    r.value = &work;
    if (DialogService().Ask(r) != mrOk) return false;
    value = work;
    return true;
}

void ShowException(const std::exception& e) {
    std::string msg = e.what();
    // A full stop is added unless the message is empty or already ends with one, e.g. "disk full"
    // becomes "disk full.".
    if (!msg.empty() && msg.back() != '.') msg += '.';
    MessageBox(msg, "Error", MB_OK | MB_ICONERROR);
}

}  // namespace vcl
