// Evaluating typical index-key expressions over a 1,000,000-record table held in memory:
// evaluations per second and heap allocations per evaluation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "xbase/dbf.h"
#include "xbase/expression.h"
#include "xbase/expression_dbf.h"
#include "xbase/expression_table.h"

namespace {
// Relaxed ordering is enough: only the total is read, never used to order other memory.
std::atomic<uint64_t> gAllocations{0};
}

// Counts every heap allocation of the process.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
    // The replacement is process-wide, so allocations by the benchmark library and the standard
    // library are counted too.
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like failure; asking for 1 byte keeps a
    // zero-sized new returning a usable pointer.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory comes from malloc, so both the plain and the sized delete release it with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace xbase;

// Fixed-width records as a DBF stores them: NAME C(20), AGE N(3,0), SALARY N(10,2), BORN D.
class FlatTable : public TxbExpTableAccess {
public:
    // 42 bytes: delete flag, NAME 20, AGE 3, SALARY 10, BORN 8; the offsets in kFields follow from
    // these widths.
    static constexpr int32_t kRecLen = 1 + 20 + 3 + 10 + 8;
    explicit FlatTable(int32_t count) : FCount(count), FData(size_t(count) * kRecLen) {
        static const char* const names[] = {"Paula Li", "Sam Jones", "frank novak", "Oscar Silva", "  Ann O'Neil"};
        uint32_t s = 20240607;
        for (int32_t r = 0; r < count; ++r) {
            // A fixed seed and a fixed multiply-and-modulo step give the same million records on
            // every run.
            s = uint32_t(uint64_t(s) * 16807 % 2147483647);
            char rec[kRecLen + 1];
            // AGE is s % 110, at most 109, so it fits 3 digits; SALARY is at most 99999.99, padded
            // to 10; rec holds 42 characters plus the terminator, which the memcpy leaves out.
            std::snprintf(rec, sizeof rec, " %-20.20s%3d%10.2f%04d%02d%02d", names[s % 5], int(s % 110),
                          double(s % 10000000) / 100.0, 1900 + int(s % 125), 1 + int(s % 12), 1 + int(s % 28));
            std::memcpy(&FData[size_t(r) * kRecLen], rec, kRecLen);
        }
    }
    // Records are 1-based: r = 1 points at offset 0, r = 3 at 84; r must lie in 1..Count, since
    // nothing checks it.
    void Go(int32_t r) { FRec = &FData[size_t(r - 1) * kRecLen]; FRecNo = r; }
    int32_t Count() const { return FCount; }
    const char* Data() const { return FData.data(); }

    int32_t FieldCount() override { return 4; }
    std::string FieldName(int32_t n) override { return kFields[n - 1].Name; }
    char FieldType(int32_t n) override { return kFields[n - 1].Type; }
    int32_t FieldLength(int32_t n) override { return kFields[n - 1].Length; }
    int32_t FieldDecimals(int32_t n) override { return kFields[n - 1].Decimals; }
    // A view into FData with no copy and no trimming; FData is never resized after construction,
    // so the view stays valid.
    std::string_view FieldText(int32_t n) override {
        return std::string_view(FRec + kFields[n - 1].Offset, size_t(kFields[n - 1].Length));
    }
    // The BORN text is eight digits, year, month, day, as the constructor writes it.
    int32_t DateGet(int32_t n) override { return DBFDate().TextToJulian(FieldText(n)); }
    double NumberGet(int32_t n) override {
        std::string_view t = FieldText(n);
        // Field text has no terminator, so at most 31 bytes are copied into a terminated buffer
        // for strtod; SALARY "  12345.67" gives 12345.67, the leading spaces skipped by strtod.
        char buf[32];
        size_t k = std::min(t.size(), sizeof buf - 1);
        std::memcpy(buf, t.data(), k);
        buf[k] = 0;
        return std::strtod(buf, nullptr);
    }
    bool LogicGet(int32_t) override { return false; }
    int32_t RecNo() override { return FRecNo; }
    // Every record is written with a space in the flag byte, so none reads as deleted.
    bool RecordDeleted() override { return FRec[0] == '*'; }
    bool Bof() override { return false; }
    bool Eof() override { return false; }
    int32_t FieldNumberChecked(std::string_view) override { return 0; }

private:
    struct F {
        const char* Name;
        char Type;
        int32_t Length, Decimals, Offset;
    };
    // Offset is each field's first byte in a record: 1 after the flag, then 1 + 20 = 21, 21 + 3 =
    // 24, 24 + 10 = 34.
    static constexpr F kFields[] = {
        {"NAME", 'C', 20, 0, 1}, {"AGE", 'N', 3, 0, 21}, {"SALARY", 'N', 10, 2, 24}, {"BORN", 'D', 8, 0, 34}};
    int32_t FCount;
    std::vector<char> FData;
    const char* FRec = nullptr;
    int32_t FRecNo = 0;
};

