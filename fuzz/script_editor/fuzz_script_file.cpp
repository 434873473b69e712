// A script file from arbitrary bytes: the compound-file reader, then the document's load.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/temp_dir.h"
#include "platform/storage/storage.h"
#include "script_editor/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto s = storage::TStorage::OpenFromMemory(data, size)) {
        for (auto& [name, element] : s->Elements()) (void)s->OpenStream(name);
        try {
            (void)s->SaveToBytes();
        } catch (const storage::EStorageError&) {
            // names the writer refuses
        }
    }
    static rtl::TTempDir dir("qzfuzz");
    std::string path = dir.file("f.qzs");
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    script_editor::TScript script;
    try {
        script.LoadFromFile(path);
    } catch (const rtl::Exception&) {
        // a damaged icon stream is reported by raising
    }
    return 0;
}
