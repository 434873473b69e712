// Builds indexes of every format over a table made of the input: the key builders read
// character, date and number fields as they are stored, whatever bytes the fields hold.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/xbase/index_fuzz.h"
#include "platform/rtl/temp_dir.h"
#include "xbase/cdx.h"
#include "xbase/dbf.h"
#include "xbase/mdx.h"
#include "xbase/ndx.h"
#include "xbase/ntx.h"

namespace {

// The keys a program builds over one field: the field itself and its usual conversions.
std::vector<std::string> keysOf(const std::string& name, char type) {
    std::vector<std::string> keys{name};
    if (type == 'D') keys.push_back("DTOS(" + name + ")");
    if (type == 'N' || type == 'F') keys.push_back("STR(" + name + ",12,3)");
    if (type == 'C') keys.push_back("UPPER(" + name + ")");
    return keys;
}

template <class File>
void build(xbase::XBO_dBaseFld& table, const std::string& path, const std::string& key, bool descending) {
    try {
        File f(&table, true, true, true, false, path);
        f.AddTag("K", key, "", false, !descending);
        for (int i = 0; i < f.TagCount(); ++i) {
            xbase::XBobjIndexTag* tag = f.TagByNumber(i);
            int steps = 0;
            for (int32_t r = tag->Navigate(xbase::xbnFirst); r > 0 && steps < 2000; r = tag->Navigate(xbase::xbnNext))
                ++steps;
            xbase::XBobjIndexKeyData k;
            k.SetText("A");
            tag->Seek(k);
        }
    } catch (const rtl::Exception&) {
    }
    std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static rtl::TTempDir dir("qzfuzz_build");
    if (dir.path().empty() || size == 0) return 0;
    const std::string table = dir.path() + "/T.DBF";
    fuzzfiles::WriteFile(table, data, size);
    try {
        xbase::XBO_dBaseFld t(table, "", true, false);
        for (int32_t n = 1; n <= t.FieldCount() && n <= 8; ++n) {
            const char type = t.FieldType(n);
            for (const std::string& key : keysOf(t.FieldName(n), type)) {
                const bool descending = (n & 1) != 0;
                build<xbase::XBobjNTXFile>(t, dir.path() + "/I.NTX", key, descending);
                build<xbase::XBobjNDXFile>(t, dir.path() + "/I.NDX", key, descending);
                build<xbase::XBobjMDXFile>(t, dir.path() + "/I.MDX", key, descending);
                build<xbase::XBobjCDXFile>(t, dir.path() + "/I.CDX", key, descending);
            }
        }
    } catch (const rtl::Exception&) {
    }
    return 0;
}
