/*
 * Tests the AWK highlighter with the shared helpers. DumpLine renders a line as kind@offset"text"
 * tokens, using Names for the labels. The table tests fix exact tokenization on tricky lines, and
 * the word test checks every listed keyword, function and system variable and that matching is
 * case-sensitive. Export and canvas tests check which calls reach a formatter and how often the
 * canvas font is set. A final test runs the generic invariant checks over installed example
 * scripts and random bytes.
 */
#include "syntax/awk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
// The labels DumpLine prints for the token kinds; the expected strings below are written with
// them.
const KindNames Names = {"comment", "ident", "func", "key", "null", "num", "space", "str", "sym", "var"};
// Read only if present; the invariants test skips when nothing is found here.
const char* const Examples = "/usr/share/doc/mawk/examples";
}  // namespace

// Fixes the language name, filter string, attribute count and names, default colours and styles,
// and the identifier-character count. ResetRange must bring the range to 0, and LoadUserScheme(0)
// must fail.
TEST(AwkHighlighter, Identity) {
    ThkAWKSyn h;
    EXPECT_EQ(h.GetLanguageName(), "AWK Script");
    EXPECT_EQ(h.GetCapabilities().Bits(), 7);
    EXPECT_EQ(h.GetDefaultFilter(), "AWK Script (*.awk)|*.AWK");
    ASSERT_EQ(h.GetAttributeCount(), 9);
    EXPECT_EQ(h.GetAttribute(2)->Name(), "internal function");
    EXPECT_EQ(h.GetAttribute(8)->Name(), "system value");
    EXPECT_EQ(h.CommentAttri()->Foreground(), editor::clBlue);
    EXPECT_EQ(h.InterFuncAttri()->Foreground(), 4227200);
    EXPECT_EQ(h.KeyAttri()->Foreground(), 16711808);
    EXPECT_EQ(h.StringAttri()->Foreground(), editor::clTeal);
    EXPECT_EQ(h.SysVarAttri()->Foreground(), 33023);
    EXPECT_EQ(h.SymbolAttri()->IntegerStyle(), 1);
    EXPECT_EQ(h.SysVarAttri()->IntegerStyle(), 1);
    EXPECT_EQ(h.NumberAttri()->IntegerStyle(), 0);
    EXPECT_EQ(h.GetIdentifierChars().count(), 62u);
    h.ResetRange();
    EXPECT_EQ(h.GetRange(), 0u);
    EXPECT_FALSE(h.LoadUserScheme(0));
}

