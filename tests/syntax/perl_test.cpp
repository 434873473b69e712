#include "syntax/perl.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
const KindNames Names = {"comment", "ident", "key", "null", "num", "op", "pragma", "space", "str", "sym", "unk", "var"};
}

TEST(PerlHighlighter, Identity) {
    TDcjPerlSyn h;
    EXPECT_EQ(h.GetLanguageName(), "Perl");
    EXPECT_EQ(h.GetCapabilities().Bits(), 2);
    EXPECT_EQ(h.GetDefaultFilter(), "Perl files (*.pl,*.pm,*.cgi)|*.PL;*.PM;*.CGI");
    EXPECT_EQ(h.GetAttributeCount(), 11);
    EXPECT_TRUE(h.VariableAttri()->Style().Contains(fsBold));
    EXPECT_TRUE(h.PragmaAttri()->Style().Contains(fsBold));
    auto ids = h.GetIdentifierChars();
    EXPECT_TRUE(ids.test('$') && ids.test('%') && ids.test('@') && ids.test('_'));
    // 66 = 52 letters + 10 digits + $, %, @ and _.
    EXPECT_EQ(ids.count(), 66u);
    h.SetRange(77);  // stored, never used
    h.SetLine("\"open", 0);
    h.NextToLineEnd();
    // After lexing an unclosed string the stored 77 is unchanged; ResetRange then sets 0.
    EXPECT_EQ(h.GetRange(), 77u);
    h.ResetRange();
    EXPECT_EQ(h.GetRange(), 0u);
}

TEST(PerlHighlighter, TokenTable) {
    struct Case {
        const char* line;
        const char* tokens;
    };
    // Special variables match case-sensitively, so $ARGV is one but $argv is not. $10 lexes as $1
    // followed by the number 0, and 1e-5 splits after 1e. A lone . is a number while .x starts
    // with a symbol. %h, a lone % and a lone $ are identifiers. $^W and a bare $^ are variables
    // but $^a splits. Operators take the longest match, and # inside a double-quoted string is not
    // a comment. A backslash in a single-quoted string does not stop the closing quote from ending
    // it, and backticks are unknown.
    std::vector<Case> cases = {
        // Lines as they stand in the Perl library (strict.pm, Exporter.pm, Carp.pm).
        {"use strict;", "key@0\"use\" space@3\" \" pragma@4\"strict\" sym@10\";\""},
        {"my $pkg = shift;", "key@0\"my\" space@2\" \" ident@3\"$pkg\" space@7\" \" sym@8\"=\" space@9\" \" key@10\"shift\" sym@15\";\""},
        {"return 1 unless @ARGV; # done",
         "key@0\"return\" space@6\" \" num@7\"1\" space@8\" \" key@9\"unless\" space@15\" \" var@16\"@ARGV\" sym@21\";\" space@22\" \" comment@23\"# done\""},
        {"$ARGV $argv @INC %INC $_ $0 $10", "var@0\"$ARGV\" space@5\" \" ident@6\"$argv\" space@11\" \" var@12\"@INC\" space@16\" \" var@17\"%INC\" "
                                           "space@21\" \" var@22\"$_\" space@24\" \" var@25\"$0\" space@27\" \" var@28\"$1\" num@30\"0\""},
        {"if If IF eq EQ", "key@0\"if\" space@2\" \" ident@3\"If\" space@5\" \" ident@6\"IF\" space@8\" \" op@9\"eq\" space@11\" \" ident@12\"EQ\""},
        {"1..10 1e-5 0x1F .5 . .x y", "num@0\"1\" sym@1\"..\" num@3\"10\" space@5\" \" num@6\"1e\" sym@8\"-\" num@9\"5\" space@10\" \" "
                                    "num@11\"0x1F\" space@15\" \" num@16\".5\" space@18\" \" num@19\".\" space@20\" \" sym@21\".\" ident@22\"x\" space@23\" \" ident@24\"y\""},
        {"x= x x", "sym@0\"x=\" space@2\" \" ident@3\"x\" space@4\" \" sym@5\"x\""},
        {"%h % %= $^W $^a $^", "ident@0\"%h\" space@2\" \" ident@3\"%\" space@4\" \" sym@5\"%=\" space@7\" \" var@8\"$^W\" space@11\" \" "
                                "ident@12\"$\" sym@13\"^\" ident@14\"a\" space@15\" \" var@16\"$^\""},
        {"$x ||= $y <=> $z ** 2", "ident@0\"$x\" space@2\" \" sym@3\"||=\" space@6\" \" ident@7\"$y\" space@9\" \" sym@10\"<=>\" "
                                  "space@13\" \" ident@14\"$z\" space@16\" \" sym@17\"**\" space@19\" \" num@20\"2\""},
        {"&&= <<= >>= **= ... .= =~ !~ -> :: ^=", "sym@0\"&&=\" space@3\" \" sym@4\"<<=\" space@7\" \" sym@8\">>=\" space@11\" \" sym@12\"**=\" space@15\" \" "
                                                  "sym@16\"...\" space@19\" \" sym@20\".=\" space@22\" \" sym@23\"=~\" space@25\" \" sym@26\"!~\" space@28\" \" "
                                                  "sym@29\"->\" space@31\" \" sym@32\"::\" space@34\" \" sym@35\"^=\""},
        {"\"a \\\"q\\\" #\" 'b\\' c", "str@0\"\"a \\\"q\\\" #\"\" space@11\" \" str@12\"'b\\'\" space@16\" \" ident@17\"c\""},
        {"\"\\\\\" y \"open", "str@0\"\"\\\\\"\" space@4\" \" ident@5\"y\" space@6\" \" str@7\"\"open\""},
        {"`ls` \xa9", "unk@0\"`\" ident@1\"ls\" unk@3\"`\" space@4\" \" unk@5\"\xa9\""},
        {"$FORMAT_LINE_BREAK_CHARACTERS $SYSTEM_FD_MAX", "var@0\"$FORMAT_LINE_BREAK_CHARACTERS\" space@29\" \" var@30\"$SYSTEM_FD_MAX\""},
    };
    // In "x= x x", x= is one symbol, the middle x is an identifier and the final x is a symbol.
    TDcjPerlSyn h;
    for (auto& c : cases) EXPECT_EQ(DumpLine(h, c.line, Names), c.tokens) << c.line;
    // No state crosses lines: an open string ends with its line.
    EXPECT_EQ(DumpText(h, "print \"a\nb\"", Names),
              (std::vector<std::string>{"key@0\"print\" space@5\" \" str@6\"\"a\" => 0", "ident@0\"b\" str@1\"\"\" => 0"}));
}

