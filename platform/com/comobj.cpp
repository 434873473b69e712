#include "platform/com/comobj.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

#include "platform/win/registry.h"

namespace com {

namespace {

struct Loaded {
    void* handle;
    DllGetClassObjectFn getClassObject;
    DllCanUnloadNowFn canUnloadNow;
};

std::mutex gMutex;
std::map<std::string, Loaded>& libraries() {
    static std::map<std::string, Loaded> m;
    return m;
}

}  // namespace

std::string InprocServerPath(const CLSID& clsid) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CLASSES_ROOT);
    if (!reg.OpenKeyReadOnly("\\CLSID\\" + GUIDToString(clsid) + "\\InprocServer32")) return {};
    return reg.ReadString("");
}

HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::string path;
    try {
        path = InprocServerPath(clsid);
    } catch (const rtl::Exception&) {
        return REGDB_E_CLASSNOTREG;
    }
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    DllGetClassObjectFn fn;
    {
        std::lock_guard g(gMutex);
        auto it = libraries().find(path);
        if (it == libraries().end()) {
            void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!h) return CO_E_DLLNOTFOUND;
            auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(h, "DllGetClassObject"));
            auto can = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(h, "DllCanUnloadNow"));
            if (!get) {
                ::dlclose(h);
                return CO_E_ERRORINDLL;
            }
            it = libraries().emplace(path, Loaded{h, get, can}).first;
        }
        fn = it->second.getClassObject;
    }
    return fn(clsid, iid, ppv);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, factory.putVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, iid, ppv);
}

void CoFreeUnusedLibraries() {
    std::lock_guard g(gMutex);
    for (auto it = libraries().begin(); it != libraries().end();) {
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            ::dlclose(it->second.handle);
            it = libraries().erase(it);
        } else {
            ++it;
        }
    }
}

TLibrary::TLibrary(const std::string& path) {
    FHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        const char* e = ::dlerror();
        throw rtl::Exception(e ? e : ("Cannot load " + path));
    }
}

TLibrary::~TLibrary() { ::dlclose(FHandle); }

void* TLibrary::Symbol(const char* name) const { return ::dlsym(FHandle, name); }

}  // namespace com
