// HTML scanning throughput over libxslt's HTML documentation, beside highlight and source-highlight.
#include "bench/syntax/syntax2_bench.h"
#include "syntax/html.h"

namespace {
const bool registered = [] {
    syntax_bench::RegisterLanguage(
        "HTML", [] { return std::make_unique<syntax::ThkHTMLSyn>(); },
        [] {
            return syntax_bench::Corpus({"/usr/share/doc/libxslt1-dev/html"}, {".html"},
                                        "<p class=\"x\">a &amp; b<!-- c --></p>\n");
        },
        ".html", "html", "html");
    return true;
}();
}  // namespace
