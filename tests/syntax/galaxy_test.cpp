/*
 * Exercises the Galaxy order-file highlighter TmkGalaxySyn: identity answers, tokenising a sample
 * order file with a message block, keyword matching that ignores case against a replaceable word
 * list, registry storage of the attributes and the word list, and the export hooks. A line holding
 * only "@" opens a message block (range 1), whose lines are message text throughout; a line
 * starting with "@" followed by more text ends it and returns to range 0. Replacing the word list
 * upper-cases it and makes registered editors repaint and rescan, which the Counting client
 * records.
 */
#include "syntax/galaxy.h"

#include <gtest/gtest.h>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
// Labels for the token kinds as the dump helpers print them; the expected strings below are
// spelled with these.
const KindNames Names = {"comment", "ident", "key", "null", "space", "msg", "sym"};

// Counts the repaint and rescan requests the highlighter sends to a registered editor.
struct Counting : editor::THighlighterClient {
    void Invalidate() override { ++invalidated; }
    void RescanAll() override { ++rescanned; }
    void HighlighterFreed(editor::THighlighterScanner*) override {}
    int invalidated = 0, rescanned = 0;
};
}  // namespace

TEST(GalaxyHighlighter, Identity) {
    TmkGalaxySyn h;
    EXPECT_EQ(h.GetLanguageName(), "Galaxy");
    EXPECT_EQ(h.GetCapabilities().Bits(), 6);
    EXPECT_EQ(h.GetDefaultFilter(), "Galaxy files (*.gtv,*.galrep,*.txt)|*.gtv;*.galrep;*.txt");
    ASSERT_EQ(h.GetAttributeCount(), 6);
    EXPECT_EQ(h.GetAttribute(2)->Name(), "message");
    EXPECT_EQ(h.GetAttribute(5)->Name(), "symbol");
    EXPECT_TRUE(h.CommentAttri()->Style().Contains(fsItalic));
    EXPECT_TRUE(h.KeyAttri()->Style().Contains(fsBold));
    // 223 is the same count the base highlighter answers.
    EXPECT_EQ(h.GetIdentifierChars().count(), 223u);
    // The built-in list holds 58 words and is sorted, so "#END" comes first.
    EXPECT_EQ(h.KeyWords().Count(), 58);
    EXPECT_EQ(h.KeyWords()[0], "#END");
    h.ResetRange();
    EXPECT_EQ(h.GetRange(), 0u);
}

TEST(GalaxyHighlighter, OrderFileWithAMessageBlock) {
    std::string text = ReadFile(SampleDir() + "galaxy/orders.gtv");
    ASSERT_FALSE(text.empty());
    TmkGalaxySyn h;
    // Inside the block ";" and "@" are plain message text, not comments or symbols. On the closing
    // line only the leading "@" is message, and the rest is tokenised normally.
    std::vector<std::string> want = {
        "key@0\"#GALAXY\" space@7\" \" ident@8\"Andromeda\" space@17\" \" ident@18\"Vulcans\" space@25\" \" "
        "ident@26\"secret\" => 0",
        "comment@0\"; Turn 12 orders\" => 0",
        "key@0\"O\" space@1\" \" key@2\"AUTOUNLOAD\" => 0",
        "key@0\"p\" space@1\" \" ident@2\"Vulcan\" space@8\" \" key@9\"Drive\" => 0",
        "key@0\"S\" space@1\" \" sym@2\"7\" space@3\" \" ident@4\"Kronos\" => 0",
        "msg@0\"@\" => 1",
        "msg@0\"Greetings to all races; peace is our aim.\" => 1",
        "msg@0\"send your envoys @ once\" => 1",
        "msg@0\"@\" space@1\" \" key@2\"Send\" space@6\" \" sym@7\"2\" space@8\" \" key@9\"x\" sym@10\"@\" key@11\"y\" "
        "space@12\" \" ident@13\"A1\" => 0",
        "key@0\"g\" space@1\" \" sym@2\"3\" space@3\" \" ident@4\"Kronos\" space@10\" \" sym@11\"2\" space@12\" \" "
        "key@13\"COL\" space@16\" \" comment@17\"; colonists\" => 0",
        "key@0\"#end\" => 0",
    };
    EXPECT_EQ(DumpText(h, text, Names), want);
    // Each digit is a symbol of its own, and keywords match whatever their case, including words
    // that start with "#".
    EXPECT_EQ(DumpLine(h, "12 send Send SEND #GALAXY", Names),
              "sym@0\"1\" sym@1\"2\" space@2\" \" key@3\"send\" space@7\" \" key@8\"Send\" space@12\" \" key@13\"SEND\" "
              "space@17\" \" key@18\"#GALAXY\"");
    // K is the one letter that is no command; X and Y are listed, and every listed word is found.
    EXPECT_EQ(DumpLine(h, "k@K x@y _a#b \xe9!", Names),
              "ident@0\"k\" sym@1\"@\" ident@2\"K\" space@3\" \" key@4\"x\" sym@5\"@\" key@6\"y\" space@7\" \" "
              "ident@8\"_a#b\" space@12\" \" sym@13\"\xe9\" sym@14\"!\"");
    // Every listed word, written in lower case, must come back as a single keyword token.
    for (int i = 0; i < h.KeyWords().Count(); ++i)
        EXPECT_EQ(DumpLine(h, rtl::LowerCase(h.KeyWords()[i]), Names), "key@0\"" + rtl::LowerCase(h.KeyWords()[i]) + "\"");
    CheckTextInvariants(h, text, int(TGalaxyTokenKind::tkNull), "orders.gtv");
    CheckRandomBytes(h, int(TGalaxyTokenKind::tkNull), 2, 61);
    CheckRandomEditRescan(h, text, {"@", "\n@", ";", "x\ny", "@\n"}, 17, 80);
}

