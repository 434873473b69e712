/*
 * Parses the names a command line gives to keys, dialog answers, menu commands and check-box
 * states, and feeds a program's input steps to its forms. TCommandLineDialogs chains three
 * services. Service() hands out the stepper, which gives a modal form the queued input steps and
 * passes everything else to inner(). Until Answer() is first called, inner() is the recorder
 * wrapping the service DialogService() returned at construction; after that it is the scripted
 * service. transcript() follows the same switch.
 */
#include "platform/vcl/keynames.h"

#include <cctype>
#include <utility>

#include "platform/rtl/sysutils.h"

namespace vcl {

bool ParseKeyName(std::string name, uint16_t& vk, uint8_t& shift, int& count) {
    static const std::pair<const char*, uint16_t> keys[] = {
        {"Backspace", 0x08}, {"Tab", 0x09}, {"Enter", 0x0D}, {"Esc", 0x1B}, {"Space", 0x20}, {"PgUp", 0x21},
        {"PgDn", 0x22}, {"End", 0x23}, {"Home", 0x24}, {"Left", 0x25}, {"Up", 0x26}, {"Right", 0x27},
        {"Down", 0x28}, {"Ins", 0x2D}, {"Del", 0x2E}, {"Alt", 0x12}};
    count = 1;
    // The last '*' splits off the repeat, so "PgDn*3" gives count 3 and leaves "PgDn". A count
    // that fails to parse or lies outside 1 to 10000 refuses the whole name; count and shift are
    // written even on refusal, vk only on success.
    if (size_t star = name.rfind('*'); star != std::string::npos) {
        int64_t n = 0;
        if (!rtl::TryStrToInt64(name.substr(star + 1), n) || n < 1 || n > 10000) return false;
        count = int(n);
        name.resize(star);
    }
    shift = 0;
    for (;;) {
        size_t plus = name.find('+');
        // A '+' as the last character ends the modifiers and stays as the key name.
        // "Shift+Ctrl+Right" peels off Shift (1) and Ctrl (4), giving shift 5 and leaving "Right".
        if (plus == std::string::npos || plus + 1 == name.size()) break;
        std::string mod = name.substr(0, plus);
        if (rtl::SameText(mod, "Shift")) shift |= 1;
        else if (rtl::SameText(mod, "Alt")) shift |= 2;
        else if (rtl::SameText(mod, "Ctrl")) shift |= 4;
        else return false;
        name.erase(0, plus + 1);
    }
    for (const auto& [n, code] : keys)
        if (rtl::SameText(name, n)) {
            vk = code;
            return true;
        }
    // the function keys F1 to F12
    if (int64_t n = 0; name.size() >= 2 && std::toupper(static_cast<unsigned char>(name[0])) == 'F' &&
                       std::isdigit(static_cast<unsigned char>(name[1])) && rtl::TryStrToInt64(name.substr(1), n) &&
                       n >= 1 && n <= 12) {
        // The digit check on name[1] keeps a sign or space out of the number; F1 gives 0x70 and
        // F12 gives 0x70 + 11 = 0x7B.
        vk = uint16_t(0x70 + n - 1);
        return true;
    }
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        vk = uint16_t(std::toupper(static_cast<unsigned char>(name[0])));
        return true;
    }
    return false;
}

void PushAnswer(TScriptedDialogService& service, const std::string& answer) {
    // The button words match in any case, but other text is queued exactly as given, case kept.
    std::string l = rtl::LowerCase(answer);
    if (l == "yes") service.Push(mrYes);
    else if (l == "no") service.Push(mrNo);
    else if (l == "ok") service.Push(mrOk);
    else if (l == "cancel") service.Push(mrCancel);
    else service.PushInput(mrOk, answer);
}

int TCommandLineDialogs::TRecorder::Ask(DialogRequest& r) {
    // The request line goes in before the inner service answers, so any line that service adds
    // follows it.
    Transcript.push_back(DescribeRequest(r));
    const int result = FInner.Ask(r);
    if (r.unanswered) Transcript.push_back(UnansweredLine(r));
    return result;
}

TCommandLineDialogs::TCommandLineDialogs() : FRecorder(DialogService()) {}

void TCommandLineDialogs::Answer(const std::string& text) {
    PushAnswer(FScripted, text);
    FAnswered = true;
}

IDialogService& TCommandLineDialogs::Service() { return FStepper; }

bool IsInputStep(const TCommandStep& Step) {
    return Step.Kind == "key" || Step.Kind == "type" || (Step.Kind == "click" && Step.Value.find(',') != std::string::npos);
}

