// The QZUtils library: the context-menu handler's COM server, its class factory and the
// four exports the shell and the registration program call.
#include <atomic>

#include "platform/com/comserv.h"
#include "utilities/qzutilities.h"

namespace {

// One handler per context menu; the shell reaches it through the library's factory.
class TQZUtilitiesObject final : public com::IUnknown {
public:
    explicit TQZUtilitiesObject(com::TComServer& server) : FServer(server) { FServer.ObjectCreated(); }
    com::HRESULT QueryInterface(const com::IID& iid, void** ppv) override {
        if (!ppv) return com::E_POINTER;
        if (iid == com::IID_IUnknown) {
            *ppv = static_cast<com::IUnknown*>(this);
            AddRef();
            return com::S_OK;
        }
        *ppv = nullptr;
        return com::E_NOINTERFACE;
    }
    com::ULONG AddRef() override { return ++FRefs; }
    com::ULONG Release() override {
        com::ULONG n = --FRefs;
        if (n == 0) delete this;
        return n;
    }
    utilities::TQZUtilities Handler;

private:
    ~TQZUtilitiesObject() { FServer.ObjectDestroyed(); }
    com::TComServer& FServer;
    std::atomic<com::ULONG> FRefs{1};
};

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
    com::TComServer Server{com::ModuleFileName(reinterpret_cast<const void*>(&QZUtilsTypeLibrary)),
                           &QZUtilsTypeLibrary()};
    utilities::TQZUtilitiesFactory Factory{Server, [this] { return new TQZUtilitiesObject(Server); }};
};

TLibrary& library() {
    static TLibrary lib;
    return lib;
}

}  // namespace

QZ_COM_SERVER_EXPORTS(library().Server)
