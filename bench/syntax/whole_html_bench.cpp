// Whole-process HTML rendering: `qzsyntax --html` beside `highlight --out-format=html` on the
// same file, for every language both know. Each run starts the program, reads the file and
// writes the page to /dev/null; compare the two rows of a language within one run.
#include "bench/syntax/syntax2_bench.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t CorpusBytes = 4u << 20;

struct TLanguage {
    const char* Name;       // ours, for --lang
    const char* Highlight;  // highlight --syntax
    std::vector<std::string> Dirs;
    std::vector<std::string> Exts;
};

const std::string Samples = QZ_SOURCE_DIR "/tests/syntax/samples";
const std::string BenchSamples = QZ_SOURCE_DIR "/bench/syntax/samples";

// The corpus of a language written to a temporary file once; empty when the machine has none.
const std::string& CorpusFile(const TLanguage& L) {
    // Language name and file; the files go when the program ends.
    static struct TFiles : std::vector<std::pair<std::string, std::string>> {
        ~TFiles() {
            std::error_code ec;
            for (auto& f : *this)
                if (!f.second.empty()) fs::remove(f.second, ec);
        }
    } files;
    for (auto& f : files)
        if (f.first == L.Name) return f.second;
    std::string text = syntax_bench::Corpus(L.Dirs, L.Exts, "", CorpusBytes);
    std::string path;
    if (!text.empty()) {
        path = (fs::temp_directory_path() / ("qz_whole_html_" + std::to_string(::getpid()) + "_" + L.Name + L.Exts[0]))
                   .string();
        std::ofstream(path, std::ios::binary) << text;
    }
    return files.emplace_back(L.Name, path).second;
}

void Run(benchmark::State& State, const TLanguage& L, const std::vector<std::string>& Args) {
    const std::string& file = CorpusFile(L);
    if (file.empty() || !fs::exists(Args[0])) {
        State.SkipWithError("program or corpus missing");
        return;
    }
    std::vector<std::string> argv = Args;
    argv.push_back(file);
    for (auto _ : State)
        if (!syntax_bench::RunQuiet(argv)) {
            State.SkipWithError("the program failed");
            break;
        }
    State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(fs::file_size(file)));
}

const bool registered = [] {
    static const std::vector<TLanguage> languages = {
        {"cpp", "c", {"/usr/include"}, {".h"}},
        {"pascal", "pas", {"/usr/share/fpcsrc"}, {".pp", ".pas", ".inc"}},
        {"perl", "perl", {"/usr/share/perl", "/usr/share/perl5"}, {".pm"}},
        {"clipper", "clipper", {Samples}, {".prg"}},
        {"java", "java", {BenchSamples}, {".java"}},
        {"sql", "sql", {QZ_SOURCE_DIR "/testdata/sql"}, {".sql"}},
        {"tcltk", "tcl", {"/usr/share/tcltk"}, {".tcl"}},
        {"html", "html", {"/usr/share/doc/libxslt1-dev/html"}, {".html"}},
        {"awk", "awk", {"/usr/share/doc/mawk/examples", "/usr/share/doc/lsof/examples"}, {".awk"}},
        {"vbscript", "vb", {BenchSamples}, {".vbs"}},
    };
    for (const TLanguage& l : languages) {
        benchmark::RegisterBenchmark(("WholeHtml/qzsyntax/" + std::string(l.Name)).c_str(), [&l](benchmark::State& s) {
            Run(s, l, {QZ_BINARY_DIR "/tools/syntax/qzsyntax", "--html", "--lang", l.Name});
        })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
        benchmark::RegisterBenchmark(("WholeHtml/highlight/" + std::string(l.Name)).c_str(), [&l](benchmark::State& s) {
            Run(s, l, {"/usr/bin/highlight", "--out-format=html", std::string("--syntax=") + l.Highlight, "-i"});
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    return true;
}();

}  // namespace
