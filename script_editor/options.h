// The colour options dialog: colours and font style of each token kind of the VBScript
// highlighter, worked on a highlighter of the dialog's own until it closes with OK.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "syntax/vbscript.h"

namespace script_editor {

// The colours a highlighter of the editor's forms starts with before the user's settings
// are read: every attribute window text on window background, comments italic and
// reserved words bold.
void SetFormDefaults(syntax::TlbVbsSyn& Highlighter);

// A button that offers a colour choice and shows the chosen colour in a swatch.
class TColorPickerButton : public vcl::TButton {
public:
    explicit TColorPickerButton(rtl::TComponent* owner) : vcl::TButton(owner) {}
    std::string ClassName() const override { return "TColorPickerButton"; }
    editor::TColor SelectionColor = editor::clWindowText;
    bool ShowSystemColors = false;
    int PopupSpacing = 8;
    rtl::TNotifyEvent OnChange;
    // The user's choice: runs OnChange.
    void Choose(editor::TColor c);
    void PaintTo(vcl::TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;
};

class TfmOptions : public vcl::TForm {
public:
    explicit TfmOptions(rtl::TComponent* owner = nullptr);

    syntax::TlbVbsSyn* lbVbsSyn;
    vcl::TPageControl* PageControl1;
    vcl::TGroupBox* GroupBox1;
    vcl::TComboBox* cbElements;
    TColorPickerButton* ccbForeground;
    TColorPickerButton* ccbBackground;
    vcl::TCheckBox *cbBold, *cbItalic, *cbUnderline, *cbStrikeout;
    vcl::TButton *btnOK, *btnCancel;

    void FillElements();
    // The user picks an element from the list.
    void SelectElement(int index) { cbElements->Select(index); }
    void cbElementsChange();
    // The controls changed: their values go onto the selected attribute.
    void ApplyAttribute();
    void SetForeground(editor::TColor c) { ccbForeground->Choose(c); }
    void SetBackground(editor::TColor c) { ccbBackground->Choose(c); }

    std::string DescribeState() const override;
};

}  // namespace script_editor
