/*
 * Tests the Tcl/Tk highlighter TsiTCLTKSyn: its fixed properties, token dumps of a library script
 * and single lines, scanning from each comment range set with ScanLine, the two keyword lists and
 * their casing, registry save and load, and invariants on installed library scripts and random
 * input. Range 4 is the state that ordinary lines end in. Only the registry test sets up a
 * MemoryRegistry.
 */
#include "syntax/tcltk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
// This label list adds "space" and "key2" for the second keyword list, compared with the SQL
// labels.
const KindNames Names = {"comment", "ident", "key", "null", "num", "space", "str", "sym", "unk", "key2"};
// The tests read scripts from this fixed system path. The invariants test skips when it finds no
// .tcl file there.
const char* const TclLibrary = "/usr/share/tcltk/tcl8.6";

// This client counts rescans and repaints separately, so the keyword tests can check that each
// setter asks for exactly one of each.
struct Counting : editor::THighlighterClient {
    void Invalidate() override { ++invalidated; }
    void RescanAll() override { ++rescanned; }
    void HighlighterFreed(editor::THighlighterScanner*) override {}
    int invalidated = 0, rescanned = 0;
};
}  // namespace

TEST(TclHighlighter, Identity) {
    TsiTCLTKSyn h;
    EXPECT_EQ(h.GetLanguageName(), "Tcl/Tk");
    EXPECT_EQ(h.GetCapabilities().Bits(), 2);
    EXPECT_EQ(h.GetDefaultFilter(), "");
    ASSERT_EQ(h.GetAttributeCount(), 8);
    EXPECT_EQ(h.GetAttribute(4)->Name(), "second reserved word");
    EXPECT_TRUE(h.SecondKeyAttri()->Style().Contains(fsBold));
    EXPECT_TRUE(h.CommentAttri()->Style().Contains(fsItalic));
    // The first list comes filled with 147 words, and the second list starts empty.
    EXPECT_EQ(h.KeyWords().Count(), 147);
    EXPECT_EQ(h.SecondKeyWords().Count(), 0);
    h.ResetRange();
    EXPECT_EQ(h.GetRange(), 4u);
    // Export is not implemented for this highlighter: ExportNext throws EAbstractError.
    EXPECT_THROW(h.ExportNext(), EAbstractError);
}

// In "{a {pattern *}}", only opening braces are symbols, while closing braces come out as unknown.
// A "$" is unknown and is followed by an identifier.
TEST(TclHighlighter, LibraryScriptAndTokenTable) {
    TsiTCLTKSyn h;
    // From Tcl's parray.tcl; a backslash escapes nothing in a string.
    EXPECT_EQ(DumpText(h, "# parray:\nproc parray {a {pattern *}} {\n    upvar 1 $a array\n"
                          "\treturn -code error \"\\\"$a\\\" isn't an array\"",
                       Names),
              (std::vector<std::string>{
                  "comment@0\"# parray:\" => 4",
                  "key@0\"proc\" space@4\" \" ident@5\"parray\" space@11\" \" sym@12\"{\" ident@13\"a\" space@14\" \" "
                  "sym@15\"{\" ident@16\"pattern\" space@23\" \" unk@24\"*\" unk@25\"}\" unk@26\"}\" space@27\" \" sym@28\"{\" => 4",
                  "space@0\"    \" key@4\"upvar\" space@9\" \" num@10\"1\" space@11\" \" unk@12\"$\" ident@13\"a\" "
                  "space@14\" \" key@15\"array\" => 4",
                  "space@0\"\t\" key@1\"return\" space@7\" \" unk@8\"-\" ident@9\"code\" space@13\" \" key@14\"error\" "
                  "space@19\" \" str@20\"\"\\\"\" unk@23\"$\" ident@24\"a\" unk@25\"\\\" str@26\"\" isn't an array\"\" => 4"}));
    struct Case {
        const char* line;
        const char* tokens;
    };
    // Whether "/" starts a comment depends on what comes before it. Right after a word it comments
    // out the rest of the line; at the start of a line it is a plain symbol. Doubled quotes stay
    // inside one string token. "3E" is taken as a number. A non-ASCII byte is unknown.
    const Case cases[] = {
        {"puts Puts PUTS tk_popup TkWait", "key@0\"puts\" space@4\" \" key@5\"Puts\" space@9\" \" key@10\"PUTS\" "
                                           "space@14\" \" key@15\"tk_popup\" space@23\" \" key@24\"TkWait\""},
        {"a/b /* #* x", "ident@0\"a\" comment@1\"/b /* #* x\""},
        {"/* #* x", "sym@0\"/\" unk@1\"*\" space@2\" \" sym@3\"#\" unk@4\"*\" space@5\" \" ident@6\"x\""},
        {"$var x(1) ;", "unk@0\"$\" ident@1\"var\" space@4\" \" ident@5\"x\" sym@6\"(\" num@7\"1\" unk@8\")\" space@9\" \" sym@10\";\""},
        {"1.5e3 1..2 3E", "num@0\"1.5e3\" space@5\" \" num@6\"1\" unk@7\".\" unk@8\".\" num@9\"2\" space@10\" \" num@11\"3E\""},
        {"\"\"\"a\" \"\" \"open", "str@0\"\"\"\"a\"\" space@5\" \" str@6\"\"\"\" space@8\" \" str@9\"\"open\""},
        {"x_1 _y \xe9", "ident@0\"x_1\" space@3\" \" ident@4\"_y\" space@6\" \" unk@7\"\xe9\""},
    };
    for (auto& c : cases) EXPECT_EQ(DumpLine(h, c.line, Names), c.tokens) << c.line;
}

