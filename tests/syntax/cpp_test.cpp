/*
 * Exercises the C++ highlighter TDcjCppSyn: its fixed identity answers, the tokens and end-of-line
 * range it yields for sample lines, its exact keyword set, the attributes reaching a paint canvas,
 * invariants over real headers, random bytes and random edits, and loading colour schemes from a
 * development-environment registry layout. Token expectations go through the shared DumpText and
 * DumpLine helpers, which write each token as kind@column"text" using the labels in Names and end
 * each line with " => " and the range left for the next line. In these expectations 6 is the range
 * of plain code, 1 follows an unclosed comment, 5 follows an open asm block, and 2 and 3 follow a
 * comment opened inside asm.
 */
#include "syntax/cpp.h"

#include <gtest/gtest.h>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
// One label per token kind, used by the dump helpers to name each token; every expected dump
// string in this file is spelled with these labels, so changing one means changing the tables too.
const KindNames Names = {"asm", "comment", "pre", "ident", "key", "null", "num", "space", "str", "sym", "unk"};
}

TEST(CppHighlighter, Identity) {
    TDcjCppSyn h;
    EXPECT_EQ(h.GetLanguageName(), "C++");
    // The capability bits are compared as a whole number, so adding or dropping any capability
    // breaks this check.
    EXPECT_EQ(h.GetCapabilities().Bits(), 3);
    EXPECT_EQ(h.GetDefaultFilter(), "C++ files (*.cpp,*.h,*.hpp)|*.CPP;*.H;*.HPP");
    // Index 0 is "assembler" and index 3 is "illegal char", so the attributes are listed by name
    // rather than in the order of the token kinds.
    EXPECT_EQ(h.GetAttributeCount(), 10);
    EXPECT_EQ(h.GetAttribute(0)->Name(), "assembler");
    EXPECT_EQ(h.GetAttribute(3)->Name(), "illegal char");
    EXPECT_TRUE(h.CommentAttri()->Style().Contains(fsItalic));
    EXPECT_TRUE(h.KeyAttri()->Style().Contains(fsBold));
    EXPECT_EQ(h.SpaceAttri()->Foreground(), clWindow);
    // 63 fits the 26 upper-case and 26 lower-case letters, the 10 digits and the underscore; the
    // keyword test below relies on digits and "_" continuing a word.
    EXPECT_EQ(h.GetIdentifierChars().count(), 63u);
    // After ResetRange the highlighter is in the same state that every finished line of plain code
    // reports below.
    h.ResetRange();
    EXPECT_EQ(h.GetRange(), 6u);
}

