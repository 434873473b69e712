/*
 * Tests the HP48 highlighter TcbHPSyn through the shared helpers. Expected results are written as
 * token dumps, one per line, each ending with the range the line leaves, so a case checks both
 * tokens and range carry-over. The tests cover the attribute table by index, how the base range
 * changes what a fresh scan and an attached editor start from, painting of the end-of-line token,
 * golden and random-input invariants, and copying of settings through Assign and the in-memory
 * registry.
 */
#include "syntax/hp48.h"

#include <gtest/gtest.h>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
// Dump looks each kind up here by index, so this order sets the label printed for every kind in
// the expected strings; it follows the attribute names checked in the identity test.
const KindNames Names = {"akey", "asm", "acom", "rkey", "rpl", "rcom", "null", "space"};
}

TEST(HP48Highlighter, IdentityAndAttributesByIndex) {
    TcbHPSyn h;
    EXPECT_EQ(h.GetLanguageName(), "HP48");
    EXPECT_EQ(h.GetDefaultFilter(), "HP48 files (*.s,*.sou,*.a,*.hp)|*.S;*.SOU;*.A;*.HP");
    EXPECT_EQ(h.GetCapabilities().Bits(), 2);
    ASSERT_EQ(h.GetAttributeCount(), 8);
    const char* names[] = {"asm key", "asm", "asm comment", "rpl key", "rpl", "rpl comment", "null", "space"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h.GetAttribute(i)->Name(), names[i]);
    // Indices outside 0..7 give null on both sides rather than wrapping.
    EXPECT_EQ(h.GetAttribute(8), nullptr);
    EXPECT_EQ(h.GetAttribute(-1), nullptr);
    EXPECT_EQ(h.AsmKeyWords().Count(), 83);
    EXPECT_EQ(h.RplKeyWords().Count(), 12);
    // A fresh highlighter starts in range 1, the range the token table shows for plain RPL lines;
    // 0 is the range inside CODE…ENDCODE and 2 the range inside an open comment.
    EXPECT_EQ(h.GetRange(), 1u);
    TteHighLightAttributes named("renamed");
    named.SetForeground(editor::clRed);
    h.SetAsmKey(&named);
    EXPECT_EQ(h.AsmKey()->Name(), "renamed");
    EXPECT_EQ(h.AsmKey()->Foreground(), editor::clRed);
}

TEST(HP48Highlighter, TokenTable) {
    struct Case {
        const char* text;
        std::vector<const char*> lines;
    };
    // Ranges traced from these cases: "CODE" leaves 0 and "ENDCODE" returns to 1. "( a )" is a
    // comment but "(b" is not, because "(" must be followed by a blank. "x ( open" leaves 2, so
    // the next line is comment until " )" and "b)" does not close it. A lone "(" at the end of a
    // line also leaves 2.
    std::vector<Case> cases = {
        {"CODE\nUP3 UP9 goto GOTO\n% c\nENDCODE %x",
         {"akey@0\"CODE\" => 0", "akey@0\"UP3\" asm@3\" \" asm@4\"UP9\" asm@7\" \" asm@8\"goto\" asm@12\" \" akey@13\"GOTO\" => 0",
          "acom@0\"% c\" => 0", "akey@0\"ENDCODE\" rpl@7\" \" rpl@8\"%x\" => 1"}},
        {"( a ) (b )", {"rcom@0\"( a )\" rpl@5\" \" rpl@6\"(b\" rpl@8\" \" rpl@9\")\" => 1"}},
        {"x ( open\nstill b) ) y", {"rpl@0\"x\" rpl@1\" \" rcom@2\"( open\" => 2", "rcom@0\"still b) )\" rpl@10\" \" rpl@11\"y\" => 1"}},
        {"(\n)", {"rcom@0\"(\" => 2", "rcom@0\")\" => 1"}},
        {"ASSEMBLE\n!RPL :: ; case Case", {"akey@0\"ASSEMBLE\" => 0", "akey@0\"!RPL\" rpl@4\" \" rkey@5\"::\" rpl@7\" \" rkey@8\";\" rpl@9\" \" rkey@10\"case\" rpl@14\" \" rpl@15\"Case\" => 1"}},
        {"a\tb", {"rpl@0\"a\" rpl@1\"\t\" rpl@2\"b\" => 1"}},
    };
    TcbHPSyn h;
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> want(c.lines.begin(), c.lines.end());
        // DumpText calls ResetRange for each case, so one case's range never reaches the next.
        EXPECT_EQ(DumpText(h, c.text, Names), want);
    }
    // Line breaks inside a comment end the token, reported as space.
    EXPECT_EQ(DumpLine(h, "( a\nb )", Names), "space@0\"( a\n\" rcom@4\"b )\"");
    // DumpLine resets to the base range, so after this GOTO scans as an assembler keyword with no
    // CODE line before it.
    h.SetBaseRange(TRangeState::rsAsm);
    EXPECT_EQ(DumpLine(h, "GOTO x", Names), "akey@0\"GOTO\" asm@4\" \" asm@5\"x\"");
}

