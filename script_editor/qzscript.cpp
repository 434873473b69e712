// qzscript: the script editor run headless, so that a session can be scripted.
//   qzscript [FILE] [--key K]... [--type TEXT]... [--click X,Y]... [--menu ITEM]... [--answer TEXT]... [--snapshot OUT.png]
// FILE is opened as the Open command would. The steps run in the order given: --key presses
// a key by name ("Ctrl+End", "Shift+Down", "Del*3"; a single character is typed), --type types
// text, --menu runs a menu entry by its caption ("Save as", "Syntax check") or action name.
// --click X,Y clicks that point of the window. A dialog a step opens (--menu Options) takes the
// --click, --key and --type steps that follow it, as the user works in it (Tab, Space, Enter).
// --answer scripts the dialogs' answers in order ("yes", "no", "ok", "cancel" or a text such as
// a file name). The window's state and every dialog asked are printed at the end; --snapshot
// then paints the window into a PNG file. --dialog-snapshot paints the first modal dialog
// (properties, options) as it opens, before it is answered. --window (or QZ_DISPLAY=window
// without the snapshots) then shows the window on the display until it is closed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi/snapshot.h"
#include "platform/rtl/scope_guard.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/keynames.h"
#include "platform/vcl/window/screen.h"
#include "script_editor/main.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: qzscript [FILE] [--key K] [--type TEXT] [--click X,Y] [--menu ITEM] [--answer TEXT]... [--snapshot OUT.png]\n"
                 "                [--dialog-snapshot OUT.png] [--window]\n");
    return 2;
}

// Paints a control into a PNG file; false when it could not be painted.
bool Snapshot(vcl::TControl& control, const std::string& path) {
    std::vector<uint8_t> rgb;
    if (!gdi::CaptureRgb(control.Width, control.Height, [&](gdi::HDC dc) {
            vcl::TCanvas canvas(dc);
            control.PaintTo(canvas, 0, 0);
            return true;
        }, rgb))
        return false;
    gdi::WritePngRgb(path, control.Width, control.Height, rgb);
    std::printf("snapshot: %s %dx%d\n", path.c_str(), control.Width, control.Height);
    return true;
}

