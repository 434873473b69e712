/*
 * Tests the SQL highlighter TwmSQLSyn: its fixed properties, a table of text against token dumps,
 * the exact set of reserved words, colour schemes read from registry keys under
 * TwmSQLSyn::SchemeKey, and invariants on a fixture script and random input. Each test sets up a
 * MemoryRegistry before it builds a highlighter, so the constructor sees registry contents the
 * test controls. One test switches to a file-backed registry and switches back. The dump helpers
 * print each token as kind@column"text". A line dump ends with " => n", where n is the range after
 * the line: 1 while a block comment is still open and 2 otherwise.
 */
#include "syntax/sql.h"

#include <gtest/gtest.h>

#include <fstream>

#include "highlighter_test_util.h"
#include "test_support/env_var.h"
#include "test_support/temp_dir.h"

using namespace syntax;
using namespace syntax_test;

namespace {
// These are the labels the dump helpers print for token kinds. Every expected string below uses
// these exact words, so renaming one means rewriting all of them.
const KindNames Names = {"comment", "ident", "key", "null", "num", "str", "sym", "unk"};
// QZ_FIXTURES_DIR is fixed at build time. The invariants test fails, rather than skips, when this
// file reads as empty.
const std::string SchemaScript = std::string(QZ_FIXTURES_DIR) + "/sql/library.sql";

// Writes one attribute of a stored scheme.
void WriteSchemeAttribute(const std::string& scheme, const std::string& attribute, int bg, int fg, int style) {
    // Each attribute is its own subkey, SchemeKey + scheme + "\\" + attribute, holding three
    // integers. OpenKey's true argument creates the subkey. A failed ASSERT_TRUE returns only from
    // this helper, so the calling test carries on.
    win::TRegistry r;
    r.SetRootKey(win::HKEY_CURRENT_USER);
    ASSERT_TRUE(r.OpenKey(TwmSQLSyn::SchemeKey + scheme + "\\" + attribute, true));
    r.WriteInteger("Background", bg);
    r.WriteInteger("Foreground", fg);
    r.WriteInteger("Style", style);
}

// These six names match the highlighter's six attributes. Each gets a white background, style 4
// and the given foreground, so the scheme tests tell schemes apart by foreground alone.
void WriteFullScheme(const std::string& scheme, int fg) {
    for (const char* a : {"Comment", "Identifier", "Reserved Word", "Number", "String", "Symbol"})
        WriteSchemeAttribute(scheme, a, editor::clWhite, fg, 4);
}

// This editor client only counts Invalidate calls. It lets a test see whether loading a scheme
// asked attached editors to repaint; rescans and the freed notice are ignored.
struct Repaints : editor::THighlighterClient {
    void Invalidate() override { ++n; }
    void RescanAll() override {}
    void HighlighterFreed(editor::THighlighterScanner*) override {}
    int n = 0;
};
}  // namespace

TEST(SqlHighlighter, Identity) {
    // The registry is declared before the highlighter, so it exists when the constructor looks for
    // stored schemes, and it is destroyed after the highlighter.
    syntax_test::MemoryRegistry mem;
    TwmSQLSyn h;
    EXPECT_EQ(h.GetLanguageName(), "SQL");
    EXPECT_EQ(h.GetCapabilities().Bits(), 3);
    EXPECT_EQ(h.GetDefaultFilter(), "SQL files (*.sql)|*.SQL");
    ASSERT_EQ(h.GetAttributeCount(), 6);
    EXPECT_EQ(h.GetAttribute(2)->Name(), "number");
    EXPECT_EQ(h.GetRange(), 0u);  // until first set or scanned
    h.SetLine("x", 0);
    EXPECT_EQ(h.GetRange(), 2u);
    // The range reads 0 only before the first line. After a scan, ResetRange gives 2, the same
    // state that ordinary lines end in, not the constructor's 0.
    h.ResetRange();
    EXPECT_EQ(h.GetRange(), 2u);
    EXPECT_EQ(h.GetIdentifierChars().count(), 223u);
    // No scheme stored: the constructor's colours stay.
    EXPECT_TRUE(h.CommentAttri()->Style().Contains(fsItalic));
    EXPECT_TRUE(h.KeyAttri()->Style().Contains(fsBold));
    // With no scheme applied, every attribute keeps the system window colours. The
    // damaged-registry test relies on these defaults.
    for (int i = 0; i < h.GetAttributeCount(); ++i) {
        EXPECT_EQ(h.GetAttribute(i)->Background(), clWindow);
        EXPECT_EQ(h.GetAttribute(i)->Foreground(), clWindowText);
    }
}

