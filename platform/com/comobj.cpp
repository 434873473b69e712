/*
 * Resolves a class ID through the registry to a shared library path, opens each path once with
 * dlopen, and caches its DllGetClassObject and DllCanUnloadNow exports in a map guarded by one
 * mutex. CoCreateInstance goes through CoGetClassObject for the class factory and asks that
 * factory for the instance. Type libraries are found through their registry keys and fetched from
 * the library's QzTypeLibrary export, reusing the same cache. CoFreeUnusedLibraries closes and
 * forgets cached libraries whose DllCanUnloadNow agrees, while TLibrary holds its own handle
 * outside the cache.
 */
#include "platform/com/comobj.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

#include "platform/com/typelib.h"
#include "platform/win/registry.h"

namespace com {

namespace {

// These hold dlsym's results, so either may be null when the library lacks that export.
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

namespace {
// Each path is opened once and kept with its two exports until CoFreeUnusedLibraries removes it;
// later calls answer the cached handle.
void* loadLibrary(const std::string& path) {
    std::lock_guard g(gMutex);
    auto it = libraries().find(path);
    if (it != libraries().end()) return it->second.handle;
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(h, "DllGetClassObject"));
    auto can = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(h, "DllCanUnloadNow"));
    libraries().emplace(path, Loaded{h, get, can});
    return h;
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
    // Registry errors are answered as an unregistered class, the same as a missing key.
    try {
        path = InprocServerPath(clsid);
    } catch (const rtl::Exception&) {
        return REGDB_E_CLASSNOTREG;
    }
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    if (!loadLibrary(path)) return CO_E_DLLNOTFOUND;
    DllGetClassObjectFn fn;
    {
        std::lock_guard g(gMutex);
        fn = libraries().at(path).getClassObject;
    }
    if (!fn) return CO_E_ERRORINDLL;
    return fn(clsid, iid, ppv);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The factory reference is released when this returns; the created instance holds its own.
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, factory.putVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, iid, ppv);
}


// For major 1 and minor 0 the key is \TypeLib\{libid}\1.0\0\win32. The library stays in the cache,
// and the result is whatever its QzTypeLibrary export answers.
const TypeLibrary* LoadRegTypeLib(const GUID& libid, int major, int minor) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CLASSES_ROOT);
    if (!reg.OpenKeyReadOnly(rtl::Format("\\TypeLib\\%s\\%d.%d\\0\\win32", GUIDToString(libid).c_str(), major, minor)))
        return nullptr;
    std::string path = reg.ReadString("");
    void* h = path.empty() ? nullptr : loadLibrary(path);
    if (!h) return nullptr;
    using Fn = const TypeLibrary* (*)();
    auto fn = reinterpret_cast<Fn>(::dlsym(h, "QzTypeLibrary"));
    return fn ? fn() : nullptr;
}

const TypeLibrary* LoadClassTypeLib(const CLSID& clsid) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CLASSES_ROOT);
    std::string key = "\\CLSID\\" + GUIDToString(clsid);
    if (!reg.OpenKeyReadOnly(key + "\\TypeLib")) return nullptr;
    GUID libid;
    if (!TryStringToGUID(reg.ReadString(""), libid)) return nullptr;
    // The version defaults to 1.0. "2.5" gives 2 and 5, a value without exactly one dot keeps 1.0,
    // and a part that is not a number falls back to its own default.
    int major = 1, minor = 0;
    if (reg.OpenKeyReadOnly(key + "\\Version")) {
        auto parts = rtl::SplitString(reg.ReadString(""), '.');
        if (parts.size() == 2) {
            major = rtl::StrToIntDef(parts[0], 1);
            minor = rtl::StrToIntDef(parts[1], 0);
        }
    }
    return LoadRegTypeLib(libid, major, minor);
}

void CoFreeUnusedLibraries() {
    std::lock_guard g(gMutex);
    // erase returns the next entry, which keeps the loop valid while removing.
    for (auto it = libraries().begin(); it != libraries().end();) {
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            ::dlclose(it->second.handle);
            it = libraries().erase(it);
        } else {
            ++it;
        }
    }
}

// Opens its own handle outside the cache, so CoFreeUnusedLibraries never closes it; the destructor
// does.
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
