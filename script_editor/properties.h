// The script properties dialog: name, menu caption, hint, identifier, icon and the main
// procedure, chosen from the procedures of the editor's current text.
#pragma once

#include <string>
#include <vector>

#include "platform/script/scriptcontrol.h"
#include "platform/vcl/forms.h"
#include "platform/graphics/graphics.h"
#include "platform/vcl/stdctrls.h"
#include "script_editor/storage.h"

namespace script_editor {

class TfmProperties : public vcl::TForm {
public:
    // Code: the editor's whole text, whose procedures are offered as the main procedure.
    TfmProperties(rtl::TComponent* owner, std::string Code);

    vcl::TPageControl* PageControl1;
    // Each kept to the bytes the file stores, whole characters only.
    vcl::TEdit *edScriptID, *edScriptName, *edScriptMenu, *edScriptHint;
    vcl::TPanel* pnIcon;
    vcl::TImage* Image1;
    vcl::TButton* btnLoad;
    vcl::TComboBox* cbProcedures;
    vcl::TButton *btnOK, *btnCancel;
    script::TScriptControl ScriptControl1;
    vcl::TSaveDialog* OpenDialog;

    // Raises the script control's error when the code does not compile.
    void FillProcedures();
    void LoadFromScript(TScript& Script);
    void SaveToScript(TScript& Script);
    // Asks for a picture file; one that is not an icon is refused with a message.
    void btnLoadClick();
    // Selects the entry equal to name ignoring case; none when no entry is.
    void SelectProcedure(const std::string& name);

    std::string DescribeState() const override;

private:
    std::string FCode;
};

}  // namespace script_editor
