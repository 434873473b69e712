// Shared helpers for highlighter tests: token dumps, scanning invariants, random-edit rescans.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/editor/editor.h"
#include "platform/rtl/text.h"
#include "syntax/highlighter.h"

namespace syntax_test {

struct Token {
    int kind;
    std::string text;
    int start;
    bool operator==(const Token&) const = default;
};

// Scans one line from Range; the end-of-line token is not included.
inline std::vector<Token> ScanLine(syntax::TteCustomHighLighter& h, std::string_view line, uint8_t range) {
    std::vector<Token> out;
    h.SetRange(range);
    h.SetLine(line, 0);
    for (size_t guard = 0; !h.IsEndOfLine() && guard <= line.size() + 1; ++guard) {
        out.push_back({h.GetTokenKind(), h.GetToken(), h.GetTokenStart()});
        h.NextToken();
    }
    return out;
}

inline std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line : rtl::SplitLines(text)) lines.emplace_back(line);
    return lines;
}

using KindNames = std::vector<std::string>;

inline std::string KindName(const KindNames& names, int kind) {
    if (kind >= 0 && size_t(kind) < names.size()) return names[size_t(kind)];
    // Appended rather than "?" + ..., which GCC 12 at -O3 misreads as an overlapping copy.
    std::string unknown = "?";
    unknown += std::to_string(kind);
    return unknown;
}

// "kind@start"text"" per token, blank-separated.
inline std::string Dump(const std::vector<Token>& tokens, const KindNames& names) {
    std::string s;
    for (auto& t : tokens) {
        if (!s.empty()) s += ' ';
        s += KindName(names, t.kind) + "@" + std::to_string(t.start) + "\"" + t.text + "\"";
    }
    return s;
}

// Every line of Text scanned from the reset range: its dump, then " => " and the range at its end.
inline std::vector<std::string> DumpText(syntax::TteCustomHighLighter& h, std::string_view text,
                                         const KindNames& names) {
    std::vector<std::string> out;
    h.ResetRange();
    uint8_t range = uint8_t(h.GetRange());
    for (auto& line : SplitLines(text)) {
        auto tokens = ScanLine(h, line, range);
        range = uint8_t(h.GetRange());
        out.push_back(Dump(tokens, names) + " => " + std::to_string(range));
    }
    return out;
}

// Only the tokens of one line scanned from the reset range, without the range.
inline std::string DumpLine(syntax::TteCustomHighLighter& h, std::string_view line, const KindNames& names) {
    h.ResetRange();
    return Dump(ScanLine(h, line, uint8_t(h.GetRange())), names);
}

// The contract on one line: tokens tile the line up to its first NUL without gap or overlap,
// every token but the last has at least one character, every call makes progress, the
// end-of-line token (kind NullKind, empty) is reached at the end and stays there.
inline void CheckLineInvariants(syntax::TteCustomHighLighter& h, std::string_view line, uint8_t range,
                                int NullKind, const std::string& context) {
    size_t end = line.find('\0');
    if (end == std::string_view::npos) end = line.size();
    h.SetRange(range);
    h.SetLine(line, 1);
    int expectedStart = 0;
    size_t calls = 0;
    while (!h.IsEndOfLine()) {
        std::string tok = h.GetToken();
        int start = h.GetTokenStart();
        if (start != expectedStart || tok.empty() || size_t(start) + tok.size() > end ||
            std::string_view(line).substr(size_t(start), tok.size()) != tok) {
            ADD_FAILURE() << context << ": token '" << tok << "' at " << start << " (expected at " << expectedStart
                          << ", line length " << end << ")";
            return;
        }
        expectedStart = start + int(tok.size());
        if (++calls > end + 1) {
            ADD_FAILURE() << context << ": no progress";
            return;
        }
        h.NextToken();
    }
    if (size_t(h.GetTokenStart()) != end || !h.GetToken().empty() || h.GetTokenKind() != NullKind)
        ADD_FAILURE() << context << ": end of line token at " << h.GetTokenStart() << " kind " << h.GetTokenKind()
                      << " text '" << h.GetToken() << "'";
    h.NextToken();
    if (!h.IsEndOfLine() || size_t(h.GetTokenStart()) != end)
        ADD_FAILURE() << context << ": scanning moved past the end of the line";
}

// Invariants over every line of a text, each from the range the previous line left.
inline void CheckTextInvariants(syntax::TteCustomHighLighter& h, std::string_view text, int NullKind,
                                const std::string& context) {
    h.ResetRange();
    uint8_t range = uint8_t(h.GetRange());
    int n = 0;
    for (auto& line : SplitLines(text)) {
        CheckLineInvariants(h, line, range, NullKind, context + " line " + std::to_string(++n));
        if (::testing::Test::HasFailure()) return;
        h.SetRange(range);
        h.SetLine(line, n);
        h.NextToLineEnd();
        range = uint8_t(h.GetRange());
    }
}

