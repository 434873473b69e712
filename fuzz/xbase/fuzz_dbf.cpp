// Opens a table and its memo file made of the input and walks, reads and rewrites them.
// Input: 4-byte little-endian length n, n bytes of table, then the memo file's bytes.
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <string>

#include "platform/rtl/endian.h"
#include "fuzz/fuzz_files.h"
#include "platform/rtl/temp_dir.h"
#include "xbase/dbf.h"
#include "xbase/memo.h"

namespace {

void ignoreErrors(int32_t, int32_t, const char*) {}

// A private folder, removed when the process ends.
const std::string& workDir() {
    static rtl::TTempDir dir("qzfuzz_dbf");
    return dir.path();
}

void exercise(const std::string& path, bool readWrite) {
    xbase::XBO_dBaseFld t(path, "", readWrite, true);
    // A reader under the table lock scans through the read-ahead, as the dump tool does.
    const bool locked = !readWrite && t.LockTable();
    int records = 0;
    for (t.GetRec(xbase::xbgFirst); !t.IsEOF() && records < 50; t.GetRec(xbase::xbgNext), ++records) {
        for (int32_t n = 1; n <= t.FieldCount() && n <= 64; ++n) {
            t.StringGet(n);
            t.NumberGet(n);
            t.LogicGet(n);
            const char ty = t.FieldType(n);
            if (ty == 'M' || ty == 'G' || ty == 'B') {
                int32_t size = t.MemoSize(n);
                if (size > 0 && size < (1 << 20)) {
                    std::string buf(size_t(size), '\0');
                    t.MemoRead(n, buf.data(), size);
                }
                if (readWrite && records < 3) {
                    std::string text(size_t(100 + 300 * records), 'm');
                    t.MemoWrite(n, text.data(), int32_t(text.size()));
                }
            }
        }
        if (readWrite && records < 3) t.PutRec(t.RecNum());
    }
    if (locked) t.Unlock();
    if (readWrite) {
        t.BlankRecord();
        t.Append();
        t.LockTable();
        t.Unlock();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || workDir().empty()) return 0;
    const uint32_t n = uint32_t(std::min<size_t>(rtl::LoadLE32(data), size - 4));
    const std::string base = workDir() + "/t";
    fuzzfiles::WriteFile(base + ".dbf", data + 4, n);
    fuzzfiles::WriteFile(base + ".dbt", data + 4 + n, size - 4 - n);
    fuzzfiles::WriteFile(base + ".fpt", data + 4 + n, size - 4 - n);
    // Odd sizes go on past errors as a replaced error procedure lets them.
    const bool raising = (size & 1) == 0;
    xbase::TxbErrorProc old = xbase::EngineErrorProc.exchange(raising ? &xbase::DefaultErrorProc : &ignoreErrors);
    for (bool readWrite : {false, true}) {
        try {
            exercise(base + ".dbf", readWrite);
        } catch (const rtl::Exception&) {
        }
    }
    xbase::EngineErrorProc.store(old);
    return 0;
}