// Each case is split into lines and scanned in order, each line starting from the range the
// previous one left. That is how multi-line comments and asm blocks are checked: "asm {" leaves 5,
// a comment opened in the block leaves 3, and its closing line returns to 5.
TEST(CppHighlighter, TokenTable) {
    struct Case {
        const char* text;
        std::vector<const char*> lines;  // dump " => " range per line
    };
    std::vector<Case> cases = {
        // Lines as they stand in /usr/include/stdio.h and friends.
        {"#include <bits/types.h>", {"pre@0\"#include <bits/types.h>\" => 6"}},
        {"extern int fclose (FILE *__stream);",
         {"key@0\"extern\" space@6\" \" key@7\"int\" space@10\" \" ident@11\"fclose\" space@17\" \" sym@18\"(\" "
          "ident@19\"FILE\" space@23\" \" sym@24\"*\" ident@25\"__stream\" sym@33\")\" sym@34\";\" => 6"}},
        {"/* Read chunks of generic data from STREAM.\n   This function is a possible cancellation point */",
         {"comment@0\"/* Read chunks of generic data from STREAM.\" => 1",
          "comment@0\"   This function is a possible cancellation point */\" => 6"}},
        {"If INT if int", {"ident@0\"If\" space@2\" \" ident@3\"INT\" space@6\" \" key@7\"if\" space@9\" \" key@10\"int\" => 6"}},
        {"__asm mov eax, 1; x = 1;",
         {"key@0\"__asm\" space@5\" \" asm@6\"mov\" space@9\" \" asm@10\"eax\" asm@13\",\" space@14\" \" asm@15\"1\" "
          "sym@16\";\" space@17\" \" ident@18\"x\" space@19\" \" sym@20\"=\" space@21\" \" num@22\"1\" sym@23\";\" => 6"}},
        {"asm {\nmov eax, ebx /* c\n */ pop\n}",
         {"key@0\"asm\" space@3\" \" sym@4\"{\" => 5",
          "asm@0\"mov\" space@3\" \" asm@4\"eax\" asm@7\",\" space@8\" \" asm@9\"ebx\" space@12\" \" comment@13\"/* c\" => 3",
          "comment@0\" */\" space@3\" \" asm@4\"pop\" => 5", "sym@0\"}\" => 6"}},
        {"_asm push 1 /* x\n*/ pop;", {"key@0\"_asm\" space@4\" \" asm@5\"push\" space@9\" \" asm@10\"1\" space@11\" \" comment@12\"/* x\" => 2",
                                       "comment@0\"*/\" space@2\" \" asm@3\"pop\" sym@6\";\" => 6"}},
        {"1..2 0x1FUL 1.5e3", {"num@0\"1\" sym@1\".\" sym@2\".\" num@3\"2\" space@4\" \" num@5\"0x1FUL\" space@11\" \" num@12\"1.5e3\" => 6"}},
        {"... a->b::c", {"sym@0\"...\" space@3\" \" ident@4\"a\" sym@5\"->\" ident@7\"b\" sym@8\"::\" ident@10\"c\" => 6"}},
        {"a<<=b>>=c<=d>>e", {"ident@0\"a\" sym@1\"<<=\" ident@4\"b\" sym@5\">>=\" ident@8\"c\" sym@9\"<=\" ident@11\"d\" sym@12\">>\" ident@14\"e\" => 6"}},
        {"\"a\\\"b\" 'x' '\\'' \"\"", {"str@0\"\"a\\\"b\"\" space@6\" \" str@7\"'x'\" space@10\" \" str@11\"'\\''\" space@15\" \" str@16\"\"\"\" => 6"}},
        {"\"abc\\\" x", {"str@0\"\"abc\\\" x\" => 6"}},
        {"'\\\\' \"\\\\\" x", {"str@0\"'\\\\'\" space@4\" \" str@5\"\"\\\\\"\" space@9\" \" ident@10\"x\" => 6"}},
        {"$ @ ` \\ \xe9", {"unk@0\"$\" space@1\" \" unk@2\"@\" space@3\" \" unk@4\"`\" space@5\" \" unk@6\"\\\" space@7\" \" unk@8\"\xe9\" => 6"}},
        {"x /= y // rest /* no", {"ident@0\"x\" space@1\" \" sym@2\"/=\" space@4\" \" ident@5\"y\" space@6\" \" comment@7\"// rest /* no\" => 6"}},
        {"/*/ still */", {"comment@0\"/*/ still */\" => 6"}},
        // A comment opened on a directive line goes on into the next line (as in linux/cdrom.h).
        {"#define CDROM_LBA 0x01 /* \"logical block\": first\n   frame is 0 */ int",
         {"pre@0\"#define CDROM_LBA 0x01 /* \"logical block\": first\" => 1",
          "comment@0\"   frame is 0 */\" space@16\" \" key@17\"int\" => 6"}},
        {"#if A /* one */ /*\n*/", {"pre@0\"#if A /* one */ /*\" => 1", "comment@0\"*/\" => 6"}},
        {"#if A /* one */ x\nint", {"pre@0\"#if A /* one */ x\" => 6", "key@0\"int\" => 6"}},
        {"#if A // b /* c\nint", {"pre@0\"#if A // b /* c\" => 6", "key@0\"int\" => 6"}},
        {"#define S \"/*\" '\\'' /\nint", {"pre@0\"#define S \"/*\" '\\'' /\" => 6", "key@0\"int\" => 6"}},
        {"asm {\n#x /* c\n*/ mov", {"key@0\"asm\" space@3\" \" sym@4\"{\" => 5", "pre@0\"#x /* c\" => 3",
                                     "comment@0\"*/\" space@2\" \" asm@3\"mov\" => 5"}},
    };
    // One highlighter serves every case. Each case ends at range 6, so no case can pass its state
    // on to the next, whether or not DumpText resets the range.
    TDcjCppSyn h;
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        // DumpText returns one string per line of the case, which is compared as a whole vector,
        // so an extra or missing line fails the case as well.
        auto got = DumpText(h, c.text, Names);
        std::vector<std::string> want(c.lines.begin(), c.lines.end());
        EXPECT_EQ(got, want);
    }
}