TEST(AwkHighlighter, TokenTable) {
    struct Case {
        const char* line;
        const char* tokens;
    };
    // Rows worth noting: keywords match only in their exact case ("BEGIN" is a key, "begin" and
    // "Begin" are not). "$1" is one symbol, but "$12" and "$1a" split after "$". Identifiers stop
    // at digits and underscores ("x1", "my_var", "atan2"). "next file" with any spaces between is
    // one keyword, but "nextfile" and "filex" are not. Single &, | and ? come out as ident, while
    // && || ?: are symbols. Strings honour backslash escapes, and an unclosed quote runs to the
    // end of the line as ident.
    const Case cases[] = {
        // From mawk's qsort.awk.
        {"function middle(x,y,z)  #return middle of 3",
         "key@0\"function\" space@8\" \" ident@9\"middle\" ident@15\"(\" ident@16\"x\" sym@17\",\" ident@18\"y\" "
         "sym@19\",\" ident@20\"z\" ident@21\")\" space@22\"  \" comment@24\"#return middle of 3\""},
        {"  { if ( z >= y )  return y",
         "space@0\"  \" sym@2\"{\" space@3\" \" key@4\"if\" space@6\" \" ident@7\"(\" space@8\" \" ident@9\"z\" "
         "space@10\" \" sym@11\">=\" space@13\" \" ident@14\"y\" space@15\" \" ident@16\")\" space@17\"  \" "
         "key@19\"return\" space@25\" \" ident@26\"y\""},
        {"BEGIN begin Begin NF nf", "key@0\"BEGIN\" space@5\" \" ident@6\"begin\" space@11\" \" ident@12\"Begin\" "
                                    "space@17\" \" var@18\"NF\" space@20\" \" ident@21\"nf\""},
        {"$1 $NF $12 $1a $", "sym@0\"$1\" space@2\" \" ident@3\"$\" var@4\"NF\" space@6\" \" ident@7\"$\" num@8\"12\" "
                             "space@10\" \" ident@11\"$\" num@12\"1\" ident@13\"a\" space@14\" \" ident@15\"$\""},
        {"3.14 x1 my_var atan2", "num@0\"3\" sym@1\".\" num@2\"14\" space@4\" \" ident@5\"x\" num@6\"1\" space@7\" \" "
                                 "ident@8\"my\" sym@10\"_\" ident@11\"var\" space@14\" \" ident@15\"atan\" num@19\"2\""},
        {"next file; next   file nextfile next filex next",
         "key@0\"next file\" sym@9\";\" space@10\" \" key@11\"next   file\" space@22\" \" ident@23\"nextfile\" "
         "space@31\" \" key@32\"next\" space@36\" \" ident@37\"filex\" space@42\" \" key@43\"next\""},
        {"a && b & c || d | e ?: f ? g", "ident@0\"a\" space@1\" \" sym@2\"&&\" space@4\" \" ident@5\"b\" space@6\" \" "
                                         "ident@7\"&\" space@8\" \" ident@9\"c\" space@10\" \" sym@11\"||\" space@13\" \" "
                                         "ident@14\"d\" space@15\" \" ident@16\"|\" space@17\" \" ident@18\"e\" "
                                         "space@19\" \" sym@20\"?:\" space@22\" \" ident@23\"f\" space@24\" \" "
                                         "ident@25\"?\" space@26\" \" ident@27\"g\""},
        {"x=\"a\\\"b\" y=\"c\\\\\" z", "ident@0\"x\" sym@1\"=\" str@2\"\"a\\\"b\"\" space@8\" \" ident@9\"y\" "
                                       "sym@10\"=\" str@11\"\"c\\\\\"\" space@16\" \" ident@17\"z\""},
        {"'it\"s' 'open", "str@0\"'it\"\" ident@4\"s\" ident@5\"' 'open\""},
        {"print \"open", "key@0\"print\" space@5\" \" ident@6\"\"open\""},
        {"/^[a-z]+$/ { gsub(/x/, \"y\") }",
         "sym@0\"/\" sym@1\"^\" ident@2\"[\" ident@3\"a\" sym@4\"-\" ident@5\"z\" ident@6\"]\" sym@7\"+\" ident@8\"$\" "
         "sym@9\"/\" space@10\" \" sym@11\"{\" space@12\" \" func@13\"gsub\" ident@17\"(\" sym@18\"/\" ident@19\"x\" "
         "sym@20\"/\" sym@21\",\" space@22\" \" str@23\"\"y\"\" ident@26\")\" space@27\" \" sym@28\"}\""},
        {"%=*=/=<=>=^==== !=!~! ++ += + -- -= -", "sym@0\"%=\" sym@2\"*=\" sym@4\"/=\" sym@6\"<=\" sym@8\">=\" sym@10\"^=\" "
                                               "sym@12\"==\" sym@14\"=\" space@15\" \" sym@16\"!=\" sym@18\"!~\" sym@20\"!\" "
                                               "space@21\" \" sym@22\"++\" space@24\" \" sym@25\"+=\" space@27\" \" "
                                               "sym@28\"+\" space@29\" \" sym@30\"--\" space@32\" \" sym@33\"-=\" "
                                               "space@35\" \" sym@36\"-\""},
        {".:;\\@`~\xe4", "sym@0\".\" sym@1\":\" sym@2\";\" sym@3\"\\\" sym@4\"@\" sym@5\"`\" sym@6\"~\" sym@7\"\xe4\""},
    };
    // One highlighter is reused for every row, so each row must tokenize the same regardless of
    // the row before it.
    ThkAWKSyn h;
    for (auto& c : cases) EXPECT_EQ(DumpLine(h, c.line, Names), c.tokens) << c.line;
}

