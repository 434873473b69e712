/*
 * Provides the script properties dialog: ID, name, menu caption, hint, icon and main procedure. It
 * is built with the script's source text, and LoadFromScript must run before it is shown, because
 * that call compiles the source to list its procedures and fills the fields. SaveToScript writes
 * the fields back into a script once the dialog closes with OK. The icon changes only through the
 * Load button, which accepts icons alone.
 */
#include "script_editor/properties.h"

#include "platform/rtl/sysutils.h"
#include "platform/vcl/dialogs.h"

namespace script_editor {

using vcl::MakeControl;

TfmProperties::TfmProperties(rtl::TComponent* owner, std::string Code) : vcl::TForm(owner), FCode(std::move(Code)) {
    SetName("fmProperties");
    Caption = "Properties";
    BorderStyle = vcl::TFormBorderStyle::bsDialog;
    Width = 360;
    Height = 408;
    PageControl1 = MakeControl<vcl::TPageControl>(this, this, "PageControl1", "", 8, 8, 344, 356);
    vcl::TTabSheet* page = PageControl1->AddPage("TabSheet1", "Script");

    auto* id = MakeControl<vcl::TGroupBox>(this, page, "GroupBox1", "Script ID", 8, 4, 320, 90);
    MakeControl<vcl::TStaticText>(this, id, "Label1",
                                  "Script ID must be unique, contain no spaces and consist only of alphanumeric "
                                  "characters. QZExplorer uses this ID as a unique identifier.",
                                  8, 18, 304, 42);
    edScriptID = MakeControl<vcl::TEdit>(this, id, "edScriptID", "", 8, 62, 304, 21);

    auto* settings = MakeControl<vcl::TGroupBox>(this, page, "GroupBox2", "Script settings", 8, 98, 320, 128);
    MakeControl<vcl::TStaticText>(this, settings, "Label2", "Name", 8, 22, 76, 14);
    edScriptName = MakeControl<vcl::TEdit>(this, settings, "edScriptName", "", 88, 18, 224, 21);
    MakeControl<vcl::TStaticText>(this, settings, "Label3", "Menu caption", 8, 46, 76, 14);
    edScriptMenu = MakeControl<vcl::TEdit>(this, settings, "edScriptMenu", "", 88, 42, 224, 21);
    MakeControl<vcl::TStaticText>(this, settings, "Label4", "Hint", 8, 70, 76, 14);
    edScriptHint = MakeControl<vcl::TEdit>(this, settings, "edScriptHint", "", 88, 66, 224, 21);
    MakeControl<vcl::TStaticText>(this, settings, "Label5", "Icon", 8, 94, 76, 14);
    pnIcon = MakeControl<vcl::TPanel>(this, settings, "pnIcon", "", 88, 90, 36, 36);
    MakeControl<vcl::TBevel>(this, pnIcon, "Bevel1", "", 0, 0, 36, 36)->Align = vcl::TAlign::alClient;
    Image1 = MakeControl<vcl::TImage>(this, pnIcon, "Image1", "", 2, 2, 32, 32);
    Image1->Center = true;
    btnLoad = MakeControl<vcl::TButton>(this, settings, "btnLoad", "&Load", 132, 96, 75, 25);
    btnLoad->OnClick = [this](rtl::TObject*) { btnLoadClick(); };

    auto* main = MakeControl<vcl::TGroupBox>(this, page, "GroupBox3", "Main procedure", 8, 230, 320, 92);
    MakeControl<vcl::TStaticText>(this, main, "Label6",
                                  "The main procedure is the procedure in the script that will be executed by "
                                  "QZExplorer when the script is loaded.",
                                  8, 18, 304, 42);
    cbProcedures = MakeControl<vcl::TComboBox>(this, main, "cbProcedures", "", 8, 62, 304, 21);

    vcl::AddOkCancelPanel(*this, btnOK, btnCancel);

    // The file keeps this many bytes of each; a longer text would come back cut.
    for (vcl::TEdit* e : {edScriptID, edScriptName, edScriptMenu, edScriptHint}) e->MaxLength = MaxStringStream;
    // A save dialog serves to pick the icon file; only the chosen name is read from it.
    OpenDialog = new vcl::TSaveDialog(this);
    OpenDialog->Title = "Open icon file";
    OpenDialog->DefaultExt = "ico";
    OpenDialog->Filter = "Icon files (*.ico)|*.ico|All files (*.*)|*.*";
}

// Compiles the stored source afresh and lists every procedure it finds; a compile failure
// propagates to the caller before the list is touched. The selection is cleared so a stale index
// cannot point into the new list.
void TfmProperties::FillProcedures() {
    ScriptControl1.Reset();
    ScriptControl1.AddCode(FCode);
    cbProcedures->Items.clear();
    cbProcedures->ItemIndex = -1;
    for (const auto& p : ScriptControl1.Procedures()) cbProcedures->Items.push_back(p.Name);
}

// Matches without regard to case, so "main" selects "Main"; the first match wins, and with no
// match nothing is selected.
void TfmProperties::SelectProcedure(const std::string& name) {
    cbProcedures->ItemIndex = -1;
    for (size_t i = 0; i < cbProcedures->Items.size(); ++i)
        if (rtl::SameText(cbProcedures->Items[i], name)) {
            cbProcedures->ItemIndex = int(i);
            return;
        }
}

// Procedures are listed first: a compile failure stops here before any field is set, and
// SelectProcedure needs the list in place.
void TfmProperties::LoadFromScript(TScript& Script) {
    FillProcedures();
    edScriptName->SetText(Script.Name);
    edScriptMenu->SetText(Script.Menu);
    edScriptHint->SetText(Script.Hint);
    edScriptID->SetText(Script.ID);
    // An empty icon leaves the image with no graphic, which DescribeState reports as none.
    Image1->Picture()->SetGraphic(Script.Icon->GetEmpty() ? nullptr : Script.Icon.get());
    SelectProcedure(Script.Main);
}

// Copies the fields back; the image's graphic is taken as an icon and the main procedure is the
// combo's text.
void TfmProperties::SaveToScript(TScript& Script) {
    Script.Name = edScriptName->Text();
    Script.Menu = edScriptMenu->Text();
    Script.Hint = edScriptHint->Text();
    Script.ID = edScriptID->Text();
    Script.Icon->Assign(dynamic_cast<vcl::TIcon*>(Image1->Picture()->Graphic()));
    Script.Main = cbProcedures->Text();
}

// Loads into a picture of its own, so a rejected file leaves the current icon shown.
void TfmProperties::btnLoadClick() {
    if (!OpenDialog->Execute()) return;
    vcl::TPicture picture;
    picture.LoadFromFile(OpenDialog->FileName);
    // Only an icon can be stored with the script: anything else would be lost on OK.
    if (!dynamic_cast<vcl::TIcon*>(picture.Graphic())) {
        vcl::MessageDlg("The picture is not an icon", vcl::TMsgDlgType::mtError, vcl::mbOK);
        return;
    }
    Image1->Picture()->Assign(&picture);
}

// Text fields, whether an icon is present, then the procedures with the selected one in brackets,
// such as " Main [Helper]".
std::string TfmProperties::DescribeState() const {
    std::string out = "id: " + edScriptID->Text() + "\nname: " + edScriptName->Text() + "\nmenu: " + edScriptMenu->Text() +
                      "\nhint: " + edScriptHint->Text() + "\nicon: " + (Image1->Picture()->Graphic() ? "yes" : "none") + "\nprocedures:";
    const std::vector<std::string>& items = cbProcedures->Items;
    for (size_t i = 0; i < items.size(); ++i)
        out += (int(i) == cbProcedures->ItemIndex ? " [" : " ") + items[i] + (int(i) == cbProcedures->ItemIndex ? "]" : "");
    return out + "\n";
}

}  // namespace script_editor