TEST(TclHighlighter, CommentRangesGivenBySetRange) {
    TsiTCLTKSyn h;
    const std::pair<TTclRangeState, const char*> cases[] = {
        {TTclRangeState::rsAnsiComment, "comment@0\"a } */ *)\" space@9\" \" ident@10\"b\""},
        {TTclRangeState::rsBraceComment, "comment@0\"a }\" space@3\" \" unk@4\"*\" comment@5\"/ *) b\""},
        {TTclRangeState::rsCComment, "comment@0\"a } */\" space@6\" \" unk@7\"*\" unk@8\")\" space@9\" \" ident@10\"b\""},
    };
    for (auto& [range, tokens] : cases) {
        EXPECT_EQ(Dump(ScanLine(h, "a } */ *) b", uint8_t(range)), Names), tokens);
        EXPECT_EQ(h.GetRange(), 4u);
    }
    EXPECT_EQ(Dump(ScanLine(h, "open", uint8_t(TTclRangeState::rsCComment)), Names), "comment@0\"open\"");
    // An unclosed C comment keeps its range to the end of the line, and GetRange reports that
    // range as 3.
    EXPECT_EQ(h.GetRange(), 3u);
}

TEST(TclHighlighter, KeyWordListsAndTheirCaseRule) {
    TsiTCLTKSyn h;
    Counting e;
    h.AddEditor(&e);
    rtl::TStringList second;
    second.Add("foo");
    second.Add("Puts");
    // SetSecondKeyWords uppercases the caller's list in place, as second[0] shows.
    h.SetSecondKeyWords(second);
    EXPECT_EQ(second[0], "FOO");
    EXPECT_EQ(e.rescanned, 1);
    // A word in both lists is a reserved word.
    EXPECT_EQ(DumpLine(h, "foo Foo puts", Names), "key2@0\"foo\" space@3\" \" key2@4\"Foo\" space@7\" \" key@8\"puts\"");
    rtl::TStringList first;
    first.Add("foo");
    // SetKeyWords replaces the built-in 147 words, so "puts" now falls to the second list, which
    // holds PUTS.
    h.SetKeyWords(first);
    EXPECT_EQ(first[0], "FOO");
    EXPECT_EQ(h.KeyWords().Count(), 1);
    EXPECT_EQ(DumpLine(h, "FOO puts", Names), "key@0\"FOO\" space@3\" \" key2@4\"puts\"");
    // Each setter caused one rescan and one repaint.
    EXPECT_EQ(e.rescanned, 2);
    EXPECT_EQ(e.invalidated, 2);
    // The editor is detached here because e is destroyed before h.
    h.RemoveEditor(&e);
}

TEST(TclHighlighter, RegistryStorageKeepsOnlyTheFirstList) {
    MemoryRegistry mem;
    const std::string key = "\\Software\\QZ\\Tcl";
    TsiTCLTKSyn h;
    // Loading fails while the key does not exist.
    EXPECT_FALSE(h.LoadFromRegistry(win::HKEY_CURRENT_USER, key));
    rtl::TStringList second;
    second.Add("mine");
    h.SetSecondKeyWords(second);
    h.StringAttri()->SetForeground(editor::clMaroon);
    ASSERT_TRUE(h.SaveToRegistry(win::HKEY_CURRENT_USER, key));
    win::TRegistry r;
    r.SetRootKey(win::HKEY_CURRENT_USER);
    ASSERT_TRUE(r.OpenKey(key, false));
    EXPECT_TRUE(r.ReadString("KeyWords").starts_with("AFTER\r\nAPPEND\r\n"));
    // Only the first keyword list and the attributes are stored. The second list is not written at
    // all.
    EXPECT_FALSE(r.ValueExists("SecondKeyWords"));
    // The stored list is rewritten here in mixed case, out of order and with CRLF line breaks.
    r.WriteString("KeyWords", "ttk\r\nPuts\r\n");
    TsiTCLTKSyn g;
    ASSERT_TRUE(g.LoadFromRegistry(win::HKEY_CURRENT_USER, key));
    // The loaded words come back uppercased and sorted.
    EXPECT_EQ(g.KeyWords().Text(), "PUTS\nTTK\n");
    EXPECT_EQ(g.StringAttri()->Foreground(), editor::clMaroon);
    // "set" is now an identifier because the loaded list replaced the built-in words.
    EXPECT_EQ(DumpLine(g, "ttk set", Names), "key@0\"ttk\" space@3\" \" ident@4\"set\"");
}

TEST(TclHighlighter, InvariantsOnTclLibraryAndRandomBytes) {
    TsiTCLTKSyn h;
    namespace fs = std::filesystem;
    int files = 0;
    std::string some;
    std::error_code ec;
    // The error_code overload ends the loop quietly when the directory is missing, instead of
    // throwing.
    for (auto it = fs::directory_iterator(TclLibrary, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".tcl") continue;
        std::string text = ReadFile(it->path());
        CheckTextInvariants(h, text, int(TTclTokenKind::tkNull), it->path());
        // Directory order is not fixed, so the edit text comes from whichever script was found
        // first. The fallback script below is used when none was found.
        if (some.empty()) some = text.substr(0, 4000);
        ++files;
    }
    CheckRandomBytes(h, int(TTclTokenKind::tkNull), 5, 71);
    CheckRandomEditRescan(h, some.empty() ? "proc x {} {\n puts 1\n}\n" : some, {"\"", "#", "/", "\n", "{"}, 19, 60);
    // The random checks still run without the library, so the skip comes last.
    if (files == 0) GTEST_SKIP() << "Tcl's script library is not installed (libtcl8.6)";
}
