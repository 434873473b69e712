// The colour options dialog: colours and font style of each token kind of the VBScript
// highlighter, worked on a highlighter of the dialog's own until it closes with OK.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/forms.h"
#include "syntax/vbscript.h"

namespace script_editor {

class TfmOptions : public vcl::TForm {
public:
    explicit TfmOptions(rtl::TComponent* owner = nullptr);

    syntax::TlbVbsSyn* lbVbsSyn;
    std::vector<std::string> cbElements;
    int ElementIndex = -1;
    // The colour buttons and the style boxes (bold, italic, underline, strike-out).
    editor::TColor Foreground = editor::clWindowText, Background = editor::clWindow;
    bool cbBold = false, cbItalic = false, cbUnderline = false, cbStrikeout = false;

    void FillElements();
    void SelectElement(int index);
    void cbElementsChange();
    // The controls changed: their values go onto the selected attribute.
    void ApplyAttribute();
    void SetForeground(editor::TColor c) { Foreground = c; ApplyAttribute(); }
    void SetBackground(editor::TColor c) { Background = c; ApplyAttribute(); }

    std::string DescribeState() const override;
};

}  // namespace script_editor