TEST(PerlHighlighter, KeywordKinds) {
    TDcjPerlSyn h;
    std::vector<std::pair<const char*, const char*>> words = {
        {"abs", "key"}, {"getprotobynumber", "key"}, {"write", "key"}, {"m", "key"}, {"qq", "key"},
        {"xor", "op"}, {"cmp", "op"}, {"vars", "pragma"}, {"diagnostics", "pragma"},
        {"$EFFECTIVE_GROUP_ID", "var"}, {"$OUTPUT_FIELD_SEPARATOR", "var"}, {"$SIG", "var"},
        {"y", "ident"}, {"strict_", "ident"}, {"Use", "ident"}, {"$sig", "ident"}, {"@argv", "ident"}};
    for (auto& [w, kind] : words)
        EXPECT_EQ(DumpLine(h, w, Names), std::string(kind) + "@0\"" + w + "\"");
}

TEST(PerlHighlighter, InvariantsOnPerlModulesAndRandomBytes) {
    TDcjPerlSyn h;
    namespace fs = std::filesystem;
    int files = 0;
    std::error_code ec;
    // Checks at most 60 .pm files; if /usr/share/perl cannot be opened, ec is set and the loop
    // does not run.
    for (auto it = fs::recursive_directory_iterator("/usr/share/perl", ec); !ec && it != fs::recursive_directory_iterator() && files < 60;
         it.increment(ec)) {
        if (it->path().extension() != ".pm") continue;
        CheckTextInvariants(h, ReadFile(it->path()), int(TPerlTokenKind::tkNull), it->path());
        ++files;
    }
    // Random bytes are checked before the skip, so they run whether or not modules were found.
    CheckRandomBytes(h, int(TPerlTokenKind::tkNull), 256, 5);
    if (files == 0) GTEST_SKIP() << "no Perl modules under /usr/share/perl";
}