constexpr int32_t kRecords = 1000000;

FlatTable& Table() {
    // Built once on first use and shared by the in-memory benchmarks and DbfFile, so both read
    // identical records.
    static FlatTable t(kRecords);
    return t;
}

void EvaluateOverTable(benchmark::State& state, const char* expression) {
    FlatTable& t = Table();
    TxbDBFExpUserLink link(t);
    TxbExpHandler h(&link, false, expression);
    TxbExpValue v;
    // Warm-up: buffers reach their steady capacity.
    t.Go(1);
    h.Evaluate(v);
    uint64_t evaluations = 0;
    // The count spans the whole timed loop, so anything else allocating during it is charged to
    // the evaluations too.
    uint64_t before = gAllocations.load();
    for (auto _ : state) {
        for (int32_t r = 1; r <= t.Count(); ++r) {
            t.Go(r);
            // DoNotOptimize on the result keeps each evaluation from being dropped.
            benchmark::DoNotOptimize(h.Evaluate(v));
        }
        evaluations += uint64_t(t.Count());
    }
    uint64_t allocations = gAllocations.load() - before;
    state.counters["evals/s"] = benchmark::Counter(double(evaluations), benchmark::Counter::kIsRate);
    // Dividing by 1 when no evaluation ran avoids a zero division; 3,000,000 allocations over
    // 1,000,000 evaluations reports 3.
    state.counters["allocs/eval"] = double(allocations) / double(evaluations ? evaluations : 1);
    state.SetItemsProcessed(int64_t(evaluations));
}

void BM_UpperNameDtosBorn(benchmark::State& s) { EvaluateOverTable(s, "UPPER(NAME)+DTOS(BORN)"); }
void BM_StrAgeName(benchmark::State& s) { EvaluateOverTable(s, "STR(AGE,3)+NAME"); }
void BM_Filter(benchmark::State& s) { EvaluateOverTable(s, "SALARY > 50000 .AND. NAME = 'Sam*'"); }
void BM_Descend(benchmark::State& s) { EvaluateOverTable(s, "DESCEND(DTOS(BORN))+STR(SALARY,10,2)"); }
void BM_DtosStr(benchmark::State& s) { EvaluateOverTable(s, "DTOS(BORN)+STR(SALARY,10,2)"); }

BENCHMARK(BM_UpperNameDtosBorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrAgeName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Descend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DtosStr)->Unit(benchmark::kMillisecond);

