/*
 * Tests the VBScript highlighter TlbVbsSyn: its fixed properties, a token table, a short script
 * whose lines scan independently, every reserved word in several casings, how it updates a
 * recording canvas, and invariants on random input and edits. No line carries state to the next:
 * the range stays 1 after every line, and scanning never changes a range set by SetRange. The
 * scheme functions find nothing: listing empties the list and loading fails.
 */
#include "syntax/vbscript.h"

#include <gtest/gtest.h>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
// These labels are the same as the Tcl list without key2.
const KindNames Names = {"comment", "ident", "key", "null", "num", "space", "str", "sym", "unk"};

// A script of the kind the host runs, written for this test.
const char* const Script =
    "Option Explicit\r\n"
    "' Renames the selected files\r\n"
    "Dim fso, n : n = 0\r\n"
    "Sub Main()\r\n"
    "  Set fso = CreateObject(\"Scripting.FileSystemObject\")\r\n"
    "  If n <> 0 And #1/1/2000# < Now Then MsgBox \"n = \"\"\" & n & \"\"\"\" : End If\r\n"
    "  For Each f In fso.GetFolder(\".\").Files : n = n + 1.5E3 : Next\r\n"
    "End Sub\r\n";
}  // namespace

TEST(VbsHighlighter, Identity) {
    TlbVbsSyn h;
    EXPECT_EQ(h.GetLanguageName(), "MS VBScript");
    EXPECT_EQ(h.GetCapabilities().Bits(), 3);
    EXPECT_EQ(h.GetDefaultFilter(), "VBScript files (*.vbs)|*.VBS");
    EXPECT_EQ(h.GetAttributeCount(), 7);
    EXPECT_EQ(h.GetAttribute(0)->Name(), "comment");
    EXPECT_EQ(h.GetAttribute(2)->Name(), "number");
    EXPECT_TRUE(h.CommentAttri()->Style().Contains(fsItalic));
    EXPECT_TRUE(h.KeyAttri()->Style().Contains(fsBold));
    EXPECT_EQ(h.GetIdentifierChars().count(), 63u);
    h.ResetRange();
    // ResetRange sets 1, the only range that scanning produces.
    EXPECT_EQ(h.GetRange(), 1u);
    h.SetRange(200);
    h.SetLine("'x", 0);
    h.NextToLineEnd();
    EXPECT_EQ(h.GetRange(), 200u);  // scanning never changes it
    rtl::TStringList schemes;
    schemes.Add("x");
    h.ListUserSchemes(schemes);
    // The list is emptied, not left alone as in the SQL highlighter.
    EXPECT_EQ(schemes.Count(), 0);
    EXPECT_FALSE(h.LoadUserScheme(0));
    // Export is not implemented: SetExportLine throws EAbstractError.
    EXPECT_THROW(h.SetExportLine("x"), EAbstractError);
}

TEST(VbsHighlighter, TokenTable) {
    struct Case {
        const char* line;
        const char* tokens;
    };
    // Rem is only a keyword here, and only ' starts a comment. &H1F is not read as a number.
    // "1E-5" splits at the minus, and ".5" is a dot followed by a number. "<>", "<=" and ">=" are
    // single symbols, while "=>" is two. Brackets and other unlisted punctuation come out as
    // one-character identifiers. A control byte joins the surrounding whitespace token. An empty
    // line yields no tokens.
    const Case cases[] = {
        {"Rem not a comment 'but this is",
         "key@0\"Rem\" space@3\" \" key@4\"not\" space@7\" \" ident@8\"a\" space@9\" \" ident@10\"comment\" space@17\" \" "
         "comment@18\"'but this is\""},
        {"REM rem", "key@0\"REM\" space@3\" \" key@4\"rem\""},
        {"&H1F", "sym@0\"&\" ident@1\"H1F\""},
        {"1.5E3 1E-5 .5", "num@0\"1.5E3\" space@5\" \" num@6\"1E\" sym@8\"-\" num@9\"5\" space@10\" \" sym@11\".\" num@12\"5\""},
        {"Wend WEND wend", "key@0\"Wend\" space@4\" \" key@5\"WEND\" space@9\" \" key@10\"wend\""},
        {"To Step Nothing True ByVal New",
         "ident@0\"To\" space@2\" \" ident@3\"Step\" space@7\" \" ident@8\"Nothing\" space@15\" \" ident@16\"True\" "
         "space@20\" \" ident@21\"ByVal\" space@26\" \" ident@27\"New\""},
        {"a<>b a=>b a<=b a>=b", "ident@0\"a\" sym@1\"<>\" ident@3\"b\" space@4\" \" ident@5\"a\" sym@6\"=\" sym@7\">\" "
                                "ident@8\"b\" space@9\" \" ident@10\"a\" sym@11\"<=\" ident@13\"b\" space@14\" \" "
                                "ident@15\"a\" sym@16\">=\" ident@18\"b\""},
        {"'", "comment@0\"'\""},
        {"[x] !$%?\\@`|~\xe9", "ident@0\"[\" ident@1\"x\" ident@2\"]\" space@3\" \" ident@4\"!\" ident@5\"$\" ident@6\"%\" "
                               "ident@7\"?\" ident@8\"\\\" ident@9\"@\" ident@10\"`\" ident@11\"|\" ident@12\"~\" ident@13\"\xe9\""},
        {"#1/1/2000# #open", "str@0\"#1/1/2000#\" space@10\" \" str@11\"#open\""},
        {"\"it\"\"s\" \"open", "str@0\"\"it\"\" str@4\"\"s\"\" space@7\" \" str@8\"\"open\""},
        {"\"\" \"\"\"q\"", "str@0\"\"\"\" space@2\" \" str@3\"\"\"\"q\"\""},
        {"\"\"\"", "str@0\"\"\"\"\""},
        {"x_1 = _y", "ident@0\"x_1\" space@3\" \" sym@4\"=\" space@5\" \" ident@6\"_y\""},
        {"property Randomize EXPLICIT xor", "key@0\"property\" space@8\" \" key@9\"Randomize\" space@18\" \" "
                                            "key@19\"EXPLICIT\" space@27\" \" key@28\"xor\""},
        {"\t \x01", "space@0\"\t \x01\""},
        {"", ""},
    };
    TlbVbsSyn h;
    for (auto& c : cases) EXPECT_EQ(DumpLine(h, c.line, Names), c.tokens) << c.line;
}

