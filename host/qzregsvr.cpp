// qzregsvr [/u] LIBRARY — registers (or with /u unregisters) an in-process server library by
// calling its DllRegisterServer (DllUnregisterServer), as the system's registration program does.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/comobj.h"

// Exit status tells the caller what happened: 2 for bad usage, 3 when an exception escapes the
// try, 4 for a missing entry point, 5 for a failing one, 0 for success.
int main(int argc, char** argv) {
    bool unregister = false;
    std::string library;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "/u" || a == "-u" || a == "/U") unregister = true;
        else if (a == "/s" || a == "-s" || a == "/S") continue;  // silent: nothing is shown anyway
        else if (library.empty()) library = a;
        else {
            std::fprintf(stderr, "usage: qzregsvr [/u] LIBRARY\n");
            return 2;
        }
    }
    if (library.empty()) {
        std::fprintf(stderr, "usage: qzregsvr [/u] LIBRARY\n");
        return 2;
    }
    // Every later message prints this expanded name rather than the argument as typed.
    library = rtl::ExpandFileName(library);
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    try {
        com::TLibrary lib(library);
        // Symbol yields null when the library lacks the export, which the check below turns into
        // status 4.
        auto fn = reinterpret_cast<com::DllRegisterServerFn>(lib.Symbol(entry));
        if (!fn) {
            std::fprintf(stderr, "qzregsvr: %s was loaded, but the %s entry point was not found.\n", library.c_str(), entry);
            return 4;
        }
        com::HRESULT hr = fn();
        if (com::FAILED(hr)) {
            std::string detail;
            using ErrFn = const char* (*)();
            // Detail is added only if the library exports QzLastRegistrationError and it returns a
            // non-null, non-empty string; err is called up to three times.
            if (auto err = reinterpret_cast<ErrFn>(lib.Symbol("QzLastRegistrationError")); err && err() && *err())
                detail = std::string(": ") + err();
            std::fprintf(stderr, "qzregsvr: %s in %s failed. Return code was: 0x%08x%s\n", entry, library.c_str(),
                         unsigned(hr), detail.c_str());
            return 5;
        }
        std::printf("%s in %s succeeded.\n", entry, library.c_str());
        return 0;
    } catch (const std::exception& e) {
        // This also reports exceptions thrown by the entry point itself as a load failure.
        std::fprintf(stderr, "qzregsvr: the module %s failed to load: %s\n", library.c_str(), e.what());
        return 3;
    }
}
