/*
 * Provides the server half of in-process COM: a TComServer collects the factories that add
 * themselves on construction, answers GetClassObject by matching class IDs, and writes or removes
 * their registry entries. Factories are not reference counted, so each must outlive the server's
 * use of it. Registration writes the type library before the classes' keys, and unregistration
 * removes them in the reverse order. Any failure there becomes E_FAIL, with the text kept in
 * FLastError. ModuleFileName lets a server find the path of its own shared library.
 */
#include "platform/com/comserv.h"

#include <dlfcn.h>

#include "platform/win/registry.h"

namespace com {

// dladdr finds the loaded module containing addr. Its name is expanded to a full path, or the
// result is empty when no module is found.
std::string ModuleFileName(const void* addr) {
    Dl_info info{};
    if (::dladdr(addr, &info) && info.dli_fname) return rtl::ExpandFileName(info.dli_fname);
    return {};
}

// ---- factory -------------------------------------------------------------------------------

TComObjectFactory::TComObjectFactory(TComServer& server, ObjectCreator create, const CLSID& classID,
                                     std::string className, std::string description, TThreadingModel threadingModel)
    : FServer(server), FCreate(std::move(create)), FClassID(classID), FClassName(std::move(className)),
      FDescription(std::move(description)), FThreadingModel(threadingModel) {
    // The server keeps a pointer to this factory, so the factory must live as long as the server
    // calls it.
    server.AddFactory(this);
}

HRESULT TComObjectFactory::QueryInterface(const IID& iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The counts are constant because the factory is not reference counted: QueryInterface hands out
// this without an AddRef, and nothing is ever deleted.
ULONG TComObjectFactory::AddRef() { return 2; }
ULONG TComObjectFactory::Release() { return 1; }

IUnknown* TComObjectFactory::CreateComObject() {
    if (!FCreate) throw rtl::Exception("No object creator for " + FClassName);
    return FCreate();
}

// Aggregation is refused. Release drops the reference the creator returned with, which frees the
// object if QueryInterface failed. An exception from the creator becomes E_UNEXPECTED through
// SafeCall.
HRESULT TComObjectFactory::CreateInstance(IUnknown* outer, const IID& iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return SafeCall([&] {
        IUnknown* obj = CreateComObject();
        if (!obj) return E_OUTOFMEMORY;
        HRESULT hr = obj->QueryInterface(iid, ppv);
        obj->Release();  // the caller's reference, if any, keeps it
        return hr;
    });
}

HRESULT TComObjectFactory::LockServer(BOOL lock) {
    FServer.Lock(lock != 0);
    return S_OK;
}

// Creates the key if it is absent; for example, subKey "\InprocServer32" writes under
// \CLSID\{clsid}\InprocServer32. A failed open raises ERegistryException, which runRegistration
// turns into E_FAIL.
void TComObjectFactory::WriteClassValue(const std::string& subKey, const std::string& value, const char* name) const {
    win::TRegistry r;
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    std::string key = "\\CLSID\\" + GUIDToString(FClassID) + subKey;
    if (!r.OpenKey(key, true)) throw win::ERegistryException("Failed to create key " + key);
    r.WriteString(name, value);
}

void TComObjectFactory::UpdateRegistry(bool doRegister) {
    // Unregistering removes the class's CLSID key.
    if (!doRegister) {
        win::TRegistry r;
        r.SetRootKey(win::HKEY_CLASSES_ROOT);
        r.DeleteKey("\\CLSID\\" + GUIDToString(FClassID));
        return;
    }
    // Indexed by the threading model's integer value; the single-threaded model writes no
    // ThreadingModel value.
    static const char* const models[] = {"", "Apartment", "Free", "Both"};
    WriteClassValue("", FDescription);
    WriteClassValue("\\InprocServer32", FServer.ServerFileName());
    if (FThreadingModel != TThreadingModel::tmSingle)
        WriteClassValue("\\InprocServer32", models[int(FThreadingModel)], "ThreadingModel");
    if (const TypeLibrary* lib = FServer.TypeLib()) {
        WriteClassValue("\\TypeLib", GUIDToString(lib->libid));
        WriteClassValue("\\Version", rtl::Format("%d.%d", lib->major, lib->minor));
    }
}

// ---- server ------------------------------------------------------------------------------

TComServer::TComServer(std::string serverFileName, const TypeLibrary* typeLib)
    : FServerFileName(std::move(serverFileName)), FTypeLib(typeLib) {}

void TComServer::UpdateRegistry(bool doRegister) {
    // The type library is registered before the classes and unregistered after them.
    if (doRegister) {
        if (FTypeLib) RegisterTypeLibrary(*FTypeLib, FServerFileName);
        for (auto* f : FFactories) f->UpdateRegistry(true);
    } else {
        for (auto* f : FFactories) f->UpdateRegistry(false);
        if (FTypeLib) UnregisterTypeLibrary(*FTypeLib);
    }
}

HRESULT TComServer::GetClassObject(const CLSID& clsid, const IID& iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The first factory with that class ID answers. Asking it for anything but IUnknown or
    // IClassFactory gives E_NOINTERFACE.
    for (auto* f : FFactories)
        if (f->ClassID() == clsid) return f->QueryInterface(iid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Registration errors become E_FAIL; the message is kept for the registration tool.
HRESULT TComServer::runRegistration(bool doRegister) {
    // Cleared first, so FLastError describes only this call.
    FLastError.clear();
    try {
        UpdateRegistry(doRegister);
        return S_OK;
    } catch (const std::exception& e) {
        FLastError = e.what();
    } catch (...) {
        FLastError = "unknown error";
    }
    return E_FAIL;
}

HRESULT TComServer::RegisterServer() { return runRegistration(true); }
HRESULT TComServer::UnregisterServer() { return runRegistration(false); }

}  // namespace com