TEST(HP48Highlighter, BaseRangeRescansEditors) {
    TcbHPSyn h;
    editor::TteCustomEdit edit;
    edit.SetHighlighter(&h);
    edit.SetText("GOTO\nx");
    // Both lines are stored in range 1. Changing the base range alone makes the editor rescan, and
    // both become 0 with no edit to the text.
    EXPECT_EQ(edit.LineRange(0), 1u);
    EXPECT_EQ(edit.LineRange(1), 1u);
    h.SetBaseRange(TRangeState::rsAsm);
    EXPECT_EQ(edit.LineRange(0), 0u);
    EXPECT_EQ(edit.LineRange(1), 0u);
}

TEST(HP48Highlighter, EveryTokenPaintsItsAttributeEvenTheEnd) {
    TcbHPSyn h;
    // Attribute 6 is the one named "null". SetLine on an empty line reaches the end token at once,
    // so the brush already shows its background.
    h.GetAttribute(6)->SetBackground(editor::clYellow);
    TRecordingCanvas canvas;
    h.SetCanvas(&canvas);
    h.SetLine("", 0);
    EXPECT_EQ(canvas.BrushColor(), editor::clYellow);
    // Detached before the local canvas goes out of scope.
    h.SetCanvas(nullptr);
}

TEST(HP48Highlighter, SampleSource) {
    TcbHPSyn h;
    CheckGolden(h, SampleDir() + "demo.s", Names);
    // Random lines start in ranges 0..2, the three ranges the token table produces.
    CheckRandomBytes(h, int(THP48TokenKind::tkNull), 3, 17);
    // The fragments open and close comments and code blocks, so the random edits move range
    // boundaries between lines.
    CheckRandomEditRescan(h, ReadFile(SampleDir() + "demo.s"), {"( ", " )", "CODE\n", "ENDCODE", "\n", "%", "!RPL "}, 13, 300);
}

TEST(HP48Highlighter, AssignAndRegistryWordLists) {
    // Switches registry access to the in-memory store and clears it on entry and exit, so keys
    // saved here do not reach other tests.
    MemoryRegistry mem;
    TcbHPSyn a, b;
    a.SetAsmKeyWordText("MOVE\r\nSWAP\r\n");
    a.RplTxt()->SetForeground(editor::clGreen);
    int repaints = 0;
    struct E : editor::THighlighterClient {
        int* n;
        int rescans = 0;
        void Invalidate() override { ++*n; }
        void RescanAll() override { ++rescans; }
        void HighlighterFreed(editor::THighlighterScanner*) override {}
    } e;
    e.n = &repaints;
    b.AddEditor(&e);
    // Assign copies the word lists and attributes of a and notifies b's clients; E counts the
    // repaints and rescans it receives.
    b.Assign(&a);
    EXPECT_EQ(b.RplTxt()->Foreground(), editor::clGreen);
    EXPECT_GE(repaints, 1);
    EXPECT_GE(e.rescans, 1);
    EXPECT_EQ(b.AsmKeyWords().Count(), 2);
    EXPECT_THROW(b.Assign(nullptr), rtl::EConvertError);
    b.RemoveEditor(&e);

    ASSERT_TRUE(a.SaveToRegistry(win::HKEY_CURRENT_USER, "Software\\QZ\\HP"));
    {
        win::TRegistry r;
        ASSERT_TRUE(r.OpenKeyReadOnly("\\Software\\QZ\\HP"));
        EXPECT_EQ(r.ReadString("RplKeyWordList"), a.RplKeyWords().Text());
        EXPECT_TRUE(r.KeyExists("null"));  // all eight attributes, by index
        // RplKeyWordList is overwritten after the save, so the FOO result below can only come from
        // loading the registry, not from defaults.
        r.OpenKey("\\Software\\QZ\\HP", false);
        r.WriteString("RplKeyWordList", "FOO\r\nBAR");
    }
    TcbHPSyn c;
    ASSERT_TRUE(c.LoadFromRegistry(win::HKEY_CURRENT_USER, "Software\\QZ\\HP"));
    // The asm list count of 2 comes from the list of a saved above; FOO is an RPL keyword only
    // through the overwritten value.
    EXPECT_EQ(c.AsmKeyWords().Count(), 2);
    EXPECT_EQ(c.RplTxt()->Foreground(), editor::clGreen);
    EXPECT_EQ(DumpLine(c, "FOO CODE", Names), "rkey@0\"FOO\" rpl@3\" \" rpl@4\"CODE\"");
    EXPECT_FALSE(c.LoadFromRegistry(win::HKEY_CURRENT_USER, "Software\\QZ\\None"));
}
