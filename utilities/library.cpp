// The QZUtils library: the context-menu handler's COM server, its class factory and the
// four exports the shell and the registration program call.
#include <atomic>

#include "platform/com/comserv.h"
#include "platform/shell/dropfiles.h"
#include "platform/shell/shcontextmenu.h"
#include "utilities/context_menu.h"

namespace {

// One handler per context menu; the shell reaches it through the library's factory and
// talks to it through its three shell interfaces.
class TQZUtilitiesObject final : public winshell::IShellExtInit, public winshell::IContextMenu2 {
public:
    // The server is told of each new object here and of its end in the private destructor. The
    // object starts with one reference, which belongs to whoever called new.
    explicit TQZUtilitiesObject(com::TComServer& server) : FServer(server) { FServer.ObjectCreated(); }
    com::HRESULT QueryInterface(const com::IID& iid, void** ppv) override {
        if (!ppv) return com::E_POINTER;
        // IUnknown is answered with the IShellExtInit base, so every query for IUnknown gives the
        // same pointer. Both context-menu identifiers map to the IContextMenu2 base.
        if (iid == com::IID_IUnknown || iid == winshell::IID_IShellExtInit)
            *ppv = static_cast<winshell::IShellExtInit*>(this);
        else if (iid == winshell::IID_IContextMenu || iid == winshell::IID_IContextMenu2)
            *ppv = static_cast<winshell::IContextMenu2*>(this);
        else {
            *ppv = nullptr;
            return com::E_NOINTERFACE;
        }
        // A successful query hands out a new reference, which the caller must release.
        AddRef();
        return com::S_OK;
    }
    com::ULONG AddRef() override { return ++FRefs; }
    // The value returned by the atomic decrement is tested, not FRefs, so only the release that
    // reaches zero deletes the object.
    com::ULONG Release() override {
        com::ULONG n = --FRefs;
        if (n == 0) delete this;
        return n;
    }

    // The folder and registry key are ignored; only the data object with the selection reaches the
    // handler. Initialize and QueryContextMenu go through SafeCall, while the other three calls go
    // to the handler directly.
    com::HRESULT Initialize(winshell::LPCITEMIDLIST, com::IDataObject* data, win::HKEY) override {
        return com::SafeCall([&] { return Handler.Initialize(data); });
    }
    com::HRESULT QueryContextMenu(winshell::HMENU menu, unsigned index, unsigned idFirst, unsigned idLast,
                                  unsigned flags) override {
        return com::SafeCall([&] { return Handler.QueryContextMenu(menu, index, idFirst, idLast, flags); });
    }
    com::HRESULT InvokeCommand(winshell::CMINVOKECOMMANDINFO* info) override {
        // lpVerb is passed on as an integer, whatever it holds.
        if (!info) return com::E_INVALIDARG;
        return Handler.InvokeCommand({info->hwnd, reinterpret_cast<uintptr_t>(info->lpVerb)});
    }
    com::HRESULT GetCommandString(uintptr_t offset, unsigned type, unsigned* reserved, char* buffer,
                                  unsigned size) override {
        return Handler.GetCommandString(offset, type, reserved, buffer, size);
    }
    com::HRESULT HandleMenuMsg(unsigned msg, uintptr_t wParam, intptr_t lParam) override {
        return Handler.HandleMenuMsg(msg, wParam, lParam);
    }

    utilities::TQZUtilities Handler;

private:
    ~TQZUtilitiesObject() { FServer.ObjectDestroyed(); }
    com::TComServer& FServer;
    // Starts at 1 for the reference that the factory's creator returns without an AddRef.
    std::atomic<com::ULONG> FRefs{1};
};

// Built on the first call and kept for the life of the program, because the server keeps its
// address.
const com::TypeLibrary& QZUtilsTypeLibrary() {
    static const com::TypeLibrary lib = [] {
        com::TypeLibrary l;
        l.name = "QZUtils";
        l.libid = {0xFE5B9108, 0x389C, 0x11D3, {0x80, 0xB0, 0x00, 0xC0, 0x4F, 0x68, 0x15, 0x84}};
        l.helpString = "QZUtils Library";
        return l;
    }();
    return lib;
}

struct TLibrary {
    // The address of a function in this library is what ModuleFileName is given.
    com::TComServer Server{com::ModuleFileName(reinterpret_cast<const void*>(&QZUtilsTypeLibrary)),
                           &QZUtilsTypeLibrary()};
    // Server is declared before Factory, so it is built first and the creator can use it. Each new
    // object is returned as its IShellExtInit base, the same pointer QueryInterface gives for
    // IUnknown.
    utilities::TQZUtilitiesFactory Factory{Server, [this]() -> com::IUnknown* {
        return static_cast<winshell::IShellExtInit*>(new TQZUtilitiesObject(Server));
    }};
};

// Built on first use, so the exports below create the server only when one of them first runs.
TLibrary& library() {
    static TLibrary lib;
    return lib;
}

}  // namespace

QZ_COM_SERVER_EXPORTS(library().Server)