// Random lines (bytes 0..255, NUL included) from every range 0..Ranges-1.
inline void CheckRandomBytes(syntax::TteCustomHighLighter& h, int NullKind, int Ranges, unsigned Seed,
                             int Lines = 2000) {
    std::mt19937 rng(Seed);
    const char* hot = "\"'`#$%@&*()[]{}<>/\\;:.,-+=!?^|~_ \t\r\n0123456789eExXabcfABCF";
    for (int i = 0; i < Lines && !::testing::Test::HasFailure(); ++i) {
        std::string line(rng() % 40, ' ');
        for (auto& c : line) c = (rng() % 3) ? hot[rng() % std::strlen(hot)] : char(rng() % 256);
        uint8_t range = uint8_t(rng() % unsigned(Ranges));
        CheckLineInvariants(h, line, range, NullKind, "random line " + std::to_string(i));
    }
}

// Ranges an editor stores after a sequence of random edits agree with those of a fresh scan.
inline void CheckRandomEditRescan(syntax::TteCustomHighLighter& h, std::string_view text,
                                  const std::vector<std::string>& fragments, unsigned Seed, int Edits = 200) {
    std::mt19937 rng(Seed);
    editor::TteCustomEdit edit;
    edit.SetHighlighter(&h);
    edit.SetText(text);
    for (int e = 0; e < Edits && !::testing::Test::HasFailure(); ++e) {
        int lines = edit.LineCount();
        int line = lines ? int(rng() % unsigned(lines)) : 0;
        int col = lines ? int(rng() % (edit.Lines(line).size() + 1)) : 0;
        switch (rng() % 5) {
            case 0:
            case 1: edit.InsertText(line, col, fragments[rng() % fragments.size()]); break;
            case 2: if (lines) edit.DeleteText(line, col, int(rng() % 12) + 1); break;
            case 3: if (lines > 1) edit.DeleteLine(line); break;
            case 4: edit.InsertLine(lines ? line : 0, fragments[rng() % fragments.size()]); break;
        }
        editor::TteCustomEdit fresh;
        fresh.SetLines(edit.AllLines());
        fresh.SetHighlighter(&h);
        ASSERT_EQ(fresh.LineCount(), edit.LineCount());
        for (int i = 0; i < edit.LineCount(); ++i)
            ASSERT_EQ(edit.LineRange(i), fresh.LineRange(i)) << "after edit " << e << " at line " << i;
    }
}

// A canvas that records what is drawn.
class TRecordingCanvas : public editor::TTokenCanvas {
public:
    struct Text {
        int column, row;
        std::string text;
        editor::TColor brush, font;
        editor::TFontStyles style;
    };
    editor::TColor BrushColor() const override { return FBrush; }
    void SetBrushColor(editor::TColor c) override { FBrush = c; ++Sets; }
    editor::TColor FontColor() const override { return FFont; }
    void SetFontColor(editor::TColor c) override { FFont = c; ++Sets; }
    editor::TFontStyles FontStyle() const override { return FStyle; }
    void SetFontStyle(editor::TFontStyles s) override { FStyle = s; ++Sets; }
    void TextOut(int column, int row, std::string_view text) override {
        Texts.push_back({column, row, std::string(text), FBrush, FFont, FStyle});
    }
    std::vector<Text> Texts;
    int Sets = 0;

private:
    editor::TColor FBrush = editor::clWindow, FFont = editor::clWindowText;
    editor::TFontStyles FStyle;
};

// A file of the machine, or empty when absent.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string SampleDir() {
    return std::string(QZ_SOURCE_DIR) + "/tests/syntax/samples/";
}

// Compares the dump of a sample file (DumpText, one line per source line) with the reviewed
// dump stored beside it as <sample>.tokens; QZ_UPDATE_GOLDEN=1 rewrites that file instead.
inline void CheckGolden(syntax::TteCustomHighLighter& h, const std::string& sample, const KindNames& names) {
    std::string text = ReadFile(sample);
    ASSERT_FALSE(text.empty()) << "missing sample " << sample;
    std::string dump;
    for (auto& l : DumpText(h, text, names)) dump += l + "\n";
    const std::string golden = sample + ".tokens";
    if (const char* u = std::getenv("QZ_UPDATE_GOLDEN"); u && std::string(u) == "1") {
        std::ofstream(golden, std::ios::binary) << dump;
        return;
    }
    std::string want = ReadFile(golden);
    ASSERT_FALSE(want.empty()) << "missing " << golden;
    auto got = SplitLines(dump), exp = SplitLines(want);
    for (size_t i = 0; i < std::max(got.size(), exp.size()); ++i)
        EXPECT_EQ(i < got.size() ? got[i] : "", i < exp.size() ? exp[i] : "") << sample << " line " << i + 1;
}

// Turns registry access into the in-memory registry for one test.
class MemoryRegistry {
public:
    MemoryRegistry() {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
    }
    ~MemoryRegistry() { win::ClearMemoryRegistry(); }
};

}  // namespace syntax_test