TEST(SqlHighlighter, TokenTable) {
    struct Case {
        const char* text;
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        // As they stand in PostgreSQL's information_schema.sql.
        {"/*\n * 5.1\n * INFORMATION_SCHEMA schema\n */\n\nCREATE SCHEMA information_schema;",
         {"comment@0\"/*\" => 1", "comment@0\" * 5.1\" => 1", "comment@0\" * INFORMATION_SCHEMA schema\" => 1",
          "comment@0\" */\" => 2", " => 2",
          "key@0\"CREATE\" sym@6\" \" key@7\"SCHEMA\" sym@13\" \" ident@14\"information_schema\" sym@32\";\" => 2"}},
        {"  CASE WHEN $2 = -1 /* default typmod */",
         {"sym@0\"  \" ident@2\"CASE\" sym@6\" \" key@7\"WHEN\" sym@11\" \" unk@12\"$\" num@13\"2\" sym@14\" \" sym@15\"=\" "
          "sym@16\" \" sym@17\"-\" num@18\"1\" sym@19\" \" comment@20\"/* default typmod */\" => 2"}},
        {"select Select SELECT base_name ENTRY_POINT",
         {"key@0\"select\" sym@6\" \" key@7\"Select\" sym@13\" \" key@14\"SELECT\" sym@20\" \" key@21\"base_name\" "
          "sym@30\" \" key@31\"ENTRY_POINT\" => 2"}},
        {"x /* a\nb */ y", {"ident@0\"x\" sym@1\" \" comment@2\"/* a\" => 1", "comment@0\"b */\" sym@4\" \" ident@5\"y\" => 2"}},
        {"/**/ /*/ x", {"comment@0\"/**/\" sym@4\" \" comment@5\"/*/ x\" => 1"}},
        {"x -- note", {"ident@0\"x\" sym@1\" \" comment@2\"-- note\" => 2"}},
        {"a - b # c", {"ident@0\"a\" sym@1\" \" sym@2\"-\" sym@3\" \" ident@4\"b\" sym@5\" \" comment@6\"# c\" => 2"}},
        {"a/b // c", {"ident@0\"a\" sym@1\"/\" ident@2\"b\" sym@3\" \" comment@4\"// c\" => 2"}},
        {"'it''s' \"a\\\"b\" \"c\\\\\" 'open", {"str@0\"'it'\" str@4\"'s'\" sym@7\" \" str@8\"\"a\\\"b\"\" sym@14\" \" "
                                               "str@15\"\"c\\\\\"\" sym@20\" \" str@21\"'open\" => 2"}},
        {"1..10 t.col .5 x.=", {"num@0\"1\" sym@1\"..\" num@3\"10\" sym@5\" \" ident@6\"t\" sym@7\".\" ident@8\"col\" "
                               "sym@11\" \" num@12\".5\" sym@14\" \" ident@15\"x\" sym@16\".=\" => 2"}},
        {"0x1F 12abc 12g 1-e5 1e-5 ...", {"num@0\"0x1F\" sym@4\" \" num@5\"12abc\" sym@10\" \" num@11\"12\" ident@13\"g\" "
                                         "sym@14\" \" num@15\"1-e5\" sym@19\" \" num@20\"1e\" sym@22\"-\" num@23\"5\" "
                                         "sym@24\" \" sym@25\"...\" => 2"}},
        {":= <> . ._", {"sym@0\":\" sym@1\"=\" sym@2\" \" sym@3\"<\" sym@4\">\" sym@5\" \" num@6\".\" sym@7\" \" sym@8\".\" "
                       "ident@9\"_\" => 2"}},
        {"@{}!$%`~\xff", {"unk@0\"@\" unk@1\"{\" unk@2\"}\" unk@3\"!\" unk@4\"$\" unk@5\"%\" unk@6\"`\" unk@7\"~\" unk@8\"\xff\" => 2"}},
        {"&()*+,;?[\\]^|", {"sym@0\"&\" sym@1\"(\" sym@2\")\" sym@3\"*\" sym@4\"+\" sym@5\",\" sym@6\";\" sym@7\"?\" "
                           "sym@8\"[\" sym@9\"\\\" sym@10\"]\" sym@11\"^\" sym@12\"|\" => 2"}},
    };
    MemoryRegistry mem;
    TwmSQLSyn h;
    // The case text is streamed into the failure message, so a mismatch names the case that caused
    // it.
    for (auto& c : cases) {
        auto got = DumpText(h, c.text, Names);
        EXPECT_EQ(got, std::vector<std::string>(c.lines.begin(), c.lines.end())) << c.text;
    }
}

