// qzhost — the file-manager host on this platform.
//   qzhost viewers            the viewers and the extensions each one owns
//   qzhost view FILE [--click [X,Y]] [--key C|KEYNAME] [--menu ITEM] [--answer TEXT]...
//                    [--drop FILE...] [--snapshot OUT.png [--at MS]]
//                             finds the viewer registered for FILE's extension, creates it,
//                             connects an event sink, loads the file and prints the result,
//                             the current file, the events and the viewer's form. --menu
//                             clicks a popup-menu item; --answer scripts the dialogs' answers
//                             in order (a file name or text; "yes", "no", "ok", "cancel"),
//                             the dialogs are then listed instead of asked. --snapshot paints
//                             the form into a PNG after MS milliseconds of a manual clock (0
//                             when not given), so animations are shown at that moment.
//                             --click X,Y clicks that point of the form (the control under
//                             it takes the click); --click Shift+X,Y clicks with Shift held,
//                             --dblclick X,Y double-clicks, --drag X1,Y1 X2,Y2 presses the
//                             left button at one point, moves to the other and releases. --key with one character types it; a key name ("Down",
//                             "Ctrl+End", "Shift+PgDn", "Down*5" for five presses) presses it.
//                             --menu also runs a command of the form by its caption ("Unzip
//                             files"); an answer "NAME=VALUE" fills a dialog's control, "NAME"
//                             clicks it. --drop FILE... drops the files onto the middle of the form.
//                             --wheel [Shift+]N[@X,Y] turns the mouse wheel N notches towards the
//                             user (scrolling down, or right with Shift; negative: back) over the
//                             middle of the form or that point of it.
//                             --type TEXT types the text. --close closes the form as its
//                             window's close box does: the form may ask first, and when it
//                             stays open the steps go on; once closed it is not shown. A dialog a step opens takes the
//                             --click X,Y, --key and --type steps that follow it (a click
//                             at a point of the dialog, a key on its focused control: Tab,
//                             Enter, Esc...) before the answers.
//                             --window (or QZ_DISPLAY=window without --snapshot) then shows
//                             the form in a window on the display until it is closed.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/comobj.h"
#include "platform/com/typelib.h"
#include "platform/com/viewer_keys.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/snapshot.h"
#include "platform/shell/dropfiles.h"
#include "platform/rtl/names.h"
#include "platform/rtl/scope_guard.h"
#include "platform/axctrls/axctrls.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/keynames.h"
#include "platform/rtl/threads.h"
#include "platform/vcl/window/screen.h"
#include "platform/win/registry.h"

using namespace com;

namespace {

namespace keys = com::viewerkeys;

std::string hresultText(HRESULT hr) {
    const char* name = hr == S_OK ? "S_OK" : hr == S_FALSE ? "S_FALSE" : hr == E_UNEXPECTED ? "E_UNEXPECTED"
                     : hr == E_NOTIMPL ? "E_NOTIMPL" : hr == E_FAIL ? "E_FAIL" : "";
    return rtl::Format("%s%s0x%08X", name, *name ? " " : "", unsigned(hr));
}

// Says in a box over the window that the viewer could not load the file: the message of
// the exception the viewer left, or else the result code.
void showLoadFailure(const std::string& file, HRESULT hr) {
    std::string why;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR text = nullptr;
        if (SUCCEEDED(info->GetDescription(&text))) why = BstrToUtf8(text);
        SysFreeString(text);
        info->Release();
    }
    if (why.empty()) why = "The viewer answered " + hresultText(hr) + ".";
    vcl::DialogRequest r{vcl::DialogRequest::Kind::MessageDlg, {}, "Cannot load \"" + file + "\":\n" + why,
                         vcl::TMsgDlgType::mtError, vcl::mbOK};
    vcl::screen::WindowDialogService().Ask(r);
}

// Records the events the viewer fires, by name.
class EventSink final : public IDispatch {
public:
    EventSink(const IID& iid, const TypeLibInterface* decl) : FIID(iid), FDecl(decl) {}
    HRESULT QueryInterface(const IID& iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == FIID) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++FRef; }
    ULONG Release() override { return --FRef; }  // lives on main's stack
    HRESULT GetTypeInfoCount(uint32_t* n) override { if (n) *n = 0; return S_OK; }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*, uint32_t*) override {
        std::string name = rtl::Format("event %d", id);
        if (FDecl)
            for (const auto& m : FDecl->members)
                if (m.dispid == id) name = m.name;
        int32_t v;
        if (params && params->cArgs == 1 && VariantToInt(params->rgvarg[0], v)) name += rtl::Format("(%d)", v);
        Events.push_back(name);
        return S_OK;
    }
    std::vector<std::string> Events;

