// Shared harness of the highlighter throughput benchmarks: a corpus of the language from the
// machine's own files, scanning it through the editor's contract (no painting), and the same
// corpus through the command-line highlighters `highlight` and `source-highlight`.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/highlighter.h"

namespace syntax_bench {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The files with one of the extensions below the folders (sorted, so runs compare), repeated
// until the corpus holds at least MinBytes; Fallback stands in when the machine has none.
// Empty when neither gives any text.
inline std::string Corpus(const std::vector<std::string>& Dirs, const std::vector<std::string>& Exts,
                          const std::string& Fallback, size_t MinBytes = 8u << 20) {
    std::vector<fs::path> files;
    for (auto& d : Dirs) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(d, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            for (auto& e : Exts)
                if (it->is_regular_file() && it->path().extension() == e) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::string one;
    for (auto& f : files) {
        if (one.size() >= MinBytes) break;
        one += ReadFile(f) + "\n";
    }
    if (one.empty()) one = Fallback;
    if (one.empty()) return {};
    std::string all;
    while (all.size() < MinBytes) all += one;
    return all;
}

inline std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= Text.size(); ++i)
        if (i == Text.size() || Text[i] == '\n') {
            size_t end = (i > start && Text[i - 1] == '\r') ? i - 1 : i;
            out.emplace_back(Text.substr(start, end - start));
            start = i + 1;
        }
    return out;
}

// Scans every line from the range stored for it, as the editor does when it repaints the
// whole text: each token's start and kind are read through the scanning interface.
inline void ScanCorpus(benchmark::State& State, syntax::TteCustomHighLighter& H, const std::string& Text) {
    const auto lines = Lines(Text);
    std::vector<uint8_t> ranges;
    H.ResetRange();
    for (auto& l : lines) {
        ranges.push_back(uint8_t(H.GetRange()));
        H.SetRange(ranges.back());
        H.SetLine(l, 0);
        H.NextToLineEnd();
    }
    int64_t tokens = 0;
    for (auto _ : State) {
        for (size_t i = 0; i < lines.size(); ++i) {
            H.SetRange(ranges[i]);
            H.SetLine(lines[i], int(i));
            for (; !H.IsEndOfLine(); H.NextToken()) {
                benchmark::DoNotOptimize(H.GetTokenStart() + H.GetTokenKind());
                ++tokens;
            }
        }
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
    State.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}

// Runs a command-line highlighter over the corpus written to a file; Command holds %s for its
// path. Skipped when the program is missing.
inline void RunPeer(benchmark::State& State, const std::string& Program, const std::string& Command,
                    const std::string& Text, const std::string& Ext) {
    if (std::system(("command -v " + Program + " >/dev/null 2>&1").c_str()) != 0) {
        State.SkipWithError((Program + " is not installed").c_str());
        return;
    }
    const fs::path file = fs::temp_directory_path() / ("qz_syntax_bench_" + std::to_string(::getpid()) + Ext);
    std::ofstream(file, std::ios::binary) << Text;
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, Command.c_str(), file.c_str());
    for (auto _ : State) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd) != 0) {
            State.SkipWithError(("failed: " + std::string(cmd)).c_str());
            break;
        }
        State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
    fs::remove(file);
}

// Runs a program with its standard output and error thrown away and waits for it; false when
// it cannot start or fails.
inline bool RunQuiet(std::vector<std::string> Args) {
    std::vector<char*> argv;
    for (auto& a : Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Registers Scan/<Name> and, where the peers know the language, Highlight/<Name> and
// SourceHighlight/<Name> over the same corpus.
inline void RegisterLanguage(const std::string& Name, std::function<std::unique_ptr<syntax::TteCustomHighLighter>()> Make,
                             std::function<std::string()> MakeCorpus, const std::string& Ext,
                             const std::string& HighlightSyntax, const std::string& SourceHighlightLang) {
    static std::vector<std::shared_ptr<std::string>> corpora;
    auto corpus = std::make_shared<std::string>();
    corpora.push_back(corpus);
    auto get = [corpus, MakeCorpus]() -> const std::string& {
        if (corpus->empty()) *corpus = MakeCorpus();
        return *corpus;
    };
    benchmark::RegisterBenchmark(("Scan/" + Name).c_str(), [get, Make](benchmark::State& s) {
        auto h = Make();
        ScanCorpus(s, *h, get());
    })->Unit(benchmark::kMillisecond);
    if (!HighlightSyntax.empty())
        benchmark::RegisterBenchmark(("Highlight/" + Name).c_str(), [get, HighlightSyntax, Ext](benchmark::State& s) {
            RunPeer(s, "highlight", "highlight -S " + HighlightSyntax + " -O ansi -i %s -o /dev/null", get(), Ext);
        })->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
    if (!SourceHighlightLang.empty())
        benchmark::RegisterBenchmark(("SourceHighlight/" + Name).c_str(), [get, SourceHighlightLang, Ext](benchmark::State& s) {
            RunPeer(s, "source-highlight",
                    "source-highlight -s " + SourceHighlightLang + " -f esc -i %s -o /dev/null", get(), Ext);
        })->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
}

}  // namespace syntax_bench
