// Shows a table made of the input as the table viewer does: opens it as a data set, fills
// a grid's window, scrolls, edits a record with its memos, appends, deletes and searches.
// Input: 4-byte little-endian length n, n bytes of table, then the memo file's bytes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/db/dbgrids.h"
#include "platform/rtl/endian.h"
#include "fuzz/fuzz_files.h"
#include "platform/rtl/temp_dir.h"
#include "viewers/dbf/xbdataset.h"

namespace {

const std::string& workDir() {
    static rtl::TTempDir dir("qzfuzz_dbfds");
    return dir.path();
}

void exercise(const std::string& dir) {
    dbfviewer::TXbDataSet ds;
    db::TDataSource src;
    src.SetDataSet(&ds);
    db::TDBGrid grid(nullptr);
    grid.SetBounds(0, 0, 400, 200);
    grid.SetDataSource(&src);
    ds.SetDatabaseName(dir);
    ds.SetTableName("T.DBF");
    try {
        ds.Open();
        grid.VisibleRows();
        ds.MoveBy(7);
        ds.Last();
        grid.VisibleRows();
        ds.First();
        ds.Edit();
        for (int i = 0; i < ds.FieldCount() && i < 32; ++i) {
            db::TField* f = ds.Fields(i);
            f->SetAsString(f->DataType() == db::TFieldType::ftString || f->IsBlob() ? "fuzz" : "1");
        }
        ds.Post();
        ds.Append();
        ds.Post();
        ds.Delete();
        if (ds.FieldCount() > 0) ds.Locate(ds.Fields(0)->FieldName(), std::string("A"), db::loPartialKey);
        ds.ExactCount = true;
        ds.RecordCount();
    } catch (const std::exception&) {
    }
    grid.SetDataSource(nullptr);
    src.SetDataSet(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || workDir().empty()) return 0;
    const uint32_t n = uint32_t(std::min<size_t>(rtl::LoadLE32(data), size - 4));
    const std::string base = workDir() + "/T";
    fuzzfiles::WriteFile(base + ".DBF", data + 4, n);
    fuzzfiles::WriteFile(base + ".DBT", data + 4 + n, size - 4 - n);
    fuzzfiles::WriteFile(base + ".FPT", data + 4 + n, size - 4 - n);
    exercise(workDir());
    return 0;
}