private:
    IID FIID;
    const TypeLibInterface* FDecl;
    ULONG FRef = 1;
};

int listViewers() {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CLASSES_ROOT);
    std::map<std::string, std::string> byClsid;
    rtl::TStringList names;
    if (reg.OpenKeyReadOnly(keys::ViewersKey())) {
        reg.GetKeyNames(names);
        std::printf("viewers:\n");
        for (int i = 0; i < names.Count(); ++i) {
            win::TRegistry v(win::KEY_READ);
            v.SetRootKey(win::HKEY_CLASSES_ROOT);
            if (!v.OpenKeyReadOnly(keys::ViewerKey(names[i]))) continue;
            std::string clsid = v.ReadString(keys::ClassID);
            byClsid[rtl::UpperCase(clsid)] = names[i];
            std::printf("  %s %s \"%s\"\n", names[i].c_str(), clsid.c_str(), v.ReadString(keys::Description).c_str());
        }
    }
    rtl::TStringList exts;
    if (reg.OpenKeyReadOnly(keys::RootKey())) reg.GetKeyNames(exts);
    std::printf("extensions:\n");
    for (int i = 0; i < exts.Count(); ++i) {
        if (rtl::SameText(exts[i], keys::Viewers)) continue;
        win::TRegistry e(win::KEY_READ);
        e.SetRootKey(win::HKEY_CLASSES_ROOT);
        rtl::TStringList owners;
        if (e.OpenKeyReadOnly(keys::FormatKey(exts[i]))) e.GetKeyNames(owners);
        std::string who = owners.Count() ? owners[0] : "(none)";
        if (owners.Count() && byClsid.count(rtl::UpperCase(owners[0]))) who += " " + byClsid[rtl::UpperCase(owners[0])];
        std::printf("  %s %s\n", exts[i].c_str(), who.c_str());
    }
    return 0;
}

struct ViewOptions {
    std::vector<vcl::TCommandStep> actions;
    std::vector<std::vector<std::string>> drops;  // the files of each "drop" action
    std::vector<std::string> answers;
    std::string snapshot;
    int64_t atMs = 0;
    bool window = false;
};

// A point written "X,Y".
bool parsePoint(const std::string& text, int64_t& x, int64_t& y) {
    const size_t comma = text.find(',');
    return comma != std::string::npos && rtl::TryStrToInt64(text.substr(0, comma), x) &&
           rtl::TryStrToInt64(text.substr(comma + 1), y);
}

// The left button pressed, moved and released over the form as a window reports it: the
// control under the press takes the press, the moves and the release (a second press of a
// double click goes to its DblClick first); a release over the control that took the press
// clicks the form there, unless it ended a double click.
class TPointer {
public:
    explicit TPointer(vcl::TCustomForm& form) : FForm(form) {}
    void Down(int x, int y, uint8_t shift, bool doubled) {
        int lx = x, ly = y;
        FCaptured = vcl::screen::ControlAt(FForm, lx, ly);
        FDX = x - lx;
        FDY = y - ly;
        if (doubled && FCaptured->Enabled()) FCaptured->DblClick();
        FCaptured->MouseDown(vcl::TMouseButton::mbLeft, shift, lx, ly);
    }
    void Move(int x, int y, uint8_t shift) {
        if (FCaptured) FCaptured->MouseMove(shift, x - FDX, y - FDY);
    }
    void Up(int x, int y, uint8_t shift, bool doubled) {
        int lx = x, ly = y;
        vcl::TControl* under = vcl::screen::ControlAt(FForm, lx, ly);
        vcl::TControl* captured = std::exchange(FCaptured, nullptr);
        if (!captured) return;
        captured->MouseUp(vcl::TMouseButton::mbLeft, shift, x - FDX, y - FDY);
        if (!doubled && under == captured) FForm.ClickAt(x, y);
    }

private:
    vcl::TCustomForm& FForm;
    vcl::TControl* FCaptured = nullptr;
    int FDX = 0, FDY = 0;
};

