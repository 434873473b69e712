/*
 * Checks the Java highlighter TDcjJavaSyn in several ways: its fixed identity values, the tokens
 * and end-of-line range for a multi-line sample, a table of single-line edge cases, every reserved
 * word, how an attached editor paints it, and the shared invariant and rescan helpers. Each token
 * is written as label@column"text", with labels taken from Names. DumpText also appends "=> n",
 * the range each line leaves, and the next line starts lexing from that range.
 */
#include "syntax/java.h"

#include <gtest/gtest.h>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
// Labels the dump helpers print for the token kinds; every expected token string in this file is
// spelled with them.
const KindNames Names = {"comment", "doc", "ident", "inv", "key", "null", "num", "space", "str", "sym", "unk"};

// The sample reaches each cross-line state. It has a doc comment spread over three lines, a block
// comment opened on one line and closed on the next, escaped quotes inside both quote kinds, and a
// trailing line comment.
const char* const Source =
    "package demo;\n"
    "/**\n"
    " * Counts words. @since 1.0\n"
    " */\n"
    "public final class Words<T> {\n"
    "    private static long total = 0x1FL; /* shared\n"
    "       by all */ int $n_1 = 1..2;\n"
    "    String s = \"say \\\"hi\\\"\" + '\\'' + \"C:\\\\\";\n"
    "    if (x >>>= 2 != null) return; // done\n"
    "}\n";
}  // namespace

TEST(JavaHighlighter, Identity) {
    TDcjJavaSyn h;
    EXPECT_EQ(h.GetLanguageName(), "Java");
    EXPECT_EQ(h.GetCapabilities().Bits(), 2);
    EXPECT_EQ(h.GetDefaultFilter(), "Java files (*.java)|*.JAVA");
    ASSERT_EQ(h.GetAttributeCount(), 9);
    EXPECT_EQ(h.GetAttribute(1)->Name(), "documentation");
    EXPECT_EQ(h.GetAttribute(3)->Name(), "invalid symbol");
    EXPECT_TRUE(h.DocumentAttri()->Style().Contains(fsItalic));
    EXPECT_TRUE(h.KeyAttri()->Style().Contains(fsBold));
    EXPECT_EQ(h.SpaceAttri()->Foreground(), clWindow);
    auto ident = h.GetIdentifierChars();
    // 64 = 52 letters + 10 digits + '_' + '$'. The '$' check pins the one member that is not a
    // letter, digit or underscore.
    EXPECT_EQ(ident.count(), 64u);
    EXPECT_TRUE(ident['$']);
    h.ResetRange();
    // ResetRange gives range 3, the same value every line outside a comment ends with in the dump
    // below.
    EXPECT_EQ(h.GetRange(), 3u);
    // ExportNext throws EAbstractError for this highlighter, so export cannot be driven token by
    // token as it is for Pascal.
    EXPECT_THROW(h.ExportNext(), EAbstractError);
}

TEST(JavaHighlighter, SourceTokensAndRanges) {
    TDcjJavaSyn h;
    std::vector<std::string> want = {
        "key@0\"package\" space@7\" \" ident@8\"demo\" sym@12\";\" => 3",
        "doc@0\"/**\" => 2",
        "doc@0\" * Counts words. @since 1.0\" => 2",
        "doc@0\" */\" => 3",
        "key@0\"public\" space@6\" \" key@7\"final\" space@12\" \" key@13\"class\" space@18\" \" ident@19\"Words\" "
        "sym@24\"<\" ident@25\"T\" sym@26\">\" space@27\" \" sym@28\"{\" => 3",
        "space@0\"    \" key@4\"private\" space@11\" \" key@12\"static\" space@18\" \" key@19\"long\" space@23\" \" "
        "ident@24\"total\" space@29\" \" sym@30\"=\" space@31\" \" num@32\"0x1FL\" sym@37\";\" space@38\" \" "
        "comment@39\"/* shared\" => 1",
        "comment@0\"       by all */\" space@16\" \" key@17\"int\" space@20\" \" ident@21\"$n_1\" "
        "space@25\" \" sym@26\"=\" space@27\" \" num@28\"1\" sym@29\".\" sym@30\".\" num@31\"2\" sym@32\";\" => 3",
        "space@0\"    \" ident@4\"String\" space@10\" \" ident@11\"s\" space@12\" \" sym@13\"=\" space@14\" \" "
        "str@15\"\"say \\\"hi\\\"\"\" space@27\" \" sym@28\"+\" space@29\" \" str@30\"'\\''\" space@34\" \" sym@35\"+\" "
        "space@36\" \" str@37\"\"C:\\\\\"\" sym@43\";\" => 3",
        "space@0\"    \" key@4\"if\" space@6\" \" sym@7\"(\" ident@8\"x\" space@9\" \" sym@10\">>>=\" space@14\" \" "
        "num@15\"2\" space@16\" \" sym@17\"!=\" space@19\" \" key@20\"null\" sym@24\")\" space@25\" \" key@26\"return\" "
        "sym@32\";\" space@33\" \" comment@34\"// done\" => 3",
        "sym@0\"}\" => 3",
    };
    EXPECT_EQ(DumpText(h, Source, Names), want);
}