TEST(VbsHighlighter, ScriptLinesAreIndependent) {
    TlbVbsSyn h;
    // DumpText splits on the CRLF endings, giving eight lines.
    auto lines = DumpText(h, Script, Names);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "key@0\"Option\" space@6\" \" key@7\"Explicit\" => 1");
    EXPECT_EQ(lines[1], "comment@0\"' Renames the selected files\" => 1");
    // Four quotation marks in a row are one token: the opening pair is skipped first.
    EXPECT_EQ(lines[5],
              "space@0\"  \" key@2\"If\" space@4\" \" ident@5\"n\" space@6\" \" sym@7\"<>\" space@9\" \" num@10\"0\" "
              "space@11\" \" key@12\"And\" space@15\" \" str@16\"#1/1/2000#\" space@26\" \" sym@27\"<\" space@28\" \" "
              "ident@29\"Now\" space@32\" \" key@33\"Then\" space@37\" \" ident@38\"MsgBox\" space@44\" \" "
              "str@45\"\"n = \"\" str@51\"\"\"\" space@53\" \" sym@54\"&\" space@55\" \" ident@56\"n\" space@57\" \" "
              "sym@58\"&\" space@59\" \" str@60\"\"\"\"\"\" space@64\" \" sym@65\":\" space@66\" \" "
              "key@67\"End\" space@70\" \" key@71\"If\" => 1");
    // An unclosed string or date ends with its line; the next line starts fresh.
    EXPECT_EQ(DumpText(h, "x = \"abc\nDim #1/2\nEnd", Names),
              (std::vector<std::string>{"ident@0\"x\" space@1\" \" sym@2\"=\" space@3\" \" str@4\"\"abc\" => 1",
                                        "key@0\"Dim\" space@3\" \" str@4\"#1/2\" => 1", "key@0\"End\" => 1"}));
}

TEST(VbsHighlighter, EveryReservedWordInEveryCase) {
    TlbVbsSyn h;
    for (const char* w : {"And", "Call", "Case", "Class", "Const", "Dim", "Do", "Each", "Else", "End", "Eqv", "Erase",
                          "Error", "Exit", "Explicit", "For", "Function", "Get", "If", "Imp", "Is", "Let", "Loop",
                          "Mod", "Next", "Not", "On", "Option", "Or", "Private", "property", "Public", "Randomize",
                          "ReDim", "Rem", "Select", "Set", "Sub", "Then", "Wend", "While", "Xor"}) {
        EXPECT_EQ(DumpLine(h, w, Names), std::string("key@0\"") + w + "\"");
        EXPECT_EQ(DumpLine(h, rtl::UpperCase(w), Names), "key@0\"" + rtl::UpperCase(w) + "\"");
        EXPECT_EQ(DumpLine(h, rtl::LowerCase(w), Names), "key@0\"" + rtl::LowerCase(w) + "\"");
        // An appended digit makes a non-keyword, so the lookup matches whole words only.
        EXPECT_EQ(DumpLine(h, std::string(w) + "1", Names), std::string("ident@0\"") + w + "1\"");
    }
    // Same letters by hash, different words.
    for (const char* w : {"Dni", "Fi", "Ro", "Nto", "En_d", "Sbu", "Iff"})
        EXPECT_EQ(DumpLine(h, w, Names), std::string("ident@0\"") + w + "\"");
}

TEST(VbsHighlighter, CanvasTakesAttributeColoursOnlyWhenTheyDiffer) {
    TlbVbsSyn h;
    h.StringAttri()->SetForeground(editor::clTeal);
    TRecordingCanvas canvas;
    h.SetCanvas(&canvas);
    h.SetLine("a b", 0);
    h.NextToLineEnd();
    // Tokens in default colours leave the canvas untouched.
    EXPECT_EQ(canvas.Sets, 0);
    h.SetLine("\"s\" Dim", 0);
    // SetLine already scans the first token and applies its colour to the canvas.
    EXPECT_EQ(canvas.Sets, 1);
    EXPECT_EQ(canvas.FontColor(), editor::clTeal);
    h.NextToken();  // space: font back to window text
    h.NextToken();  // Dim: bold
    EXPECT_EQ(canvas.Sets, 3);
    EXPECT_TRUE(canvas.FontStyle().Contains(fsBold));
    h.NextToken();  // end of line leaves the canvas alone
    EXPECT_TRUE(h.IsEndOfLine());
    EXPECT_EQ(canvas.Sets, 3);
    // The canvas is cleared here because it is destroyed before h.
    h.SetCanvas(nullptr);
}

TEST(VbsHighlighter, InvariantsAndRescans) {
    TlbVbsSyn h;
    CheckTextInvariants(h, Script, int(TVbsTokenKind::tkNull), "script");
    // The invariants are checked on the script, and the other calls scan random bytes and random
    // edits that insert quotes, comment starters and line breaks.
    CheckRandomBytes(h, int(TVbsTokenKind::tkNull), 256, 21);
    CheckRandomEditRescan(h, Script, {"\"", "#", "'", "\n", "Rem", "x\ny", "<>"}, 3, 60);
}
