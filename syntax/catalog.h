// The highlighters by short name, for drivers, benchmarks and fuzzing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/highlighter.h"

namespace syntax {

struct THighlighterEntry {
    std::string Name;                       // short name: "cpp", "pascal", ...
    std::vector<std::string> Extensions;    // lower case with the dot
    std::unique_ptr<TteCustomHighLighter> (*Create)();
};

// Every highlighter the library holds, in the source viewer's order where it has one.
const std::vector<THighlighterEntry>& HighlighterCatalog();
// The entry of a short name, or none.
const THighlighterEntry* FindHighlighter(std::string_view Name);
// The entry whose extensions hold the file's extension (any letter case), or none.
const THighlighterEntry* FindHighlighterForFile(std::string_view FileName);

}  // namespace syntax
