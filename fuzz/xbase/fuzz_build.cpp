// Builds indexes of every format over a table made of the input: the key builders read
// character, date and number fields as they are stored, whatever bytes the fields hold. Each
// build runs on the calling thread and again on worker threads; the two must end alike.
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

std::string slurp(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

// What a build left: the file, or the message it failed with, and where the table stood.
struct TResult {
    std::string file, error;
    int32_t record = 0;
    bool operator==(const TResult&) const = default;
};

template <class File>
TResult build(xbase::XBO_dBaseFld& table, const std::string& path, const std::string& key, bool descending,
              int threads) {
    TResult r;
    try {
        File f(&table, true, true, true, false, path);
        // Threads take tables of any size here, so that small hostile tables reach them.
        f.SetBuildThreads(threads, 0);
        f.AddTag("K", key, "", false, !descending);
        // The walk and the seek may refuse what they meet; only the build is compared.
        try {
            for (int i = 0; i < f.TagCount(); ++i) {
                xbase::XBobjIndexTag* tag = f.TagByNumber(i);
                int steps = 0;
                for (int32_t n = tag->Navigate(xbase::xbnFirst); n > 0 && steps < 2000; n = tag->Navigate(xbase::xbnNext))
                    ++steps;
                xbase::XBobjIndexKeyData k;
                k.SetText("A");
                tag->Seek(k);
            }
        } catch (const rtl::Exception&) {
        }
    } catch (const rtl::Exception& e) {
        r.error = e.Message;
    }
    if (r.error.empty()) r.file = slurp(path);
    r.record = table.RecNum();
    std::remove(path.c_str());
    return r;
}

// Builds on the calling thread alone and on workers must end alike.
template <class File>
void compare(xbase::XBO_dBaseFld& table, const std::string& path, const std::string& key, bool descending) {
    const int32_t start = table.RecNum();
    const TResult one = build<File>(table, path, key, descending, 1);
    if (table.RecNum() != start && start > 0) {
        try {
            table.GetRec(start);
        } catch (const rtl::Exception&) {
        }
    }
    const TResult many = build<File>(table, path, key, descending, 3);
    if (!(one == many)) {
        std::fprintf(stderr, "%s: one thread [%s] record %d, %zu bytes; workers [%s] record %d, %zu bytes\n",
                     key.c_str(), one.error.c_str(), one.record, one.file.size(), many.error.c_str(), many.record,
                     many.file.size());
        std::abort();
    }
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
                compare<xbase::XBobjNTXFile>(t, dir.path() + "/I.NTX", key, descending);
                compare<xbase::XBobjNDXFile>(t, dir.path() + "/I.NDX", key, descending);
                compare<xbase::XBobjMDXFile>(t, dir.path() + "/I.MDX", key, descending);
                compare<xbase::XBobjCDXFile>(t, dir.path() + "/I.CDX", key, descending);
            }
        }
    } catch (const rtl::Exception&) {
    }
    return 0;
}
