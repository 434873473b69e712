// Selecting in the archive viewer's list: Ctrl+A over archives of 10,000, 40,000 and 160,000
// entries, and the click after it that leaves one row selected. Every change of a row's
// selection updates the viewer's actions, so the work must follow the rows changed. Names are
// OPERATION/SIZES/PEER for bench/ratios.py, each size measured beside the next smaller one as
// its peer: the ratio printed is the smaller's time over the larger's, 0.25 when the time
// follows the rows (at least 0.2 is asked of 40,000 against 10,000):
//   bench_archive_select --benchmark_repetitions=3 --benchmark_format=csv > out.csv
//   /usr/bin/python3 bench/ratios.py out.csv
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/rtl/temp_dir.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/forms.h"
#include "platform/win/registry.h"
#include "viewers/archive/archive_viewer.h"

namespace {

// One viewer a size, its archive made once by Python's zipfile: empty entries in folders. An
// archive holds 65,535 entries at most without the ZIP64 records the engine does not read:
// past 40,000 the rows of the last entries are added to the list as the viewer fills it.
archiveviewer::TArchiveViewer* viewerOf(int entries) {
    static rtl::TTempDir temp("qzbench");
    // kept to the process's end: forms are not freed after the class library's state
    static auto* viewers = new std::map<int, std::unique_ptr<archiveviewer::TArchiveViewer>>;
    auto& v = (*viewers)[entries];
    if (!v) {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        const int stored = std::min(entries, 40000);
        const std::string zip = temp.file(std::to_string(stored) + ".zip");
        const std::string cmd = "/usr/bin/python3 -c \"import zipfile, sys\n"
                                "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                "for i in range(int(sys.argv[2])): z.writestr('d%d/%06d.txt' % (i % 97, i), b'')\n"
                                "z.close()\" " + zip + " " + std::to_string(stored);
        if (std::system(cmd.c_str()) != 0) return nullptr;
        v = std::make_unique<archiveviewer::TArchiveViewer>();
        v->LoadFile(zip);
        vcl::TListItems& rows = v->lvFiles->Items;
        for (int i = rows.Count(); i < entries && rows.Count() > 0; ++i) {
            vcl::TListItem* row = rows.Add();
            const vcl::TListItem& like = rows[i % stored];
            row->Caption = like.Caption;
            row->ImageIndex = like.ImageIndex;
            row->SubItems = like.SubItems;
            row->Data = like.Data;
        }
    }
    return v.get();
}

void press(vcl::TListView& list, uint8_t shift, int row) {
    list.SetTopIndex(0);
    list.MouseDown(vcl::TMouseButton::mbLeft, shift, 30, vcl::TListView::HeaderHeight + row * vcl::TListView::RowHeight + 5);
    list.MouseUp(vcl::TMouseButton::mbLeft, shift, 30, vcl::TListView::HeaderHeight + row * vcl::TListView::RowHeight + 5);
}

// The list of the viewer of the benchmark's size; null (and the run skipped) without one.
vcl::TListView* listOf(benchmark::State& state) {
    archiveviewer::TArchiveViewer* viewer = viewerOf(int(state.range(0)));
    if (viewer && viewer->lvFiles->Items.Count() == state.range(0)) return viewer->lvFiles;
    state.SkipWithError("no archive (Python's zipfile)");
    return nullptr;
}

void BM_CtrlA(benchmark::State& state) {
    vcl::TListView* shown = listOf(state);
    if (!shown) return;
    vcl::TListView& list = *shown;
    for (auto _ : state) {
        list.KeyDown('A', vcl::kCtrl);
        state.PauseTiming();
        if (list.SelCount() != list.Items.Count()) state.SkipWithError("not all selected");
        press(list, 0, 0);
        state.ResumeTiming();
    }
    state.counters["rows"] = double(list.Items.Count());
}

void BM_ClickAfterCtrlA(benchmark::State& state) {
    vcl::TListView* shown = listOf(state);
    if (!shown) return;
    vcl::TListView& list = *shown;
    for (auto _ : state) {
        state.PauseTiming();
        list.KeyDown('A', vcl::kCtrl);
        state.ResumeTiming();
        press(list, 0, 1);
        if (list.SelCount() != 1) state.SkipWithError("not one selected");
    }
}

BENCHMARK(BM_CtrlA)->Name("CtrlA/40k_vs_10k/ours")->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CtrlA)->Name("CtrlA/40k_vs_10k/10k")->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CtrlA)->Name("CtrlA/160k_vs_40k/ours")->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CtrlA)->Name("CtrlA/160k_vs_40k/40k")->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickAfterCtrlA)->Name("Click/40k_vs_10k/ours")->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickAfterCtrlA)->Name("Click/40k_vs_10k/10k")->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
