// A library's COM server and the class factories it serves: creating objects, counting
// them for DllCanUnloadNow, and writing or removing each class's registration. Nothing
// here knows about forms; active-form controls build on it in platform/axctrls.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/typelib.h"

namespace com {

class TComServer;

enum class TThreadingModel { tmSingle, tmApartment, tmFree, tmBoth };

// Creates objects of one class and writes or removes the class's registration. The
// factory lives as long as its library, so its reference count is a formality.
class TComObjectFactory : public IClassFactory {
public:
    // A new object with one reference held by the caller.
    using ObjectCreator = std::function<IUnknown*()>;
    TComObjectFactory(TComServer& server, ObjectCreator create, const CLSID& classID, std::string className,
                      std::string description, TThreadingModel threadingModel);
    virtual ~TComObjectFactory() = default;
    TComObjectFactory(const TComObjectFactory&) = delete;
    TComObjectFactory& operator=(const TComObjectFactory&) = delete;

    HRESULT QueryInterface(const IID& iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** ppv) override;
    HRESULT LockServer(BOOL lock) override;

    // Registers (true) or removes (false) the class: HKCR\CLSID\{...} with the description,
    // InprocServer32 naming the server's library and its threading model. Removal deletes
    // the class key with everything under it.
    virtual void UpdateRegistry(bool doRegister);

    const CLSID& ClassID() const { return FClassID; }
    const std::string& ClassName() const { return FClassName; }
    const std::string& Description() const { return FDescription; }
    TComServer& ComServer() const { return FServer; }
    TThreadingModel ThreadingModel() const { return FThreadingModel; }

protected:
    // A new object of the class with one reference held by the caller; raises on failure.
    virtual IUnknown* CreateComObject();
    // Writes value as the named value of HKCR\CLSID\{class}<subKey>, creating the key.
    void WriteClassValue(const std::string& subKey, const std::string& value, const char* name = "") const;

private:
    TComServer& FServer;
    ObjectCreator FCreate;
    CLSID FClassID;
    std::string FClassName;
    std::string FDescription;
    TThreadingModel FThreadingModel;
};

// A library's COM server: its type library (if it has one), its factories, its live-object
// and lock counts, and the bodies of its four exports. One per library.
class TComServer {
public:
    explicit TComServer(std::string serverFileName, const TypeLibrary* typeLib = nullptr);
    TComServer(const TComServer&) = delete;
    TComServer& operator=(const TComServer&) = delete;

    const TypeLibrary* TypeLib() const { return FTypeLib; }
    const std::string& ServerFileName() const { return FServerFileName; }
    void AddFactory(TComObjectFactory* f) { FFactories.push_back(f); }

    // Type library first, then each factory; on removal the factories first.
    void UpdateRegistry(bool doRegister);

    HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** ppv);
    HRESULT CanUnloadNow() const { return FObjects == 0 && FLocks == 0 ? S_OK : S_FALSE; }
    HRESULT RegisterServer();    // E_FAIL when registration raised
    HRESULT UnregisterServer();
    // The message of the last exception that made RegisterServer or UnregisterServer fail.
    const std::string& LastError() const { return FLastError; }

    // Every object a factory hands out counts itself here while it lives.
    void ObjectCreated() { ++FObjects; }
    void ObjectDestroyed() { --FObjects; }
    void Lock(bool lock) { lock ? ++FLocks : --FLocks; }
    long ObjectCount() const { return FObjects; }

private:
    HRESULT runRegistration(bool doRegister);
    std::string FServerFileName;
    const TypeLibrary* FTypeLib;
    std::vector<TComObjectFactory*> FFactories;
    std::atomic<long> FObjects{0};
    std::atomic<long> FLocks{0};
    std::string FLastError;
};

// The path of the shared library (or program) that contains addr.
std::string ModuleFileName(const void* addr);

}  // namespace com

// The exports of a library whose server is the expression SERVER (a TComServer&, usually a
// function-local static reached through a function): DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer, DllUnregisterServer, and for the registration tool and the host
// QzLastRegistrationError and QzTypeLibrary. No exception leaves them.
#define QZ_COM_EXPORT extern "C" __attribute__((visibility("default")))
#define QZ_COM_SERVER_EXPORTS(SERVER)                                                                     \
    QZ_COM_EXPORT com::HRESULT DllGetClassObject(const com::CLSID& clsid, const com::IID& iid, void** ppv) { \
        return com::SafeCall([&] { return (SERVER).GetClassObject(clsid, iid, ppv); });                   \
    }                                                                                                     \
    QZ_COM_EXPORT com::HRESULT DllCanUnloadNow() {                                                        \
        return com::SafeCall([&] { return (SERVER).CanUnloadNow(); }, com::S_FALSE);                      \
    }                                                                                                     \
    QZ_COM_EXPORT com::HRESULT DllRegisterServer() {                                                      \
        return com::SafeCall([&] { return (SERVER).RegisterServer(); }, com::E_FAIL);                     \
    }                                                                                                     \
    QZ_COM_EXPORT com::HRESULT DllUnregisterServer() {                                                    \
        return com::SafeCall([&] { return (SERVER).UnregisterServer(); }, com::E_FAIL);                   \
    }                                                                                                     \
    QZ_COM_EXPORT const char* QzLastRegistrationError() { return (SERVER).LastError().c_str(); }          \
    QZ_COM_EXPORT const com::TypeLibrary* QzTypeLibrary() { return (SERVER).TypeLib(); }
