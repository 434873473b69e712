// A library with one plain COM class and no forms: an object that counts. The COM server
// test registers it, creates it through the registry and the server's class factory, and
// unregisters it.
#include <atomic>

#include "platform/com/comserv.h"
#include "plain_com_class.h"

namespace {

class TCounter final : public qztest::ICounter {
public:
    explicit TCounter(com::TComServer& server) : FServer(server) { FServer.ObjectCreated(); }
    com::HRESULT QueryInterface(const com::IID& iid, void** ppv) override {
        if (!ppv) return com::E_POINTER;
        if (iid == com::IID_IUnknown || iid == qztest::IID_ICounter) {
            *ppv = static_cast<qztest::ICounter*>(this);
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
    com::HRESULT Next(int32_t* value) override {
        if (!value) return com::E_POINTER;
        *value = ++FValue;
        return com::S_OK;
    }

private:
    ~TCounter() { FServer.ObjectDestroyed(); }
    com::TComServer& FServer;
    std::atomic<com::ULONG> FRefs{1};
    int32_t FValue = 0;
};

struct TLibrary {
    com::TComServer Server{com::ModuleFileName(reinterpret_cast<const void*>(&qztest::IID_ICounter))};
    com::TComObjectFactory Factory{Server, [this] { return new TCounter(Server); }, qztest::CLSID_Counter,
                                   "Counter", "Plain counter object", com::TThreadingModel::tmBoth};
};

TLibrary& library() {
    static TLibrary lib;
    return lib;
}

}  // namespace

QZ_COM_SERVER_EXPORTS(library().Server)
