// Colour schemes and keyword lists a user's registry holds, loaded into every highlighter:
// the input is the registry file of both the user's and the machine's settings, under
// "\Fuzz" for the highlighters' own storage and the IDE keys for their user schemes. What
// loads must then scan a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_files.h"
#include "platform/rtl/temp_dir.h"
#include "platform/win/registry.h"
#include "syntax/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const rtl::TTempDir dir("qzfuzzschemes");
    static const bool registryHere = (setenv("QZ_REGISTRY_DIR", dir.path().c_str(), 1), true);
    (void)registryHere;
    for (const char* hive : {"HKEY_CURRENT_USER.reg", "HKEY_LOCAL_MACHINE.reg"})
        fuzzfiles::WriteFile(dir.file(hive), data, size);
    for (const auto& entry : syntax::HighlighterCatalog()) {
        auto h = entry.Create();
        try {
            h->LoadFromRegistry(win::HKEY_CURRENT_USER, "\\Fuzz");
            rtl::TStringList schemes;
            h->ListUserSchemes(schemes);
            for (int i = 0; i < schemes.Count() && i < 4; ++i) h->LoadUserScheme(i);
        } catch (const rtl::Exception&) {
        }
        h->ResetRange();
        h->SetLine("begin x := 'a' + 12; { c } end", 0);
        for (int n = 0; !h->IsEndOfLine() && n < 200; ++n) h->NextToken();
    }
    return 0;
}
