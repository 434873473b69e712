/*
 * Tests the CA-Clipper highlighter with the same helpers used for AWK: fixed identity values, a
 * token table, a block comment that carries its range across lines, reserved words matched in any
 * case, and golden output plus invariant, random-byte and edit-rescan checks on a sample program.
 */
#include "syntax/clipper.h"

#include <gtest/gtest.h>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
const KindNames Names = {"comment", "dir", "ident", "key", "null", "num", "space", "str", "op", "unk"};
}

// Unlike the AWK highlighter, ResetRange leaves the range at 2, not 0.
TEST(ClipperHighlighter, Identity) {
    TcwCACSyn h;
    EXPECT_EQ(h.GetLanguageName(), "CA-Clipper");
    EXPECT_EQ(h.GetCapabilities().Bits(), 2);
    EXPECT_EQ(h.GetDefaultFilter(), "CA-Clipper files (*.prg, *.ch, *.inc)|*.PRG;*.CH;*.INC");
    EXPECT_EQ(h.GetAttributeCount(), 8);
    EXPECT_EQ(h.GetIdentifierChars().count(), 223u);
    h.ResetRange();
    EXPECT_EQ(h.GetRange(), 2u);
}

TEST(ClipperHighlighter, TokenTable) {
    struct Case {
        const char* line;
        const char* tokens;
    };
    // Rows worth noting: "*" starts a comment only at column 0; anywhere else it is an operator.
    // "#" starts a directive mid-line too, and the directive stops before a string or a "//"
    // comment. 'it''s' comes out as two strings rather than one with a doubled quote. Of the
    // control words only ENDIF, in any case, is a key. A leading "_" is unknown, "&&" and ".." are
    // pairs of single operators, and an unclosed quote runs to the end of the line.
    std::vector<Case> cases = {
        {"* note", "comment@0\"* note\""},
        {"  * x", "space@0\"  \" op@2\"*\" space@3\" \" ident@4\"x\""},
        {"a*b", "ident@0\"a\" op@1\"*\" ident@2\"b\""},
        {"#include \"inkey.ch\"", "dir@0\"#include \" str@9\"\"inkey.ch\"\""},
        {"a # b", "ident@0\"a\" space@1\" \" dir@2\"# b\""},
        {"#define X 1 // c", "dir@0\"#define X 1 \" comment@12\"// c\""},
        {"'it''s' \"a'b\" 'a\"b'", "str@0\"'it'\" str@4\"'s'\" space@7\" \" str@8\"\"a'b\"\" space@13\" \" str@14\"'a\"b'\""},
        {"DO CASE OTHERWISE NEXT TO Endif ENDIF endif", "ident@0\"DO\" space@2\" \" ident@3\"CASE\" space@7\" \" ident@8\"OTHERWISE\" "
                                                        "space@17\" \" ident@18\"NEXT\" space@22\" \" ident@23\"TO\" space@25\" \" "
                                                        "key@26\"Endif\" space@31\" \" key@32\"ENDIF\" space@37\" \" key@38\"endif\""},
        {"cust_id2 _x", "ident@0\"cust_id2\" space@8\" \" unk@9\"_\" ident@10\"x\""},
        {"&& 1..5 1.5E2", "op@0\"&\" op@1\"&\" space@2\" \" num@3\"1\" op@4\".\" op@5\".\" num@6\"5\" space@7\" \" num@8\"1.5E2\""},
        {"% \\ ^ ` | ~ \xb0", "unk@0\"%\" space@1\" \" unk@2\"\\\" space@3\" \" unk@4\"^\" space@5\" \" unk@6\"`\" space@7\" \" unk@8\"|\" "
                              "space@9\" \" unk@10\"~\" space@11\" \" unk@12\"\xb0\""},
        {"'open", "str@0\"'open\""},
        {"\"\"\"x\"", "str@0\"\"\"\"x\"\""},
    };
    TcwCACSyn h;
    for (auto& c : cases) EXPECT_EQ(DumpLine(h, c.line, Names), c.tokens) << c.line;
    EXPECT_EQ(DumpText(h, "x /* a\nb */ y", Names),
              (std::vector<std::string>{"ident@0\"x\" space@1\" \" comment@2\"/* a\" => 1", "comment@0\"b */\" space@4\" \" ident@5\"y\" => 2"}));
}

// Reserved words match regardless of case, but only as whole words: an extra or missing letter, or
// a word such as ENDWHILE that is not on the list, gives an identifier.
TEST(ClipperHighlighter, EveryReservedWordIgnoringCase) {
    TcwCACSyn h;
    for (const char* w : {"AADD", "TRANSFORM", "PARAMETERS", "FIELDNAME", "RECCOUNT", "ZAP", "sequence", "Keyboard"})
        EXPECT_EQ(DumpLine(h, w, Names), std::string("key@0\"") + w + "\"") << w;
    for (const char* w : {"AADD1", "TRANSFORMS", "ZA", "ENDWHILE"}) EXPECT_EQ(DumpLine(h, w, Names), std::string("ident@0\"") + w + "\"");
}

TEST(ClipperHighlighter, SampleProgram) {
    TcwCACSyn h;
    // Compares the sample's full tokenization with a stored golden file, then runs the generic
    // checks on the same text. The edit check inserts comment, string and directive starters and
    // newlines, which are the markers that change the range.
    CheckGolden(h, SampleDir() + "orders.prg", Names);
    CheckTextInvariants(h, ReadFile(SampleDir() + "orders.prg"), int(TClipperTokenKind::tkNull), "orders.prg");
    CheckRandomBytes(h, int(TClipperTokenKind::tkNull), 3, 8);
    CheckRandomEditRescan(h, ReadFile(SampleDir() + "orders.prg"), {"/*", "*/", "*", "\n", "'", "#", "//"}, 12, 300);
}
