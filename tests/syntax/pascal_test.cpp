/*
 * Checks the Object Pascal highlighter TtePasSyn. It covers identity values, multi-line token
 * dumps and the D4syntax switch, which adds keywords and repaints attached editors. It also covers
 * the export hook that feeds tokens to a formatter, canvas updates, invariants over Free Pascal
 * sources and random bytes, rescans after edits, and loading a colour scheme from the registry. In
 * the dumps, the number after => is the range a line leaves: 7 after ResetRange, 6 inside a
 * property declaration, 3 inside asm, 5 inside a comment within asm, and 1 inside an open (*
 * comment.
 */
#include "syntax/pascal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
// Labels the dump helpers print for the Pascal token kinds; asm marks tokens lexed inside an asm
// block.
const KindNames Names = {"asm", "comment", "ident", "key", "null", "num", "space", "str", "sym", "unk"};
}

TEST(PascalHighlighter, Identity) {
    TtePasSyn h;
    EXPECT_EQ(h.GetLanguageName(), "ObjectPascal");
    EXPECT_EQ(h.GetCapabilities().Bits(), 7);
    EXPECT_EQ(h.GetDefaultFilter(), "Pascal files (*.pas,*.dpr,*.inc)|*.PAS;*.DPR;*.INC");
    ASSERT_EQ(h.GetAttributeCount(), 8);
    EXPECT_EQ(h.GetAttribute(7)->Name(), "symbol");
    // D4syntax starts on; D4SyntaxAndEveryKeyword shows which words turning it off removes.
    EXPECT_TRUE(h.D4syntax());
    h.ResetRange();
    EXPECT_EQ(h.GetRange(), 7u);
}

TEST(PascalHighlighter, TokenTable) {
    struct Case {
        const char* text;
        std::vector<const char*> lines;
    };
    // Keywords match case-insensitively, but only as whole runs, so Begin1 and Begin_ are
    // identifiers. read, write, index and implements are keys only while range 6 holds. That range
    // survives a ;, and ends at procedure or at a private that starts a line, but not at private
    // after x. (*) does not close its comment, and 'it''s' is two string tokens. :=, <>, (., .)
    // and @@ are single symbols, | and byte 0xFF are unknown, and an unclosed 'open ends with its
    // line in range 7.
    std::vector<Case> cases = {
        {"begin BEGIN Begin Begin1 Begin_ _x",
         {"key@0\"begin\" space@5\" \" key@6\"BEGIN\" space@11\" \" key@12\"Begin\" space@17\" \" ident@18\"Begin1\" "
          "space@24\" \" ident@25\"Begin_\" space@31\" \" ident@32\"_x\" => 7"}},
        {"property Count: Integer read FCount write SetCount;\nprocedure read;",
         {"key@0\"property\" space@8\" \" ident@9\"Count\" sym@14\":\" space@15\" \" ident@16\"Integer\" space@23\" \" "
          "key@24\"read\" space@28\" \" ident@29\"FCount\" space@35\" \" key@36\"write\" space@41\" \" ident@42\"SetCount\" "
          "sym@50\";\" => 6",
          "key@0\"procedure\" space@9\" \" ident@10\"read\" sym@14\";\" => 7"}},
        {"asm\n  mov eax, 1 { c\n } pop\nend;",
         {"key@0\"asm\" => 3", "space@0\"  \" asm@2\"mov\" space@5\" \" asm@6\"eax\" asm@9\",\" space@10\" \" asm@11\"1\" space@12\" \" comment@13\"{ c\" => 5",
          "comment@0\" }\" space@2\" \" asm@3\"pop\" => 3", "key@0\"end\" sym@3\";\" => 7"}},
        {"property P\n  private\nproperty Q\nx private",
         {"key@0\"property\" space@8\" \" ident@9\"P\" => 6", "space@0\"  \" key@2\"private\" => 7",
          "key@0\"property\" space@8\" \" ident@9\"Q\" => 6", "ident@0\"x\" space@1\" \" key@2\"private\" => 6"}},
        {"(*) x\n(* *) y", {"comment@0\"(*) x\" => 1", "comment@0\"(* *)\" space@5\" \" ident@6\"y\" => 7"}},
        {"'it''s' #13#10 $FF 1..9 1.5e3", {"str@0\"'it'\" str@4\"'s'\" space@7\" \" str@8\"#13\" str@11\"#10\" space@14\" \" "
                                           "num@15\"$FF\" space@18\" \" num@19\"1\" sym@20\"..\" num@22\"9\" space@23\" \" num@24\"1.5e3\" => 7"}},
        {"a:=b<>c<=d>=e(.f.)@@g//x", {"ident@0\"a\" sym@1\":=\" ident@3\"b\" sym@4\"<>\" ident@6\"c\" sym@7\"<=\" ident@9\"d\" "
                                      "sym@10\">=\" ident@12\"e\" sym@13\"(.\" ident@15\"f\" sym@16\".)\" sym@18\"@@\" ident@20\"g\" comment@21\"//x\" => 7"}},
        {"|\xff!+\"", {"unk@0\"|\" unk@1\"\xff\" sym@2\"!\" sym@3\"+\" sym@4\"\"\" => 7"}},
        {"'open", {"str@0\"'open\" => 7"}},
        {"property X: Integer index 1 read GetX implements IFoo Automated",
         {"key@0\"property\" space@8\" \" ident@9\"X\" sym@10\":\" space@11\" \" ident@12\"Integer\" space@19\" \" key@20\"index\" "
          "space@25\" \" num@26\"1\" space@27\" \" key@28\"read\" space@32\" \" ident@33\"GetX\" space@37\" \" key@38\"implements\" "
          "space@48\" \" ident@49\"IFoo\" space@53\" \" key@54\"Automated\" => 7"}},
        {"asm { x\n} mov (* y *) end",
         {"key@0\"asm\" space@3\" \" comment@4\"{ x\" => 5", "comment@0\"}\" space@1\" \" asm@2\"mov\" space@5\" \" comment@6\"(* y *)\" space@13\" \" key@14\"end\" => 7"}},
    };
    TtePasSyn h;
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> want(c.lines.begin(), c.lines.end());
        // DumpText lexes the lines of a case in order, so one line's range decides how the next
        // begins. For example, 5 after "{ c" inside asm means the next } closes that comment and
        // pop is again an asm token.
        EXPECT_EQ(DumpText(h, c.text, Names), want);
    }
}

