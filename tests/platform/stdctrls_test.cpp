// The standard dialog controls: their state changes as the user's actions make them, and
// what each paints.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/vcl/stdctrls.h"
#include "canvas_probe.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/edges.h"
#include "platform/vcl/keynames.h"
#include "platform/vcl/menus.h"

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

// Typed as keys, a character comes one UTF-8 byte at a time: it goes in whole when its last
// byte comes, or not at all when it does not fit; the limit counts bytes, or what the
// owner's measure counts (one for each character of a single-byte code page).
TEST(StdCtrls, LineEditorTakesTypedCharactersWhole) {
    const auto characters = [](std::string_view text) {
        return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    struct Case {
        size_t max;
        bool measured;
        std::string typed, kept;
    } const cases[] = {
        {0, false, "a\xC3\xA9\xE2\x82\xAC", "a\xC3\xA9\xE2\x82\xAC"},
        {4, false, "a\xC3\xA9\xC3\xA9", "a\xC3\xA9"},           // the second \xC3\xA9 has one byte of room
        {4, false, "a\xE2\x82\xAC\xC3\xA9", "a\xE2\x82\xAC"},
        {3, true, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"},  // three characters, six bytes
        {3, true, "a\xD0\x96\xD0\xB0" "b", "a\xD0\x96\xD0\xB0"},
        {0, false, "a\xA9" "b\xC3" "c", "abc"},  // a byte that starts no character, a character never finished
    };
    for (const Case& c : cases) {
        TLineEditor e;
        e.MaxLength = c.max;
        if (c.measured) e.Measure = characters;
        for (char k : c.typed) e.KeyPress(k);
        EXPECT_EQ(e.Text, c.kept) << c.typed;
        EXPECT_EQ(e.Caret, c.kept.size());
    }
    // a measured limit also holds for pasted and assigned text, cut at a whole character
    TLineEditor e;
    e.MaxLength = 2;
    e.Measure = characters;
    e.Assign("\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(e.Text, "\xC3\xA9\xC3\xA9");
    e.SelectAll();
    e.Insert("x\xD0\x96\xD0\xB0");
    EXPECT_EQ(e.Text, "x\xD0\x96");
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
    MakeControl<TLabel>(&form, sheet, "label", "&Label", 210, 0, 60, 16);
    MakeControl<TLabel>(&form, sheet, "clipped", "Cut off at its right edge", 210, 30, 20, 16);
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
    EXPECT_GT(darkIn(*shot, 214, 24, 274, 40), 10) << "the label's caption";
    EXPECT_GT(darkIn(*shot, 214, 54, 234, 70), 5) << "the clipped label's caption";
    EXPECT_EQ(darkIn(*shot, 234, 54, 296, 70), 0) << "nothing beyond the label's bounds";
}

TEST(StdCtrls, ValuesTakenAsTheUserTypesOrChoosesThem) {
    TEdit edit(nullptr);
    edit.PasswordChar = '*';
    int changes = 0;
    edit.OnChange = [&](rtl::TObject*) { ++changes; };
    EXPECT_TRUE(edit.SetValueText("p\xC3\xA4ss"));
    EXPECT_EQ(edit.Text(), "p\xC3\xA4ss");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(edit.DescribeState(), "Text: ****") << "one mark per character, the text never shown";

    TComboBox combo(nullptr);
    combo.Items = {"Never", "Always"};
    combo.OnChange = [&](rtl::TObject*) { ++changes; };
    EXPECT_TRUE(combo.SetValueText("Always"));
    EXPECT_EQ(combo.ItemIndex, 1);
    EXPECT_FALSE(combo.SetValueText("Sometimes"));
    EXPECT_EQ(combo.ItemIndex, 1);
    EXPECT_TRUE(combo.SetValueText("NEVER")) << "a list takes its item in any letter case";
    EXPECT_EQ(combo.Text(), "Never");
    EXPECT_EQ(changes, 3);
    combo.SetText("nothing of the kind");
    EXPECT_EQ(combo.Text(), "Never") << "a list has no text of its own";

    // An editable box takes any text; an item chosen becomes its text.
    TComboBox typed(nullptr);
    typed.Style = TComboBoxStyle::csDropDown;
    typed.Items = {"/home", "/tmp"};
    typed.OnChange = [&](rtl::TObject*) { ++changes; };
    EXPECT_TRUE(typed.SetValueText("/var/new"));
    EXPECT_EQ(typed.Text(), "/var/new");
    EXPECT_EQ(typed.ItemIndex, -1);
    EXPECT_EQ(typed.DescribeState(), "Text: /var/new");
    typed.SetText("/tmp");
    EXPECT_EQ(typed.ItemIndex, 1);
    typed.Select(0);
    EXPECT_EQ(typed.Text(), "/home");
    typed.SetText("/home");
    EXPECT_EQ(changes, 6) << "the same text again is no change";

    TCheckBox check(nullptr);
    EXPECT_TRUE(check.SetValueText("1"));
    EXPECT_TRUE(check.Checked);
    EXPECT_FALSE(check.SetValueText("maybe"));
    EXPECT_TRUE(check.Checked);
    EXPECT_TRUE(check.SetValueText("0"));
    EXPECT_FALSE(check.Checked);
}

TEST(StdCtrls, RadioButtonsOnOneParentExcludeEachOther) {
    TForm form(nullptr);
    auto* group = MakeControl<TGroupBox>(&form, &form, "group", "Paths", 0, 0, 200, 100);
    auto* a = MakeControl<TRadioButton>(&form, group, "a", "A", 8, 16, 100, 17);
    auto* b = MakeControl<TRadioButton>(&form, group, "b", "B", 8, 36, 100, 17);
    auto* other = MakeControl<TRadioButton>(&form, &form, "other", "Other", 8, 120, 100, 17);
    std::vector<std::string> clicked;
    for (TRadioButton* r : {a, b, other}) r->OnClick = [&](rtl::TObject* s) { clicked.push_back(static_cast<TRadioButton*>(s)->Name()); };
    other->SetChecked(true);
    a->Click();
    EXPECT_TRUE(a->Checked());
    EXPECT_TRUE(other->Checked()) << "another parent is another group";
    EXPECT_TRUE(b->SetValueText("1"));
    EXPECT_FALSE(a->Checked());
    EXPECT_TRUE(b->Checked());
    EXPECT_FALSE(b->SetValueText("perhaps"));
    EXPECT_TRUE(b->Checked());
    a->SetEnabled(false);
    a->Click();
    EXPECT_FALSE(a->Checked()) << "a disabled button takes no click";
    EXPECT_EQ(clicked, (std::vector<std::string>{"other", "a", "b"}));
    EXPECT_EQ(a->DescribeState(), "unchecked");
    EXPECT_EQ(b->DescribeState(), "checked");

    a->SetEnabled(true);
    form.SetBounds(0, 0, 200, 140);
    auto shot = canvasOf(200, 140);
    form.PaintTo(*shot->Canvas(), 0, 0);
    // b's dot in the middle of its circle, none in a's; both circles white inside
    const int ay = 16 + (17 - 12) / 2, by = 36 + (17 - 12) / 2;
    EXPECT_EQ(darkIn(*shot, 8 + 4, ay + 4, 8 + 8, ay + 8), 0);
    EXPECT_EQ(darkIn(*shot, 8 + 4, by + 4, 8 + 8, by + 8), 12);
    EXPECT_EQ(at(*shot, 8 + 2, ay + 6), clWhite);
    EXPECT_EQ(at(*shot, 8 + 6, ay), 0x808080) << "the circle's dark upper rim";
    EXPECT_GT(darkIn(*shot, 8 + 17, 36, 8 + 40, 36 + 17), 5) << "the caption";
}

TEST(ComCtrls, ProgressBarKeepsItsPositionInRangeAndDrawsOnlyNewOnes) {
    struct Case {
        int set, position, repaints;
    } cases[] = {{40, 40, 1}, {40, 40, 1}, {-5, 0, 2}, {250, 100, 3}, {100, 100, 3}};
    TProgressBar bar(nullptr);
    for (const Case& c : cases) {
        bar.SetPosition(c.set);
        EXPECT_EQ(bar.Position(), c.position) << c.set;
        EXPECT_EQ(bar.Repaints(), c.repaints) << c.set;
    }
    EXPECT_EQ(bar.DescribeState(), "Position: 100");

    // Half way: the left half of the inside in the selection colour, the right half not.
    bar.SetPosition(50);
    bar.SetBounds(0, 0, 104, 16);
    auto shot = canvasOf(104, 16);
    bar.PaintTo(*shot->Canvas(), 0, 0);
    EXPECT_EQ(at(*shot, 3, 8), 0x6A240A);
    EXPECT_EQ(at(*shot, 51, 8), 0x6A240A);
    EXPECT_NE(at(*shot, 53, 8), 0x6A240A);
    EXPECT_NE(at(*shot, 100, 8), 0x6A240A);

    // A range of nothing or one upside down paints without dividing by zero or overflowing.
    TProgressBar odd(nullptr);
    odd.Min = 10;
    odd.Max = 10;
    odd.SetPosition(50);
    EXPECT_EQ(odd.Position(), 10);
    odd.SetBounds(0, 0, 104, 16);
    odd.PaintTo(*shot->Canvas(), 0, 0);
    odd.Max = 0;
    odd.SetPosition(-7);
    EXPECT_EQ(odd.Position(), 10);
    odd.PaintTo(*shot->Canvas(), 0, 0);
    EXPECT_NE(at(*shot, 3, 8), 0x6A240A);
}

TEST(ComCtrls, DateTimePickerTakesAWholeMomentOrNothing) {
    struct Case {
        const char* text;
        bool ok;
        const char* shown;
    } cases[] = {
        {"2024-02-29 13:05:09", true, "2024-02-29 13:05:09"},
        {"1999-12-31 23:59:58", true, "1999-12-31 23:59:58"},
        {"2024-02-29", false, "1980-01-01 00:00:00"},
        {"2024-02-29 13:05:09 extra", false, "1980-01-01 00:00:00"},
        {"", false, "1980-01-01 00:00:00"},
    };
    for (const Case& c : cases) {
        TDateTimePicker picker(nullptr);
        EXPECT_EQ(picker.SetValueText(c.text), c.ok) << c.text;
        EXPECT_EQ(picker.DescribeState(), c.shown) << c.text;
    }
    TDateTimePicker picker(nullptr);
    picker.SetBounds(0, 0, 160, 21);
    picker.SetValueText("2024-02-29 13:05:09");
    auto shot = canvasOf(160, 21);
    picker.PaintTo(*shot->Canvas(), 0, 0);
    EXPECT_EQ(at(*shot, 150, 10), clWhite) << "the field's inside";
    EXPECT_GT(darkIn(*shot, 2, 2, 150, 19), 40) << "the moment";
}

TEST(StdCtrls, ADisabledEditShowsItsTextGreyOnTheButtonFace) {
    TEdit edit(nullptr);
    edit.SetBounds(0, 0, 120, 21);
    edit.SetText("WWWW");
    auto shot = canvasOf(120, 21);
    edit.PaintTo(*shot->Canvas(), 0, 0);
    EXPECT_EQ(at(*shot, 110, 10), clWhite);
    EXPECT_GT(darkIn(*shot, 3, 3, 60, 18), 20);
    edit.SetEnabled(false);
    edit.PaintTo(*shot->Canvas(), 0, 0);
    EXPECT_EQ(at(*shot, 110, 10), ColorToRGB(clBtnFace) & 0xFFFFFF);
    EXPECT_EQ(darkIn(*shot, 3, 3, 60, 18), 0) << "no black text";
    int grey = 0;
    for (int y = 3; y < 18; ++y)
        for (int x = 3; x < 60; ++x) {
            // smoothed grey text: darker than the face, never near black
            const TColor c = at(*shot, x, y);
            grey += (c & 0xFF) < 0xB0 && (c & 0xFF) >= 0x70 && c == (c & 0xFF) * 0x010101;
        }
    EXPECT_GT(grey, 20) << "the text in grey";
}

namespace {

// A dialog as the forms build one: a field, a group of two radio buttons and a check box,
// a disabled field, a list, and the default and cancel buttons.
struct TDialogForm : TForm {
    TDialogForm() : TForm(nullptr) {
        SetBounds(0, 0, 300, 200);
        edit = MakeControl<TEdit>(this, this, "edit", "", 8, 8, 120, 21);
        auto* group = MakeControl<TGroupBox>(this, this, "group", "Group", 8, 36, 200, 70);
        one = MakeControl<TRadioButton>(this, group, "one", "One", 8, 16, 80, 17);
        two = MakeControl<TRadioButton>(this, group, "two", "Two", 8, 34, 80, 17);
        check = MakeControl<TCheckBox>(this, group, "check", "Check", 100, 16, 80, 17);
        locked = MakeControl<TEdit>(this, this, "locked", "", 8, 110, 120, 21);
        locked->SetEnabled(false);
        combo = MakeControl<TComboBox>(this, this, "combo", "", 140, 8, 100, 21);
        combo->Items = {"Prompt", "Always", "Never", "Newer"};
        combo->Select(0);
        ok = MakeControl<TButton>(this, this, "ok", "OK", 130, 160, 75, 25);
        ok->ModalResult = mrOk;
        ok->Default = true;
        cancel = MakeControl<TButton>(this, this, "cancel", "Cancel", 210, 160, 75, 25);
        cancel->ModalResult = mrCancel;
        cancel->Cancel = true;
    }
    TEdit* edit;
    TRadioButton *one, *two;
    TCheckBox* check;
    TEdit* locked;
    TComboBox* combo;
    TButton *ok, *cancel;
};

std::string focusName(const TCustomForm& f) { return f.ActiveControl ? f.ActiveControl->Name() : "(form)"; }

}  // namespace

// Tab goes through the controls that can take the focus in the order they were placed (one
// stop for a group of radio buttons, none for a disabled field), Shift+Tab back, round the
// form; a click focuses what it hits; Enter presses the default button, or the focused one,
// and Esc the cancel button.
TEST(Focus, TabOrderClicksAndTheDialogKeys) {
    TDialogForm f;
    f.FocusFirstControl();
    EXPECT_EQ(focusName(f), "edit");
    std::vector<std::string> order;
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(f.UserKeyDown(VK_TAB, 0));
        order.push_back(focusName(f));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"one", "check", "combo", "ok", "cancel", "edit", "one"}));
    f.two->SetChecked(true);
    EXPECT_TRUE(f.UserKeyDown(VK_TAB, kShift));
    EXPECT_EQ(focusName(f), "edit");
    EXPECT_TRUE(f.UserKeyDown(VK_TAB, 0));
    EXPECT_EQ(focusName(f), "two") << "the checked radio button is the group's stop";
    // the arrows move the check within the group, and the focus with it
    EXPECT_TRUE(f.UserKeyDown(VK_UP, 0));
    EXPECT_EQ(focusName(f), "one");
    EXPECT_TRUE(f.one->Checked());
    EXPECT_FALSE(f.two->Checked());
    // a click on the check box focuses and ticks it; Space ticks it again
    f.ClickAt(8 + 100 + 4, 36 + 16 + 8);
    EXPECT_EQ(focusName(f), "check");
    EXPECT_TRUE(f.check->Checked);
    EXPECT_TRUE(f.UserKeyDown(VK_SPACE, 0));
    EXPECT_FALSE(f.check->Checked);
    // a click on the disabled field changes nothing
    f.ClickAt(20, 118);
    EXPECT_EQ(focusName(f), "check");
    // Esc is the cancel button, Enter the default one, or the focused button
    EXPECT_TRUE(f.UserKeyDown(VK_ESCAPE, 0));
    EXPECT_EQ(f.ModalResult, mrCancel);
    f.ModalResult = mrNone;
    EXPECT_TRUE(f.UserKeyDown(VK_RETURN, 0));
    EXPECT_EQ(f.ModalResult, mrOk);
    f.ModalResult = mrNone;
    f.cancel->SetFocus();
    EXPECT_TRUE(f.UserKey(VK_RETURN, 0));
    EXPECT_EQ(f.ModalResult, mrCancel);
    // a form without tab stops leaves Tab to whoever wants it
    TForm bare(nullptr);
    EXPECT_FALSE(bare.UserKeyDown(VK_TAB, 0));
}

