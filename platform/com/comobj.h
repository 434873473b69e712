// Finding and loading in-process servers: a class identifier leads through
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 to a shared library exporting
// DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer.
#pragma once

#include <string>

#include "platform/com/com.h"

namespace com {

using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// The library registered for clsid, or "" when none is.
std::string InprocServerPath(const CLSID& clsid);
HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** ppv);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** ppv);
// The type library registered under HKCR\TypeLib\{libid}\<major.minor>\0\win32: the library
// there exports it as QzTypeLibrary. nullptr when it is not registered or not found.
struct TypeLibrary;
const TypeLibrary* LoadRegTypeLib(const GUID& libid, int major, int minor);
// The type library of a registered class (through CLSID\{...}\TypeLib and Version).
const TypeLibrary* LoadClassTypeLib(const CLSID& clsid);

// Unloads loaded libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// A loaded library, for programs that call its exports themselves (the registration tool).
class TLibrary {
public:
    explicit TLibrary(const std::string& path);  // raises rtl::Exception with dlerror's text
    ~TLibrary();
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;
    void* Symbol(const char* name) const;  // nullptr when absent

private:
    void* FHandle;
};

}  // namespace com
