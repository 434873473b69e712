// Feeds arbitrary bytes to the registry's file reader as a hive file.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/rtl/temp_dir.h"
#include "platform/win/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const rtl::TTempDir dir("qzfuzzreg");
    // Set once per process through a static's initializer, so the registry reads its hive files
    // from the temp folder before the first TRegistry is made.
    static const bool registryHere = (setenv("QZ_REGISTRY_DIR", dir.path().c_str(), 1), true);
    (void)registryHere;
    {
        // The scope closes the stream, flushing the bytes before the registry opens the file.
        std::ofstream out(dir.file("HKEY_CURRENT_USER.reg"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    try {
        win::TRegistry r;
        if (r.OpenKey("\\A", false)) {
            rtl::TStringList names;
            r.GetValueNames(names);
            for (int i = 0; i < names.Count(); ++i) r.GetDataSize(names[i]);
            r.GetKeyNames(names);
        }
    } catch (const win::ERegistryException&) {
    }
    return 0;
}