// Each listed word alone must be one token of its group's kind.
TEST(AwkHighlighter, EveryListedWordWithItsKind) {
    ThkAWKSyn h;
    const std::pair<const char*, const char*> groups[] = {
        {"key", "BEGIN END break continue do else exit for function getline if print return while next"},
        {"func", "close cos delete exp gsub index int jindex jlength jsubstr length log match printf rand sin split "
                 "sprintf sqrt srand strftime sub substr system systime tolower toupper"},
        {"var", "ARGC ARGIND ARGV CONVFMT ENVIRON ERRNO FIELDWIDTH FILENAME FNR FS IGNORECASE NF NR OFMT OFS ORS "
                "RLENGTH RS RSTART SUBSEP"},
    };
    int n = 0;
    for (auto& [kind, words] : groups) {
        rtl::TStringList list;
        list.SetText(rtl::StringReplaceAll(words, " ", "\n"));
        for (int i = 0; i < list.Count(); ++i, ++n) {
            EXPECT_EQ(DumpLine(h, list[i], Names), std::string(kind) + "@0\"" + list[i] + "\"");
            // Flips the word's case: all-uppercase becomes lowercase ("BEGIN" to "begin"),
            // anything else becomes uppercase ("getline" to "GETLINE"). Only the first token's
            // label is compared, so the flipped form must begin as an identifier.
            EXPECT_EQ(DumpLine(h, rtl::UpperCase(list[i]) == list[i] ? rtl::LowerCase(list[i]) : rtl::UpperCase(list[i]),
                               Names)
                          .substr(0, 6),
                      "ident@");
        }
    }
    // 15 keywords + 27 functions + 20 variables = 62 listed words. atan2 makes 63, but as the
    // table shows it splits into "atan" and "2", so it can never match as a word.
    EXPECT_EQ(n + 1, 63);  // and atan2, which no word can reach
}

TEST(AwkHighlighter, ExportHooks) {
    // Records each FormatToken call as [text|attribute name or -|two flags]. In the trace only
    // space tokens set the second flag, and a final call with empty text and no attribute marks
    // the end of the line.
    struct Rec : TteExportFormatter {
        void FormatToken(const std::string& t, TteHighLightAttributes* a, bool f, bool s) override {
            out += "[" + t + "|" + (a ? a->Name() : "-") + "|" + (f ? "1" : "0") + (s ? "1" : "0") + "]";
        }
        std::string out;
    } rec;
    ThkAWKSyn h;
    // Exporting with no formatter attached must be harmless.
    h.SetExportLine("x");  // no formatter: nothing happens
    h.ExportFormatter = &rec;
    h.SetExportLine("NF>1 { print \"a\" } # c");
    while (!h.IsEndOfLine()) h.ExportNext();
    EXPECT_EQ(rec.out,
              "[NF|system value|00][>|symbol|00][1|number|00][ |space|01][{|symbol|00][ |space|01][print|reserved "
              "word|00][ |space|01][\"a\"|string|00][ |space|01][}|symbol|00][ |space|01][# c|comment|00][|-|00]");
}

// The font is set only when a token's attribute differs from what the canvas already has. "a b"
// keeps the defaults, so nothing is set. For "NR NF", SetLine sets colour and bold for NR (2
// sets); the colour 33023 is SysVarAttri's foreground from Identity. Moving to the space and then
// to NF switches twice more, adding 4 sets for a total of 6.
TEST(AwkHighlighter, CanvasTakesAttributeColoursOnlyWhenTheyDiffer) {
    ThkAWKSyn h;
    TRecordingCanvas canvas;
    h.SetCanvas(&canvas);
    h.SetLine("a b", 0);
    h.NextToLineEnd();
    EXPECT_EQ(canvas.Sets, 0);
    h.SetLine("NR NF", 0);
    EXPECT_EQ(canvas.Sets, 2);  // colour and bold
    EXPECT_EQ(canvas.FontColor(), 33023);
    h.NextToken();
    h.NextToken();
    EXPECT_EQ(canvas.Sets, 6);
    // canvas is declared after h, so it is destroyed first; clearing the pointer leaves h holding
    // no pointer to it.
    h.SetCanvas(nullptr);
}

TEST(AwkHighlighter, InvariantsOnMawkExamplesAndRandomBytes) {
    ThkAWKSyn h;
    namespace fs = std::filesystem;
    int files = 0;
    std::error_code ec;
    std::string all;
    // The error_code form means a missing directory just yields no entries instead of throwing.
    for (auto it = fs::directory_iterator(Examples, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".awk") continue;
        std::string text = ReadFile(it->path());
        CheckTextInvariants(h, text, int(TAwkTokenKind::tkNull), it->path());
        all += text;
        ++files;
    }
    CheckRandomBytes(h, int(TAwkTokenKind::tkNull), 256, 51);
    // The examples, joined and capped at 4000 characters, are the text for the edit-and-rescan
    // check. Without them, a one-line program is used instead.
    CheckRandomEditRescan(h, all.empty() ? "BEGIN { x = 1 }\n" : all.substr(0, 4000), {"\"", "'", "#", "\n", "next file"},
                          13, 60);
    // The skip comes last, so the random-byte and edit checks run even when no examples are
    // installed.
    if (files == 0) GTEST_SKIP() << "mawk's examples are not installed";
}
