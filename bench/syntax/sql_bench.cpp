// SQL scanning throughput over the schema script of the test data, beside highlight and source-highlight.
#include "bench/syntax/syntax2_bench.h"
#include "platform/win/registry.h"
#include "syntax/sql.h"

namespace {
const bool registered = [] {
    // The constructor looks for colour schemes: keep the benchmark off the user's registry.
    win::SetRegistryMode(win::RegistryMode::InMemory);
    syntax_bench::RegisterLanguage(
        "SQL", [] { return std::make_unique<syntax::TwmSQLSyn>(); },
        [] {
            return syntax_bench::Corpus({QZ_SOURCE_DIR "/testdata/sql"}, {".sql"},
                                        "/* t */\nSELECT a, 'x' FROM t WHERE b >= 1.5e3; -- c\n");
        },
        ".sql", "sql", "sql");
    return true;
}();
}  // namespace
