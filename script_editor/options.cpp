/*
 * Provides the colour options dialog and the colour button it uses. The dialog loads its own
 * highlighter from the defaults and then the registry, and lists its attributes so that each list
 * index is also the attribute index. Picking an element copies that attribute into the colour
 * buttons and style boxes; any change in those controls runs ApplyAttribute, which writes them
 * back onto the same attribute. Nothing leaves the dialog's highlighter until the main form reads
 * it after OK.
 */
#include "script_editor/options.h"

#include "platform/rtl/sysutils.h"
#include "platform/vcl/edges.h"
#include "platform/win/registry.h"
#include "script_editor/main.h"

namespace script_editor {

using vcl::MakeControl;

// Resets every attribute to window text on window background with no style, then sets the style
// bits of comments and reserved words; the bits are 1 bold, 2 italic, 4 underline and 8 strikeout.
void SetFormDefaults(syntax::TlbVbsSyn& Highlighter) {
    for (int i = 0; i < Highlighter.GetAttributeCount(); ++i) {
        syntax::TteHighLightAttributes* a = Highlighter.GetAttribute(i);
        a->SetForeground(editor::clWindowText);
        a->SetBackground(editor::clWindow);
        a->SetIntegerStyle(0);
    }
    Highlighter.CommentAttri()->SetIntegerStyle(2);
    Highlighter.KeyAttri()->SetIntegerStyle(1);
}

// Unlike assigning SelectionColor directly, this fires OnChange, so the dialog applies the colour
// at once.
void TColorPickerButton::Choose(editor::TColor c) {
    SelectionColor = c;
    if (OnChange) OnChange(this);
}

void TColorPickerButton::PaintTo(vcl::TCanvas& Canvas, int X, int Y) {
    vcl::TButton::PaintTo(Canvas, X, Y);
    // the colour in a framed swatch, a drop-down arrow at the right
    const vcl::TRect swatch{X + 5, Y + 5, X + Width - 18, Y + Height - 5};
    Canvas.Brush.Clear = false;
    Canvas.Brush.Color = vcl::TColor(SelectionColor);
    Canvas.FillRect(swatch);
    Canvas.Brush.Color = vcl::clBlack;
    Canvas.FrameRect(swatch);
    // The arrow is three rows, five, three and one pixel wide, centred on cx ten pixels from the
    // right edge, forming a downward triangle.
    const int cx = X + Width - 10, cy = Y + Height / 2 - 1;
    for (int k = 0; k < 3; ++k) Canvas.FillRect(vcl::TRect{cx - 2 + k, cy + k, cx + 3 - k, cy + k + 1});
}

std::string TColorPickerButton::DescribeState() const { return rtl::Format("colour %08X", unsigned(SelectionColor)); }

TfmOptions::TfmOptions(rtl::TComponent* owner) : vcl::TForm(owner) {
    SetName("fmOptions");
    Caption = "Options";
    BorderStyle = vcl::TFormBorderStyle::bsDialog;
    Width = 320;
    Height = 236;
    lbVbsSyn = new syntax::TlbVbsSyn(this);
    lbVbsSyn->SetName("lbVbsSyn");

    PageControl1 = MakeControl<vcl::TPageControl>(this, this, "PageControl1", "", 8, 8, 304, 180);
    vcl::TTabSheet* page = PageControl1->AddPage("TabSheet1", "Editor");
    GroupBox1 = MakeControl<vcl::TGroupBox>(this, page, "GroupBox1", "Colours", 8, 6, 280, 136);
    MakeControl<vcl::TStaticText>(this, GroupBox1, "Label1", "Element", 8, 22, 68, 14);
    cbElements = MakeControl<vcl::TComboBox>(this, GroupBox1, "cbElements", "", 80, 18, 188, 21);
    MakeControl<vcl::TStaticText>(this, GroupBox1, "Label2", "Foreground", 8, 50, 70, 14);
    ccbForeground = MakeControl<TColorPickerButton>(this, GroupBox1, "ccbForeground", "", 80, 45, 76, 23);
    MakeControl<vcl::TStaticText>(this, GroupBox1, "Label3", "Background", 8, 78, 70, 14);
    ccbBackground = MakeControl<TColorPickerButton>(this, GroupBox1, "ccbBackground", "", 80, 73, 76, 23);
    MakeControl<vcl::TStaticText>(this, GroupBox1, "Label4", "Style", 166, 50, 30, 14);
    cbBold = MakeControl<vcl::TCheckBox>(this, GroupBox1, "cbBold", "Bold", 196, 48, 76, 17);
    cbItalic = MakeControl<vcl::TCheckBox>(this, GroupBox1, "cbItalic", "Italic", 196, 66, 76, 17);
    cbUnderline = MakeControl<vcl::TCheckBox>(this, GroupBox1, "cbUnderline", "Underline", 196, 84, 76, 17);
    cbStrikeout = MakeControl<vcl::TCheckBox>(this, GroupBox1, "cbStrikeout", "Strikeout", 196, 102, 76, 17);
    // Both colour buttons and all four style boxes write to the selected attribute as soon as they
    // change.
    for (TColorPickerButton* b : {ccbForeground, ccbBackground}) {
        b->OnChange = [this](rtl::TObject*) { ApplyAttribute(); };
        b->ShowSystemColors = false;
        b->PopupSpacing = 8;
    }
    for (vcl::TCheckBox* c : {cbBold, cbItalic, cbUnderline, cbStrikeout}) c->OnClick = [this](rtl::TObject*) { ApplyAttribute(); };
    cbElements->OnChange = [this](rtl::TObject*) { cbElementsChange(); };

    vcl::AddOkCancelPanel(*this, btnOK, btnCancel);

    // Defaults first, then the stored colours over them, the same order the main form uses for its
    // highlighter.
    SetFormDefaults(*lbVbsSyn);
    lbVbsSyn->LoadFromRegistry(win::HKEY_CURRENT_USER, ColoursKey);
    FillElements();
}

// One item per attribute in attribute order, so the list index doubles as the attribute index; the
// first element is then selected.
void TfmOptions::FillElements() {
    cbElements->Items.clear();
    for (int i = 0; i < lbVbsSyn->GetAttributeCount(); ++i) cbElements->Items.push_back(lbVbsSyn->GetAttribute(i)->Name());
    SelectElement(0);
}

// Loads the selected attribute into the controls through a copy; a style of 5, for instance,
// checks Bold and Underline. The values are then applied back, so the attribute and the controls
// agree.
void TfmOptions::cbElementsChange() {
    const int index = cbElements->ItemIndex;
    if (index < 0) return;
    syntax::TteHighLightAttributes temp("");
    temp.Assign(lbVbsSyn->GetAttribute(index));
    ccbForeground->SelectionColor = temp.Foreground();
    ccbBackground->SelectionColor = temp.Background();
    int style = temp.IntegerStyle();
    cbBold->Checked = style & 1;
    cbItalic->Checked = style & 2;
    cbUnderline->Checked = style & 4;
    cbStrikeout->Checked = style & 8;
    ApplyAttribute();
}

// Builds the new attribute on a copy of the current one and assigns it once, so fields not set
// here keep their values. With Bold and Strikeout checked the style is 1 | 8 = 9.
void TfmOptions::ApplyAttribute() {
    const int index = cbElements->ItemIndex;
    if (index < 0) return;
    syntax::TteHighLightAttributes* target = lbVbsSyn->GetAttribute(index);
    syntax::TteHighLightAttributes temp("");
    temp.Assign(target);
    temp.SetForeground(ccbForeground->SelectionColor);
    temp.SetBackground(ccbBackground->SelectionColor);
    temp.SetIntegerStyle((cbBold->Checked ? 1 : 0) | (cbItalic->Checked ? 2 : 0) | (cbUnderline->Checked ? 4 : 0) |
                         (cbStrikeout->Checked ? 8 : 0));
    target->Assign(&temp);
}

// One line per list item with its colours in hexadecimal and its style number; the selected
// element is marked "> ".
std::string TfmOptions::DescribeState() const {
    std::string out;
    for (size_t i = 0; i < cbElements->Items.size(); ++i) {
        syntax::TteHighLightAttributes* a = lbVbsSyn->GetAttribute(int(i));
        out += (int(i) == cbElements->ItemIndex ? "> " : "  ") + cbElements->Items[i] +
               rtl::Format(" fg %08X bg %08X style %d\n", unsigned(a->Foreground()), unsigned(a->Background()), a->IntegerStyle());
    }
    return out;
}

}  // namespace script_editor
