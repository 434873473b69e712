#include "script_editor/options.h"

#include "platform/rtl/sysutils.h"
#include "platform/win/registry.h"
#include "script_editor/main.h"

namespace script_editor {

TfmOptions::TfmOptions(rtl::TComponent* owner) : vcl::TForm(owner) {
    SetName("fmOptions");
    Caption = "Options";
    lbVbsSyn = new syntax::TlbVbsSyn(this);
    // The form's defaults: plain colours, comments italic, reserved words bold.
    for (int i = 0; i < lbVbsSyn->GetAttributeCount(); ++i) {
        syntax::TteHighLightAttributes* a = lbVbsSyn->GetAttribute(i);
        a->SetForeground(editor::clWindowText);
        a->SetBackground(editor::clWindow);
        a->SetIntegerStyle(0);
    }
    lbVbsSyn->CommentAttri()->SetIntegerStyle(2);
    lbVbsSyn->KeyAttri()->SetIntegerStyle(1);
    lbVbsSyn->LoadFromRegistry(win::HKEY_CURRENT_USER, ColoursKey);
    FillElements();
}

void TfmOptions::FillElements() {
    cbElements.clear();
    for (int i = 0; i < lbVbsSyn->GetAttributeCount(); ++i) cbElements.push_back(lbVbsSyn->GetAttribute(i)->Name());
    SelectElement(0);
}

void TfmOptions::SelectElement(int index) {
    ElementIndex = index >= 0 && index < int(cbElements.size()) ? index : -1;
    cbElementsChange();
}

void TfmOptions::cbElementsChange() {
    if (ElementIndex < 0) return;
    syntax::TteHighLightAttributes temp("");
    temp.Assign(lbVbsSyn->GetAttribute(ElementIndex));
    Foreground = temp.Foreground();
    Background = temp.Background();
    int style = temp.IntegerStyle();
    cbBold = style & 1;
    cbItalic = style & 2;
    cbUnderline = style & 4;
    cbStrikeout = style & 8;
    ApplyAttribute();
}

void TfmOptions::ApplyAttribute() {
    if (ElementIndex < 0) return;
    syntax::TteHighLightAttributes* target = lbVbsSyn->GetAttribute(ElementIndex);
    syntax::TteHighLightAttributes temp("");
    temp.Assign(target);
    temp.SetForeground(Foreground);
    temp.SetBackground(Background);
    temp.SetIntegerStyle((cbBold ? 1 : 0) | (cbItalic ? 2 : 0) | (cbUnderline ? 4 : 0) | (cbStrikeout ? 8 : 0));
    target->Assign(&temp);
}

std::string TfmOptions::DescribeState() const {
    std::string out;
    for (size_t i = 0; i < cbElements.size(); ++i) {
        syntax::TteHighLightAttributes* a = lbVbsSyn->GetAttribute(int(i));
        out += (int(i) == ElementIndex ? "> " : "  ") + cbElements[i] + rtl::Format(" fg %08X bg %08X style %d\n",
                                                                                   unsigned(a->Foreground()), unsigned(a->Background()), a->IntegerStyle());
    }
    return out;
}

}  // namespace script_editor
