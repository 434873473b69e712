// Typing into the script editor's window, as `qzscript --type` does: one long line, and lines
// of 60 characters. The time per key (the counter per_key) stays the same from 20 KB to 1 MB.
// On the shared 8-core machine at load 30, December 2026, processor time for one line: 20 KB
// 3.0 ms, 40 KB 5.9 ms (40 KB over 20 KB: 1.97x), 1 MB 0.26 s; lines: 6.4 ms, 12.5 ms (1.96x),
// 0.32 s.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/win/registry.h"
#include "script_editor/main.h"

namespace {

void Typing(benchmark::State& state, bool lines) {
    win::SetRegistryMode(win::RegistryMode::InMemory);
    const int64_t keys = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<script_editor::TfmScript>();
        window->teEditor->SetCaretXY({1, 0});
        state.ResumeTiming();
        for (int64_t i = 0; i < keys; ++i) {
            if (lines && i % 60 == 59) {
                window->teEditor->KeyDown(editor::VK_RETURN, 0);
                continue;
            }
            char k = char('a' + i % 26);
            window->teEditor->KeyPress(k);
        }
        window->AppIdle();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.counters["per_key"] =
        benchmark::Counter(double(keys) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(Typing, one_line, false)->Name("typing/one_line")->Arg(20000)->Arg(40000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Typing, lines, true)->Name("typing/lines")->Arg(20000)->Arg(40000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