TEST(PascalHighlighter, D4SyntaxAndEveryKeyword) {
    TtePasSyn h;
    // With D4syntax on, overload and REINTRODUCE are keys in any letter case.
    EXPECT_EQ(DumpLine(h, "overload", Names), "key@0\"overload\"");
    EXPECT_EQ(DumpLine(h, "REINTRODUCE", Names), "key@0\"REINTRODUCE\"");
    // With D4syntax off, overload becomes an identifier. Even with the range set directly to the
    // property state, implements is no longer a key, so it is one of the words that D4syntax adds.
    h.SetD4syntax(false);
    EXPECT_EQ(DumpLine(h, "overload", Names), "ident@0\"overload\"");
    h.SetRange(uint8_t(TPasRangeState::rsPropertyDecl));
    h.SetLine("implements stored", 0);
    EXPECT_EQ(h.GetTokenKind(), int(TPasTokenKind::tkIdentifier));
    h.SetD4syntax(true);
    // Mixed-case spellings of long keywords all lex as keys. The next list holds property
    // directives, which are identifiers outside a property declaration.
    for (const char* w : {"Absolute", "Resourcestring", "Stringresource", "Initialization", "Dispinterface", "Threadvar",
                          "Xor", "Finalization", "Implementation", "Constructor"})
        EXPECT_EQ(DumpLine(h, w, Names), std::string("key@0\"") + w + "\"") << w;
    for (const char* w : {"read", "write", "index", "stored", "nodefault", "readonly", "writeonly", "automated"})
        EXPECT_EQ(DumpLine(h, w, Names), std::string("ident@0\"") + w + "\"") << w;
}

// An attached editor is invalidated only when SetD4syntax actually changes the value; setting the
// current value leaves its count unchanged.
TEST(PascalHighlighter, D4SyntaxRepaintsEditors) {
    TtePasSyn h;
    editor::TteCustomEdit edit;
    edit.SetHighlighter(&h);
    edit.SetText("procedure P; overload;");
    int n = edit.InvalidateCount();
    h.SetD4syntax(true);  // unchanged
    EXPECT_EQ(edit.InvalidateCount(), n);
    h.SetD4syntax(false);
    EXPECT_GT(edit.InvalidateCount(), n);
}