// A dialog shown modally starts with the focus on its first control, whose text is selected.
TEST(Focus, AModalDialogOpensOnItsFirstControl) {
    TScriptedDialogService script;
    TDialogServiceScope scope(script);
    TDialogForm f;
    f.edit->SetText("old");
    std::string focused;
    script.PushModal(mrOk, [&](TCustomForm& form) {
        focused = focusName(form);
        form.UserKeyPress('n');
    });
    EXPECT_EQ(f.ShowModal(), mrOk);
    EXPECT_EQ(focused, "edit");
    EXPECT_EQ(f.edit->Text(), "n") << "typing replaced the selected text";
}

// The field takes typed text and the usual editing keys, by character (UTF-8 whole), and
// copies, cuts and pastes through the clipboard; a password field never gives its text out.
TEST(Focus, AnEditTakesTheUsualEditingKeys) {
    struct Step {
        uint16_t key;  // 0: type text
        uint8_t shift;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string text;
        size_t selStart, selLength;
    } cases[] = {
        {"typing", {{0, 0, "ab\xC3\xA9"}}, "ab\xC3\xA9", 4, 0},
        {"left and insert", {{0, 0, "ac"}, {VK_LEFT, 0, ""}, {0, 0, "b"}}, "abc", 2, 0},
        {"home, delete", {{0, 0, "xabc"}, {VK_HOME, 0, ""}, {VK_DELETE, 0, ""}}, "abc", 0, 0},
        {"backspace a whole character", {{0, 0, "a\xC3\xA9"}, {VK_BACK, 0, ""}}, "a", 1, 0},
        {"shift+left selects, typing replaces", {{0, 0, "abcd"}, {VK_LEFT, kShift, ""}, {VK_LEFT, kShift, ""}, {0, 0, "X"}},
         "abX", 3, 0},
        {"ctrl+a", {{0, 0, "abcd"}, {'A', kCtrl, ""}}, "abcd", 0, 4},
        {"end after home", {{0, 0, "ab"}, {VK_HOME, 0, ""}, {VK_END, kShift, ""}}, "ab", 0, 2},
        {"cut and paste", {{0, 0, "one two"}, {VK_LEFT, kCtrl | kShift, ""}, {'X', kCtrl, ""}, {VK_HOME, 0, ""},
                           {'V', kCtrl, ""}}, "twoone ", 3, 0},
        {"copy and paste", {{0, 0, "ab"}, {'A', kCtrl, ""}, {'C', kCtrl, ""}, {VK_END, 0, ""}, {'V', kCtrl, ""}}, "abab", 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm f(nullptr);
        f.SetBounds(0, 0, 200, 50);
        auto* e = MakeControl<TEdit>(&f, &f, "e", "", 0, 0, 150, 21);
        int changes = 0;
        e->OnChange = [&](rtl::TObject*) { ++changes; };
        e->SetFocus();
        for (const Step& s : c.steps)
            if (s.key) f.UserKey(s.key, s.shift);
            else
                for (char ch : s.text) f.UserKeyPress(ch);
        EXPECT_EQ(e->Text(), c.text);
        EXPECT_EQ(e->SelStart(), c.selStart);
        EXPECT_EQ(e->SelLength(), c.selLength);
        EXPECT_GT(changes, 0);
    }
    // the password's text is not copied out
    TForm f(nullptr);
    auto* plain = MakeControl<TEdit>(&f, &f, "plain", "", 0, 0, 150, 21);
    auto* secret = MakeControl<TEdit>(&f, &f, "secret", "", 0, 30, 150, 21);
    secret->PasswordChar = '*';
    plain->SetText("visible");
    plain->SetFocus();
    f.UserKeyDown('A', kCtrl);
    f.UserKeyDown('C', kCtrl);
    secret->SetText("hidden");
    secret->SetFocus();
    f.UserKeyDown('A', kCtrl);
    f.UserKeyDown('X', kCtrl);
    EXPECT_EQ(secret->Text(), "hidden") << "a password is not cut";
    f.UserKeyDown('V', kCtrl);
    EXPECT_EQ(secret->Text(), "visible");
    // a click puts the caret where it points
    plain->SetText("abcdef");
    f.ClickAt(2, 10);
    EXPECT_EQ(plain->SelStart(), 0u);
    EXPECT_EQ(plain->SelLength(), 0u);
    f.UserKeyPress('>');
    EXPECT_EQ(plain->Text(), ">abcdef");
}

// A double click selects the run under the pointer (a word, spaces or other characters),
// by the character hit rather than the nearest caret position; the last run right of the
// text; all of a password. The edit's text starts 4 pixels in.
TEST(Focus, ADoubleClickInAnEditSelectsTheRunUnderIt) {
    TForm f(nullptr);
    f.SetBounds(0, 0, 300, 50);
    auto* e = MakeControl<TEdit>(&f, &f, "e", "", 0, 0, 250, 21);
    e->SetFocus();
    const std::string text = "one, two_2 \xC3\xA9t\xC3\xA9";
    TCanvas measure;
    measure.Font.Assign(e->Font);
    // just left of the end of the character that ends at an offset: its right half
    auto rightHalf = [&](size_t next) { return 4 + measure.TextWidth(text.substr(0, next)) - 1; };
    auto doubleClick = [&](int x) {
        e->MouseDown(TMouseButton::mbLeft, 0, x, 10);
        e->MouseUp(TMouseButton::mbLeft, 0, x, 10);
        e->ClickAt(x, 10);
        e->DblClick();
        e->MouseDown(TMouseButton::mbLeft, 0, x, 10);
        e->MouseUp(TMouseButton::mbLeft, 0, x, 10);
    };
    struct Case {
        int x;
        size_t selStart, selLength;
    } cases[] = {
        {rightHalf(3), 0, 3},                 // "one" by its last letter's right half
        {rightHalf(4), 3, 1},                 // ","
        {rightHalf(5), 4, 1},                 // the space
        {rightHalf(6), 5, 5},                 // "two_2"
        {rightHalf(13), 11, 5},              // a word of non-ASCII letters
        {4 + measure.TextWidth(text) + 20, 11, 5},  // right of the text: the last run
        {1, 0, 3},                               // left of the text: the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        e->SetText(text);
        doubleClick(c.x);
        EXPECT_EQ(e->SelStart(), c.selStart);
        EXPECT_EQ(e->SelLength(), c.selLength);
    }
    // the next press is a plain one again: the caret where it hits
    e->MouseDown(TMouseButton::mbLeft, 0, rightHalf(1), 10);
    e->MouseUp(TMouseButton::mbLeft, 0, rightHalf(1), 10);
    e->ClickAt(rightHalf(1), 10);
    EXPECT_EQ(e->SelStart(), 1u);
    EXPECT_EQ(e->SelLength(), 0u);
    // typing replaces the selected word
    doubleClick(rightHalf(6));
    f.UserKeyPress('X');
    EXPECT_EQ(e->Text(), "one, X \xC3\xA9t\xC3\xA9");
    // a password shows no word breaks
    e->PasswordChar = '*';
    doubleClick(rightHalf(1));
    EXPECT_EQ(e->SelStart(), 0u);
    EXPECT_EQ(e->SelLength(), e->Text().size());
}

// The list drops down by a click, Alt+Down or F4, the arrows move through it, Enter or a click
// on an item picks (OnChange and OnSelect run), Esc or a click elsewhere closes it. Closed,
// the arrows choose the next item. The open list paints over the controls below it.
TEST(Focus, AComboDropsDownAndPicksByMouseAndKeys) {
    TDialogForm f;
    int changes = 0, selects = 0;
    f.combo->OnChange = [&](rtl::TObject*) { ++changes; };
    f.combo->OnSelect = [&](rtl::TObject*) { ++selects; };
    f.ClickAt(160, 18);
    EXPECT_EQ(focusName(f), "combo");
    ASSERT_TRUE(f.combo->DroppedDown());
    EXPECT_EQ(f.combo->DescribeState(), "Selected: Prompt (dropped down)");
    // the open list paints over the form, its chosen row highlighted
    auto shot = canvasOf(300, 200);
    f.PaintTo(*shot->Canvas(), 0, 0);
    EXPECT_EQ(at(*shot, 200, 8 + 21 + 8), 0x6A240A) << "the highlighted first row";
    EXPECT_EQ(at(*shot, 200, 8 + 21 + 24), clWhite) << "the second row";
    // a click on the third item picks it
    f.ClickAt(160, 8 + 21 + 1 + 2 * 16 + 8);
    EXPECT_FALSE(f.combo->DroppedDown());
    EXPECT_EQ(f.combo->Text(), "Never");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(selects, 1);
    // keys: Alt+Down opens, Down twice and Enter picks; F4 opens, Esc closes
    EXPECT_TRUE(f.UserKeyDown(VK_DOWN, kAlt));
    EXPECT_TRUE(f.combo->DroppedDown());
    f.UserKeyDown(VK_DOWN, 0);
    f.UserKeyDown(VK_DOWN, 0);
    EXPECT_EQ(f.combo->HotIndex(), 3) << "stops at the last item";
    EXPECT_TRUE(f.UserKeyDown(VK_RETURN, 0));
    EXPECT_EQ(f.combo->Text(), "Newer");
    EXPECT_EQ(f.ModalResult, mrNone) << "Enter picked the item, not the default button";
    EXPECT_TRUE(f.UserKeyDown(VK_F4, 0));
    EXPECT_TRUE(f.UserKeyDown(VK_ESCAPE, 0));
    EXPECT_FALSE(f.combo->DroppedDown());
    EXPECT_EQ(f.ModalResult, mrNone) << "Esc closed the list, not the dialog";
    EXPECT_TRUE(f.UserKeyDown(VK_UP, 0));
    EXPECT_EQ(f.combo->Text(), "Never");
    // a click elsewhere closes an open list and does nothing more
    f.UserKeyDown(VK_F4, 0);
    f.ClickAt(160, 172);
    EXPECT_FALSE(f.combo->DroppedDown());
    EXPECT_EQ(f.ModalResult, mrNone);
    EXPECT_EQ(selects, 3);
    // an editable box edits its text as a field does
    TForm g(nullptr);
    g.SetBounds(0, 0, 300, 100);
    auto* typed = MakeControl<TComboBox>(&g, &g, "typed", "", 0, 0, 200, 21);
    typed->Style = TComboBoxStyle::csDropDown;
    typed->Items = {"/home", "/tmp"};
    typed->SetFocus();
    for (char c : std::string("/tmpx")) g.UserKeyPress(c);
    g.UserKey(VK_BACK, 0);
    EXPECT_EQ(typed->Text(), "/tmp");
    EXPECT_EQ(typed->ItemIndex, 1);
    g.UserKeyDown(VK_UP, 0);
    EXPECT_EQ(typed->Text(), "/home");
}

// A value given as the user gives it (the host's answers) acts as the user's action: a check
// box ticked by value is clicked, a list's item chosen runs OnSelect, a new moment OnChange.
TEST(StdCtrls, ValuesGivenRunTheChangeHandlers) {
    TCheckBox check(nullptr);
    int clicks = 0;
    check.OnClick = [&](rtl::TObject*) { ++clicks; };
    EXPECT_TRUE(check.SetValueText("1"));
    EXPECT_TRUE(check.Checked);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(check.SetValueText("1"));
    EXPECT_EQ(clicks, 1) << "the same state again is no click";
    EXPECT_TRUE(check.SetValueText("0"));
    EXPECT_EQ(clicks, 2);

    TComboBox combo(nullptr);
    combo.Items = {"a", "b"};
    int selects = 0;
    combo.OnSelect = [&](rtl::TObject*) { ++selects; };
    EXPECT_TRUE(combo.SetValueText("b"));
    EXPECT_EQ(selects, 1);

    TDateTimePicker picker(nullptr);
    int changes = 0;
    picker.OnChange = [&](rtl::TObject*) { ++changes; };
    EXPECT_TRUE(picker.SetValueText("2001-02-03 04:05:06"));
    EXPECT_TRUE(picker.SetValueText("2001-02-03 04:05:06"));
    EXPECT_EQ(changes, 1);
}

// With the focus the picker steps and types its parts: Left/Right choose one, Up/Down step it
// round its range (a day within its month), digits type it.
TEST(ComCtrls, DateTimePickerTakesKeys) {
    TForm f(nullptr);
    auto* p = MakeControl<TDateTimePicker>(&f, &f, "p", "", 0, 0, 150, 21);
    p->SetValueText("2024-01-31 10:00:00");
    p->SetFocus();
    f.UserKeyDown(VK_LEFT, 0);  // the month
    f.UserKeyDown(VK_UP, 0);
    EXPECT_EQ(p->DescribeState(), "2024-02-29 10:00:00") << "the day kept within February";
    f.UserKeyDown(VK_DOWN, 0);
    f.UserKeyDown(VK_DOWN, 0);
    EXPECT_EQ(p->DescribeState(), "2024-12-29 10:00:00") << "round from January to December";
    f.UserKeyDown(VK_RIGHT, 0);
    f.UserKeyDown(VK_RIGHT, 0);  // the hour
    f.UserKeyPress('2');
    f.UserKeyPress('3');
    EXPECT_EQ(p->DescribeState(), "2024-12-29 23:00:00");
    EXPECT_EQ(p->FocusedPart(), 4) << "on to the minute";
    f.UserKeyPress('9');
    f.UserKeyPress('9');
    EXPECT_EQ(p->DescribeState(), "2024-12-29 23:09:00") << "99 is no minute";
}

// Alt with the letter a caption marks with "&" works that control, whichever has the focus:
// a button is pressed, a check box focused and ticked, a radio button focused and checked, a
// label's FocusControl focused, a group box's first control focused, a menu of the bar
// opened. Other letters, Ctrl+Alt, disabled or hidden controls and labels without a
// FocusControl leave everything as it was.
TEST(Focus, AltWithAnAcceleratorWorksItsControl) {
    struct TAccelForm : TForm {
        TAccelForm() : TForm(nullptr) {
            SetBounds(0, 0, 320, 220);
            menu = new TMainMenu(this);
            menu->AddMenu("mnuFile", "&File");
            menu->AddMenu("mnuView", "&View");
            bar = new TMainMenuBar(this, menu);
            bar->SetParent(this);
            nameLabel = MakeControl<TLabel>(this, this, "nameLabel", "&Name", 8, 28, 40, 13);
            name = MakeControl<TEdit>(this, this, "name", "", 50, 24, 120, 21);
            nameLabel->FocusControl = name;
            MakeControl<TLabel>(this, this, "loose", "&Loose", 8, 50, 40, 13);
            auto* group = MakeControl<TGroupBox>(this, this, "group", "&Options", 8, 70, 200, 70);
            first = MakeControl<TEdit>(this, group, "first", "", 8, 16, 80, 21);
            tick = MakeControl<TCheckBox>(this, group, "tick", "&Tick", 100, 16, 80, 17);
            radio = MakeControl<TRadioButton>(this, group, "radio", "&Radio", 100, 40, 80, 17);
            go = MakeControl<TButton>(this, this, "go", "&Go", 130, 160, 75, 25);
            go->ModalResult = mrOk;
            off = MakeControl<TButton>(this, this, "off", "&Dead", 210, 160, 75, 25);
            off->SetEnabled(false);
            MakeControl<TButton>(this, this, "hidden", "&Hidden", 210, 190, 75, 25)->SetVisible(false);
            off->OnClick = [this](rtl::TObject*) { ModalResult = mrAbort; };
        }
        TMainMenu* menu;
        TMainMenuBar* bar;
        TLabel* nameLabel;
        TEdit *name, *first;
        TCheckBox* tick;
        TRadioButton* radio;
        TButton *go, *off;
    };
    struct Case {
        const char* key;
        bool taken;
        const char* focus;  // after the key, from the focus on the field "first"
        bool ticked, checked;
        int result, dropped;
    } cases[] = {
        {"Alt+N", true, "name", false, false, mrNone, -1},
        {"Alt+n", true, "name", false, false, mrNone, -1},
        {"Alt+T", true, "tick", true, false, mrNone, -1},
        {"Alt+R", true, "radio", false, true, mrNone, -1},
        {"Alt+O", true, "first", false, false, mrNone, -1},
        {"Alt+G", true, "first", false, false, mrOk, -1},
        {"Alt+F", true, "first", false, false, mrNone, 0},
        {"Alt+V", true, "first", false, false, mrNone, 1},
        {"Shift+Alt+T", true, "tick", true, false, mrNone, -1},
        {"Alt+D", false, "first", false, false, mrNone, -1},   // disabled
        {"Alt+L", false, "first", false, false, mrNone, -1},   // a label without a control to focus
        {"Alt+X", false, "first", false, false, mrNone, -1},   // no such accelerator
        {"Alt+H", false, "first", false, false, mrNone, -1},   // hidden
        {"Alt+F4", false, "first", false, false, mrNone, -1},  // not a letter
        {"Ctrl+Alt+G", false, "first", false, false, mrNone, -1},
        {"Ctrl+G", false, "first", false, false, mrNone, -1},
    };
    for (const Case& c : cases) {
        TAccelForm f;
        f.first->SetFocus();
        uint16_t vk = 0;
        uint8_t shift = 0;
        int count = 0;
        ASSERT_TRUE(ParseKeyName(c.key, vk, shift, count)) << c.key;
        EXPECT_EQ(f.UserKeyDown(vk, shift), c.taken) << c.key;
        EXPECT_EQ(focusName(f), c.focus) << c.key;
        EXPECT_EQ(f.tick->Checked, c.ticked) << c.key;
        EXPECT_EQ(f.radio->Checked(), c.checked) << c.key;
        EXPECT_EQ(f.ModalResult, c.result) << c.key;
        EXPECT_EQ(f.bar->DroppedIndex(), c.dropped) << c.key;
    }
    // the opened menu shows in the form's description
    TAccelForm f;
    std::string report;
    EXPECT_TRUE(ApplyInputStep(f, TCommandStep{"key", "Alt+F"}, report));
    EXPECT_EQ(report, "handled");
    EXPECT_NE(f.bar->DescribeState().find("open: \"&File\""), std::string::npos) << f.bar->DescribeState();
    // a focused field keeps Alt+letter only when it takes it: a typed letter is no accelerator
    f.name->SetFocus();
    f.UserKeyPress('g');
    EXPECT_EQ(f.ModalResult, mrNone);
    EXPECT_EQ(f.name->Text(), "g");
}

// With the focus on a control that types nothing (a button, a check box, a radio button), a
// letter alone works the control whose caption marks it, as Alt with it does; a field, a
// combo box or the form's own KeyPress still types the letter. A letter alone opens no menu.
TEST(Focus, APlainLetterIsAnAcceleratorWhereTheFocusTypesNothing) {
    struct TLetterForm : TForm {
        TLetterForm() : TForm(nullptr) {
            SetBounds(0, 0, 320, 220);
            menu = new TMainMenu(this);
            menu->AddMenu("mnuFile", "&File");
            bar = new TMainMenuBar(this, menu);
            bar->SetParent(this);
            name = MakeControl<TEdit>(this, this, "name", "", 50, 24, 120, 21);
            MakeControl<TLabel>(this, this, "nameLabel", "&Name", 8, 28, 40, 13)->FocusControl = name;
            combo = MakeControl<TComboBox>(this, this, "combo", "", 180, 24, 100, 21);
            combo->Style = TComboBoxStyle::csDropDown;
            tick = MakeControl<TCheckBox>(this, this, "tick", "&Tick", 8, 60, 80, 17);
            radio = MakeControl<TRadioButton>(this, this, "radio", "&Radio", 8, 80, 80, 17);
            go = MakeControl<TButton>(this, this, "go", "&Go", 130, 160, 75, 25);
            go->ModalResult = mrOk;
            stop = MakeControl<TButton>(this, this, "stop", "&Stop", 210, 160, 75, 25);
            stop->ModalResult = mrAbort;
        }
        TMainMenu* menu;
        TMainMenuBar* bar;
        TEdit* name;
        TComboBox* combo;
        TCheckBox* tick;
        TRadioButton* radio;
        TButton *go, *stop;
    };
    struct Case {
        const char *focus, *key;
        bool taken;
        const char* focusAfter;
        int result;
        bool ticked, checked;
        const char* typed;  // into the focused field, when the key was not taken
    } cases[] = {
        {"stop", "G", true, "stop", mrOk, false, false, ""},
        {"stop", "Shift+G", true, "stop", mrOk, false, false, ""},
        {"go", "T", true, "tick", mrNone, true, false, ""},
        {"tick", "R", true, "radio", mrNone, false, true, ""},
        {"radio", "N", true, "name", mrNone, false, true, ""},
        {"go", "F", false, "go", mrNone, false, false, ""},  // the menu wants Alt
        {"go", "X", false, "go", mrNone, false, false, ""},  // no such accelerator
        {"go", "Ctrl+S", false, "go", mrNone, false, false, ""},
        {"name", "G", false, "name", mrNone, false, false, "g"},
        {"combo", "S", false, "combo", mrNone, false, false, "s"},
    };
    for (const Case& c : cases) {
        TLetterForm f;
        f.FocusControl(dynamic_cast<TWinControl*>(f.FindComponent(c.focus)));
        if (c.checked && std::string(c.focus) == "radio") f.radio->SetChecked(true);
        uint16_t vk = 0;
        uint8_t shift = 0;
        int count = 0;
        ASSERT_TRUE(ParseKeyName(c.key, vk, shift, count)) << c.key;
        const bool taken = f.UserKeyDown(vk, shift);
        EXPECT_EQ(taken, c.taken) << c.focus << " " << c.key;
        if (!taken && !(shift & kCtrl)) f.UserKeyPress(char(std::tolower(vk)));  // the text the key brings
        EXPECT_EQ(focusName(f), c.focusAfter) << c.focus << " " << c.key;
        EXPECT_EQ(f.ModalResult, c.result) << c.focus << " " << c.key;
        EXPECT_EQ(f.tick->Checked, c.ticked) << c.focus << " " << c.key;
        EXPECT_EQ(f.radio->Checked(), c.checked) << c.focus << " " << c.key;
        EXPECT_EQ(f.bar->DroppedIndex(), -1) << c.focus << " " << c.key;
        const std::string typed = std::string(c.focus) == "combo" ? f.combo->Text() : f.name->Text();
        EXPECT_EQ(typed, c.typed) << c.focus << " " << c.key;
    }
}

// A menu of the bar opened by the keys without a window goes as it does in one: Alt alone
// or F10 selects the first menu, Left and Right go from menu to menu, Down opens one with
// its first item selected, Up and Down pass over separators and disabled items, Right and
// Enter open a submenu and Left closes it, Enter or an item's letter runs it and closes the
// menu, Esc closes it. While the menu is in use the form's controls get no key.
TEST(Focus, TheKeysWorkAMenuOfTheBarWithoutAWindow) {
    struct TMenuForm : TForm {
        TMenuForm() : TForm(nullptr) {
            SetBounds(0, 0, 320, 220);
            menu = new TMainMenu(this);
            TMenuItem* file = menu->AddMenu("mnuFile", "&File");
            add(file, "miOpen", "&Open");
            add(file, "miLine", "-");
            add(file, "miOff", "&Dead")->Enabled = false;
            TMenuItem* recent = add(file, "miRecent", "&Recent");
            add(recent, "miOne", "&One");
            add(recent, "miTwo", "&Two");
            add(file, "miQuit", "&Quit");
            menu->AddMenu("mnuEdit", "&Edit")->Enabled = false;
            TMenuItem* view = menu->AddMenu("mnuView", "&View");
            add(view, "miZoom", "&Zoom");
            add(view, "miWide", "&Wide");
            bar = new TMainMenuBar(this, menu);
            bar->SetParent(this);
            name = MakeControl<TEdit>(this, this, "name", "", 50, 24, 120, 21);
            name->SetFocus();
        }
        TMenuItem* add(TMenuItem* parent, const char* n, const char* caption) {
            auto* item = new TMenuItem(this);
            item->SetName(n);
            item->Caption = caption;
            item->OnClick = [this, n](rtl::TObject*) { ran.push_back(n); };
            parent->Add(item);
            return item;
        }
        TMainMenu* menu;
        TMainMenuBar* bar;
        TEdit* name;
        std::vector<std::string> ran;
    };
    // the bar's state after each key: "-" out of use, "File" selected, "File>Open" open
    auto state = [](const TMenuForm& f) {
        if (!f.bar->InUse()) return std::string("-");
        std::string s = StripAccel(f.menu->Items()->Items(f.bar->SelectedIndex())->Caption);
        if (f.bar->DroppedIndex() < 0) return s;
        for (const TMenuItem* it : f.bar->HotItems()) s += ">" + StripAccel(it->Caption);
        return s;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> steps;  // key, state after it
        std::vector<std::string> ran;
    } cases[] = {
        {"Alt, Right, Down, Enter", {{"Alt", "File"}, {"Right", "View"}, {"Down", "View>Zoom"}, {"Enter", "-"}}, {"miZoom"}},
        {"F10, Left round to View", {{"F10", "File"}, {"Left", "View"}, {"Left", "File"}, {"Esc", "-"}}, {}},
        {"Alt+F, over the line and the dead item",
         {{"Alt+F", "File>Open"}, {"Down", "File>Recent"}, {"Down", "File>Quit"}, {"Down", "File>Open"}, {"Up", "File>Quit"},
          {"Enter", "-"}},
         {"miQuit"}},
        {"a submenu by Right and Enter, closed by Left and Esc",
         {{"Alt+F", "File>Open"}, {"Down", "File>Recent"}, {"Right", "File>Recent>One"}, {"Down", "File>Recent>Two"},
          {"Left", "File>Recent"}, {"Enter", "File>Recent>One"}, {"Esc", "File>Recent"}, {"Esc", "-"}},
         {}},
        {"Right on an item without a submenu goes to the next menu, Left back",
         {{"Alt+F", "File>Open"}, {"Right", "View>Zoom"}, {"Left", "File>Open"}, {"Left", "View>Zoom"}, {"Alt", "-"}},
         {}},
        {"letters", {{"Alt+F", "File>Open"}, {"R", "File>Recent>One"}, {"T", "-"}}, {"miTwo"}},
        {"a letter on the bar opens its menu; another runs", {{"F10", "File"}, {"V", "View>Zoom"}, {"W", "-"}}, {"miWide"}},
        {"a letter of no item, and of a dead one, does nothing",
         {{"Alt+V", "View>Zoom"}, {"X", "View>Zoom"}, {"Left", "File>Open"}, {"D", "File>Open"}, {"Esc", "-"}},
         {}},
    };
    for (const Case& c : cases) {
        TMenuForm f;
        for (const auto& [key, want] : c.steps) {
            uint16_t vk = 0;
            uint8_t shift = 0;
            int count = 0;
            ASSERT_TRUE(ParseKeyName(key, vk, shift, count)) << key;
            EXPECT_TRUE(f.UserKeyDown(vk, shift)) << c.name << ": " << key;
            EXPECT_EQ(state(f), want) << c.name << ": " << key;
        }
        EXPECT_EQ(f.ran, c.ran) << c.name;
        EXPECT_EQ(f.name->Text(), "") << c.name << ": the field got no key";
        EXPECT_EQ(focusName(f), "name") << c.name;
    }
    // a click leaves the bar in use, and the keys go to the form's controls again
    {
        TMenuForm f;
        f.UserKeyDown(VK_F10, 0);
        EXPECT_TRUE(f.bar->InUse());
        f.ClickAt(100, 150);
        EXPECT_FALSE(f.bar->InUse());
    }
    // the open menu and its selected items show in the form's description
    TMenuForm f;
    f.UserKeyDown('F', kAlt);
    f.UserKeyDown(VK_DOWN, 0);
    f.UserKeyDown(VK_RIGHT, 0);
    EXPECT_NE(f.bar->DescribeState().find("open: \"&File\" > \"&Recent\" > \"&One\""), std::string::npos)
        << f.bar->DescribeState();
}
