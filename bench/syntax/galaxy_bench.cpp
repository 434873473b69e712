// Galaxy scanning throughput over an order file written for the benchmark, repeated.
// Neither command-line highlighter knows the language, so it runs without peers.
#include "bench/syntax/syntax2_bench.h"
#include "syntax/galaxy.h"

namespace {
const char* const Orders = R"(#GALAXY Andromeda Vulcans secret
; Turn 12 orders
O AUTOUNLOAD
O NAMECASE
P Vulcan Drive
S 7 Kronos
g 3 Kronos 2 COL ; colonists
d Cruiser 12.5 2 4.25 3 1
e Scout 1 0 0 0 0
w Klingons
@
Greetings to all races; peace is our aim.
Send your envoys before turn 20 or face the fleet @ Kronos.
@
B 14 Kronos ; battle group
R Kronos Vulcan CAP
R Kronos Vulcan MAT
#END
)";

const bool registered = [] {
    syntax_bench::RegisterLanguage(
        "Galaxy", [] { return std::make_unique<syntax::TmkGalaxySyn>(); },
        [] { return syntax_bench::Corpus({}, {}, Orders); }, ".gtv", "", "");
    return true;
}();
}  // namespace
