#include "explorer/filematch.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "platform/rtl/sysutils.h"

namespace {

using shell::MatchFileName;

struct MaskCase {
    const char* mask;
    std::string name;
    bool match;
    int failPos;  // checked when no match
};

class MaskTable : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskTable, MatchesAsDosDoes) {
    const MaskCase& c = GetParam();
    int failPos = -1;
    EXPECT_EQ(MatchFileName(c.mask, c.name, failPos), c.match) << c.mask << " vs " << c.name;
    if (!c.match) {
        EXPECT_EQ(failPos, c.failPos) << c.mask << " vs " << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, MaskTable, testing::Values(
    MaskCase{"*.*", "readme.txt", true, 0},
    MaskCase{"*.*", "README", true, 0},
    MaskCase{"*", "README", true, 0},
    MaskCase{"*", "readme.txt", false, 8},          // a star stops at the dot
    MaskCase{"*.txt", "NOTES.TXT", true, 0},
    MaskCase{"*.txt", "a.b.txt", false, 3},
    MaskCase{"?b.c", "ab.c", true, 0},
    MaskCase{"?b.c", "b.c", false, 2},
    MaskCase{"?b.c", "abb.c", false, 3},
    MaskCase{"?", ".", false, 1},                    // "?" never stands for a dot
    MaskCase{"?", "", false, 1},
    MaskCase{"abc", "abc", true, 0},
    MaskCase{"abc", "abc.", true, 0},
    MaskCase{"abc", "abc..", true, 0},               // trailing dots are all dropped
    MaskCase{"abc", "abc.d", false, 5},
    MaskCase{"abc", "abd", false, 3},
    MaskCase{"abc", "ab", false, 3},
    MaskCase{"a*x.txt", "abcx.txt", true, 0},
    MaskCase{"*x", "axbx", false, 3},                // the star ends at the first fit
    MaskCase{"a.", "a", true, 0},                     // a mask dot also matches the end
    MaskCase{"a.*", "a", true, 0},
    MaskCase{"*.", "name", true, 0},
    MaskCase{"*.", "name.x", false, 6},
    MaskCase{"", "", true, 0},
    MaskCase{"", "a", false, 1},
    MaskCase{"?.txt", "\xC3\xA9.txt", true, 0},      // one UTF-8 letter is one character
    MaskCase{"??.txt", "\xC3\xA9.txt", false, 3},
    MaskCase{"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true, 0},
    MaskCase{"\xC3\xA9", "\xC3\x89", false, 1},      // only ASCII letters fold case
    MaskCase{"abc", std::string("abc\0d", 5), false, 4},  // a zero byte is no terminator
    MaskCase{"*.TXT", "x.txt", true, 0}));

TEST(MaskMatcher, WildcardInNameRaisesOnceReached) {
    try {
        MatchFileName("*.*", "a*.txt");
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message, "Wildcards not allowed in FileName");
    }
    EXPECT_THROW(MatchFileName("a?", "a?"), rtl::Exception);
    // A mismatch before the wildcard ends the matching first.
    int failPos = 0;
    EXPECT_FALSE(MatchFileName("x*", "a*.txt", failPos));
    EXPECT_EQ(failPos, 1);
}

// The same rules written as recursion over the remaining mask and name, with the star
// tried at every length until what follows it fits.
enum class Ref { Match, Fail, Error };

bool IsWild(char c) { return c == '*' || c == '?'; }
char Up(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

Ref RefMatch(std::string_view m, std::string_view n) {
    if (!n.empty() && IsWild(n[0])) return Ref::Error;
    if (m.empty()) {
        if (n.empty()) return Ref::Match;
        return n[0] == '.' ? RefMatch(m, n.substr(1)) : Ref::Fail;
    }
    switch (m[0]) {
        case '?':
            return !n.empty() && n[0] != '.' ? RefMatch(m.substr(1), n.substr(1)) : Ref::Fail;
        case '.':
            if (n.empty()) return RefMatch(m.substr(1), n);
            return n[0] == '.' ? RefMatch(m.substr(1), n.substr(1)) : Ref::Fail;
        case '*': {
            std::string_view rest = m.substr(1);
            size_t litLen = 0;
            while (litLen < rest.size() && !IsWild(rest[litLen]) && rest[litLen] != '.') ++litLen;
            for (size_t k = 0;; ++k) {
                if (k < n.size() && IsWild(n[k])) return Ref::Error;
                bool fits = litLen > 0 && n.size() - k >= litLen;
                for (size_t j = 0; fits && j < litLen; ++j) fits = Up(n[k + j]) == Up(rest[j]);
                if (fits || k == n.size() || n[k] == '.') return RefMatch(rest, n.substr(k));
            }
        }
        default:
            return !n.empty() && Up(n[0]) == Up(m[0]) ? RefMatch(m.substr(1), n.substr(1)) : Ref::Fail;
    }
}

// Plain glob with backtracking, a star restricted to non-dots: whatever the lazy star
// accepts, it must accept too.
bool Backtracking(std::string_view m, std::string_view n) {
    if (m.empty()) return n.find_first_not_of('.') == std::string_view::npos;
    if (m[0] == '*') {
        for (size_t k = 0;; ++k) {
            if (Backtracking(m.substr(1), n.substr(k))) return true;
            if (k == n.size() || n[k] == '.') return false;
        }
    }
    if (m[0] == '.') {
        if (n.empty()) return Backtracking(m.substr(1), n);
        return n[0] == '.' && Backtracking(m.substr(1), n.substr(1));
    }
    if (n.empty() || n[0] == '.') return false;
    return (m[0] == '?' || Up(m[0]) == Up(n[0])) && Backtracking(m.substr(1), n.substr(1));
}

std::string RandomText(std::mt19937& rng, const char* alphabet, int maxLen) {
    std::string_view a(alphabet);
    std::string s(std::uniform_int_distribution<int>(0, maxLen)(rng), ' ');
    for (char& c : s) c = a[std::uniform_int_distribution<size_t>(0, a.size() - 1)(rng)];
    return s;
}

TEST(MaskMatcher, AgreesWithRecursiveMatcherOnRandomInput) {
    std::mt19937 rng(20261214);
    int matches = 0, errors = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string mask = RandomText(rng, "ab.B*?.*", 7);
        // One name in fifty carries a wildcard, to reach the error path.
        std::string name = RandomText(rng, i % 50 == 0 ? "aAb.*?" : "aAbB..", 7);
        Ref want = RefMatch(mask, name);
        std::optional<bool> got;
        try {
            got = MatchFileName(mask, name);
        } catch (const rtl::Exception&) {
        }
        if (want == Ref::Error) {
            ASSERT_FALSE(got.has_value()) << mask << " vs " << name;
            ++errors;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << mask << " vs " << name;
        ASSERT_EQ(*got, want == Ref::Match) << mask << " vs " << name;
        if (*got) {
            ++matches;
            ASSERT_TRUE(Backtracking(mask, name)) << mask << " vs " << name;
        }
    }
    // The inputs reach every outcome often enough to mean something.
    EXPECT_GT(matches, 5000);
    EXPECT_GT(errors, 100);
}

}  // namespace
