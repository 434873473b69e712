// AWK scanning throughput over mawk's example scripts, beside highlight and source-highlight.
#include "bench/syntax/syntax2_bench.h"
#include "syntax/awk.h"

namespace {
const bool registered = [] {
    syntax_bench::RegisterLanguage(
        "AWK", [] { return std::make_unique<syntax::ThkAWKSyn>(); },
        [] {
            return syntax_bench::Corpus({"/usr/share/doc/mawk/examples", "/usr/share/doc/lsof/examples"}, {".awk"},
                                        "BEGIN { FS = \":\" } # users\n$3 >= 1000 { n++; print $1, NF }\n");
        },
        ".awk", "awk", "awk");
    return true;
}();
}  // namespace
