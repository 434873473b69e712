// The script editor's window: one script at a time, its source in a highlighting editor,
// its properties in the document, a syntax check, and saving and opening script files.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/editor/edit_control.h"
#include "platform/script/scriptcontrol.h"
#include "platform/vcl/actnlist.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/imglist.h"
#include "platform/vcl/menus.h"
#include "script_editor/storage.h"
#include "syntax/vbscript.h"

namespace script_editor {

// Where the editor's colours are kept, under HKEY_CURRENT_USER.
inline constexpr const char* ColoursKey = "Software\\QZExplorer\\QZScript";

class TfmScript : public vcl::TForm {
public:
    explicit TfmScript(rtl::TComponent* owner = nullptr);
    ~TfmScript() override;

    editor::TteEditControl* teEditor;
    syntax::TlbVbsSyn* lbVbsSyn1;
    script::TScriptControl ScriptControl1;
    vcl::TSaveDialog* OpenDialog;
    vcl::TSaveDialog* SaveDialog;
    // The actions, and the menu, cool bar with its tool bar, and status bar bound to them;
    // one image list serves the actions, the menu and the tool bar.
    vcl::TImageList* ImageList1;
    vcl::TActionList* ActionList1;
    vcl::TMainMenu* MainMenu1;
    vcl::TMainMenuBar* MenuBar;
    vcl::TCoolBar* CoolBar1;
    vcl::TToolBar* ToolBar1;
    vcl::TStatusBar* StatusBar1;
    TScript& Script() { return *FScript; }
    const std::string& FileName() const { return FFileName; }

    // An action by name ("acNew", "acSave"...); raises for an unknown name.
    vcl::TAction& Action(const std::string& name);

    void UpdateActions();
    void AppIdle() { UpdateActions(); }
    void SetFileName(const std::string& name);
    // Asked when the window is closed with unsaved changes, in a window as headless:
    // true when it may close.
    bool CloseQuery() override;

    // Opens a script file as Open does after its dialog; false when it could not be read.
    bool OpenFile(const std::string& name);
    void acNewExecute();
    void acOpenExecute();
    void acSaveExecute();
    void acSaveAsExecute();
    void acPropertiesExecute();
    void acOptionsExecute();
    void acCutExecute() { teEditor->ExecuteCommand(editor::ecCut); }
    void acCopyExecute() { teEditor->ExecuteCommand(editor::ecCopy); }
    void acPasteExecute() { teEditor->ExecuteCommand(editor::ecPaste); }
    void acSyntaxCheckExecute();
    void teEditorSelectionChange();

    std::string DescribeState() const override;

private:
    bool DiscardChanges();
    bool SaveTo(const std::string& name);
    std::unique_ptr<TScript> FScript;
    std::string FFileName;
};

}  // namespace script_editor
