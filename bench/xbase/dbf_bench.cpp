// Reading a table record by record, field by field: this engine against shapelib's DBF reader
// (loaded at run time from libshp.so.2 when it is installed).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/xbase/bench_table.h"
#include "platform/rtl/temp_dir.h"
#include "xbase/dbf.h"

namespace {

// Records in the generated table; each benchmark reports this many items per iteration, so the
// engine's rates and shapelib's compare directly.
constexpr int kRecords = 20000;

// Six fields make an 80-byte record: 1 delete flag + 30 + 20 + 12 + 8 + 1 + 8.
const std::vector<xbbench::Field> kFields = {{"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0}, {"AMOUNT", 'N', 12, 2},
                                             {"BORN", 'D', 8, 0},  {"ACTIVE", 'L', 1, 0}, {"COUNT", 'N', 8, 0}};

const std::string& tablePath() {
    // Declared before path, so the folder exists when the lambda below runs; both are made on the
    // first call only, and every benchmark reads the same file.
    static rtl::TTempDir dir("qzbench_dbf");
    static std::string path = [] {
        std::string p = dir.file("bench.dbf");
        const size_t rl = size_t(xbbench::RecordLength(kFields));
        xbbench::WriteTable(p, kFields, kRecords, [&](int i, std::string& out) {
            char rec[256];
            // Fields follow kFields order after a space in the delete-flag byte; for i = 3 the
            // AMOUNT is 3.75, the BORN text is 19530404 and ACTIVE is 'T'.
            std::snprintf(rec, sizeof rec, " %-30s%-20s%12.2f%04d%02d%02d%c%8d", ("Person " + std::to_string(i)).c_str(),
                          "Springfield", i * 1.25, 1950 + i % 50, 1 + i % 12, 1 + i % 28, i % 2 ? 'T' : 'F', i);
            // Exactly the record length is taken, leaving out snprintf's terminator; every value
            // fits its width (the largest AMOUNT is 24998.75, the largest COUNT 19999), so the
            // text is never shorter than 80.
            out.append(rec, rl);
        });
        return p;
    }();
    return path;
}

void BM_ReadAll_Engine(benchmark::State& state) {
    const std::string& path = tablePath();
    size_t bytes = 0;
    for (auto _ : state) {
        // The table is opened inside the loop, so each iteration times the open as well as the
        // read of every record.
        xbase::XBO_dBaseFld t(path, "", false, true);
        // Fields are numbered from 1 up to FieldCount inclusive; the shapelib loop counts records
        // and fields from 0.
        for (t.GetRec(xbase::xbgFirst); !t.IsEOF(); t.GetRec(xbase::xbgNext))
            for (int32_t n = 1; n <= t.FieldCount(); ++n) bytes += t.StringGet(n).size();
    }
    // Keeps the summed lengths alive so the reads cannot be optimized away.
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadAll_Engine)->Unit(benchmark::kMillisecond);

// The stored text only, as shapelib gives it: no date or number conversion.
void BM_ReadAllRaw_Engine(benchmark::State& state) {
    const std::string& path = tablePath();
    size_t bytes = 0;
    for (auto _ : state) {
        xbase::XBO_dBaseFld t(path, "", false, true);
        for (t.GetRec(xbase::xbgFirst); !t.IsEOF(); t.GetRec(xbase::xbgNext))
            for (int32_t n = 1; n <= t.FieldCount(); ++n) bytes += t.FieldGet(n).size();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadAllRaw_Engine)->Unit(benchmark::kMillisecond);

// shapelib's C API, resolved at run time.
struct Shapelib {
    void* (*open)(const char*, const char*) = nullptr;
    void (*close)(void*) = nullptr;
    int (*count)(void*) = nullptr;
    int (*fields)(void*) = nullptr;
    const char* (*readString)(void*, int, int) = nullptr;
    // Set only when all five symbols resolved; the shapelib benchmark skips itself otherwise.
    bool ok = false;
    Shapelib() {
        // RTLD_NOW binds every symbol at load, so an incomplete library fails here rather than
        // during a timed loop.
        void* lib = dlopen("libshp.so.2", RTLD_NOW);
        if (!lib) return;
        open = reinterpret_cast<void* (*)(const char*, const char*)>(dlsym(lib, "DBFOpen"));
        close = reinterpret_cast<void (*)(void*)>(dlsym(lib, "DBFClose"));
        count = reinterpret_cast<int (*)(void*)>(dlsym(lib, "DBFGetRecordCount"));
        fields = reinterpret_cast<int (*)(void*)>(dlsym(lib, "DBFGetFieldCount"));
        readString = reinterpret_cast<const char* (*)(void*, int, int)>(dlsym(lib, "DBFReadStringAttribute"));
        ok = open && close && count && fields && readString;
    }
};

void BM_ReadAll_Shapelib(benchmark::State& state) {
    // Loaded once, on the first run of this benchmark.
    static Shapelib shp;
    if (!shp.ok) {
        state.SkipWithError("libshp.so.2 not installed");
        return;
    }
    const std::string& path = tablePath();
    size_t bytes = 0;
    for (auto _ : state) {
        void* h = shp.open(path.c_str(), "rb");
        const int records = shp.count(h), nf = shp.fields(h);
        for (int r = 0; r < records; ++r)
            for (int f = 0; f < nf; ++f) bytes += std::strlen(shp.readString(h, r, f));
        shp.close(h);
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadAll_Shapelib)->Unit(benchmark::kMillisecond);

void BM_Append_Engine(benchmark::State& state) {
    const std::string& src = tablePath();
    // Strips ".dbf" and adds a suffix: ".../bench.dbf" becomes ".../bench_append.dbf".
    const std::string copy = src.substr(0, src.size() - 4) + "_append.dbf";
    for (auto _ : state) {
        // A fresh copy each iteration, made while timing is paused, keeps every timed run
        // appending to the same 20,000-record table instead of a growing one.
        state.PauseTiming();
        std::remove(copy.c_str());
        {
            FILE* in = std::fopen(src.c_str(), "rb");
            FILE* out = std::fopen(copy.c_str(), "wb");
            std::vector<char> buf(1 << 16);
            size_t n;
            while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) std::fwrite(buf.data(), 1, n, out);
            std::fclose(in);
            std::fclose(out);
        }
        state.ResumeTiming();
        xbase::XBO_dBaseFld t(copy, "", true, false);
        for (int i = 0; i < 1000; ++i) {
            t.BlankRecord();
            // Field 1 is NAME and field 3 is AMOUNT, in kFields order.
            t.StringPut(int32_t(1), "Appended");
            t.NumberPut(int32_t(3), i * 0.5);
            t.Append();
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Append_Engine)->Unit(benchmark::kMillisecond);

}  // namespace