TEST(JavaHighlighter, TokenTable) {
    struct Case {
        const char* line;
        const char* tokens;
    };
    const Case cases[] = {
        {"If IF NULL if null", "ident@0\"If\" space@2\" \" ident@3\"IF\" space@5\" \" ident@6\"NULL\" space@10\" \" "
                               "key@11\"if\" space@13\" \" key@14\"null\""},
        {"/**/x", "doc@0\"/**/\" ident@4\"x\""},
        {"/*/ x", "comment@0\"/*/ x\""},
        {"a..b 1-2 1.5e10 10L", "ident@0\"a\" sym@1\".\" sym@2\".\" ident@3\"b\" space@4\" \" num@5\"1-2\" space@8\" \" "
                                "num@9\"1.5e10\" space@15\" \" num@16\"10L\""},
        {", # @ \\ ` \x80", "inv@0\",\" space@1\" \" inv@2\"#\" space@3\" \" inv@4\"@\" space@5\" \" unk@6\"\\\" space@7\" \" "
                            "unk@8\"`\" space@9\" \" unk@10\"\x80\""},
        {"a>>=b>>c>=d>e", "ident@0\"a\" sym@1\">>=\" ident@4\"b\" sym@5\">>\" ident@7\"c\" sym@8\">=\" ident@10\"d\" "
                          "sym@11\">\" ident@12\"e\""},
        {">>>x<<=y<<z<=w<v", "sym@0\">>>\" ident@3\"x\" sym@4\"<<=\" ident@7\"y\" sym@8\"<<\" ident@10\"z\" sym@11\"<=\" "
                             "ident@13\"w\" sym@14\"<\" ident@15\"v\""},
        {"!=== *=%=^=&&&=||+++=---=|=", "sym@0\"!=\" sym@2\"==\" space@4\" \" sym@5\"*=\" sym@7\"%=\" sym@9\"^=\" "
                                        "sym@11\"&&\" sym@13\"&=\" sym@15\"||\" sym@17\"++\" sym@19\"+=\" sym@21\"--\" "
                                        "sym@23\"-=\" sym@25\"|=\""},
        {"a/=b/c", "ident@0\"a\" sym@1\"/=\" ident@3\"b\" sym@4\"/\" ident@5\"c\""},
        {"\"open 'x", "str@0\"\"open 'x\""},
        {"'open \"x", "str@0\"'open \"x\""},
        {"\"\"\"x\" \"\"", "str@0\"\"\"\"x\"\" space@5\" \" str@6\"\"\"\""},
        {"synchronized strictfp instanceof Synchronized", "key@0\"synchronized\" space@12\" \" key@13\"strictfp\" "
                                                          "space@21\" \" key@22\"instanceof\" space@32\" \" "
                                                          "ident@33\"Synchronized\""},
    };
    TDcjJavaSyn h;
    for (auto& c : cases) EXPECT_EQ(DumpLine(h, c.line, Names), c.tokens) << c.line;
}

// Each reserved word alone is a key. With '$' appended, the whole run is one identifier, so a
// keyword must match the full identifier run and not just a prefix.
TEST(JavaHighlighter, EveryReservedWord) {
    TDcjJavaSyn h;
    for (const char* w : {"abstract", "boolean", "break", "byte", "case", "catch", "char", "class", "const",
                          "continue", "default", "do", "double", "else", "extends", "false", "final", "finally",
                          "float", "for", "goto", "if", "implements", "import", "instanceof", "int", "interface",
                          "long", "native", "new", "null", "package", "private", "protected", "public", "return",
                          "short", "static", "strictfp", "super", "switch", "synchronized", "this", "throw", "throws",
                          "transient", "true", "try", "void", "volatile", "while"}) {
        EXPECT_EQ(DumpLine(h, w, Names), std::string("key@0\"") + w + "\"");
        EXPECT_EQ(DumpLine(h, std::string(w) + "$", Names), std::string("ident@0\"") + w + "$\"");
    }
    // Later Java words, the capitalised Void and the prefix fi are not keys.
    for (const char* w : {"var", "record", "enum", "assert", "Void", "fi"})
        EXPECT_EQ(DumpLine(h, w, Names), std::string("ident@0\"") + w + "\"");
}

// Painting three lines through an editor shows how attributes are used. Texts[0] is the bold int
// keyword and Texts[1] the space drawn with font colour clWindow. The last text is the doc
// comment's continuation line in italic.
TEST(JavaHighlighter, SpaceIsDrawnInTheWindowColour) {
    TDcjJavaSyn h;
    TRecordingCanvas canvas;
    editor::TteCustomEdit edit;
    edit.SetHighlighter(&h);
    edit.SetText("int x;\n/** a\n b */");
    edit.Paint(canvas, 0, 3);
    ASSERT_GE(canvas.Texts.size(), 6u);
    EXPECT_EQ(canvas.Texts[1].text, " ");
    EXPECT_EQ(canvas.Texts[1].font, clWindow);
    EXPECT_TRUE(canvas.Texts[0].style.Contains(fsBold));
    EXPECT_EQ(canvas.Texts.back().text, " b */");
    EXPECT_TRUE(canvas.Texts.back().style.Contains(fsItalic));
    // The editor keeps a range per line, and index 2 must hold rsDocument, the state carried by
    // the doc comment opened on the line before.
    EXPECT_EQ(edit.LineRange(2), uintptr_t(TJavaRangeState::rsDocument));
}

TEST(JavaHighlighter, InvariantsAndRescans) {
    TDcjJavaSyn h;
    // Runs the shared invariant checks over the sample and over random bytes, passing tkNull's
    // value. Then random edits that open or close comments and strings, or split lines, must
    // rescan to the same tokens a full scan gives.
    CheckTextInvariants(h, Source, int(TJavaTokenKind::tkNull), "source");
    CheckRandomBytes(h, int(TJavaTokenKind::tkNull), 4, 31);
    CheckRandomEditRescan(h, Source, {"/*", "*/", "/**", "\"", "'", "\n", "//", "x\ny"}, 9, 80);
}
