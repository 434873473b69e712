// Wildcard test used to select entries and files. Names differ by case on this platform,
// and so does the test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zip {

// "*" any run, "?" any one character, "<...>" one character of a set (ranges "a-z",
// "!" or "^" first negates), "*<...>" a run of characters of the set. The whole name
// must be consumed. Runs in O(pattern x name) time; steps, when given, receives the number
// of pattern-character by name-position steps taken.
bool WildcardMatch(std::string_view pattern, std::string_view name, size_t* steps = nullptr);

// A name given to pick files or stored entries. "<", ">" and "|" are legal in names here,
// so a name that exists as given (a file, a stored entry) is taken literally; any other is
// read as a pattern.
struct TNamePattern {
    std::string Text;
    bool Literal = false;
    bool Selects(std::string_view name) const;
};

// Whether s contains one of the wildcard characters "*", "?", "<", ">", "|".
bool HasWildcards(std::string_view s);

}  // namespace zip