// Paints the first modal form when asked to and passes every request on.
class TDialogSnapshot : public vcl::IDialogService {
public:
    TDialogSnapshot(vcl::IDialogService& inner, std::string dialogSnapshot)
        : FInner(inner), FDialogSnapshot(std::move(dialogSnapshot)) {}
    int Ask(vcl::DialogRequest& r) override {
        if (r.kind == vcl::DialogRequest::Kind::Modal && r.form && !FDialogSnapshot.empty()) {
            std::string path = std::move(FDialogSnapshot);
            FDialogSnapshot.clear();
            if (!Snapshot(*r.form, path)) throw rtl::Exception("no snapshot of the dialog");
        }
        return FInner.Ask(r);
    }
    // True when a dialog snapshot was asked for and no modal dialog came.
    bool DialogSnapshotPending() const { return !FDialogSnapshot.empty(); }

private:
    vcl::IDialogService& FInner;
    std::string FDialogSnapshot;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string file, snapshot, dialogSnapshot;
    vcl::TCommandLineDialogs dialogs;
    bool onScreen = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--key" || a == "--type" || a == "--menu") && i + 1 < args.size()) {
            dialogs.Steps.push_back({a.substr(2), args[++i]});
        } else if (a == "--click" && i + 1 < args.size() && args[i + 1].find(',') != std::string::npos) {
            dialogs.Steps.push_back({"click", args[++i]});
        } else if (a == "--answer" && i + 1 < args.size()) {
            dialogs.Answer(args[++i]);
        } else if (a == "--snapshot" && i + 1 < args.size() && snapshot.empty()) {
            snapshot = args[++i];
        } else if (a == "--dialog-snapshot" && i + 1 < args.size() && dialogSnapshot.empty()) {
            dialogSnapshot = args[++i];
        } else if (a == "--window") {
            onScreen = true;
        } else if (!a.empty() && a[0] != '-' && file.empty()) {
            file = rtl::ExpandFileName(a);
        } else {
            return Usage();
        }
    }
    if (onScreen && (!snapshot.empty() || !dialogSnapshot.empty())) {
        std::fprintf(stderr, "qzscript: --window and the snapshots do not go together\n");
        return 2;
    }
    if (const char* d = std::getenv("QZ_DISPLAY"); d && std::string(d) == "window" && snapshot.empty() &&
                                                    dialogSnapshot.empty())
        onScreen = true;
    if (onScreen)
        if (std::string why = vcl::screen::OpenDisplay(); !why.empty()) {
            std::fprintf(stderr, "qzscript: %s\n", why.c_str());
            return 6;
        }
    rtl::ScopeGuard closeDisplay([onScreen] { if (onScreen) vcl::screen::CloseDisplay(); });
    // on the screen, unanswered dialogs come up as windows (the window trace lists them)
    TDialogSnapshot snapshots(onScreen && !dialogs.Answered() ? vcl::screen::WindowDialogService() : dialogs.Service(),
                              dialogSnapshot);
    vcl::TDialogServiceScope scope(snapshots);
    try {
        script_editor::TfmScript window;
        int status = 0;
        if (!file.empty() && !window.OpenFile(file)) status = 1;
        // a dialog a step opens takes the clicks and keys that follow it
        while (!dialogs.Steps.empty()) {
            const vcl::TCommandStep step = dialogs.Steps.front();
            dialogs.Steps.pop_front();
            const std::string &kind = step.Kind, &value = step.Value;
            if (kind == "click") {
                std::string report;
                vcl::ApplyInputStep(window, step, report);
                std::printf("click %s: %s\n", value.c_str(), report.c_str());
            } else if (kind == "type") {
                for (char c : value) {
                    char k = c;
                    window.teEditor->KeyPress(k);
                }
            } else if (kind == "key") {
                uint16_t vk = 0;
                uint8_t shift = 0;
                int count = 1;
                if (value.size() == 1) {
                    char k = value[0];
                    window.teEditor->KeyPress(k);
                } else if (vcl::ParseKeyName(value, vk, shift, count)) {
                    for (int n = 0; n < count; ++n) window.teEditor->KeyDown(vk, shift);
                } else {
                    std::fprintf(stderr, "qzscript: unknown key \"%s\"\n", value.c_str());
                    return 2;
                }
            } else {
                vcl::TAction* found = nullptr;
                for (int i = 0; i < window.ActionList1->Count(); ++i) {
                    vcl::TAction* action = window.ActionList1->Actions(i);
                    if (rtl::SameText(action->Name(), value) || vcl::SameCommandName(action->Caption, value))
                        found = action;
                }
                if (!found) {
                    std::fprintf(stderr, "qzscript: no menu entry \"%s\"\n", value.c_str());
                    return 2;
                }
                window.UpdateActions();
                if (!found->Execute()) std::printf("menu \"%s\" is disabled\n", value.c_str());
            }
            window.AppIdle();
        }
        window.AppIdle();
        if (onScreen) {
            vcl::screen::TShowOptions show;
            show.WindowDialogs = false;  // the service in force already shows them as windows
            show.OnIdle = [&window] { window.AppIdle(); };
            vcl::screen::RunForm(window, show);
        }
        std::printf("%s", window.DescribeState().c_str());
        for (const auto& line : dialogs.Transcript()) std::printf("dialog: %s\n", line.c_str());
        if (snapshots.DialogSnapshotPending()) {
            std::fprintf(stderr, "qzscript: no dialog was shown for --dialog-snapshot\n");
            status = 5;
        }
        if (!snapshot.empty() && !Snapshot(window, snapshot)) {
            std::fprintf(stderr, "qzscript: no snapshot of the window\n");
            return 5;
        }
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzscript: %s\n", e.what());
        return 1;
    }
}
