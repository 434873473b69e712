// The standard dialog controls: their state changes as the user's actions make them, and
// what each paints.
#include <gtest/gtest.h>

#include "platform/vcl/stdctrls.h"
#include "canvas_probe.h"

using namespace vcl;

using namespace canvas_probe;

TEST(StdCtrls, EditKeepsWholeCharactersUpToItsLimit) {
    struct Case {
        size_t max;
        std::string text, kept;
    } cases[] = {
        {0, "no limit at all", "no limit at all"},
        {4, "abcdef", "abcd"},
        {4, "ab\xC3\xA9", "ab\xC3\xA9"},
        {3, "ab\xC3\xA9", "ab"},  // never half of the two-byte character
        {4, "a\xE2\x82\xAC" "b", "a\xE2\x82\xAC"},
        {3, "a\xE2\x82\xAC", "a"},
    };
    for (const Case& c : cases) {
        TEdit e(nullptr);
        e.MaxLength = c.max;
        int changes = 0;
        e.OnChange = [&](rtl::TObject*) { ++changes; };
        e.SetText(c.text);
        EXPECT_EQ(e.Text(), c.kept) << c.text;
        EXPECT_EQ(changes, 1);
        e.SetText(c.text);
        EXPECT_EQ(changes, 1) << "the same text again is no change";
    }
}

TEST(StdCtrls, ComboCheckBoxAndButtons) {
    TComboBox combo(nullptr);
    combo.Items = {"one", "two"};
    int changes = 0;
    combo.OnChange = [&](rtl::TObject*) { ++changes; };
    EXPECT_EQ(combo.Text(), "");
    combo.Select(1);
    EXPECT_EQ(combo.Text(), "two");
    combo.Select(5);
    EXPECT_EQ(combo.ItemIndex, -1);
    EXPECT_EQ(combo.DescribeState(), "no selection");
    EXPECT_EQ(changes, 2);

    TCheckBox check(nullptr);
    int clicks = 0;
    check.OnClick = [&](rtl::TObject*) { ++clicks; EXPECT_TRUE(check.Checked) << "checked before the handler runs"; };
    check.Click();
    check.OnClick = nullptr;
    check.Click();
    EXPECT_FALSE(check.Checked);
    check.SetEnabled(false);
    check.Click();
    EXPECT_FALSE(check.Checked);
    EXPECT_EQ(clicks, 1);

    TForm form(nullptr);
    auto* ok = MakeControl<TButton>(&form, &form, "btnOK", "&OK", 0, 0, 75, 25);
    ok->ModalResult = mrOk;
    auto* off = MakeControl<TButton>(&form, &form, "btnOff", "Off", 80, 0, 75, 25);
    off->ModalResult = mrCancel;
    off->SetEnabled(false);
    off->Click();
    EXPECT_EQ(form.ModalResult, mrNone);
    ok->Click();
    EXPECT_EQ(form.ModalResult, mrOk);
}

TEST(StdCtrls, Painting) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 300, 200);
    form.Color = clBtnFace;
    auto* pages = MakeControl<TPageControl>(&form, &form, "pages", "", 0, 0, 300, 200);
    TTabSheet* sheet = pages->AddPage("sheet", "Page");
    EXPECT_EQ(sheet->Left, 4);
    EXPECT_EQ(sheet->Top, 24);
    EXPECT_EQ(sheet->Width, 292);
    auto* text = MakeControl<TStaticText>(&form, sheet, "text", "one two three four five six seven eight", 0, 0, 80, 60);
    auto* edit = MakeControl<TEdit>(&form, sheet, "edit", "", 100, 0, 100, 21);
    edit->SetText("typed");
    auto* check = MakeControl<TCheckBox>(&form, sheet, "check", "Ticked", 100, 30, 100, 17);
    check->Checked = true;
    auto* empty = MakeControl<TCheckBox>(&form, sheet, "empty", "Empty", 100, 50, 100, 17);
    auto* combo = MakeControl<TComboBox>(&form, sheet, "combo", "", 100, 80, 100, 21);
    combo->Items = {"chosen"};
    combo->ItemIndex = 0;
    MakeControl<TGroupBox>(&form, sheet, "group", "Group", 0, 110, 200, 50);
    (void)empty;

    auto shot = canvasOf(300, 200);
    form.PaintTo(*shot->Canvas(), 0, 0);
    TCanvas measure;
    EXPECT_GT(text->WrappedLines(measure).size(), 2u);
    for (const std::string& line : text->WrappedLines(measure)) EXPECT_LE(measure.TextWidth(line), 80) << line;
    EXPECT_GT(darkIn(*shot, 4, 24 + 28, 84, 24 + 42), 10) << "the third line of the wrapped text";
    EXPECT_EQ(at(*shot, 104 + 90, 24 + 10), clWhite) << "the edit's inside";
    EXPECT_GT(darkIn(*shot, 108, 26, 150, 42), 20) << "the edit's text";
    EXPECT_GT(darkIn(*shot, 107, 24 + 34, 114, 24 + 43), 8) << "the tick";
    EXPECT_EQ(darkIn(*shot, 107, 24 + 54, 114, 24 + 63), 0) << "no tick";
    EXPECT_GT(darkIn(*shot, 108, 24 + 84, 160, 24 + 98), 20) << "the chosen item";
    EXPECT_EQ(at(*shot, 4 + 100, 24 + 110 + 7), 0x808080) << "the group's etched frame";
    EXPECT_GT(darkIn(*shot, 4 + 8, 24 + 110, 4 + 40, 24 + 124), 10) << "the group's caption";
    EXPECT_GT(darkIn(*shot, 2, 2, 40, 20), 10) << "the tab's caption";
}