// Keywords match case-sensitively and only as whole words: "Int", the longer "reinterpret_cast_"
// and the newer "nullptr" and "constexpr" must stay identifiers.
TEST(CppHighlighter, AllKeywordsAndNoOthers) {
    TDcjCppSyn h;
    for (const char* w : {"asm", "reinterpret_cast", "wchar_t", "__int8", "__published", "typename", "while"})
        EXPECT_EQ(DumpLine(h, w, Names), std::string("key@0\"") + w + "\"") << w;
    for (const char* w : {"nullptr", "constexpr", "Int", "__int128", "reinterpret_cast_", "x1"})
        EXPECT_EQ(DumpLine(h, w, Names), std::string("ident@0\"") + w + "\"") << w;
}

// The editor asks the highlighter for each token's attribute, and the canvas records the colour
// and style it actually drew with.
TEST(CppHighlighter, CanvasGetsTheReportedKindsAttribute) {
    TDcjCppSyn h;
    h.AsmAttri()->SetForeground(editor::clRed);
    h.KeyAttri()->SetForeground(editor::clBlue);
    TRecordingCanvas canvas;
    editor::TteCustomEdit edit;
    edit.SetHighlighter(&h);
    // "asm mov;" yields four tokens: the asm keyword, a space, "mov" as assembler and ";" as a
    // symbol, so exactly four texts reach the canvas.
    edit.SetText("asm mov;");
    edit.Paint(canvas, 0, 1);
    ASSERT_EQ(canvas.Texts.size(), 4u);
    EXPECT_EQ(canvas.Texts[0].font, editor::clBlue);
    EXPECT_TRUE(canvas.Texts[0].style.Contains(fsBold));
    EXPECT_EQ(canvas.Texts[2].text, "mov");
    EXPECT_EQ(canvas.Texts[2].font, editor::clRed);
    // The symbol attribute was left unchanged, so it keeps the default clWindowText foreground.
    EXPECT_EQ(canvas.Texts[3].font, clWindowText);  // ; ends the statement: a symbol
}

TEST(CppHighlighter, InvariantsOnSystemHeadersAndRandomBytes) {
    TDcjCppSyn h;
    int files = 0;
    for (const char* f : {"/usr/include/stdio.h", "/usr/include/string.h", "/usr/include/c++/12/bits/stl_vector.h",
                          "/usr/include/x86_64-linux-gnu/bits/types.h", "/usr/include/zlib.h"}) {
        std::string text = ReadFile(f);
        // ReadFile yields an empty string for a file it cannot read, so missing headers are
        // skipped and not counted.
        if (text.empty()) continue;
        ++files;
        CheckTextInvariants(h, text, int(TCppTokenKind::tkNull), f);
    }
    // GTEST_SKIP returns from the test, so the random-byte check below also runs only when at
    // least one header was read.
    if (files == 0) GTEST_SKIP() << "no system headers under /usr/include";
    CheckRandomBytes(h, int(TCppTokenKind::tkNull), 7, 11);
}

TEST(CppHighlighter, RescanAfterRandomEditsMatchesFullScan) {
    TDcjCppSyn h;
    // substr on an empty string with start 0 is allowed and stays empty, which selects the
    // fallback text below.
    std::string text = ReadFile("/usr/include/zlib.h").substr(0, 6000);
    // The fallback text still holds a multi-line comment and an asm block, so the rescan check
    // meets range changes either way.
    if (text.empty()) text = "int x; /* a\n b */\nasm {\n mov\n}\n";
    // The inserted snippets open and close comments, asm blocks and strings, and split lines,
    // which are the edits that change a line's end range and force later lines to be rescanned.
    CheckRandomEditRescan(h, text, {"/*", "*/", "asm", "asm {", "}", ";", "\n", "x\ny", "\"", "{", "// /*"}, 5);
}