bool ApplyInputStep(TCustomForm& Form, const TCommandStep& Step, std::string& Report) {
    if (!IsInputStep(Step)) return false;
    if (Step.Kind == "click") {
        const size_t comma = Step.Value.find(',');
        int64_t x = -1, y = -1;
        // IsInputStep guarantees the comma. A point that fails to parse or lies outside the form
        // is reported rather than clicked, and the step still counts as taken.
        if (!rtl::TryStrToInt64(Step.Value.substr(0, comma), x) || !rtl::TryStrToInt64(Step.Value.substr(comma + 1), y) ||
            x < 0 || y < 0 || x >= Form.Width || y >= Form.Height) {
            Report = "outside the form";
            return true;
        }
        Form.ClickAt(int(x), int(y));
        Report = "done";
        return true;
    }
    // A "key" step of one character is typed as that character rather than parsed, so "key a"
    // presses 'a' while "key Tab" goes on to ParseKeyName.
    if (Step.Kind == "type" || Step.Value.size() == 1) {
        for (char c : Step.Value) Form.UserKeyPress(c);
        Report = "typed";
        return true;
    }
    uint16_t vk = 0;
    uint8_t shift = 0;
    int count = 1;
    if (!ParseKeyName(Step.Value, vk, shift, count)) {
        Report = "no such key";
        return true;
    }
    bool taken = false;
    // When the form does not take a key-down, the control character the key stands for is typed
    // instead. One repetition taken either way makes the whole step "handled".
    for (int i = 0; i < count; ++i) {
        const bool down = Form.UserKeyDown(vk, shift);
        // the character the key types when nothing took it (Backspace, Enter...)
        const char ch = down ? 0 : ControlChar(vk, shift);
        if (ch) Form.UserKeyPress(ch);
        taken = taken || down || ch;
    }
    Report = taken ? "handled" : "not bound";
    return true;
}

int TCommandLineDialogs::TStepper::Ask(DialogRequest& r) {
    auto& steps = FOwner.Steps;
    if (r.kind != DialogRequest::Kind::Modal || !r.form || steps.empty() || !IsInputStep(steps.front()))
        return FOwner.inner().Ask(r);
    TCustomForm& form = *r.form;
    std::vector<std::string> lines;
    // Stepping stops at the first step that is not input, or once the form has a modal result or
    // is hidden; the rest wait for later requests.
    while (!steps.empty() && IsInputStep(steps.front()) && form.ModalResult == mrNone && form.Visible()) {
        const TCommandStep step = steps.front();
        steps.pop_front();
        std::string report;
        ApplyInputStep(form, step, report);
        lines.push_back("  " + step.Kind + " " + step.Value + ": " + report);
    }
    std::vector<std::string>& t = FOwner.transcript();
    // When the steps closed the dialog themselves, its lines are written here, and a form hidden
    // without a result counts as mrCancel.
    if (form.ModalResult != mrNone || !form.Visible()) {
        t.push_back(DescribeRequest(r));
        t.insert(t.end(), lines.begin(), lines.end());
        return form.ModalResult != mrNone ? form.ModalResult : mrCancel;
    }
    // the answers then finish the dialog: its request line first, then the steps taken
    const size_t at = t.size();
    const int result = FOwner.inner().Ask(r);
    // at + 1 places the step lines after the first line the inner service writes, which is the
    // recorder's request line, or at the end when it writes none.
    t.insert(t.begin() + std::ptrdiff_t(std::min(at + 1, t.size())), lines.begin(), lines.end());
    return result;
}

const std::vector<std::string>& TCommandLineDialogs::Transcript() const {
    return FAnswered ? FScripted.Transcript : FRecorder.Transcript;
}

namespace {

std::string plainCommand(const std::string& caption) {
    std::string r;
    // "&Unzip files..." becomes "Unzip files": every '&' is removed, then the trailing dots.
    for (char c : caption)
        if (c != '&') r += c;
    while (!r.empty() && r.back() == '.') r.pop_back();
    return r;
}

}  // namespace

bool SameCommandName(const std::string& caption, const std::string& name) {
    return !name.empty() && rtl::SameText(plainCommand(caption), plainCommand(name));
}

bool ParseCheckedText(const std::string& text, bool& checked) {
    const std::string l = rtl::LowerCase(text);
    // checked keeps its old value when the text is none of these words.
    if (l == "1" || l == "yes" || l == "true" || l == "checked") checked = true;
    else if (l == "0" || l == "no" || l == "false" || l == "unchecked") checked = false;
    else return false;
    return true;
}

}  // namespace vcl
