// Tcl/Tk scanning throughput over Tcl's and Tk's script libraries, beside highlight and source-highlight.
#include "bench/syntax/syntax2_bench.h"
#include "syntax/tcltk.h"

namespace {
const bool registered = [] {
    syntax_bench::RegisterLanguage(
        "TclTk", [] { return std::make_unique<syntax::TsiTCLTKSyn>(); },
        [] {
            return syntax_bench::Corpus({"/usr/share/tcltk"}, {".tcl"},
                                        "# c\nproc p {a} {\n    puts \"$a\"\n    return [expr {$a + 1.5}]\n}\n");
        },
        ".tcl", "tcl", "tcl");
    return true;
}();
}  // namespace