// A point of the form, "X,Y" with "Shift+" or "Ctrl+" before it for keys held down.
bool parseFormPoint(std::string text, const vcl::TCustomForm& form, int& x, int& y, uint8_t& shift) {
    shift = 0;
    for (;;) {
        if (text.rfind("Shift+", 0) == 0) shift |= 1, text.erase(0, 6);
        else if (text.rfind("Ctrl+", 0) == 0) shift |= 4, text.erase(0, 5);
        else break;
    }
    int64_t px = -1, py = -1;
    if (!parsePoint(text, px, py) || px < 0 || py < 0 || px >= form.Width || py >= form.Height) return false;
    x = int(px);
    y = int(py);
    return true;
}

// Paints the viewer's form and answers its pixels as RGB rows.
bool paintForm(vcl::IQzViewObject* view, int& width, int& height, std::vector<uint8_t>& rgb) {
    int32_t w = 0, h = 0;
    if (FAILED(view->GetFormSize(&w, &h))) return false;
    width = w;
    height = h;
    return gdi::CaptureRgb(w, h, [&](gdi::HDC dc) { return SUCCEEDED(view->PaintTo(dc, 0, 0)); }, rgb);
}

int viewFile(const std::string& fileArg, const ViewOptions& options) {
    // A snapshot is taken on a manual clock, so that it shows one moment whatever the machine.
    static vcl::TManualClock clock(0);
    if (!options.snapshot.empty()) vcl::SetManualClock(&clock);
    vcl::TCommandLineDialogs dialogs;
    for (const auto& a : options.answers) dialogs.Answer(a);
    // the steps wait there: a dialog that opens takes the clicks and keys that follow it
    dialogs.Steps.assign(options.actions.begin(), options.actions.end());
    std::unique_ptr<vcl::TDialogServiceScope> dialogScope;
    if (dialogs.Answered() || std::any_of(dialogs.Steps.begin(), dialogs.Steps.end(), vcl::IsInputStep)) dialogScope = std::make_unique<vcl::TDialogServiceScope>(dialogs.Service());
    if (options.window) {
        if (std::string why = vcl::screen::OpenDisplay(); !why.empty()) {
            std::fprintf(stderr, "qzhost: %s\n", why.c_str());
            return 6;
        }
    }
    // the display closes after the viewer is gone
    rtl::ScopeGuard closeDisplay([&options] { if (options.window) vcl::screen::CloseDisplay(); });
    std::string file = rtl::ExpandFileName(fileArg);
    std::string ext = rtl::ExtractFileExt(file);
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CLASSES_ROOT);
    rtl::TStringList owners;
    if (!ext.empty() && reg.OpenKeyReadOnly(keys::FormatKey(ext))) reg.GetKeyNames(owners);
    CLSID clsid;
    if (owners.Count() == 0 || !TryStringToGUID(owners[0], clsid)) {
        std::fprintf(stderr, "qzhost: no viewer is registered for \"%s\"\n", ext.c_str());
        return 3;
    }
    const TypeLibrary* lib = LoadClassTypeLib(clsid);
    IID eventsIid = IID_NULL;
    const TypeLibInterface* eventsDecl = nullptr;
    if (lib)
        for (const auto& c : lib->coclasses)
            if (c.clsid == clsid && (eventsDecl = lib->FindInterface(c.defaultSource))) eventsIid = eventsDecl->iid;

    EventSink sink(eventsIid, eventsDecl);  // outlives the control, which may still hold it
    ComPtr<IUnknown> control;
    HRESULT hr = CoCreateInstance(clsid, nullptr, IID_IUnknown, control.putVoid());
    std::printf("viewer: %s %s\n", GUIDToString(clsid).c_str(), InprocServerPath(clsid).c_str());
    if (FAILED(hr)) {
        std::fprintf(stderr, "qzhost: cannot create the viewer: %s\n", hresultText(hr).c_str());
        return 4;
    }
    ComPtr<IConnectionPoint> cp;
    DWORD cookie = 0;
    if (auto cpc = control.query<IConnectionPointContainer>(IID_IConnectionPointContainer);
        cpc && SUCCEEDED(cpc->FindConnectionPoint(eventsIid, cp.put())))
        hr = cp->Advise(&sink, &cookie);
    auto view = control.query<vcl::IQzViewObject>(vcl::IID_IQzViewObject);
    if (view) view->Activate(1);  // in-place activation

    auto persist = control.query<IPersistFile>(IID_IPersistFile);
    if (!persist) {
        std::fprintf(stderr, "qzhost: the viewer has no IPersistFile\n");
        return 4;
    }
    const std::u16string wide = rtl::NameToWide(file);
    // Loads the file and says what came of it; on the screen a failure is also said in a box
    // over the window.
    auto load = [&](bool onScreen) {
        if (onScreen) SetErrorInfo(0, nullptr);
        hr = persist->Load(wide.c_str(), 0);
        std::printf("Load: %s\n", hresultText(hr).c_str());
        LPOLESTR cur = nullptr;
        if (SUCCEEDED(persist->GetCurFile(&cur))) {
            std::printf("GetCurFile: %s\n", rtl::WideToName(std::u16string_view(cur, OleStrLen(cur))).c_str());
            CoTaskMemFree(cur);
        }
        if (onScreen && FAILED(hr)) showLoadFailure(file, hr);
    };
    bool closed = false;
    // The steps of the command line, in order, until one closes the form.
    auto runSteps = [&] {
        while (!closed && !dialogs.Steps.empty()) {
            const vcl::TCommandStep step = dialogs.Steps.front();
            dialogs.Steps.pop_front();
            if (!view) break;
            const std::string& a = step.Kind;
            if (a == "click" && step.Value.empty()) view->Click();
            else if (a == "pointer") {
                // clicks with keys held, double clicks and drags: "KIND POINT[ POINT]"
                const size_t space = step.Value.find(' ');
                const std::string kind = step.Value.substr(0, space), points = step.Value.substr(space + 1);
                const size_t second = points.find(' ');
                vcl::TCustomForm* form = nullptr;
                int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                uint8_t shift = 0, shift2 = 0;
                bool ok = SUCCEEDED(view->GetForm(&form)) && form &&
                          parseFormPoint(points.substr(0, second), *form, x1, y1, shift);
                if (ok && kind == "drag")
                    ok = second != std::string::npos && parseFormPoint(points.substr(second + 1), *form, x2, y2, shift2);
                else x2 = x1, y2 = y1;
                const std::string what = kind + " " + points;
                if (!ok) {
                    std::printf("%s: not a point of the form\n", what.c_str());
                    continue;
                }
                try {
                    TPointer pointer(*form);
                    if (kind == "dblclick") {
                        pointer.Down(x1, y1, shift, false);
                        pointer.Up(x1, y1, shift, false);
                    }
                    pointer.Down(x1, y1, shift, kind == "dblclick");
                    if (kind == "drag") {
                        pointer.Move((x1 + x2) / 2, (y1 + y2) / 2, shift);
                        pointer.Move(x2, y2, shift);
                    }
                    pointer.Up(x2, y2, shift, kind == "dblclick");
                    std::printf("%s: done\n", what.c_str());
                } catch (const std::exception& e) {
                    std::printf("%s: %s\n", what.c_str(), e.what());
                }
            }
            else if (a == "click") {
                int64_t x = -1, y = -1;
                const std::string& point = step.Value;
                if (!parsePoint(point, x, y)) {
                    std::printf("click %s: not a point\n", point.c_str());
                    continue;
                }
                HRESULT cr = E_INVALIDARG;
                if (x >= 0 && y >= 0 && x <= INT32_MAX && y <= INT32_MAX) cr = view->ClickAt(int32_t(x), int32_t(y));
                std::printf("click %s: %s\n", point.c_str(), cr == S_OK ? "done" : "outside the form");
            }
            else if (a == "key" && step.Value.size() > 1) {
                uint16_t vk = 0;
                uint8_t shift = 0;
                int count = 1;
                if (!vcl::ParseKeyName(step.Value, vk, shift, count)) {
                    std::printf("key %s: no such key\n", step.Value.c_str());
                    continue;
                }
                HRESULT kr = S_OK;
                for (int i = 0; i < count && kr == S_OK; ++i) kr = view->KeyDown(vk, shift);
                std::printf("key %s: %s\n", step.Value.c_str(), kr == S_OK ? "handled" : "not bound");
            } else if (a == "key" && step.Value.size() == 1) {
                int16_t k = int16_t(static_cast<unsigned char>(step.Value[0]));
                view->KeyPress(&k);
                std::printf("key %c reached the form as %d\n", step.Value[0], k);
            } else if (a == "type") {
                for (char c : step.Value) {
                    int16_t k = int16_t(static_cast<unsigned char>(c));
                    view->KeyPress(&k);
                }
                std::printf("type %s: typed\n", step.Value.c_str());
            } else if (a == "drop") {
                const std::vector<std::string>& files = options.drops.at(std::stoul(step.Value));
                int32_t w = 0, h = 0;
                uint32_t effect = 0;
                ComPtr<IDataObject> data;
                HRESULT dr = winshell::CreateFileDataObject(files, data.put());
                if (SUCCEEDED(dr) && SUCCEEDED(dr = view->GetFormSize(&w, &h))) dr = view->Drop(data.get(), w / 2, h / 2, &effect);
                std::printf("drop %zu files: %s\n", files.size(),
                            FAILED(dr) ? "failed" : effect == winshell::DROPEFFECT_COPY ? "copy" : effect ? "taken" : "not taken");
            } else if (a == "wheel") {
                std::string spec = step.Value;
                const bool sideways = spec.rfind("Shift+", 0) == 0;
                if (sideways) spec = spec.substr(6);
                int64_t notches = 0, x = -1, y = -1;
                const size_t at = spec.find('@');
                bool ok = rtl::TryStrToInt64(spec.substr(0, at), notches) && notches >= -1000 && notches <= 1000;
                vcl::TCustomForm* form = nullptr;
                ok = ok && SUCCEEDED(view->GetForm(&form)) && form;
                if (ok && at != std::string::npos) {
                    ok = parsePoint(spec.substr(at + 1), x, y) && x >= 0 && y >= 0 && x < form->Width && y < form->Height;
                } else if (ok) {
                    x = form->Width / 2;
                    y = form->Height / 2;
                }
                if (!ok) {
                    std::printf("wheel %s: not a turn of the wheel over the form\n", step.Value.c_str());
                    continue;
                }
                const bool taken = vcl::screen::WheelAt(*form, int(x), int(y), int(-notches * vcl::WHEEL_DELTA), sideways ? 1 : 0);
                std::printf("wheel %s: %s\n", step.Value.c_str(), taken ? "scrolled" : "not taken");
            } else if (a == "close") {
                vcl::TCustomForm* form = nullptr;
                try {
                    closed = SUCCEEDED(view->GetForm(&form)) && form && form->CloseQuery();
                } catch (const std::exception& e) {
                    vcl::ShowException(e);
                }
                std::printf("close: %s\n", closed ? "closed" : "kept open");
            } else if (a == "menu") {
                BSTR name = SysAllocStringUtf8(step.Value);
                HRESULT mr = view->ClickMenuItem(name);
                SysFreeString(name);
                std::printf("menu %s: %s\n", step.Value.c_str(),
                            mr == S_OK ? "clicked" : mr == S_FALSE ? "disabled" : "no such item");
            }
        }
    };
    vcl::TCustomForm* form = nullptr;
    if (options.window && view && SUCCEEDED(view->GetForm(&form)) && form) {
        // the window is up while the file loads, so that what the viewer asks meanwhile comes
        // up over it; the steps then work headless, as without a window
        vcl::IDialogService& stepsService = vcl::DialogService();
        vcl::screen::TShowOptions show;
        show.Title = rtl::ExtractFileName(file);
        show.WindowDialogs = !dialogs.Answered();
        show.OnShown = [&] {
            load(true);
            {
                vcl::TDialogServiceScope steps(stepsService);
                runSteps();
            }
            std::fflush(stdout);
            return !closed;
        };
        vcl::screen::RunForm(*form, show);
    } else {
        load(false);
        runSteps();
    }
    for (const auto& line : dialogs.Transcript()) std::printf("dialog: %s\n", line.c_str());
    std::printf("events:");
    for (const auto& e : sink.Events) std::printf(" %s", e.c_str());
    std::printf("\n");
    if (view) {
        BSTR text = nullptr;
        if (SUCCEEDED(view->Describe(&text))) std::printf("form:\n%s", BstrToUtf8(text).c_str());
        SysFreeString(text);
    }
    int rc = 0;
    if (view && !options.snapshot.empty()) {
        int w = 0, h = 0;
        std::vector<uint8_t> rgb;
        bool painted = paintForm(view.get(), w, h, rgb);  // the first paint starts any animation
        vcl::Application().ProcessUntilIdle();            // let it settle at the start time
        for (int64_t t = 0; painted && t < options.atMs;) {
            int64_t step = std::min<int64_t>(10, options.atMs - t);
            clock.Advance(step);
            t += step;
            vcl::Application().ProcessUntilIdle();
        }
        if (painted && options.atMs > 0) painted = paintForm(view.get(), w, h, rgb);
        bool written = false;
        if (painted) try {
                gdi::WritePngRgb(options.snapshot, w, h, rgb);
                written = true;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "qzhost: %s\n", e.what());
            }
        if (written) {
            std::printf("snapshot: %s %dx%d at %lld ms\n", options.snapshot.c_str(), w, h, (long long)options.atMs);
        } else {
            std::fprintf(stderr, "qzhost: no snapshot of the form\n");
            rc = 5;
        }
    }
    if (cp) cp->Unadvise(cookie);
    if (!options.snapshot.empty()) {
        // the viewer and any animation end while the clock is still there
        cp = {};
        persist = {};
        view = {};
        control = {};
        vcl::SetManualClock(nullptr);
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 1 && args[0] == "viewers") return listViewers();
        if (args.size() >= 2 && args[0] == "view") {
            ViewOptions options;
            for (size_t i = 2; i < args.size(); ++i) {
                if (args[i] == "--click" && i + 1 < args.size() && args[i + 1].find('+') != std::string::npos &&
                    args[i + 1].find(',') != std::string::npos)
                    options.actions.push_back({"pointer", "click " + args[++i]});
                else if (args[i] == "--click" && i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0 &&
                    args[i + 1].find(',') != std::string::npos)
                    options.actions.push_back({"click", args[++i]});
                else if (args[i] == "--dblclick" && i + 1 < args.size())
                    options.actions.push_back({"pointer", "dblclick " + args[++i]});
                else if (args[i] == "--drag" && i + 1 < args.size()) {
                    // two points; a drag without its second is no drag
                    std::string points = args[++i];
                    if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) points += " " + args[++i];
                    options.actions.push_back({"pointer", "drag " + points});
                }
                else if (args[i] == "--click") options.actions.push_back({"click", ""});
                else if (args[i] == "--key" && i + 1 < args.size() && !args[i + 1].empty())
                    options.actions.push_back({"key", args[++i]});
                else if (args[i] == "--type" && i + 1 < args.size()) options.actions.push_back({"type", args[++i]});
                else if (args[i] == "--close") options.actions.push_back({"close", ""});
                else if (args[i] == "--menu" && i + 1 < args.size()) options.actions.push_back({"menu", args[++i]});
                else if (args[i] == "--wheel" && i + 1 < args.size()) options.actions.push_back({"wheel", args[++i]});
                else if (args[i] == "--answer" && i + 1 < args.size()) options.answers.push_back(args[++i]);
                else if (args[i] == "--drop" && i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                    options.actions.push_back({"drop", std::to_string(options.drops.size())});
                    options.drops.emplace_back();
                    while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0)
                        options.drops.back().push_back(rtl::ExpandFileName(args[++i]));
                }
                else if (args[i] == "--snapshot" && i + 1 < args.size()) options.snapshot = args[++i];
                else if (args[i] == "--window") options.window = true;
                else if (args[i] == "--at" && i + 1 < args.size() && rtl::TryStrToInt64(args[i + 1], options.atMs) &&
                         options.atMs >= 0) ++i;
                else {
                    std::fprintf(stderr, "qzhost: unknown option %s\n", args[i].c_str());
                    return 2;
                }
            }
            if (options.window && !options.snapshot.empty()) {
                std::fprintf(stderr, "qzhost: --window and --snapshot do not go together\n");
                return 2;
            }
            const char* display = std::getenv("QZ_DISPLAY");
            if (display && std::string(display) == "window" && options.snapshot.empty()) options.window = true;
            return viewFile(args[1], options);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzhost: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: qzhost viewers | qzhost view FILE [--click [[Shift+]X,Y]] [--dblclick X,Y] [--drag X,Y X,Y]"
                 " [--key C|KEYNAME] [--type TEXT] [--menu ITEM] [--close] [--answer TEXT]"
                 " [--drop FILE...] [--wheel [Shift+]N[@X,Y]] [--snapshot OUT.png [--at MS] | --window]\n");
    return 2;
}