TEST(SqlHighlighter, EveryReservedWordAndNoOthers) {
    MemoryRegistry mem;
    TwmSQLSyn h;
    const char* words[] = {
        "ACTIVE", "AFTER", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "ASCENDING", "AT", "AUTO", "BASE_NAME",
        "BEFORE", "BEGIN", "BETWEEN", "BY", "CACHE", "CAST", "CHECK", "COLUMN", "COMMIT", "COMMITTED", "COMPUTED",
        "CONDITIONAL", "CONSTRAINT", "CONTAINING", "COUNT", "CREATE", "CURRENT", "CURSOR", "DATABASE", "DEBUG",
        "DECLARE", "DEFAULT", "DELETE", "DESC", "DESCENDING", "DISTINCT", "DO", "DOMAIN", "DROP", "ELSE", "END",
        "ENTRY_POINT", "ESCAPE", "EXCEPTION", "EXECUTE", "EXISTS", "EXIT", "EXTERNAL", "EXTRACT", "FILTER", "FOR",
        "FOREIGN", "FROM", "FULL", "FUNCTION", "GENERATOR", "GRANT", "GROUP", "HAVING", "IF", "IN", "INACTIVE",
        "INDEX", "INNER", "INSERT", "INTO", "IS", "ISOLATION", "JOIN", "KEY", "LEFT", "LEVEL", "LIKE", "MERGE",
        "NAMES", "NO", "NOT", "NULL", "OF", "ON", "ONLY", "OR", "ORDER", "OUTER", "PARAMETER", "PASSWORD", "PLAN",
        "POSITION", "PRIMARY", "PRIVILEGES", "PROCEDURE", "PROTECTED", "READ", "RETAIN", "RETURNS", "REVOKE",
        "RIGHT", "ROLLBACK", "SCHEMA", "SELECT", "SET", "SHADOW", "SHARED", "SNAPSHOT", "SOME", "SUSPEND", "TABLE",
        "THEN", "TO", "TRANSACTION", "TRIGGER", "UNCOMMITTED", "UNION", "UNIQUE", "UPDATE", "USER", "USING", "VIEW",
        "WAIT", "WHEN", "WHERE", "WHILE", "WITH", "WORK"};
    // The count catches an entry added to or dropped from the array. Together with the loop below,
    // it pins the reserved-word set to exactly these 126 words.
    EXPECT_EQ(std::size(words), 126u);
    for (const char* w : words) {
        EXPECT_EQ(DumpLine(h, w, Names), std::string("key@0\"") + w + "\"");
        EXPECT_EQ(DumpLine(h, rtl::LowerCase(w), Names), "key@0\"" + rtl::LowerCase(w) + "\"");
    }
    // These near misses must stay identifiers: BASENAME, ENTRY_POINT1 and DROPS are one character
    // off reserved words, and CASE, LIMIT and VARCHAR are SQL words left out of the list. A lookup
    // that matched prefixes or partial words would fail here.
    for (const char* w : {"CASE", "LIMIT", "BASENAME", "ENTRY_POINT1", "VARCHAR", "DROPS"})
        EXPECT_EQ(DumpLine(h, w, Names), std::string("ident@0\"") + w + "\"");
}

