// The table viewer's first screen: opening a table and reading the rows a grid shows takes
// the same time whatever the table's size; in index order the last screen is one path away.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "../xbase/bench_table.h"
#include "platform/db/db.h"
#include "platform/rtl/temp_dir.h"
#include "viewers/dbf/xbdataset.h"
#include "xbase/ndx.h"

namespace {

// The field widths are 20 + 8 + 8 = 36 characters; the generator below writes a leading space
// before them, 37 characters in all.
const std::vector<xbbench::Field> kFields = {{"NAME", 'C', 20, 0}, {"QTY", 'N', 8, 0}, {"BORN", 'D', 8, 0}};

struct Tables {
    rtl::TTempDir dir{"qzbench"};
    std::map<int, std::string> paths;
    const std::string& table(int count, bool indexed) {
        // Plain and indexed tables of one size get keys of different parity: 1000 rows give 2000
        // plain and 2001 indexed.
        const int key = count * 2 + (indexed ? 1 : 0);
        auto it = paths.find(key);
        if (it != paths.end()) return it->second;
        const std::string name = "T" + std::to_string(count) + (indexed ? "I" : "");
        const std::string path = dir.file(name + ".DBF");
        xbbench::WriteTable(path, kFields, count, [](int i, std::string& out) {
            char rec[64];
            // For i = 3 this gives NAME23757 padded to 20 characters, 3 right-aligned in 8, and
            // BORN 20010404.
            std::snprintf(rec, sizeof rec, " NAME%-16d%8d2001%02d%02d", (i * 7919) % 1000003, i, i % 12 + 1, i % 28 + 1);
            out += rec;
        });
        if (indexed) {
            xbase::XBO_dBaseFld plain(path, "", true, false);
            xbase::XBobjNDXFile n(&plain, true, true, true, false, dir.file(name + ".NDX"));
            n.AddTag(name, "NAME", "", false, true);
        }
        // std::map keeps references to its values valid when later keys are added, so the returned
        // path stays usable.
        return paths[key] = path;
    }
};

Tables& tables() {
    static Tables t;
    return t;
}

// Open, fill a window of 25 rows, read every cell's text, close.
void BM_OpenFirstScreen(benchmark::State& state) {
    // The table is written before the timed loop, once per size for the whole process.
    const std::string path = tables().table(int(state.range(0)), false);
    for (auto _ : state) {
        dbfviewer::TXbDataSet ds;
        db::TDataSource src;
        src.SetDataSet(&ds);
        db::TDataLink link;
        link.SetBufferCount(25);
        link.SetDataSource(&src);
        ds.SetDatabaseName(rtl::ExtractFileDir(path));
        ds.SetTableName(rtl::ExtractFileName(path));
        ds.Open();
        size_t chars = 0;
        for (int r = 0; r < link.RecordCount(); ++r) {
            link.SetActiveRecord(r);
            for (int f = 0; f < ds.FieldCount(); ++f) chars += ds.Fields(f)->DisplayText().size();
        }
        benchmark::DoNotOptimize(chars);
        // The link is detached before the data set closes. All three objects then go out of scope,
        // so each iteration builds and opens them anew.
        link.SetDataSource(nullptr);
        ds.Close();
    }
}
BENCHMARK(BM_OpenFirstScreen)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// In index order: open, go to the last screen.
void BM_IndexOrderLastScreen(benchmark::State& state) {
    const std::string path = tables().table(int(state.range(0)), true);
    // Takes the file name less its four-character extension: T1000I.DBF gives T1000I, the name the
    // index file and its tag were given at creation.
    const std::string name = rtl::ExtractFileName(path).substr(0, rtl::ExtractFileName(path).size() - 4);
    for (auto _ : state) {
        dbfviewer::TXbDataSet ds;
        db::TDataSource src;
        src.SetDataSet(&ds);
        db::TDataLink link;
        link.SetBufferCount(25);
        link.SetDataSource(&src);
        ds.SetDatabaseName(rtl::ExtractFileDir(path));
        ds.SetTableName(name);
        ds.SetIndexFiles({name});
        ds.SetIndexName(name);
        ds.Open();
        // Last moves to the final record in index order; reading NAME then uses the record
        // positioned there.
        ds.Last();
        benchmark::DoNotOptimize(ds.FieldByName("NAME")->AsString());
        link.SetDataSource(nullptr);
        ds.Close();
    }
}
BENCHMARK(BM_IndexOrderLastScreen)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