// The same records as a DBF file read through the field layer: record reads included.
std::string DbfFile() {
    static const std::string path = [] {
        // The process id in the name keeps concurrent runs apart; Cleanup rebuilds this exact name
        // to delete the file.
        std::string p = rtl::GetTempDir() + "qz_expression_bench_" + std::to_string(::getpid()) + ".dbf";
        FlatTable& t = Table();
        struct D {
            const char* Name;
            char Type;
            uint8_t Length, Decimals;
        } const fields[] = {{"NAME", 'C', 20, 0}, {"AGE", 'N', 3, 0}, {"SALARY", 'N', 10, 2}, {"BORN", 'D', 8, 0}};
        // 161 bytes: the 32-byte header, one 32-byte descriptor for each of the four fields, and
        // the 0x0D terminator at the end.
        const uint16_t headerLength = 32 + 4 * 32 + 1;
        std::vector<uint8_t> h(headerLength, 0);
        h[0] = 0x03;
        h[1] = 126;
        h[2] = 1;
        h[3] = 1;
        const uint32_t count = uint32_t(t.Count());
        // Count, header length and record length are copied in host byte order to offsets 4, 8 and
        // 10.
        std::memcpy(&h[4], &count, 4);
        std::memcpy(&h[8], &headerLength, 2);
        const uint16_t recLen = FlatTable::kRecLen;
        std::memcpy(&h[10], &recLen, 2);
        for (int i = 0; i < 4; ++i) {
            uint8_t* d = &h[size_t(32 + 32 * i)];
            std::memcpy(d, fields[i].Name, std::strlen(fields[i].Name));
            d[11] = uint8_t(fields[i].Type);
            d[16] = fields[i].Length;
            d[17] = fields[i].Decimals;
        }
        h[headerLength - 1] = 0x0D;
        rtl::TFileStream f(p, rtl::fmCreate);
        f.WriteBuffer(h.data(), int64_t(h.size()));
        // FlatTable's rows already have the record layout, flag byte included, so all 42,000,000
        // bytes go out in one write.
        f.WriteBuffer(t.Data(), int64_t(t.Count()) * FlatTable::kRecLen);
        const uint8_t eof = 0x1A;
        // 0x1A after the last record closes the data.
        f.WriteBuffer(&eof, 1);
        return p;
    }();
    return path;
}

void EvaluateOverDbf(benchmark::State& state, const char* expression) {
    XBO_dBaseFld table(DbfFile(), "", false, false);
    TxbDBFTableLink link(table);
    TxbExpHandler h(&link.Link, false, expression);
    TxbExpValue v;
    // Record 1 is read and evaluated once before timing, as the in-memory warm-up does.
    table.GetRec(1);
    h.Evaluate(v);
    uint64_t evaluations = 0, evalAllocations = 0;
    for (auto _ : state) {
        for (int32_t r = 1; r <= table.RecordCount(); ++r) {
            table.GetRec(r);
            // Allocations are counted around Evaluate alone, so those made by GetRec stay out of
            // allocs/eval while its time stays in evals/s.
            uint64_t before = gAllocations.load(std::memory_order_relaxed);
            benchmark::DoNotOptimize(h.Evaluate(v));
            evalAllocations += gAllocations.load(std::memory_order_relaxed) - before;
        }
        evaluations += uint64_t(table.RecordCount());
    }
    state.counters["evals/s"] = benchmark::Counter(double(evaluations), benchmark::Counter::kIsRate);
    state.counters["allocs/eval"] = double(evalAllocations) / double(evaluations ? evaluations : 1);
}

void BM_Dbf_UpperNameDtosBorn(benchmark::State& s) { EvaluateOverDbf(s, "UPPER(NAME)+DTOS(BORN)"); }
void BM_Dbf_StrAgeName(benchmark::State& s) { EvaluateOverDbf(s, "STR(AGE,3)+NAME"); }
void BM_Dbf_DtosStr(benchmark::State& s) { EvaluateOverDbf(s, "DTOS(BORN)+STR(SALARY,10,2)"); }
BENCHMARK(BM_Dbf_UpperNameDtosBorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dbf_DtosStr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dbf_StrAgeName)->Unit(benchmark::kMillisecond);

// Removes the generated file at exit.
struct Cleanup {
    // Must build the same name as DbfFile; runs at exit as the destructor of gCleanup.
    ~Cleanup() { rtl::DeleteFile(rtl::GetTempDir() + "qz_expression_bench_" + std::to_string(::getpid()) + ".dbf"); }
} gCleanup;

}  // namespace