TEST(SqlHighlighter, ColourSchemesFromTheRegistry) {
    MemoryRegistry mem;
    rtl::TStringList list;
    // The entry added beforehand shows how ListUserSchemes treats the list. With no scheme key it
    // leaves the list alone (count 1). Once schemes exist it replaces the contents: the count
    // becomes 3, not 4.
    list.Add("kept");
    {
        TwmSQLSyn h;
        h.ListUserSchemes(list);
        EXPECT_EQ(list.Count(), 1);  // no scheme key: untouched
        EXPECT_FALSE(h.LoadUserScheme(0));
    }
    WriteFullScheme("Ocean", editor::clNavy);
    WriteFullScheme("Forest", editor::clGreen);
    WriteFullScheme("Broken", editor::clRed);
    {  // "Broken" misses its symbol attribute
        win::TRegistry r;
        r.SetRootKey(win::HKEY_CURRENT_USER);
        // With one attribute subkey deleted, Broken still appears in the list but cannot be loaded
        // in full.
        ASSERT_TRUE(r.DeleteKey(std::string(TwmSQLSyn::SchemeKey) + "Broken\\Symbol"));
    }
    // This highlighter is built after the schemes exist, so its constructor applies one of them.
    TwmSQLSyn first;
    first.ListUserSchemes(list);
    ASSERT_EQ(list.Count(), 3);
    // The constructor applied the first scheme in the registry's order.
    const editor::TColor firstFg = list[0] == "Ocean" ? editor::clNavy : list[0] == "Forest" ? editor::clGreen : editor::clRed;
    if (list[0] != "Broken") {
        EXPECT_EQ(first.KeyAttri()->Foreground(), firstFg);
        EXPECT_EQ(first.KeyAttri()->IntegerStyle(), 4);
        EXPECT_EQ(first.SymbolAttri()->Background(), editor::clWhite);
    }

    TwmSQLSyn h;
    Repaints e;
    h.AddEditor(&e);
    // The indexes come from the names because list positions follow enumeration order.
    const int forest = list.IndexOf("Forest"), broken = list.IndexOf("Broken");
    ASSERT_TRUE(h.LoadUserScheme(forest));
    EXPECT_EQ(h.CommentAttri()->Foreground(), editor::clGreen);
    EXPECT_EQ(h.CommentAttri()->IntegerStyle(), 4);
    EXPECT_EQ(h.CommentAttri()->Name(), "comment");
    // A successful load repaints every attached editor.
    EXPECT_GT(e.n, 0);

    // A scheme that fails at its last attribute leaves everything as it was, and repaints.
    const int before = e.n;
    // Broken's first five attributes exist, yet none of its red is applied, so the load keeps the
    // earlier colours when any attribute fails. Even so, the repaint count must still rise by at
    // least six.
    EXPECT_FALSE(h.LoadUserScheme(broken));
    for (int i = 0; i < h.GetAttributeCount(); ++i) EXPECT_EQ(h.GetAttribute(i)->Foreground(), editor::clGreen);
    EXPECT_GT(e.n, before + 5);
    // Index 3 is one past the three listed schemes. Both out-of-range indexes fail without
    // changing the colours.
    EXPECT_FALSE(h.LoadUserScheme(3));
    EXPECT_FALSE(h.LoadUserScheme(-1));
    EXPECT_EQ(h.StringAttri()->Foreground(), editor::clGreen);

    // Missing values leave a property as it is; a value of another type counts as missing.
    {
        win::TRegistry r;
        r.SetRootKey(win::HKEY_CURRENT_USER);
        // OpenKey is called with false here, so it only opens the existing Number subkey of
        // Forest.
        ASSERT_TRUE(r.OpenKey(std::string(TwmSQLSyn::SchemeKey) + "Forest\\Number", false));
        r.DeleteValue("Background");
        r.WriteString("Foreground", "blue");
        // The subkey is left with no Background, a string Foreground and an integer Style.
        r.WriteInteger("Style", 1);
    }
    // These colours are set first, so surviving values show that the missing and wrong-typed
    // entries were skipped rather than reset.
    h.NumberAttri()->SetBackground(editor::clYellow);
    h.NumberAttri()->SetForeground(editor::clAqua);
    ASSERT_TRUE(h.LoadUserScheme(forest));
    EXPECT_EQ(h.NumberAttri()->Background(), editor::clYellow);
    EXPECT_EQ(h.NumberAttri()->Foreground(), editor::clAqua);
    EXPECT_EQ(h.NumberAttri()->IntegerStyle(), 1);
    // The editor is detached here because e is destroyed before h at the end of the scope.
    h.RemoveEditor(&e);
}

