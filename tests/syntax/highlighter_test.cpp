/*
 * Exercises the shared base highlighter TteCustomHighLighter and the TteHighLightAttributes class
 * through TWordSyn, a small subclass that splits a line into runs of blanks and non-blanks.
 * Attributes report changes only when a value really changes, pack their styles into a four-bit
 * integer, and can be copied without notifications. The base keeps its attributes sorted by name,
 * tells every registered editor to repaint or rescan, copies each line it is given, saves and
 * loads attributes under a registry key, and imports colours from an older comma-separated layout
 * and a newer subkey layout.
 */
#include "syntax/highlighter.h"

#include <gtest/gtest.h>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {

// A minimal highlighter: words and blanks, range counts lines.
class TWordSyn : public TteCustomHighLighter {
public:
    // The attributes are stored sorted by name, so the indices used everywhere below are 0
    // comment, 1 identifier, 2 reserved word and 3 space.
    explicit TWordSyn(rtl::TComponent* owner = nullptr) : TteCustomHighLighter(owner) {
        // Created out of alphabetical order on purpose.
        for (const char* n : {"space", "comment", "reserved word", "identifier"}) AddAttribute(new TteHighLightAttributes(n));
        // Routes each attribute change to AttributeChanged, which is what makes registered editors
        // repaint.
        SetAttributesOnChange([this](TteHighLightAttributes* a) { AttributeChanged(a); });
    }
    std::string GetLanguageName() override { return "Words"; }
    // Kind 0 is the end-of-line token.
    bool IsEndOfLine() override { return FKind == 0; }
    uintptr_t GetRange() override { return FRange; }
    int GetTokenKind() override { return FKind; }
    // Each call consumes one run of blanks (kind 1, painted with "space", index 3) or of
    // non-blanks (kind 2, painted with "identifier", index 1). Only the token that reaches the
    // line end adds 1 to the range, so the range counts scanned lines. For "ab cd" the tokens are
    // "ab", " " and "cd", and the range grows by 1. On an empty line the first call returns kind 0
    // and the range stays unchanged.
    void NextToken() override {
        FTokenPos = FRun;
        if (!FLine[FRun]) {
            FKind = 0;
            return;
        }
        bool blank = FLine[FRun] == ' ';
        while (FLine[FRun] && (FLine[FRun] == ' ') == blank) ++FRun;
        FKind = blank ? 1 : 2;
        PaintAttribute(GetAttribute(blank ? 3 : 1));
        if (FLine[FRun] == 0) ++FRange;
    }
    // FRange is one byte, so the line count wraps to 0 after 255.
    void SetRange(uint8_t v) override { FRange = v; }
    void ResetRange() override { FRange = 0; }

    int FKind = 0;
    uint8_t FRange = 0;
};

// Counts the repaint, rescan and freed notifications the highlighter sends to a registered editor.
struct CountingEditor : editor::THighlighterClient {
    void Invalidate() override { ++invalidated; }
    void RescanAll() override { ++rescanned; }
    void HighlighterFreed(editor::THighlighterScanner*) override { ++freed; }
    int invalidated = 0, rescanned = 0, freed = 0;
};

}  // namespace

TEST(HighlightAttributes, DefaultsAndChangeNotification) {
    TteHighLightAttributes a("comment");
    // Setting clWindow and clWindowText below causes no notification, which shows these are the
    // default values.
    EXPECT_EQ(a.Background(), TColor(0x80000005u));
    EXPECT_EQ(a.Foreground(), TColor(0x80000008u));
    EXPECT_TRUE(a.Style().Empty());
    int changes = 0;
    a.OnChange = [&](TteHighLightAttributes* s) {
        EXPECT_EQ(s, &a);
        ++changes;
    };
    a.SetBackground(clWindow);  // equal: no call
    a.SetForeground(clWindowText);
    a.SetStyle({});
    EXPECT_EQ(changes, 0);
    a.SetBackground(editor::clRed);
    a.SetForeground(editor::clBlue);
    a.SetStyle({fsBold});
    EXPECT_EQ(changes, 3);
}

