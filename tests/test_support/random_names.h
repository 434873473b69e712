// File names that probe how a folder orders its items: mixed case, the same name in other
// cases, UTF-8 letters, digits, dots, the punctuation that lies between the upper- and
// lower-case letters, names that begin other names.
#pragma once

#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace qztest {

inline std::vector<std::string> RandomNames(unsigned seed, size_t count) {
    static const char* const kPieces[] = {"a",  "A",  "b",  "B",  "z", "Z", "\xc3\xa9", "\xc3\x89", "\xc3\x9f",
                                          "\xc3\xbc", "0", "1", "9", "10", ".", "_", "[", "`", "~", " ",
                                          "-",  "txt", "TXT", "Read", "read"};
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1), length(1, 5), variant(0, 3);
    std::set<std::string> names;
    while (names.size() < count) {
        std::string name;
        for (size_t n = length(random); n > 0; --n) name += kPieces[piece(random)];
        if (name == "." || name == ".." || name[0] == '.') name.insert(0, "x");
        names.insert(name);
        std::string other = name;
        switch (variant(random)) {
            case 0:  // the same letters in the other case
                for (char& c : other) c = char(std::isupper(uint8_t(c)) ? std::tolower(uint8_t(c)) : std::toupper(uint8_t(c)));
                break;
            case 1: other += "."; break;  // a name that this one begins
            case 2: other = name.substr(0, name.size() / 2 + 1); break;
            default: continue;
        }
        if (names.size() < count && other != "." && other != ".." && other[0] != '.') names.insert(other);
    }
    return {names.begin(), names.end()};
}

}  // namespace qztest
