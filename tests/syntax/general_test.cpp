/*
 * Exercises the configurable highlighter TteGeneralSyn, whose comment syntax comes from a set of
 * comment styles and whose keywords come from a list set by the caller. The range left at a line
 * end tells which comment is open: 3 for a C comment, 1 for an Ansi comment, 2 for a Pascal
 * comment and 4 for none. Changing the styles or the words makes registered editors rescan, so
 * their stored ranges follow the new rules. The keyword list is upper-cased on every path in,
 * whether set directly or loaded from the registry, and matching then ignores case.
 */
#include "syntax/general.h"

#include <gtest/gtest.h>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
const KindNames Names = {"comment", "ident", "key", "null", "num", "space", "str", "sym", "unk"};

// Builds an unsorted string list from literals, for SetKeyWords, which needs a modifiable list
// because it changes the list it is given.
rtl::TStringList Words(std::initializer_list<const char*> w) {
    rtl::TStringList l;
    for (auto s : w) l.Add(s);
    return l;
}
}  // namespace

TEST(GeneralHighlighter, Identity) {
    TteGeneralSyn h;
    EXPECT_EQ(h.GetLanguageName(), "General");
    EXPECT_EQ(h.GetDefaultFilter(), "");
    EXPECT_EQ(h.GetCapabilities().Bits(), 2);
    EXPECT_EQ(h.GetAttributeCount(), 7);
    // No comment style is set by default.
    EXPECT_TRUE(h.Comments() == CommentStyles{});
    h.ResetRange();
    // Range 4 is the state outside any comment.
    EXPECT_EQ(h.GetRange(), 4u);
}

TEST(GeneralHighlighter, TokenTableByCommentStyle) {
    struct Case {
        CommentStyles comments;
        const char* text;
        std::vector<const char*> lines;
    };
    // Without a style, "{", "(" and "/" are symbols and "}", "*" and ")" are unknown. Each style
    // enables only its own delimiters: with csAnsiStyle set, "(." is still a symbol. "#13" is a
    // string and "$1F" a number, and "'it''s'" comes out as two strings.
    std::vector<Case> cases = {
        {{}, "{ x } // x", {"sym@0\"{\" space@1\" \" ident@2\"x\" space@3\" \" unk@4\"}\" space@5\" \" comment@6\"// x\" => 4"}},
        {{}, "(* x *) /* y */ ; z", {"sym@0\"(\" unk@1\"*\" space@2\" \" ident@3\"x\" space@4\" \" unk@5\"*\" unk@6\")\" space@7\" \" "
                                     "sym@8\"/\" unk@9\"*\" space@10\" \" ident@11\"y\" space@12\" \" unk@13\"*\" sym@14\"/\" space@15\" \" "
                                     "sym@16\";\" space@17\" \" ident@18\"z\" => 4"}},
        {{csCStyle}, "/*/ a\n*/ /**/ b", {"comment@0\"/*/ a\" => 3", "comment@0\"*/\" space@2\" \" comment@3\"/**/\" space@7\" \" ident@8\"b\" => 4"}},
        {{csAnsiStyle}, "(* a\nb *)(.x", {"comment@0\"(* a\" => 1", "comment@0\"b *)\" sym@4\"(.\" ident@6\"x\" => 4"}},
        {{csPasStyle}, "{ a\n} b {c}", {"comment@0\"{ a\" => 2", "comment@0\"}\" space@1\" \" ident@2\"b\" space@3\" \" comment@4\"{c}\" => 4"}},
        {{csAsmStyle}, "mov ax, 1 ; load 'x'", {"ident@0\"mov\" space@3\" \" ident@4\"ax\" unk@6\",\" space@7\" \" num@8\"1\" space@9\" \" comment@10\"; load 'x'\" => 4"}},
        {{csBasStyle}, ";x", {"comment@0\";x\" => 4"}},
        {{}, "#13 $1F 'it''s' 1..2 1.5e3 ) +",
         {"str@0\"#13\" space@3\" \" num@4\"$1F\" space@7\" \" str@8\"'it'\" str@12\"'s'\" space@15\" \" num@16\"1\" "
          "unk@17\".\" unk@18\".\" num@19\"2\" space@20\" \" num@21\"1.5e3\" space@26\" \" unk@27\")\" space@28\" \" unk@29\"+\" => 4"}},
    };
    // The styles are set again before each case, and every case ends at range 4, so no state
    // passes from one case to the next.
    TteGeneralSyn h;
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        h.SetComments(c.comments);
        std::vector<std::string> want(c.lines.begin(), c.lines.end());
        EXPECT_EQ(DumpText(h, c.text, Names), want);
    }
}

