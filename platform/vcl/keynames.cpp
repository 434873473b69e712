#include "platform/vcl/keynames.h"

#include <cctype>
#include <utility>

#include "platform/rtl/sysutils.h"

namespace vcl {

bool ParseKeyName(std::string name, uint16_t& vk, uint8_t& shift, int& count) {
    static const std::pair<const char*, uint16_t> keys[] = {
        {"Backspace", 0x08}, {"Tab", 0x09}, {"Enter", 0x0D}, {"Esc", 0x1B}, {"Space", 0x20}, {"PgUp", 0x21},
        {"PgDn", 0x22}, {"End", 0x23}, {"Home", 0x24}, {"Left", 0x25}, {"Up", 0x26}, {"Right", 0x27},
        {"Down", 0x28}, {"Ins", 0x2D}, {"Del", 0x2E}};
    count = 1;
    if (size_t star = name.rfind('*'); star != std::string::npos) {
        int64_t n = 0;
        if (!rtl::TryStrToInt64(name.substr(star + 1), n) || n < 1 || n > 10000) return false;
        count = int(n);
        name.resize(star);
    }
    shift = 0;
    for (;;) {
        size_t plus = name.find('+');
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
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        vk = uint16_t(std::toupper(static_cast<unsigned char>(name[0])));
        return true;
    }
    return false;
}

void PushAnswer(TScriptedDialogService& service, const std::string& answer) {
    std::string l = rtl::LowerCase(answer);
    if (l == "yes") service.Push(mrYes);
    else if (l == "no") service.Push(mrNo);
    else if (l == "ok") service.Push(mrOk);
    else if (l == "cancel") service.Push(mrCancel);
    else service.PushInput(mrOk, answer);
}

int TCommandLineDialogs::TRecorder::Ask(DialogRequest& r) {
    Transcript.push_back(DescribeRequest(r));
    return FInner.Ask(r);
}

TCommandLineDialogs::TCommandLineDialogs() : FRecorder(DialogService()) {}

void TCommandLineDialogs::Answer(const std::string& text) {
    PushAnswer(FScripted, text);
    FAnswered = true;
}

IDialogService& TCommandLineDialogs::Service() {
    if (FAnswered) return FScripted;
    return FRecorder;
}

const std::vector<std::string>& TCommandLineDialogs::Transcript() const {
    return FAnswered ? FScripted.Transcript : FRecorder.Transcript;
}

namespace {

std::string plainCommand(const std::string& caption) {
    std::string r;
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
    if (l == "1" || l == "yes" || l == "true" || l == "checked") checked = true;
    else if (l == "0" || l == "no" || l == "false" || l == "unchecked") checked = false;
    else return false;
    return true;
}

}  // namespace vcl
