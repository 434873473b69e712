// VBScript scanning throughput beside highlight and source-highlight. The machine has no
// VBScript, so the corpus is a script written for the benchmark
// (samples/rename.vbs), repeated.
#include "bench/syntax/syntax2_bench.h"
#include "syntax/vbscript.h"

namespace {
const bool registered = [] {
    syntax_bench::RegisterLanguage(
        "VBScript", [] { return std::make_unique<syntax::TlbVbsSyn>(); },
        [] { return syntax_bench::Corpus({QZ_SOURCE_DIR "/bench/syntax/samples"}, {".vbs"}, ""); }, ".vbs", "vb", "vbscript");
    return true;
}();
}  // namespace
