// Case-insensitive wildcard test used to select entries and files.
#pragma once

#include <string_view>

namespace zip {

// "*" any run, "?" any one character, "<...>" one character of a set (ranges "a-z",
// "!" or "^" first negates), "*<...>" a run of characters of the set. The whole name
// must be consumed. Runs in O(pattern x name) time.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Whether s contains one of the wildcard characters "*", "?", "<", ">", "|".
bool HasWildcards(std::string_view s);

}  // namespace zip