TEST(CppHighlighter, UserSchemesFromTheDevelopmentEnvironment) {
    MemoryRegistry mem;
    TDcjCppSyn h;
    rtl::TStringList list;
    list.Add("kept");
    h.ListUserSchemes(list);
    // The list is not cleared when nothing is found, so "kept" survives; the base class clears it
    // instead.
    EXPECT_EQ(list.Count(), 1);  // no environment: list untouched
    EXPECT_FALSE(h.LoadUserScheme(0));
    {
        win::TRegistry r;
        r.SetRootKey(win::HKEY_LOCAL_MACHINE);
        // Two product version keys under HKEY_LOCAL_MACHINE, "1.0" and "5.0", are what
        // ListUserSchemes later reports as the two schemes.
        r.OpenKey(std::string(TDcjCppSyn::IdeProductKey) + "\\1.0", true);
        r.OpenKey(std::string(TDcjCppSyn::IdeProductKey) + "\\5.0", true);
        r.SetRootKey(win::HKEY_CURRENT_USER);
        // Version 1.0 uses the old layout, one comma-separated string per element under its
        // Highlight key.
        r.OpenKey(std::string(TDcjCppSyn::IdeProductKey) + "\\1.0\\Highlight", true);
        for (const char* e : {"Plain_text", "Comment", "Identifier", "Illegal_Char", "Reserved_word", "Integer",
                              "Whitespace", "String", "Symbol", "Preprocessor"})
            r.WriteString(e, "0,0,B,0,0,9,15");
        // Version 5.0 uses the new layout, one subkey per element holding colour indices and
        // "True"/"False" flags.
        for (const char* e : {"Assembler", "Comment", "Identifier", "Illegal Char", "Reserved word", "Integer",
                              "Whitespace", "String", "Symbol"}) {  // Preprocessor missing
            // The leading backslash opens the path from the root key, so each OpenKey here does
            // not depend on the key opened before it.
            r.OpenKey(std::string("\\") + TDcjCppSyn::IdeProductKey + "\\5.0\\Editor\\Highlight\\" + e, true);
            r.WriteInteger("Foreground Color", 2);
            r.WriteInteger("Background Color", 0);
            for (const char* b : {"Bold", "Italic", "Underline", "Default Foreground", "Default Background"}) r.WriteString(b, "False");
        }
    }
    list.Clear();
    h.ListUserSchemes(list);
    ASSERT_EQ(list.Count(), 2);
    // Index 2 is past the two schemes, so loading fails and no attribute changes: the asm
    // foreground stays at its default.
    EXPECT_FALSE(h.LoadUserScheme(2));
    EXPECT_EQ(h.AsmAttri()->Foreground(), clWindowText);

    struct Repaints : editor::THighlighterClient {
        void Invalidate() override { ++n; }
        void RescanAll() override {}
        void HighlighterFreed(editor::THighlighterScanner*) override {}
        int n = 0;
    } e;
    h.AddEditor(&e);
    // The positions are looked up by name, so the test does not depend on the order in which the
    // schemes are listed.
    int i10 = list.IndexOf("1.0"), i50 = list.IndexOf("5.0");
    ASSERT_TRUE(h.LoadUserScheme(i10));
    EXPECT_EQ(h.AsmAttri()->Foreground(), editor::clRed);
    EXPECT_EQ(h.DirecAttri()->Background(), editor::clWhite);
    // Integer style 1 is bold alone, from the "B" in the stored string.
    EXPECT_EQ(h.CommentAttri()->IntegerStyle(), 1);
    int before = e.n;
    EXPECT_FALSE(h.LoadUserScheme(i50));  // fails at the last element: everything rolls back
    EXPECT_EQ(h.AsmAttri()->Foreground(), editor::clRed);
    EXPECT_EQ(h.SymbolAttri()->Background(), editor::clWhite);
    // The rollback restores colours and styles but leaves each attribute's own name as it was.
    EXPECT_EQ(h.CommentAttri()->Name(), "comment");
    EXPECT_GT(e.n, before);  // and the editors repaint the rolled-back colours
    h.RemoveEditor(&e);
}