// SetKeyWords upper-cases the caller's list in place and keeps a sorted copy with duplicates
// removed: "FLEET" given twice is stored once.
TEST(GalaxyHighlighter, KeyWordsPropertyUpperCasesTheGivenList) {
    TmkGalaxySyn h;
    Counting e;
    h.AddEditor(&e);
    rtl::TStringList given;
    for (const char* w : {"fleet", "Tk_Popup", "zeta", "fleet", "a1"}) given.Add(w);
    h.SetKeyWords(given);
    EXPECT_EQ(given.Text(), "FLEET\nTK_POPUP\nZETA\nFLEET\nA1\n");
    EXPECT_EQ(h.KeyWords().Text(), "A1\nFLEET\nTK_POPUP\nZETA\n");
    // One replacement of the list causes exactly one repaint and one rescan.
    EXPECT_EQ(e.invalidated, 1);
    EXPECT_EQ(e.rescanned, 1);
    // The new list replaces the built-in one entirely, so "send" is no longer a keyword.
    EXPECT_EQ(DumpLine(h, "tk_popup send a1", Names), "key@0\"tk_popup\" space@8\" \" ident@9\"send\" space@13\" \" key@14\"a1\"");
    rtl::TStringList sorted;
    sorted.SetSorted(true);
    sorted.Add("beta");
    // A sorted list given by the caller is upper-cased in place as well.
    h.SetKeyWords(sorted);
    EXPECT_EQ(sorted.Text(), "BETA\n");
    h.RemoveEditor(&e);
}

TEST(GalaxyHighlighter, RegistryStorage) {
    MemoryRegistry mem;
    TmkGalaxySyn h;
    // The key does not exist yet, so loading fails.
    EXPECT_FALSE(h.LoadFromRegistry(win::HKEY_CURRENT_USER, "\\Software\\QZ\\Galaxy"));
    h.MessageAttri()->SetForeground(editor::clRed);
    ASSERT_TRUE(h.SaveToRegistry(win::HKEY_CURRENT_USER, "\\Software\\QZ\\Galaxy"));
    win::TRegistry r;
    r.SetRootKey(win::HKEY_CURRENT_USER);
    ASSERT_TRUE(r.OpenKey("\\Software\\QZ\\Galaxy", false));
    // The word list is stored as one string, each word followed by "\r\n", in the sorted order of
    // the list.
    std::string stored = r.ReadString("KeyWords");
    EXPECT_TRUE(stored.starts_with("#END\r\n#GALAXY\r\nA\r\n")) << stored;
    // Each attribute is stored in a subkey named after the attribute.
    EXPECT_TRUE(r.KeyExists("message"));

    // Words stored in lower case take the list's case rule and still match.
    r.WriteString("KeyWords", "launch\r\nOrbit\r\nlaunch\r\n");
    TmkGalaxySyn g;
    Counting e;
    g.AddEditor(&e);
    ASSERT_TRUE(g.LoadFromRegistry(win::HKEY_CURRENT_USER, "\\Software\\QZ\\Galaxy"));
    // Loading applies the same rule as SetKeyWords: upper-cased, sorted and with duplicates
    // removed, so "launch" given twice becomes one "LAUNCH".
    EXPECT_EQ(g.KeyWords().Text(), "LAUNCH\nORBIT\n");
    EXPECT_EQ(g.MessageAttri()->Foreground(), editor::clRed);
    EXPECT_GE(e.rescanned, 1);
    EXPECT_EQ(DumpLine(g, "launch ORBIT send", Names), "key@0\"launch\" space@6\" \" key@7\"ORBIT\" space@12\" \" ident@13\"send\"");

    // A value of another type is no word list; the attributes still load.
    r.WriteInteger("KeyWords", 5);
    TmkGalaxySyn k;
    Counting ke;
    k.AddEditor(&ke);
    EXPECT_TRUE(k.LoadFromRegistry(win::HKEY_CURRENT_USER, "\\Software\\QZ\\Galaxy"));
    // The built-in list of 58 words stays.
    EXPECT_EQ(k.KeyWords().Count(), 58);
    EXPECT_EQ(ke.rescanned, 0);  // no word list loaded: the stored ranges stand
    k.RemoveEditor(&ke);
    g.RemoveEditor(&e);
}

// FormatToken receives each token's text, its attribute and two flags. At the end of each line it
// is called once more with empty text and no attribute.
TEST(GalaxyHighlighter, ExportHooks) {
    struct Rec : TteExportFormatter {
        void FormatToken(const std::string& t, TteHighLightAttributes* a, bool f, bool s) override {
            out += "[" + t + "|" + (a ? a->Name() : "-") + "|" + (f ? "1" : "0") + (s ? "1" : "0") + "]";
        }
        std::string out;
    } rec;
    TmkGalaxySyn h;
    h.ExportFormatter = &rec;
    h.ResetRange();
    // The range carries from one SetExportLine call to the next, so after the lone "@" line the
    // line "hi" is message text, and "@ S x1 ;c" closes the block.
    h.SetExportLine("@");
    while (!h.IsEndOfLine()) h.ExportNext();
    h.SetExportLine("hi");
    while (!h.IsEndOfLine()) h.ExportNext();
    h.SetExportLine("@ S x1 ;c");
    while (!h.IsEndOfLine()) h.ExportNext();
    // The first flag is set for message and comment tokens and the second for spaces, as the
    // expected string shows.
    EXPECT_EQ(rec.out,
              "[@|message|10][|-|00][hi|message|10][|-|00][@|message|10][ |space|01][S|reserved word|00][ |space|01]"
              "[x1|identifier|00][ |space|01][;c|comment|10][|-|00]");
}
