// qzhost — the file-manager host on this platform.
//   qzhost viewers            the viewers and the extensions each one owns
//   qzhost view FILE [--click] [--key C]...
//                             finds the viewer registered for FILE's extension, creates it,
//                             connects an event sink, loads the file and prints the result,
//                             the current file, the events and the viewer's form.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/com/comobj.h"
#include "platform/com/typelib.h"
#include "platform/vcl/axctrls.h"
#include "platform/win/registry.h"

using namespace com;

namespace {

const char* kRoot = "\\QZFileviewers";

std::string hresultText(HRESULT hr) {
    const char* name = hr == S_OK ? "S_OK" : hr == S_FALSE ? "S_FALSE" : hr == E_UNEXPECTED ? "E_UNEXPECTED"
                     : hr == E_NOTIMPL ? "E_NOTIMPL" : hr == E_FAIL ? "E_FAIL" : "";
    return rtl::Format("%s%s0x%08X", name, *name ? " " : "", unsigned(hr));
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
    if (reg.OpenKeyReadOnly(std::string(kRoot) + "\\Viewers")) {
        reg.GetKeyNames(names);
        std::printf("viewers:\n");
        for (int i = 0; i < names.Count(); ++i) {
            win::TRegistry v(win::KEY_READ);
            v.SetRootKey(win::HKEY_CLASSES_ROOT);
            if (!v.OpenKeyReadOnly(std::string(kRoot) + "\\Viewers\\" + names[i])) continue;
            std::string clsid = v.ReadString("CLSID");
            byClsid[rtl::UpperCase(clsid)] = names[i];
            std::printf("  %s %s \"%s\"\n", names[i].c_str(), clsid.c_str(), v.ReadString("Description").c_str());
        }
    }
    rtl::TStringList exts;
    if (reg.OpenKeyReadOnly(kRoot)) reg.GetKeyNames(exts);
    std::printf("extensions:\n");
    for (int i = 0; i < exts.Count(); ++i) {
        if (rtl::SameText(exts[i], "Viewers")) continue;
        win::TRegistry e(win::KEY_READ);
        e.SetRootKey(win::HKEY_CLASSES_ROOT);
        rtl::TStringList owners;
        if (e.OpenKeyReadOnly(std::string(kRoot) + "\\" + exts[i])) e.GetKeyNames(owners);
        std::string who = owners.Count() ? owners[0] : "(none)";
        if (owners.Count() && byClsid.count(rtl::UpperCase(owners[0]))) who += " " + byClsid[rtl::UpperCase(owners[0])];
        std::printf("  %s %s\n", exts[i].c_str(), who.c_str());
    }
    return 0;
}

int viewFile(const std::string& fileArg, const std::vector<std::string>& actions) {
    std::string file = rtl::ExpandFileName(fileArg);
    std::string ext = rtl::ExtractFileExt(file);
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CLASSES_ROOT);
    rtl::TStringList owners;
    if (!ext.empty() && reg.OpenKeyReadOnly(std::string(kRoot) + "\\" + ext)) reg.GetKeyNames(owners);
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
    std::u16string wide = rtl::Utf8ToWide(file);
    hr = persist->Load(wide.c_str(), 0);
    std::printf("Load: %s\n", hresultText(hr).c_str());
    LPOLESTR cur = nullptr;
    if (SUCCEEDED(persist->GetCurFile(&cur))) {
        std::printf("GetCurFile: %s\n", rtl::WideToUtf8(std::u16string_view(cur, OleStrLen(cur))).c_str());
        CoTaskMemFree(cur);
    }
    for (const auto& a : actions) {
        if (!view) break;
        if (a == "click") view->Click();
        else if (a.rfind("key:", 0) == 0 && a.size() > 4) {
            int16_t k = int16_t(static_cast<unsigned char>(a[4]));
            view->KeyPress(&k);
            std::printf("key %c reached the form as %d\n", a[4], k);
        }
    }
    std::printf("events:");
    for (const auto& e : sink.Events) std::printf(" %s", e.c_str());
    std::printf("\n");
    if (view) {
        BSTR text = nullptr;
        if (SUCCEEDED(view->Describe(&text))) std::printf("form:\n%s", BstrToUtf8(text).c_str());
        SysFreeString(text);
    }
    if (cp) cp->Unadvise(cookie);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 1 && args[0] == "viewers") return listViewers();
        if (args.size() >= 2 && args[0] == "view") {
            std::vector<std::string> actions;
            for (size_t i = 2; i < args.size(); ++i) {
                if (args[i] == "--click") actions.push_back("click");
                else if (args[i] == "--key" && i + 1 < args.size()) actions.push_back("key:" + args[++i]);
                else {
                    std::fprintf(stderr, "qzhost: unknown option %s\n", args[i].c_str());
                    return 2;
                }
            }
            return viewFile(args[1], actions);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzhost: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: qzhost viewers | qzhost view FILE [--click] [--key C]\n");
    return 2;
}
