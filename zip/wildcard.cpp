/*
 * Tests whether a name matches a wildcard pattern, both first decoded from UTF-8 into code points.
 * WildcardMatch turns the pattern into a token list, with character sets parsed by ParseSet into a
 * side vector that tokens point into by index. It then runs a position-set pass over the name for
 * each token in turn. TNamePattern::Selects uses this matcher unless the name is flagged literal,
 * and HasWildcards tells whether a string holds any pattern character.
 */
#include "zip/wildcard.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>


namespace zip {

namespace {

// Characters are compared as code points so that "?" takes one whole UTF-8 character.
std::u32string Decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = uint8_t(s[i]);
        // Sequence length comes from the lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3
        // and 11110xxx is 4; any other lead byte gives 0 and is treated as stray.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = 0;
        bool ok = len > 0 && i + size_t(len) <= s.size();
        if (ok) {
            // For example, "é" is C3 A9: len 2 masks C3 with 0x1F to get 0x03, and (0x03 << 6) |
            // 0x29 gives 0xE9.
            cp = len == 1 ? c : char32_t(c & (0x7F >> len));
            for (int k = 1; k < len; ++k) {
                auto cc = uint8_t(s[i + size_t(k)]);
                if ((cc & 0xC0) != 0x80) { ok = false; break; }
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        // A lead byte that is cut short or followed by a non-continuation byte moves on by one
        // byte only, so the bytes after it are decoded afresh.
        if (!ok) {
            // A stray byte stands for itself, kept apart from real code points.
            out.push_back(0x110000 + c);
            ++i;
        } else {
            out.push_back(cp);
            i += size_t(len);
        }
    }
    return out;
}

struct CharSet {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool Contains(char32_t c) const {
        bool in = false;
        for (auto& r : ranges)
            if (c >= r.first && c <= r.second) { in = true; break; }
        // Membership is flipped by the negation flag, so "<!a-c>" holds every character outside a
        // to c.
        return in != negated;
    }
};

enum class Kind { Literal, Any, Set, Star, StarSet };

// ch is used only by Literal tokens, and set only by Set and StarSet tokens, where it indexes the
// sets vector.
struct Token {
    Kind kind;
    char32_t ch = 0;
    int set = -1;
};

// Parses a set starting after "<"; false when it is unterminated or empty.
bool ParseSet(const std::u32string& p, size_t& i, CharSet& set) {
    // The negation mark counts only directly after "<"; elsewhere "!" and "^" are plain members.
    if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) {
        set.negated = true;
        ++i;
    }
    while (i < p.size() && p[i] != U'>') {
        char32_t first = p[i++];
        char32_t last = first;
        // A "-" right before ">" is a member, not a range: "<a->" gives the two members "a" and
        // "-".
        if (i + 1 < p.size() && p[i] == U'-' && p[i + 1] != U'>') {
            last = p[i + 1];
            i += 2;
        }
        set.ranges.emplace_back(first, last);
    }
    // Both "<>" and "<!>" fail here because no member was read.
    if (i >= p.size() || set.ranges.empty()) return false;
    ++i;  // ">"
    return true;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name, size_t* steps) {
    if (steps) *steps = 0;
    // The lone "*" is answered without decoding, so it matches even an empty name.
    if (pattern == "*") return true;
    std::u32string p = Decode(pattern);
    std::u32string n = Decode(name);

    std::vector<Token> tokens;
    std::vector<CharSet> sets;
    for (size_t i = 0; i < p.size();) {
        char32_t c = p[i];
        // A run of stars acts like a single star, which keeps the token list short.
        if (c == U'*') {
            ++i;
            while (i < p.size() && p[i] == U'*') ++i;
            if (i < p.size() && p[i] == U'<') {
                ++i;
                CharSet s;
                // A bad set makes the whole match fail rather than being read literally.
                if (!ParseSet(p, i, s)) return false;
                sets.push_back(std::move(s));
                tokens.push_back({Kind::StarSet, 0, int(sets.size() - 1)});
            } else {
                tokens.push_back({Kind::Star});
            }
        } else if (c == U'?') {
            tokens.push_back({Kind::Any});
            ++i;
        } else if (c == U'<') {
            ++i;
            CharSet s;
            if (!ParseSet(p, i, s)) return false;
            sets.push_back(std::move(s));
            tokens.push_back({Kind::Set, 0, int(sets.size() - 1)});
        } else {
            tokens.push_back({Kind::Literal, c});
            ++i;
        }
    }

    // reach[j]: the tokens so far can consume exactly the first j characters.
    std::vector<char> reach(n.size() + 1, 0), next(n.size() + 1, 0);
    // Before any token only the empty prefix is consumed.
    reach[0] = 1;
    for (const Token& t : tokens) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (size_t j = 0; j <= n.size(); ++j) {
            switch (t.kind) {
                case Kind::Star:
                    // j ascends, so next[j - 1] is already final and the star extends its run one
                    // character at a time. With "a*" on "ab", the literal gives {1}, then the star
                    // gives {1, 2}, and position 2 is the name's end, so it matches.
                    if (reach[j] || (j > 0 && next[j - 1])) next[j] = 1;
                    break;
                case Kind::StarSet:
                    // Unlike a plain star, the run grows only over characters in the set; zero
                    // characters always qualify.
                    if (reach[j] || (j > 0 && next[j - 1] && sets[size_t(t.set)].Contains(n[j - 1]))) next[j] = 1;
                    break;
                case Kind::Any:
                    if (j > 0 && reach[j - 1]) next[j] = 1;
                    break;
                case Kind::Set:
                    if (j > 0 && reach[j - 1] && sets[size_t(t.set)].Contains(n[j - 1])) next[j] = 1;
                    break;
                case Kind::Literal:
                    if (j > 0 && reach[j - 1] && n[j - 1] == t.ch) next[j] = 1;
                    break;
            }
            any |= next[j] != 0;
        }
        // Each token scans every position of the name, which is the per-token cost counted here.
        if (steps) *steps += n.size() + 1;
        // Once no prefix is reachable, no later token can reach one, so the match stops early.
        if (!any) return false;
        reach.swap(next);
    }
    return reach[n.size()] != 0;
}

// Literal names are compared byte for byte, so pattern characters in them have no special meaning.
bool TNamePattern::Selects(std::string_view name) const { return Literal ? name == Text : WildcardMatch(Text, name); }

// The same characters decide where TDirSearch cuts a path into a fixed folder and per-level
// patterns.
bool HasWildcards(std::string_view s) {
    return s.find_first_of("*?<>|") != std::string_view::npos;
}

}  // namespace zip
