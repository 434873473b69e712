// Scanning throughput per highlighter over a corpus of its language (tokens walked through the
// scanning contract, no painting), beside the Debian programs highlight and source-highlight
// colouring the same text in the same run.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/catalog.h"
#include "syntax/general.h"

// Declared here for posix_spawn, which hands each peer this process's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
// 4u << 20 is 4194304 bytes; Collect stops opening further files once the text reaches it, so a
// corpus may overrun by up to one file, and Repeat fills only a quarter of it, 1 MiB.
constexpr size_t CorpusBytes = 4u << 20;

// A byte count of 0 marks a language with no corpus, and Scan and Peer then skip it.
struct Corpus {
    std::string file;  // the text on disk, for the peers
    std::vector<std::string> lines;
    size_t bytes = 0;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Walks each root in directory order, skipping folders it may not read; an error ends that root's
// walk quietly. Each matching file is added once with a newline after it, and the break keeps a
// file from being added twice when two extensions are equal.
std::string Collect(const std::vector<std::string>& roots, const std::vector<std::string>& exts) {
    std::string text;
    for (auto& root : roots) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator() && text.size() < CorpusBytes; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            auto ext = it->path().extension().string();
            for (auto& e : exts)
                if (ext == e) {
                    text += Slurp(it->path());
                    text += '\n';
                    break;
                }
        }
    }
    return text;
}

// The empty check stops an endless loop; a 300-byte sample is added 3496 times, 1048800 bytes, the
// first size at or past 1 MiB.
std::string Repeat(const std::string& sample) {
    std::string text;
    while (!sample.empty() && text.size() < CorpusBytes / 4) text += sample;
    return text;
}

// Corpora are cached per language in a static map, whose nodes never move, so returned references
// stay valid. A language with no branch below gets empty text and is skipped.
const Corpus& GetCorpus(const std::string& lang) {
    static std::map<std::string, Corpus> cache;
    auto it = cache.find(lang);
    if (it != cache.end()) return it->second;
    std::string text, ext;
    const std::string samples = std::string(QZ_SOURCE_DIR) + "/tests/syntax/samples/";
    if (lang == "cpp" || lang == "general") text = Collect({"/usr/include"}, {".h"}), ext = ".h";
    else if (lang == "pascal") text = Collect({"/usr/share/fpcsrc"}, {".pp", ".pas", ".inc"}), ext = ".pas";
    else if (lang == "perl") text = Collect({"/usr/share/perl", "/usr/share/perl5"}, {".pm"}), ext = ".pm";
    else if (lang == "clipper") text = Repeat(Slurp(samples + "orders.prg")), ext = ".prg";
    else if (lang == "hp48") text = Repeat(Slurp(samples + "demo.s")), ext = ".s";
    Corpus c;
    // Written even when empty; every Peer run of the language reads this one file.
    c.file = (fs::temp_directory_path() / ("qz_syntax_bench_" + lang + ext)).string();
    std::ofstream(c.file, std::ios::binary) << text;
    size_t start = 0;
    // i goes up to text.size() so the last line is flushed without a final newline.
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            // Keeps empty lines between newlines but drops the empty piece after a final one:
            // "a\nb\n" gives "a" and "b", while "a\n\nb" gives "a", "" and "b".
            if (i > start || i < text.size()) c.lines.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    c.bytes = text.size();
    return cache.emplace(lang, std::move(c)).first->second;
}

void Scan(benchmark::State& state, const std::string& lang) {
    const Corpus& c = GetCorpus(lang);
    if (c.bytes == 0) {
        state.SkipWithError("no corpus on this machine");
        return;
    }
    auto h = syntax::FindHighlighter(lang)->Create();
    // The general highlighter, fed the same header corpus as cpp, is given C keywords and C-style
    // comments.
    if (auto* g = dynamic_cast<syntax::TteGeneralSyn*>(h.get())) {
        rtl::TStringList kw;
        for (const char* w : {"int", "char", "return", "if", "else", "for", "while", "struct", "extern", "const"}) kw.Add(w);
        g->SetKeyWords(kw);
        g->SetComments({syntax::csCStyle});
    }
    size_t tokens = 0;
    for (auto _ : state) {
        // Each pass starts from the same state; the range a line ends in is carried into the next
        // through SetRange.
        h->ResetRange();
        for (size_t i = 0; i < c.lines.size(); ++i) {
            h->SetRange(uint8_t(h->GetRange()));
            h->SetLine(c.lines[i], int(i));
            while (!h->IsEndOfLine()) {
                // DoNotOptimize on every accessor keeps the calls from being dropped as unused.
                benchmark::DoNotOptimize(h->GetToken());
                benchmark::DoNotOptimize(h->GetTokenStart());
                benchmark::DoNotOptimize(h->GetTokenKind());
                h->NextToken();
                ++tokens;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * c.bytes));
    // tokens counts over all passes, so dividing gives tokens per pass.
    state.counters["tokens"] = double(tokens) / double(state.iterations());
}

// Runs a program on the corpus file, output thrown away.
void Peer(benchmark::State& state, const std::string& lang, std::vector<std::string> args) {
    const Corpus& c = GetCorpus(lang);
    // A peer missing at its absolute path skips the benchmark rather than failing it.
    if (c.bytes == 0 || !fs::exists(args[0])) {
        state.SkipWithError("peer or corpus missing");
        return;
    }
    // args is a copy, so replacing the "@" placeholder with the corpus path leaves the registered
    // list intact.
    for (auto& a : args)
        if (a == "@") a = c.file;
    std::vector<char*> argv;
    // argv points into the strings of args, which live until the function returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output and error of the peer go to /dev/null, opened write-only.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 01 /*O_WRONLY*/, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 01, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start peer");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("peer failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    state.SetBytesProcessed(int64_t(state.iterations() * c.bytes));
}

void Register() {
    struct PeerLang {
        const char* lang;
        const char* hl;  // highlight --syntax
        const char* sh;  // source-highlight --src-lang
    };
    // A null hl or sh means that peer gets no benchmark; every language gets Scan.
    for (PeerLang p : {PeerLang{"cpp", "c", "cpp"}, PeerLang{"pascal", "pas", "pascal"}, PeerLang{"perl", "perl", "perl"},
                       PeerLang{"clipper", "clipper", nullptr}, PeerLang{"general", nullptr, nullptr},
                       PeerLang{"hp48", nullptr, nullptr}}) {
        std::string lang = p.lang;
        benchmark::RegisterBenchmark(("Scan/" + lang).c_str(), [lang](benchmark::State& s) { Scan(s, lang); })
            ->Unit(benchmark::kMillisecond);
        // Peers run once and are timed by the wall clock, since their work is done in a child
        // process whose processor time is not this process's.
        if (p.hl)
            benchmark::RegisterBenchmark(("Peer/highlight/" + lang).c_str(),
                                         [lang, hl = std::string(p.hl)](benchmark::State& s) {
                                             Peer(s, lang, {"/usr/bin/highlight", "-i", "@", "-O", "ansi",
                                                            "--syntax=" + hl, "-o", "/dev/null"});
                                         })
                ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
        if (p.sh)
            benchmark::RegisterBenchmark(("Peer/source-highlight/" + lang).c_str(),
                                         [lang, sh = std::string(p.sh)](benchmark::State& s) {
                                             Peer(s, lang, {"/usr/bin/source-highlight", "--src-lang=" + sh,
                                                            "--out-format=esc", "-i", "@", "-o", "/dev/null"});
                                         })
                ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    }
}

// The comma expression runs Register during static initialisation, before the benchmarks are run.
const int registered = (Register(), 0);

}  // namespace
