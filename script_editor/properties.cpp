#include "script_editor/properties.h"

#include "platform/rtl/sysutils.h"
#include "platform/vcl/dialogs.h"

namespace script_editor {

void TPropertyEdit::SetText(const std::string& value) {
    FText = value;
    if (MaxLength == 0 || FText.size() <= MaxLength) return;
    size_t n = MaxLength;
    // never half a character
    while (n > 0 && (static_cast<unsigned char>(FText[n]) & 0xC0) == 0x80) --n;
    FText.resize(n);
}

TfmProperties::TfmProperties(rtl::TComponent* owner, std::string Code) : vcl::TForm(owner), FCode(std::move(Code)) {
    SetName("fmProperties");
    Caption = "Properties";
    edScriptID.Label = "Script ID";
    edScriptName.Label = "Name";
    edScriptMenu.Label = "Menu caption";
    edScriptHint.Label = "Hint";
    // The file keeps this many bytes of each; a longer text would come back cut.
    for (TPropertyEdit* e : {&edScriptID, &edScriptName, &edScriptMenu, &edScriptHint}) e->MaxLength = MaxStringStream;
    OpenDialog = new vcl::TSaveDialog(this);
    OpenDialog->Title = "Open icon file";
    OpenDialog->DefaultExt = "ico";
    OpenDialog->Filter = "Icon files (*.ico)|*.ico|All files (*.*)|*.*";
}

void TfmProperties::FillProcedures() {
    ScriptControl1.Reset();
    ScriptControl1.AddCode(FCode);
    cbProcedures.clear();
    ProcedureIndex = -1;
    for (const auto& p : ScriptControl1.Procedures()) cbProcedures.push_back(p.Name);
}

void TfmProperties::SelectProcedure(const std::string& name) {
    ProcedureIndex = -1;
    for (size_t i = 0; i < cbProcedures.size(); ++i)
        if (rtl::SameText(cbProcedures[i], name)) {
            ProcedureIndex = int(i);
            return;
        }
}

void TfmProperties::LoadFromScript(TScript& Script) {
    FillProcedures();
    edScriptName.SetText(Script.Name);
    edScriptMenu.SetText(Script.Menu);
    edScriptHint.SetText(Script.Hint);
    edScriptID.SetText(Script.ID);
    Image1.SetGraphic(Script.Icon->GetEmpty() ? nullptr : Script.Icon.get());
    SelectProcedure(Script.Main);
}

void TfmProperties::SaveToScript(TScript& Script) {
    Script.Name = edScriptName.Text();
    Script.Menu = edScriptMenu.Text();
    Script.Hint = edScriptHint.Text();
    Script.ID = edScriptID.Text();
    Script.Icon->Assign(dynamic_cast<vcl::TIcon*>(Image1.Graphic()));
    Script.Main = ProcedureIndex >= 0 && size_t(ProcedureIndex) < cbProcedures.size() ? cbProcedures[size_t(ProcedureIndex)] : "";
}

void TfmProperties::btnLoadClick() {
    if (!OpenDialog->Execute()) return;
    vcl::TPicture picture;
    picture.LoadFromFile(OpenDialog->FileName);
    // Only an icon can be stored with the script: anything else would be lost on OK.
    if (!dynamic_cast<vcl::TIcon*>(picture.Graphic())) {
        vcl::MessageDlg("The picture is not an icon", vcl::TMsgDlgType::mtError, vcl::mbOK);
        return;
    }
    Image1.Assign(&picture);
}

std::string TfmProperties::DescribeState() const {
    std::string out = "id: " + edScriptID.Text() + "\nname: " + edScriptName.Text() + "\nmenu: " + edScriptMenu.Text() +
                      "\nhint: " + edScriptHint.Text() + "\nicon: " + (Image1.Graphic() ? "yes" : "none") + "\nprocedures:";
    for (size_t i = 0; i < cbProcedures.size(); ++i)
        out += (int(i) == ProcedureIndex ? " [" : " ") + cbProcedures[i] + (int(i) == ProcedureIndex ? "]" : "");
    return out + "\n";
}

}  // namespace script_editor
