// Every highlighter over arbitrary lines from every range: tokens must tile each line up to
// its first NUL, each call must make progress, and the end of the line must be reached.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "syntax/catalog.h"

static const char* Current = "";

static void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s: invariant broken: %s\n", Current, what);
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const auto& catalog = syntax::HighlighterCatalog();
    // QZ_FUZZ_ONLY=<name> keeps a session on one highlighter.
    static const syntax::THighlighterEntry* only = [] {
        const char* n = std::getenv("QZ_FUZZ_ONLY");
        return n ? syntax::FindHighlighter(n) : nullptr;
    }();
    const auto& entry = only ? *only : catalog[data[0] % catalog.size()];
    Current = entry.Name.c_str();
    auto h = entry.Create();
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    h->ResetRange();
    uint8_t range = uint8_t(h->GetRange());
    size_t start = 0;
    int lineNo = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        size_t stop = line.find('\0');
        if (stop == std::string_view::npos) stop = line.size();
        // Alternate between the carried range and one taken from the data.
        uint8_t r = (lineNo % 3 == 2 && !line.empty()) ? uint8_t(line[0]) % 16 : range;
        h->SetRange(r);
        h->SetLine(line, lineNo++);
        size_t pos = 0, calls = 0, emptyRun = 0;
        while (!h->IsEndOfLine()) {
            Check(size_t(h->GetTokenStart()) == pos, "token starts where the last ended");
            size_t len = h->GetToken().size();
            // HTML keeps a few empty tokens (before an entity, an empty tag name); they must
            // never pile up at one place.
            emptyRun = len ? 0 : emptyRun + 1;
            Check(emptyRun <= 2, "at most two empty tokens in a row");
            pos += len;
            Check(pos <= stop, "token inside the line");
            Check(++calls <= 3 * (stop + 1), "progress");
            h->NextToken();
        }
        Check(size_t(h->GetTokenStart()) == stop && h->GetToken().empty(), "end of line at the end");
        h->NextToken();
        Check(h->IsEndOfLine(), "end of line stays");
        range = uint8_t(h->GetRange());
        start = end + 1;
    }
    return 0;
}