TEST(HighlightAttributes, IntegerStyleChangesOneStyleAtATime) {
    TteHighLightAttributes a("x");
    int changes = 0;
    a.OnChange = [&](TteHighLightAttributes*) { ++changes; };
    // Style 15 turns on bold, italic, underline and strike-out, and each style added on its own
    // causes a notification.
    a.SetIntegerStyle(15);
    EXPECT_EQ(a.IntegerStyle(), 15);
    EXPECT_TRUE(a.Style().Contains(fsStrikeOut));
    EXPECT_EQ(changes, 4);  // bold, italic, underline, strike-out
    changes = 0;
    a.SetIntegerStyle(2);  // to plain, then italic added again
    EXPECT_EQ(a.IntegerStyle(), 2);
    EXPECT_EQ(changes, 2);
    // 0x1F4 is 500, whose low four bits are 0100, so only underline, value 4, is kept.
    a.SetIntegerStyle(0x1F4);  // only bits 0..3 count
    EXPECT_EQ(a.IntegerStyle(), 4);
}

// Assign copies the name, colours and style from another attribute without calling OnChange, and
// throws EConvertError for any other source, including null.
TEST(HighlightAttributes, AssignCopiesWithoutNotification) {
    TteHighLightAttributes a("a"), b("b");
    b.SetBackground(editor::clRed);
    b.SetForeground(editor::clLime);
    b.SetIntegerStyle(5);
    int changes = 0;
    a.OnChange = [&](TteHighLightAttributes*) { ++changes; };
    a.Assign(&b);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(a.Name(), "b");
    EXPECT_EQ(a.Background(), editor::clRed);
    EXPECT_EQ(a.Foreground(), editor::clLime);
    EXPECT_EQ(a.IntegerStyle(), 5);
    rtl::TStringList other;
    EXPECT_THROW(a.Assign(&other), rtl::EConvertError);
    EXPECT_THROW(a.Assign(nullptr), rtl::EConvertError);
}

TEST(CustomHighlighter, AttributesSortedByNameAndBounds) {
    TWordSyn h;
    ASSERT_EQ(h.GetAttributeCount(), 4);
    EXPECT_EQ(h.GetAttribute(0)->Name(), "comment");
    EXPECT_EQ(h.GetAttribute(1)->Name(), "identifier");
    EXPECT_EQ(h.GetAttribute(2)->Name(), "reserved word");
    EXPECT_EQ(h.GetAttribute(3)->Name(), "space");
    // Indices outside 0 to count-1 give nullptr instead of failing.
    EXPECT_EQ(h.GetAttribute(-1), nullptr);
    EXPECT_EQ(h.GetAttribute(4), nullptr);
    auto* dup = new TteHighLightAttributes("Comment");
    // Names are compared ignoring case, so "Comment" clashes with "comment" and is refused.
    EXPECT_FALSE(h.AddAttribute(dup));  // same name in another case: not taken
    // A refused attribute is not taken over by the highlighter, so the caller deletes it.
    delete dup;
    EXPECT_EQ(h.GetAttributeCount(), 4);
}

TEST(CustomHighlighter, BaseAnswers) {
    TWordSyn h;
    EXPECT_EQ(h.GetCapabilities().Bits(), 2);
    auto ids = h.GetIdentifierChars();
    EXPECT_FALSE(ids.test(' '));
    EXPECT_TRUE(ids.test('!'));
    EXPECT_TRUE(ids.test(255));
    // 223 fits every byte from '!' (33) up to 255, and every lower byte, the space included, is
    // left out.
    EXPECT_EQ(ids.count(), 223u);
    EXPECT_FALSE(h.LoadUserScheme(0));
    rtl::TStringList l;
    l.Add("x");
    h.ListUserSchemes(l);
    // The base clears the list even though it has no schemes; the C++ highlighter leaves it
    // untouched instead.
    EXPECT_EQ(l.Count(), 0);
    // The base has no export support: both export calls throw EAbstractError.
    EXPECT_THROW(h.ExportNext(), EAbstractError);
    EXPECT_THROW(h.SetExportLine("x"), EAbstractError);
    h.SetDefaultFilter("Words (*.w)|*.W");
    EXPECT_EQ(h.GetDefaultFilter(), "Words (*.w)|*.W");
}