TEST(GeneralHighlighter, KeywordsAreUpperCasedEverywhere) {
    TteGeneralSyn h;
    auto given = Words({"begin", "End", "my_word2"});
    h.SetKeyWords(given);
    // The given list itself is changed in place.
    EXPECT_EQ(given[0], "BEGIN");  // the given list itself is changed
    EXPECT_EQ(DumpLine(h, "begin BEGIN end END My_Word2 beginx", Names),
              "key@0\"begin\" space@5\" \" key@6\"BEGIN\" space@11\" \" key@12\"end\" space@15\" \" key@16\"END\" space@19\" \" "
              "key@20\"My_Word2\" space@28\" \" ident@29\"beginx\"");
    // Words with digits and underscores sort differently by byte and by letters; the lookup
    // uses the order it was sorted in.
    auto mixed = Words({"A_B", "AB", "A1", "A", "Z_", "_Z", "a_", "ZZZ"});
    h.SetKeyWords(mixed);
    // Every stored word, in any case, must still be found, which holds only if the lookup compares
    // in the same order the list was sorted in.
    for (const char* w : {"a_b", "ab", "a1", "a", "z_", "_z", "A_", "zzz"}) EXPECT_EQ(DumpLine(h, w, Names), std::string("key@0\"") + w + "\"");
    auto sorted = Words({"while", "do"});
    sorted.SetSorted(true);
    h.SetKeyWords(sorted);
    // Upper-casing a sorted list re-sorts it, so "WHILE" moves after "DO" to index 1.
    EXPECT_EQ(sorted.IndexOf("WHILE"), 1);
    EXPECT_EQ(DumpLine(h, "While", Names), "key@0\"While\"");
}

TEST(GeneralHighlighter, SettingsRescanEditors) {
    TteGeneralSyn h;
    editor::TteCustomEdit edit;
    edit.SetHighlighter(&h);
    edit.SetText("a { b\nc } d\ne");
    EXPECT_EQ(edit.LineRange(1), 4u);
    h.SetComments({csPasStyle});
    EXPECT_EQ(edit.LineRange(1), 2u);  // stored ranges follow the new rules
    EXPECT_EQ(edit.LineRange(2), 4u);
    h.SetComments({});
    EXPECT_EQ(edit.LineRange(1), 4u);
    TRecordingCanvas canvas;
    auto kw = Words({"e"});
    h.SetKeyWords(kw);
    edit.Paint(canvas, 2, 1);
    ASSERT_EQ(canvas.Texts.size(), 1u);
    EXPECT_TRUE(canvas.Texts[0].style.Contains(fsBold));
}

TEST(GeneralHighlighter, RegistryKeywords) {
    MemoryRegistry mem;
    TteGeneralSyn a, b;
    auto kw = Words({"alpha", "beta"});
    a.SetKeyWords(kw);
    a.KeyAttri()->SetForeground(editor::clRed);
    // The path here has no leading backslash, yet the reads below open it from the root, so both
    // forms name the same key.
    ASSERT_TRUE(a.SaveToRegistry(win::HKEY_CURRENT_USER, "Software\\QZ\\General"));
    {
        win::TRegistry r;
        ASSERT_TRUE(r.OpenKeyReadOnly("\\Software\\QZ\\General"));
        // Each word is stored followed by "\r\n".
        EXPECT_EQ(r.ReadString("KeyWords"), "ALPHA\r\nBETA\r\n");
    }
    ASSERT_TRUE(b.LoadFromRegistry(win::HKEY_CURRENT_USER, "Software\\QZ\\General"));
    EXPECT_EQ(b.KeyWords().Count(), 2);
    EXPECT_EQ(b.KeyAttri()->Foreground(), editor::clRed);
    EXPECT_EQ(DumpLine(b, "Beta", Names), "key@0\"Beta\"");
    {
        win::TRegistry r;
        r.OpenKey("\\Software\\QZ\\General", true);
        // The last word has no trailing "\r\n" and is still read as a word.
        r.WriteString("KeyWords", "gamma\r\ndelta");  // stored in lower case by another program
    }
    ASSERT_TRUE(b.LoadFromRegistry(win::HKEY_CURRENT_USER, "Software\\QZ\\General"));
    // Loading replaces the list, so "beta" from the earlier list is no longer a keyword.
    EXPECT_EQ(DumpLine(b, "gamma DELTA beta", Names), "key@0\"gamma\" space@5\" \" key@6\"DELTA\" space@11\" \" ident@12\"beta\"");
    {
        win::TRegistry r;
        r.OpenKey("\\Software\\QZ\\General", true);
        r.WriteInteger("KeyWords", 3);  // wrong type: as if missing
    }
    ASSERT_TRUE(b.LoadFromRegistry(win::HKEY_CURRENT_USER, "Software\\QZ\\General"));
    // A KeyWords value of the wrong type leaves the previous two words in place, and the load
    // still succeeds.
    EXPECT_EQ(b.KeyWords().Count(), 2);
    // A missing key makes the load fail.
    EXPECT_FALSE(b.LoadFromRegistry(win::HKEY_CURRENT_USER, "Software\\QZ\\Nothing"));
}

TEST(GeneralHighlighter, InvariantsAndRescans) {
    TteGeneralSyn h;
    // All four styles at once, so the delimiters of different styles meet in the same text.
    h.SetComments({csAnsiStyle, csPasStyle, csCStyle, csAsmStyle});
    CheckRandomBytes(h, int(TGeneralTokenKind::tkNull), 5, 21);
    CheckRandomEditRescan(h, "a (* b\n c *) { d\n } /* e\n */ f\n", {"(*", "*)", "{", "}", "/*", "*/", "\n", ";"}, 4, 300);
}