TEST(PascalHighlighter, ExportHooks) {
    // Records each FormatToken call as [text|attribute name|two flags]; a null attribute is
    // written as -.
    struct Rec : TteExportFormatter {
        void FormatToken(const std::string& t, TteHighLightAttributes* a, bool f, bool s) override {
            out += "[" + t + "|" + (a ? a->Name() : "-") + "|" + (f ? "1" : "0") + (s ? "1" : "0") + "]";
        }
        std::string out;
    } rec;
    TtePasSyn h;
    h.SetExportLine("x := 'a'; {c}");  // no formatter: nothing happens
    h.ExportFormatter = &rec;
    h.ResetRange();
    h.SetExportLine("x := 'a'; {c} #9");
    while (!h.IsEndOfLine()) h.ExportNext();
    // The first token x carries flags 00, spaces carry 01 and the other tokens 10. After #9, one
    // more ExportNext yields an empty token with no attribute and 00 before IsEndOfLine turns
    // true.
    EXPECT_EQ(rec.out, "[x|identifier|00][ |space|01][:=|symbol|10][ |space|01]['a'|string|10][;|symbol|10][ |space|01]"
                       "[{c}|comment|10][ |space|01][#9|string|10][|-|00]");
}

TEST(PascalHighlighter, CanvasIsSetOnlyWhenItDiffers) {
    TtePasSyn h;
    TRecordingCanvas canvas;
    // With a canvas attached, lexing pushes style or colours only when they differ from what the
    // canvas holds; canvas.Sets counts those pushes.
    h.SetCanvas(&canvas);
    h.SetLine("a b c", 0);
    h.NextToLineEnd();
    // Identifier and space both plain clWindowText on clWindow: nothing to change.
    EXPECT_EQ(canvas.Sets, 0);
    h.SetLine("begin", 0);
    EXPECT_EQ(canvas.Sets, 1);  // only the style
    // h is declared before canvas and destroyed after it, so the pointer is cleared before canvas
    // goes away.
    h.SetCanvas(nullptr);
}

TEST(PascalHighlighter, InvariantsOnFreePascalSourcesAndRandomBytes) {
    TtePasSyn h;
    namespace fs = std::filesystem;
    // Checks at most 40 .pas, .pp or .inc files in total from both directories. A directory that
    // cannot be opened sets ec, which ends its loop without failing.
    int files = 0;
    std::error_code ec;
    for (const char* dir : {"/usr/share/fpcsrc", "/usr/share/doc/fp-units-misc"}) {
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator() && files < 40;
             it.increment(ec)) {
            auto ext = it->path().extension();
            if (ext != ".pas" && ext != ".pp" && ext != ".inc") continue;
            CheckTextInvariants(h, ReadFile(it->path()), int(TPasTokenKind::tkNull), it->path());
            ++files;
        }
    }
    // Random bytes are checked before the skip, so they run even when no source file was found.
    CheckRandomBytes(h, int(TPasTokenKind::tkNull), 8, 3);
    if (files == 0) GTEST_SKIP() << "no Free Pascal sources on this machine";
}

TEST(PascalHighlighter, RescanAfterRandomEditsMatchesFullScan) {
    TtePasSyn h;
    // The source touches every cross-line state: a class with private and a property, a { }
    // comment over two lines, and an asm block whose (* *) comment spans a line break.
    std::string text =
        "unit U;\ninterface\ntype\n  T = class\n  private\n    FX: Integer;\n  public\n"
        "    property X: Integer read FX write FX;\n  end;\nimplementation\n{ a\n  b }\n"
        "procedure P;\nasm\n  mov eax, 1 (* c\n *)\nend;\nend.\n";
    CheckRandomEditRescan(h, text, {"{", "}", "(*", "*)", "asm", "end", "property ", "\n", "'", "private"}, 9, 300);
}

TEST(PascalHighlighter, UserSchemes) {
    MemoryRegistry mem;
    TtePasSyn h;
    {
        // Creates one version key under HKEY_LOCAL_MACHINE and its Highlight key under
        // HKEY_CURRENT_USER, then writes the same value string for all eight element names.
        win::TRegistry r;
        r.SetRootKey(win::HKEY_LOCAL_MACHINE);
        r.OpenKey(std::string(TtePasSyn::IdeProductKey) + "\\3.0", true);
        r.SetRootKey(win::HKEY_CURRENT_USER);
        r.OpenKey(std::string(TtePasSyn::IdeProductKey) + "\\3.0\\Highlight", true);
        for (const char* e : {"Assembler", "Comment", "Identifier", "Reserved_word", "Number", "Whitespace", "String", "Symbol"})
            r.WriteString(e, "0,0,U,0,1,4,0");
    }
    // In this setup, scheme indexes -1 and 1 are rejected and 0 loads. Its effect shows in the
    // symbol foreground and the keyword's integer style.
    EXPECT_FALSE(h.LoadUserScheme(-1));
    EXPECT_FALSE(h.LoadUserScheme(1));
    ASSERT_TRUE(h.LoadUserScheme(0));
    EXPECT_EQ(h.SymbolAttri()->Foreground(), editor::clNavy);
    EXPECT_EQ(h.KeyAttri()->IntegerStyle(), 4);
}