TEST(CustomHighlighter, EditorListRepaintsOnAttributeChangeAndRescansOnRuleChange) {
    CountingEditor e1, e2;
    {
        TWordSyn h;
        h.AddEditor(&e1);
        // Adding the same editor twice registers it once, so the count is 2.
        h.AddEditor(&e1);
        h.AddEditor(&e2);
        EXPECT_EQ(h.Editors().Count(), 2);
        h.GetAttribute(0)->SetForeground(editor::clRed);
        EXPECT_EQ(e1.invalidated, 1);
        EXPECT_EQ(e2.invalidated, 1);
        // A rule change makes each editor rescan and also repaint, so e1 reaches two repaints.
        h.ScanRulesChanged();
        EXPECT_EQ(e1.rescanned, 1);
        EXPECT_EQ(e1.invalidated, 2);
        h.RemoveEditor(&e2);
        // Removing an editor that is not registered does nothing.
        h.RemoveEditor(&e2);
        h.GetAttribute(1)->SetStyle({fsItalic});
        // e2 was removed, so it stays at two repaints while e1 gets a third.
        EXPECT_EQ(e2.invalidated, 2);
        EXPECT_EQ(e1.invalidated, 3);
    }
    // Destroying the highlighter notifies only the editors still registered.
    EXPECT_EQ(e1.freed, 1);  // told when the highlighter goes
    EXPECT_EQ(e2.freed, 0);
}

TEST(CustomHighlighter, NulEndsLineAndLineIsCopied) {
    TWordSyn h;
    {
        // The string holds a NUL at index 5, which ends the line for the scanner.
        std::string text("ab cd\0ef", 8);
        h.SetLine(text, 0);
    }  // the caller's string is gone; the scanner keeps its own copy
    EXPECT_EQ(h.GetToken(), "ab");
    h.NextToLineEnd();
    // NextToLineEnd stops at the NUL, so the end token starts at 5, not at the end of the 8-byte
    // string.
    EXPECT_EQ(h.GetTokenStart(), 5);
    CheckRandomBytes(h, 0, 3, 7, 300);
}

// ---- registry storage ----------------------------------------------------------

TEST(HighlighterRegistry, SaveAndLoadRoundTrip) {
    // Registry access in these tests goes through the MemoryRegistry set up at the start of each
    // test.
    MemoryRegistry mem;
    TWordSyn a, b;
    a.GetAttribute(0)->SetForeground(editor::clRed);
    a.GetAttribute(2)->SetIntegerStyle(5);
    a.GetAttribute(3)->SetBackground(editor::clNavy);
    ASSERT_TRUE(a.SaveToRegistry(win::HKEY_CURRENT_USER, "Software\\QZTest\\Words"));
    win::TRegistry reg;
    // Each attribute is saved in a subkey named after it, with integer values for Style,
    // Background and Foreground.
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\QZTest\\Words\\reserved word"));
    EXPECT_EQ(reg.GetDataType("Style"), win::TRegDataType::rdInteger);
    EXPECT_EQ(reg.ReadInteger("Style"), 5);
    // The colour is stored as the signed 32-bit value with the same bits as the colour.
    EXPECT_EQ(reg.ReadInteger("Background"), int32_t(0x80000005u));

    CountingEditor e;
    b.AddEditor(&e);
    ASSERT_TRUE(b.LoadFromRegistry(win::HKEY_CURRENT_USER, "\\Software\\QZTest\\Words"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.GetAttribute(i)->Background(), a.GetAttribute(i)->Background()) << i;
        EXPECT_EQ(b.GetAttribute(i)->Foreground(), a.GetAttribute(i)->Foreground()) << i;
        EXPECT_EQ(b.GetAttribute(i)->IntegerStyle(), a.GetAttribute(i)->IntegerStyle()) << i;
    }
    EXPECT_GE(e.invalidated, 3);  // each real change repaints
    b.RemoveEditor(&e);
    // A missing key makes the load fail.
    EXPECT_FALSE(b.LoadFromRegistry(win::HKEY_CURRENT_USER, "Software\\QZTest\\Missing"));
}

