// Opening a 1,000,000-record table as the table viewer does (the table, then its first screen
// of 30 records) with its production index (a CDX, or an MDX, of one tag on a 20-character
// name) and without it. Names are subject/operation/peer: through `bench/ratios.py OUT.csv`
// the peer "without" gives the open without the index over ours with it (near 1: as fast).
// The counter read_kb is what one open read from files, the index's headers included: the
// index's pages are not read, so the open costs the same whatever the index's size.
//
// December 2026, shared 8-core machine at load 10, best of 5 (wall microseconds per open, the
// table and its first 30 records): CDX (a 22 MB index) 75 with, 42 without; MDX (24 MB) 52 with, 41
// without; read_kb 3.7 with, 1.2 without. The rest of the difference is opening one more file
// and reading the CDX's directory; before a new block pool's first region was made of plain
// pages, zeroing its first huge page made the CDX open 196 microseconds.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/xbase/bench_table.h"
#include "platform/rtl/temp_dir.h"
#include "xbase/cdx.h"
#include "xbase/dbhandler.h"
#include "xbase/mdx.h"

namespace {

constexpr int kRecords = 1000000;

const std::vector<xbbench::Field> kFields = {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}};

void record(int i, std::string& out) {
    out += ' ';
    uint64_t h = uint64_t(i) * 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 20; ++k) {
        out += char('A' + (h >> 59) % 26);
        h = h * 6364136223846793005ull + 1442695040888963407ull;
    }
    char amount[16];
    std::snprintf(amount, sizeof amount, "%10.2f", double(int64_t(h % 20000000) - 10000000) / 100.0);
    out += amount;
}

long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// A marked table beside its production index, made once.
struct Set {
    rtl::TTempDir folder{"qzbench_production"};
    std::string table;
    double indexMb = 0;
    explicit Set(const char* extension) {
        table = folder.file("BIG.DBF");
        xbbench::WriteTable(table, kFields, kRecords, record);
        {
            xbase::XBO_dBHandler t(table, true, false);
            std::unique_ptr<xbase::XBobjIndexFile> f;
            const std::string index = folder.file(std::string("BIG") + extension);
            if (std::string(extension) == ".CDX") f = std::make_unique<xbase::XBobjCDXFile>(&t, true, true, true, false, index);
            else f = std::make_unique<xbase::XBobjMDXFile>(&t, true, true, true, false, index);
            f->AddTag("NAME", "NAME", "", false, true);
            f.reset();
            indexMb = double(std::filesystem::file_size(index)) / (1 << 20);
        }
        std::fstream out(table, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(28);
        out.put(1);  // the header marks the production index
    }
};

Set& set(const std::string& extension) {
    static Set cdx(".CDX"), mdx(".MDX");
    return extension == ".CDX" ? cdx : mdx;
}

void open(benchmark::State& state, const std::string& extension, bool withIndex) {
    Set& s = set(extension);
    long long read = 0;
    for (auto _ : state) {
        const long long before = bytesRead();
        xbase::XBO_dBHandler t(s.table, true, true);
        if (withIndex) t.OpenProductionIndex();
        t.GetRec(xbase::xbgFirst);
        for (int i = 1; i < 30 && !t.IsEOF(); ++i) t.GetRec(xbase::xbgNext);
        benchmark::DoNotOptimize(t.RecNum());
        read = bytesRead() - before;
        if (withIndex && !t.HasIndex()) state.SkipWithError("the production index did not open");
    }
    state.counters["read_kb"] = double(read) / 1024.0;
    state.counters["index_mb"] = s.indexMb;
}

const bool kRegistered = [] {
    for (const char* ext : {".CDX", ".MDX"}) {
        const std::string subject = std::string("open1m/") + (ext + 1);
        benchmark::RegisterBenchmark((subject + "/ours").c_str(), [ext](benchmark::State& st) { open(st, ext, true); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((subject + "/without").c_str(), [ext](benchmark::State& st) { open(st, ext, false); })
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
