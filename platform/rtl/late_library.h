// A system library opened when it is first needed and kept for the life of the process, its
// functions found by name: a program that never needs it does not load it, nor what it brings.
#pragma once

#include <dlfcn.h>

namespace rtl {

class TLateLibrary {
public:
    explicit TLateLibrary(const char* file) : FHandle(::dlopen(file, RTLD_NOW | RTLD_LOCAL)) {}

    // The library's function of that name; null when the library or the function is missing.
    template <class Function>
    Function Find(const char* name) const {
        return FHandle ? reinterpret_cast<Function>(::dlsym(FHandle, name)) : nullptr;
    }
    // Sets fn to the function of that name, remembering whether any was missing.
    template <class Function>
    void Bind(Function& fn, const char* name) {
        fn = Find<Function>(name);
        FComplete = FComplete && fn;
    }
    // Whether the library opened and had every function Bind asked for.
    bool Complete() const { return FHandle && FComplete; }

private:
    void* FHandle;
    bool FComplete = true;
};

}  // namespace rtl