TEST(HighlighterRegistry, LoadTable) {
    struct Case {
        const char* name;
        // The key opened by setup is the one named in the load call below; each case fills a fresh
        // MemoryRegistry.
        std::function<void(win::TRegistry&)> setup;  // key "Software\QZTest\L" is open, created
        bool result;
        TColor commentFg, identifierFg, identifierBg;
        int identifierStyle;
    };
    // The default colours of a new attribute, used as the expected value wherever nothing is
    // loaded.
    const TColor W = clWindow, WT = clWindowText;
    std::vector<Case> cases = {
        {"all values", [](win::TRegistry& r) {
             for (auto n : {"comment", "identifier", "reserved word", "space"}) {
                 r.OpenKey(std::string("\\Software\\QZTest\\L\\") + n, true);
                 r.WriteInteger("Foreground", 0xFF);
                 r.WriteInteger("Background", 0xFF00);
                 r.WriteInteger("Style", 2);
             }
         }, true, 0xFF, 0xFF, 0xFF00, 2},
        {"missing values keep the property", [](win::TRegistry& r) {
             for (auto n : {"comment", "identifier", "reserved word", "space"}) r.OpenKey(std::string("\\Software\\QZTest\\L\\") + n, true);
             r.OpenKey("\\Software\\QZTest\\L\\identifier", true);
             r.WriteInteger("Background", 0x0A);
         }, true, WT, WT, 0x0A, 0},
        {"second subkey missing: first loaded, rest untouched", [](win::TRegistry& r) {
             r.OpenKey("\\Software\\QZTest\\L\\comment", true);
             r.WriteInteger("Foreground", 0x12);
             r.OpenKey("\\Software\\QZTest\\L\\reserved word", true);
             r.WriteInteger("Foreground", 0x34);
         }, false, 0x12, WT, W, 0},
        {"value of another type counts as missing", [](win::TRegistry& r) {
             for (auto n : {"comment", "identifier", "reserved word", "space"}) r.OpenKey(std::string("\\Software\\QZTest\\L\\") + n, true);
             r.OpenKey("\\Software\\QZTest\\L\\comment", true);
             r.WriteString("Foreground", "red");
             r.OpenKey("\\Software\\QZTest\\L\\identifier", true);
             r.WriteBinaryData("Style", "\x01", 1);
             r.WriteInteger("Foreground", 0x99);
         }, true, WT, 0x99, W, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRegistry mem;
        {
            win::TRegistry r;
            r.OpenKey("\\Software\\QZTest\\L", true);
            c.setup(r);
        }
        TWordSyn h;
        bool result = false;
        ASSERT_NO_THROW(result = h.LoadFromRegistry(win::HKEY_CURRENT_USER, "Software\\QZTest\\L"));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(h.GetAttribute(0)->Foreground(), c.commentFg);
        EXPECT_EQ(h.GetAttribute(1)->Foreground(), c.identifierFg);
        EXPECT_EQ(h.GetAttribute(1)->Background(), c.identifierBg);
        EXPECT_EQ(h.GetAttribute(1)->IntegerStyle(), c.identifierStyle);
    }
}

// ---- colour import ---------------------------------------------------------------

TEST(ImportIdeColors, OldFormatTable) {
    struct Case {
        const char* value;
        bool result;
        TColor fg, bg;
        int style;
    };
    const TColor W = clWindow, WT = clWindowText;
    const TColor fg0 = 0x123, bg0 = 0x456;
    std::vector<Case> cases = {
        {"0,0,BU,0,1,12,0", true, editor::clBlue, W, 1 | 4},
        {"0,0,I,1,0,3,9", true, WT, editor::clRed, 2},
        {"0,0,biu,0,0,15,0", true, editor::clWhite, editor::clBlack, 0},  // lower-case letters do not count
        {"x,y,BIU,1,1", true, WT, W, 7},                                       // missing fields are empty
        {"0,0,,0,0,4,7,extra,fields", false, fg0, bg0, 1},                     // field 7 takes the rest: not a number
        {"0,0,B,0,1,16,0", false, fg0, bg0, 1},                               // palette index out of range
        {"0,0,B,1,0,0,-1", false, fg0, bg0, 1},
        {"0,0,B,0,0,zz,1", false, fg0, bg0, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        MemoryRegistry mem;
        {
            win::TRegistry r;
            r.OpenKey("\\Software\\IDE\\1.0\\Highlight", true);
            r.WriteString("Reserved_word", c.value);
        }
        TteHighLightAttributes a("reserved word");
        a.SetForeground(fg0);
        a.SetBackground(bg0);
        a.SetStyle({fsBold});
        EXPECT_EQ(a.ImportIdeColors(win::HKEY_CURRENT_USER, "Software\\IDE\\1.0\\Highlight", true, "Reserved_word"), c.result);
        EXPECT_EQ(a.Foreground(), c.fg);
        EXPECT_EQ(a.Background(), c.bg);
        EXPECT_EQ(a.IntegerStyle(), c.style);
    }
    MemoryRegistry mem;
    TteHighLightAttributes a("x");
    // With no value, or with a value of integer type below, the import fails.
    EXPECT_FALSE(a.ImportIdeColors(win::HKEY_CURRENT_USER, "Software\\IDE\\1.0\\Highlight", true, "Comment"));
    {
        win::TRegistry r;
        r.OpenKey("\\Software\\IDE\\1.0\\Highlight", true);
        r.WriteInteger("Comment", 5);
    }
    EXPECT_FALSE(a.ImportIdeColors(win::HKEY_CURRENT_USER, "Software\\IDE\\1.0\\Highlight", true, "Comment"));
}

// The new layout has one subkey per element, with string flags and integer palette indices. A flag
// is false for "0" or "false" in any case and true for anything else, such as "yes", "x" or "-1".
// A missing value or an index outside 0 to 15 fails the import and leaves fg0, bg0 and strike-out
// in place. A bad index behind a set default flag is never read, so the import succeeds.
TEST(ImportIdeColors, NewFormatTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> strings;
        std::vector<std::pair<const char*, int>> ints;
        bool result;
        TColor fg, bg;
        int style;
    };
    const TColor W = clWindow, WT = clWindowText;
    const TColor fg0 = 0x123, bg0 = 0x456;
    auto flags = [](const char* b, const char* i, const char* u, const char* df, const char* db) {
        return std::vector<std::pair<const char*, const char*>>{
            {"Bold", b}, {"Italic", i}, {"Underline", u}, {"Default Foreground", df}, {"Default Background", db}};
    };
    std::vector<Case> cases = {
        {"palette colours", flags("True", "False", "False", "False", "False"), {{"Foreground Color", 9}, {"Background Color", 14}}, true, editor::clRed, editor::clAqua, 1},
        {"defaults", flags("fAlSe", "yes", "0", "True", "-1"), {{"Foreground Color", 9}, {"Background Color", 14}}, true, WT, W, 2 | 0},
        {"underline any text", flags("0", "FALSE", "x", "0", "0"), {{"Foreground Color", 0}, {"Background Color", 15}}, true, editor::clBlack, editor::clWhite, 4},
        {"missing Underline", {{"Bold", "True"}, {"Italic", "True"}, {"Default Foreground", "0"}, {"Default Background", "0"}}, {{"Foreground Color", 1}, {"Background Color", 2}}, false, fg0, bg0, 8},
        {"missing Background Color", flags("1", "1", "1", "1", "1"), {{"Foreground Color", 1}}, false, fg0, bg0, 8},
        {"index 16", flags("1", "1", "1", "0", "0"), {{"Foreground Color", 16}, {"Background Color", 2}}, false, fg0, bg0, 8},
        {"negative index", flags("1", "1", "1", "0", "0"), {{"Foreground Color", 1}, {"Background Color", -3}}, false, fg0, bg0, 8},
        {"unused bad index", flags("0", "0", "0", "1", "1"), {{"Foreground Color", 99}, {"Background Color", -3}}, true, WT, W, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRegistry mem;
        {
            win::TRegistry r;
            r.OpenKey("\\Software\\IDE\\5.0\\Editor\\Highlight\\Comment", true);
            for (auto& [n, v] : c.strings) r.WriteString(n, v);
            for (auto& [n, v] : c.ints) r.WriteInteger(n, v);
        }
        TteHighLightAttributes a("comment");
        a.SetForeground(fg0);
        a.SetBackground(bg0);
        a.SetStyle({fsStrikeOut});
        EXPECT_EQ(a.ImportIdeColors(win::HKEY_CURRENT_USER, "Software\\IDE\\5.0\\Editor\\Highlight", false, "Comment"), c.result);
        EXPECT_EQ(a.Foreground(), c.fg);
        EXPECT_EQ(a.Background(), c.bg);
        EXPECT_EQ(a.IntegerStyle(), c.style);
    }
}
