/*
 * Runs the script editor's main window. The constructor builds the actions first and binds the
 * menu and tool bar to them, wires the editor's events to the position panel, reads the user's
 * colours and ends by starting a new script. The script's source lives in the editor while its
 * properties live in FScript. SaveTo copies the editor's lines into FScript just before writing,
 * and OpenFile copies loaded lines back into the editor. Commands that change the text, file name
 * or Modified flag then call UpdateActions, which AppIdle also runs, so Save, Cut, Copy and Paste
 * are enabled only when they can work.
 */
#include "script_editor/main.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/rtl/names.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/clipbrd.h"
#include "platform/vcl/dialogs.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "script_editor/options.h"
#include "script_editor/properties.h"
#include "script_editor/toolimages.h"

namespace script_editor {

namespace {

const char* const BaseCaption = "QZExplorer Script Editor";
const char* const DiscardQuestion = "Warning, you will lose any changes you have made, continue?";
const char* const SaveFailed = "Could not save script as an error occurred";
const char* const OpenFailed = "Could not open script as an error occurred";
// Pairs of description and pattern separated by bars: script files first, then every file.
const char* const ScriptFilter = "QZExplorer scripts (*.qzs)|*.qzs|All files (*.*)|*.*";

// The message of a failed open or save: the system's text, then the file and why.
std::string FailureMessage(const char* text, const std::string& name, const std::string& why) {
    return std::string(text) + "\n" + name + ": " + why;
}

// Why a document's load or save answered false, from the errno it left.
std::string FailureReason(int err) { return err ? rtl::SysErrorMessage(err) : "not a QZExplorer script"; }

}  // namespace

TfmScript::TfmScript(rtl::TComponent* owner) : vcl::TForm(owner), FScript(std::make_unique<TScript>()) {
    SetName("fmScript");
    Caption = BaseCaption;
    Width = 480;
    Height = 320;
    lbVbsSyn1 = new syntax::TlbVbsSyn(this);

    ImageList1 = new vcl::TImageList(this);
    ImageList1->SetName("ImageList1");
    AddToolImages(*ImageList1);
    ActionList1 = new vcl::TActionList(this);
    ActionList1->SetName("ActionList1");
    ActionList1->Images = ImageList1;
    // Wraps a no-argument callback as the action's notify handler; a null callback leaves the
    // handler empty, which is how acExit is added without one.
    auto add = [this](const char* name, const char* caption, const char* hint, const char* category,
                      std::function<void()> run, int image = -1) {
        rtl::TNotifyEvent handler;
        if (run) handler = [run](rtl::TObject*) { run(); };
        return ActionList1->Add(name, caption, hint, category, std::move(handler), image);
    };
    // Actions without a handler show disabled.
    vcl::TAction* acNew = add("acNew", "&New", "New file", "File", [this] { acNewExecute(); }, tiNew);
    vcl::TAction* acOpen = add("acOpen", "&Open...", "Open file", "File", [this] { acOpenExecute(); }, tiOpen);
    vcl::TAction* acSave = add("acSave", "&Save", "Save file", "File", [this] { acSaveExecute(); }, tiSave);
    vcl::TAction* acSaveAs = add("acSaveAs", "Save &as...", "Save file as", "File", [this] { acSaveAsExecute(); });
    vcl::TAction* acProperties = add("acProperties", "&Properties...", "Properties", "File", [this] { acPropertiesExecute(); });
    vcl::TAction* acExit = add("acExit", "E&xit", "Exit", "File", nullptr);
    vcl::TAction* acCut = add("acCut", "Cu&t", "Cut", "Edit", [this] { acCutExecute(); }, tiCut);
    vcl::TAction* acCopy = add("acCopy", "&Copy", "Copy", "Edit", [this] { acCopyExecute(); }, tiCopy);
    vcl::TAction* acPaste = add("acPaste", "&Paste", "", "Edit", [this] { acPasteExecute(); }, tiPaste);
    vcl::TAction* acSyntaxCheck = add("acSyntaxCheck", "&Syntax check", "", "Tools", [this] { acSyntaxCheckExecute(); });
    vcl::TAction* acOptions = add("acOptions", "Options", "", "Tools", [this] { acOptionsExecute(); });

    MainMenu1 = new vcl::TMainMenu(this);
    MainMenu1->SetName("MainMenu1");
    MainMenu1->Images = ImageList1;
    int separators = 0;
    // Menu items are named after their action without its two-letter prefix, plus "1", so acSaveAs
    // gives SaveAs1. Each null entry is a separator named N with a count shared by every menu, so
    // File gets N1 and N2 and Tools gets N3.
    auto menu = [this, &separators](const char* name, const char* caption, std::initializer_list<vcl::TAction*> actions) {
        vcl::TMenuItem* parent = MainMenu1->AddMenu(name, caption);
        for (vcl::TAction* a : actions)
            MainMenu1->Add(parent, a ? a->Name().substr(2) + "1" : "N" + std::to_string(++separators), a);
    };
    menu("File1", "&File", {acNew, acOpen, acSave, acSaveAs, nullptr, acProperties, nullptr, acExit});
    menu("Edit1", "&Edit", {acCut, acCopy, acPaste});
    menu("Tools1", "&Tools", {acSyntaxCheck, nullptr, acOptions});
    menu("Help1", "&Help", {});
    MenuBar = new vcl::TMainMenuBar(this, MainMenu1);
    MenuBar->SetName("MenuBar");
    MenuBar->SetParent(this);

    CoolBar1 = new vcl::TCoolBar(this);
    CoolBar1->SetName("CoolBar1");
    CoolBar1->SetParent(this);
    ToolBar1 = new vcl::TToolBar(this);
    ToolBar1->SetName("ToolBar1");
    ToolBar1->Images = ImageList1;
    ToolBar1->SetParent(CoolBar1);
    ToolBar1->AddButton("ToolButton1", acNew);
    ToolBar1->AddButton("ToolButton2", acOpen);
    ToolBar1->AddButton("ToolButton3", acSave);
    // A tool button with no action, placed between the file buttons and the edit buttons.
    ToolBar1->AddButton("ToolButton4", nullptr);
    ToolBar1->AddButton("ToolButton5", acCut);
    ToolBar1->AddButton("ToolButton6", acCopy);
    ToolBar1->AddButton("ToolButton7", acPaste);

    StatusBar1 = new vcl::TStatusBar(this);
    StatusBar1->SetName("StatusBar1");
    StatusBar1->SetParent(this);
    StatusBar1->Panels.resize(2);

    teEditor = new editor::TteEditControl(this);
    teEditor->SetName("teEditor");
    teEditor->SetParent(this);
    teEditor->Align = vcl::TAlign::alClient;
    CoolBar1->Realign();
    Realign();  // the editor keeps the caret in view by its size, so it needs one before any key
    teEditor->MaxUndo = 10;
    teEditor->TabIndent = 4;
    teEditor->WantTabs = false;
    teEditor->ScrollBars = vcl::TScrollStyle::ssBoth;
    teEditor->KeyBindings = editor::DefaultKeyBindings();
    teEditor->SetHighlighter(lbVbsSyn1);
    teEditor->OnSelectionChange = [this](rtl::TObject*) { teEditorSelectionChange(); };
    teEditor->OnChange = [this](rtl::TObject*) { teEditorSelectionChange(); };
    ActiveControl = teEditor;

    // Both dialogs are save dialogs with the same extension, filter and starting folder, the
    // program's own; only their titles and the overwrite prompt below set them apart.
    for (vcl::TSaveDialog** d : {&OpenDialog, &SaveDialog}) {
        *d = new vcl::TSaveDialog(this);
        (*d)->DefaultExt = "qzs";
        (*d)->Filter = ScriptFilter;
        (*d)->InitialDir = rtl::ExtractFilePath(win::ProgramFileName());
    }
    OpenDialog->Title = "Open script";
    SaveDialog->Title = "Save script";
    // Only saving asks before overwriting an existing file.
    SaveDialog->Options |= vcl::ofOverwritePrompt;

    // the form's colours, then the user's from the registry
    SetFormDefaults(*lbVbsSyn1);
    lbVbsSyn1->LoadFromRegistry(win::HKEY_CURRENT_USER, ColoursKey);
    acNewExecute();
}

// Detaches the highlighter so the editor no longer refers to it while the form's components are
// freed.
TfmScript::~TfmScript() { teEditor->SetHighlighter(nullptr); }

// Looks the action up by name on each call; an unknown name throws rather than returning null, so
// callers use the reference directly.
vcl::TAction& TfmScript::Action(const std::string& name) {
    if (vcl::TAction* a = ActionList1->Find(name)) return *a;
    throw rtl::Exception("No action " + name);
}

// Save is enabled only for unsaved changes, Cut and Copy only with a selection, and Paste only
// while the clipboard offers the format checked here.
void TfmScript::UpdateActions() {
    Action("acSave").Enabled = teEditor->Modified;
    Action("acCut").Enabled = teEditor->SelAvail();
    Action("acCopy").Enabled = teEditor->SelAvail();
    vcl::TClipboard& c = vcl::Clipboard();
    Action("acPaste").Enabled = c.HasFormat(1);
}

// Returns early when the name is unchanged. An empty name shows the bare caption; otherwise only
// the file part is appended, so /scripts/a.qzs gives the caption followed by " - a.qzs".
void TfmScript::SetFileName(const std::string& name) {
    if (name == FFileName) return;
    FFileName = name;
    // the name's bytes that are no UTF-8 show as U+FFFD
    Caption = name.empty() ? std::string(BaseCaption)
                           : std::string(BaseCaption) + " - " + rtl::ShownName(rtl::ExtractFileName(name));
}

// Asks only when the editor holds unsaved changes; any answer but Yes keeps them and returns
// false.
bool TfmScript::DiscardChanges() {
    if (!teEditor->Modified) return true;
    return vcl::MessageDlg(DiscardQuestion, vcl::TMsgDlgType::mtConfirmation, vcl::mbYes | vcl::mbNo) == vcl::mrYes;
}

bool TfmScript::CloseQuery() { return DiscardChanges(); }

// Resets to a three-line Sub Main template with no file name and cleared properties.
void TfmScript::acNewExecute() {
    if (!DiscardChanges()) return;
    SetFileName({});
    FScript->Clear();
    teEditor->SetLines({"Sub Main", "", "End Sub"});
    teEditor->TextReplaced();
    teEditor->SetCaretXY({1, 1});
    teEditor->SetTopLine(0);
    // Cleared after the template is loaded, so the template counts as no change and has no undo
    // history.
    teEditor->Modified = false;
    teEditor->ClearUndo();
    teEditorSelectionChange();
    UpdateActions();
}

// Asks about unsaved changes before showing the dialog, so cancelling either step leaves the
// current script untouched.
void TfmScript::acOpenExecute() {
    if (!DiscardChanges()) return;
    if (!OpenDialog->Execute()) return;
    OpenFile(OpenDialog->FileName);
}

bool TfmScript::OpenFile(const std::string& name) {
    // Read into a document of its own, so that a failed load leaves this one as it was.
    TScript loaded;
    bool ok;
    std::string why;
    try {
        // errno is cleared first so that a false result with no system error is reported as a file
        // that is not a script, not as a leftover error.
        errno = 0;
        ok = loaded.LoadFromFile(name);
        if (!ok) why = FailureReason(errno);
    } catch (const std::exception& e) {
        ok = false;
        why = e.what();
    }
    if (!ok) {
        vcl::MessageDlg(FailureMessage(OpenFailed, name, why), vcl::TMsgDlgType::mtError, vcl::mbOK);
        return false;
    }
    // The document is replaced and the editor filled, line by line from the loaded Lines, only
    // after the load has succeeded.
    FScript->Assign(&loaded);
    SetFileName(name);
    std::vector<std::string> lines;
    for (int i = 0; i < FScript->Lines.Count(); ++i) lines.push_back(FScript->Lines[i]);
    teEditor->SetLines(std::move(lines));
    teEditor->TextReplaced();
    // A freshly opened file counts as unchanged, with no undo history reaching back to the
    // previous script.
    teEditor->Modified = false;
    teEditor->ClearUndo();
    teEditorSelectionChange();
    UpdateActions();
    return true;
}

// Copies the editor's lines into the document before writing, so the document holds the current
// text even when the save fails. Reports any failure itself and returns whether the file was
// written; callers clear Modified only on true.
bool TfmScript::SaveTo(const std::string& name) {
    FScript->Lines.Clear();
    for (const std::string& line : teEditor->AllLines()) FScript->Lines.Add(line);
    bool ok;
    std::string why;
    try {
        errno = 0;
        ok = FScript->SaveToFile(name);
        if (!ok) why = FailureReason(errno);
    } catch (const std::exception& e) {
        ok = false;
        why = e.what();
    }
    if (!ok) vcl::MessageDlg(FailureMessage(SaveFailed, name, why), vcl::TMsgDlgType::mtError, vcl::mbOK);
    return ok;
}

// A script never saved goes through Save As; a failed save leaves Modified set, so Save stays
// enabled.
void TfmScript::acSaveExecute() {
    if (FFileName.empty()) {
        acSaveAsExecute();
        return;
    }
    if (!SaveTo(FFileName)) return;
    teEditor->Modified = false;
    UpdateActions();
}

// The dialog starts at the current name. The new name is taken only after the save succeeds, so a
// failed save keeps the old name and caption.
void TfmScript::acSaveAsExecute() {
    SaveDialog->FileName = FFileName;
    if (!SaveDialog->Execute()) return;
    if (!SaveTo(SaveDialog->FileName)) return;
    SetFileName(SaveDialog->FileName);
    teEditor->Modified = false;
    UpdateActions();
}

// The dialog gets the editor's current text, not the saved one, to list its procedures. If loading
// the fields throws, the error is shown and the dialog is dropped unshown; the unique_ptr frees it
// on every path.
void TfmScript::acPropertiesExecute() {
    std::unique_ptr<TfmProperties> dialog = std::make_unique<TfmProperties>(nullptr, teEditor->Text());
    try {
        dialog->LoadFromScript(*FScript);
    } catch (const std::exception& e) {
        vcl::ShowException(e);
        return;
    }
    if (dialog->ShowModal() != vcl::mrOk) return;
    // Properties are saved with the file, so a confirmed change marks the editor modified,
    // enabling Save and the discard prompt.
    dialog->SaveToScript(*FScript);
    teEditor->Modified = true;
    UpdateActions();
}

// The dialog edits a highlighter of its own. On OK its attributes are stored in the registry and
// copied by index into this form's highlighter, only up to the smaller of the two counts, then the
// editor repaints with them.
void TfmScript::acOptionsExecute() {
    TfmOptions dialog;
    if (dialog.ShowModal() != vcl::mrOk) return;
    dialog.lbVbsSyn->SaveToRegistry(win::HKEY_CURRENT_USER, ColoursKey);
    int n = std::min(dialog.lbVbsSyn->GetAttributeCount(), lbVbsSyn1->GetAttributeCount());
    for (int i = 0; i < n; ++i) lbVbsSyn1->GetAttribute(i)->Assign(dialog.lbVbsSyn->GetAttribute(i));
    teEditor->Invalidate();
}

// Reset drops the code of any earlier check, so only the current text is compiled. A syntax error
// arrives as EScriptError, after which the control's Error supplies the line and description
// shown.
void TfmScript::acSyntaxCheckExecute() {
    ScriptControl1.Reset();
    try {
        ScriptControl1.AddCode(teEditor->Text());
    } catch (const script::EScriptError&) {
        vcl::MessageDlg("An error occurred at line " + std::to_string(ScriptControl1.Error().Line) + "\r\n" +
                            ScriptControl1.Error().Description,
                        vcl::TMsgDlgType::mtError, vcl::mbOK);
        return;
    }
    vcl::ShowMessage("Syntax check completed with no errors");
}

void TfmScript::teEditorSelectionChange() {
    editor::TPosition p = teEditor->CaretXY();
    StatusBar1->Panels[0].Text = std::string("(").append(std::to_string(p.Column + 1)).append(",").append(std::to_string(p.Line + 1)).append(")");
}

// A plain-text dump of the window: caption, file name, Modified, position panel, every action with
// "(disabled)" after those turned off, then each editor line prefixed by "  |".
std::string TfmScript::DescribeState() const {
    std::string out = "caption: " + Caption + "\nfile: " + FFileName + "\nmodified: " +
                      (teEditor->Modified ? "yes" : "no") + "\nstatus: " + StatusBar1->Panels[0].Text + "\nactions:";
    for (int i = 0; i < ActionList1->Count(); ++i) {
        const vcl::TAction* a = ActionList1->Actions(i);
        out += " " + a->Name() + (a->Enabled ? "" : "(disabled)");
    }
    out += "\nlines:\n";
    for (const std::string& line : teEditor->AllLines()) out += "  |" + line + "\n";
    return out;
}

}  // namespace script_editor