TEST(SqlHighlighter, ADamagedRegistryFileLeavesTheDefaultColours) {
    editor::TColor defaultKey;
    {
        MemoryRegistry mem;
        // The default key colour is captured under an empty in-memory registry, for comparison
        // after the damaged file is read.
        defaultKey = TwmSQLSyn().KeyAttri()->Foreground();
    }
    qztest::TempDir dir;
    // The file is named after the HKEY_CURRENT_USER root. It holds a header line and a key line
    // with no closing bracket.
    std::ofstream(dir.path() + "/HKEY_CURRENT_USER.reg") << "QZREG1\n[Software\n";
    // The variable points QZ_REGISTRY_DIR at the temporary folder for this scope and restores the
    // old value afterwards.
    qztest::EnvVar here("QZ_REGISTRY_DIR", dir.path());
    win::SetRegistryMode(win::RegistryMode::FileBacked);
    std::unique_ptr<TwmSQLSyn> h;
    // A unique_ptr lets the test inspect the object after EXPECT_NO_THROW, which would otherwise
    // scope the construction.
    EXPECT_NO_THROW(h = std::make_unique<TwmSQLSyn>());
    // The mode is switched back before any ASSERT can return early, so later tests do not run
    // against the file-backed registry.
    win::SetRegistryMode(win::RegistryMode::InMemory);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->KeyAttri()->Foreground(), defaultKey);
}

TEST(SqlHighlighter, InvariantsOnSchemaScriptAndRandomBytes) {
    MemoryRegistry mem;
    TwmSQLSyn h;
    std::string text = ReadFile(SchemaScript);
    ASSERT_FALSE(text.empty()) << SchemaScript;
    CheckTextInvariants(h, text, int(TSqlTokenKind::tkNull), SchemaScript);
    auto lines = DumpText(h, text, Names);
    // lines[15] closes the block comment opened on lines[0], which returns the range from 1 to 2.
    EXPECT_EQ(lines[0], "comment@0\"/*\" => 1");
    EXPECT_EQ(lines[15], "comment@0\" */\" => 2");
    EXPECT_EQ(lines[17], "key@0\"SET\" sym@3\" \" ident@4\"client_encoding\" sym@19\" \" sym@20\"=\" sym@21\" \" "
                         "str@22\"'UTF8'\" sym@28\";\" => 2");
    CheckRandomBytes(h, int(TSqlTokenKind::tkNull), 3, 41);
    // The inserted pieces are the ones that change range state across lines: comment and string
    // openers and closers, and newlines. The text is cut to 5000 characters.
    CheckRandomEditRescan(h, text.substr(0, 5000), {"/*", "*/", "--", "'", "\"", "\n", "x\ny"}, 7, 80);
}
