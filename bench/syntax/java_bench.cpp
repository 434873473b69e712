// Java scanning throughput beside highlight and source-highlight. The machine has no Java
// sources, so the corpus is one class written for the benchmark
// (samples/WordCounter.java), repeated.
#include "bench/syntax/syntax2_bench.h"
#include "syntax/java.h"

namespace {
const bool registered = [] {
    syntax_bench::RegisterLanguage(
        "Java", [] { return std::make_unique<syntax::TDcjJavaSyn>(); },
        [] { return syntax_bench::Corpus({QZ_SOURCE_DIR "/bench/syntax/samples"}, {".java"}, ""); }, ".java", "java", "java");
    return true;
}();
}  // namespace
