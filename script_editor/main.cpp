#include "script_editor/main.h"

#include <unistd.h>

#include <climits>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/clipbrd.h"
#include "platform/vcl/dialogs.h"
#include "platform/win/registry.h"
#include "script_editor/options.h"
#include "script_editor/properties.h"

namespace script_editor {

namespace {

const char* const BaseCaption = "QZExplorer Script Editor";
const char* const DiscardQuestion = "Warning, you will lose any changes you have made, continue?";
const char* const SaveFailed = "Could not save script as an error occurred";
const char* const OpenFailed = "Could not open script as an error occurred";
const char* const ScriptFilter = "QZExplorer scripts (*.qzs)|*.qzs|All files (*.*)|*.*";

std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return rtl::ExtractFilePath(std::string(path, size_t(n)));
}

}  // namespace

TfmScript::TfmScript(rtl::TComponent* owner) : vcl::TForm(owner), FScript(std::make_unique<TScript>()) {
    SetName("fmScript");
    Caption = BaseCaption;
    lbVbsSyn1 = new syntax::TlbVbsSyn(this);
    teEditor = new editor::TteEditControl(this);
    teEditor->SetName("teEditor");
    teEditor->SetParent(this);
    teEditor->Align = vcl::TAlign::alClient;
    Realign();  // the editor keeps the caret in view by its size, so it needs one before any key
    teEditor->MaxUndo = 10;
    teEditor->TabIndent = 4;
    teEditor->WantTabs = false;
    teEditor->KeyBindings = editor::DefaultKeyBindings();
    teEditor->SetHighlighter(lbVbsSyn1);
    teEditor->OnSelectionChange = [this](rtl::TObject*) { teEditorSelectionChange(); };
    teEditor->OnChange = [this](rtl::TObject*) { teEditorSelectionChange(); };
    ActiveControl = teEditor;

    for (vcl::TSaveDialog** d : {&OpenDialog, &SaveDialog}) {
        *d = new vcl::TSaveDialog(this);
        (*d)->DefaultExt = "qzs";
        (*d)->Filter = ScriptFilter;
        (*d)->InitialDir = ProgramFolder();
    }
    OpenDialog->Title = "Open script";
    SaveDialog->Title = "Save script";
    SaveDialog->Options |= vcl::ofOverwritePrompt;

    auto add = [this](const char* name, const char* caption, const char* hint, const char* category,
                      std::function<void()> run) { Actions.push_back({name, caption, hint, category, true, std::move(run)}); };
    add("acNew", "&New", "New file", "File", [this] { acNewExecute(); });
    add("acOpen", "&Open...", "Open file", "File", [this] { acOpenExecute(); });
    add("acSave", "&Save", "Save file", "File", [this] { acSaveExecute(); });
    add("acSaveAs", "Save &as...", "Save file as", "File", [this] { acSaveAsExecute(); });
    add("acProperties", "&Properties...", "Properties", "File", [this] { acPropertiesExecute(); });
    add("acExit", "E&xit", "Exit", "File", nullptr);
    add("acCut", "Cu&t", "Cut", "Edit", [this] { acCutExecute(); });
    add("acCopy", "&Copy", "Copy", "Edit", [this] { acCopyExecute(); });
    add("acPaste", "&Paste", "", "Edit", [this] { acPasteExecute(); });
    add("acSyntaxCheck", "&Syntax check", "", "Tools", [this] { acSyntaxCheckExecute(); });
    add("acOptions", "Options", "", "Tools", [this] { acOptionsExecute(); });
    // Actions without a handler show disabled.
    for (auto& a : Actions) a.Enabled = bool(a.OnExecute);

    lbVbsSyn1->LoadFromRegistry(win::HKEY_CURRENT_USER, ColoursKey);
    acNewExecute();
}

TfmScript::~TfmScript() { teEditor->SetHighlighter(nullptr); }

const std::vector<std::pair<std::string, std::vector<std::string>>>& TfmScript::Menu() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> menu = {
        {"&File", {"acNew", "acOpen", "acSave", "acSaveAs", "-", "acProperties", "-", "acExit"}},
        {"&Edit", {"acCut", "acCopy", "acPaste"}},
        {"&Tools", {"acSyntaxCheck", "-", "acOptions"}},
        {"&Help", {}}};
    return menu;
}

TScriptAction& TfmScript::Action(const std::string& name) {
    for (auto& a : Actions)
        if (a.Name == name) return a;
    throw rtl::Exception("No action " + name);
}

void TfmScript::UpdateActions() {
    Action("acSave").Enabled = teEditor->Modified;
    Action("acCut").Enabled = teEditor->SelAvail();
    Action("acCopy").Enabled = teEditor->SelAvail();
    vcl::TClipboard& c = vcl::Clipboard();
    Action("acPaste").Enabled = c.HasFormat(1);
}

void TfmScript::SetFileName(const std::string& name) {
    if (name == FFileName) return;
    FFileName = name;
    Caption = name.empty() ? std::string(BaseCaption) : std::string(BaseCaption) + " - " + rtl::ExtractFileName(name);
}

bool TfmScript::DiscardChanges() {
    if (!teEditor->Modified) return true;
    return vcl::MessageDlg(DiscardQuestion, vcl::TMsgDlgType::mtConfirmation, vcl::mbYes | vcl::mbNo) == vcl::mrYes;
}

bool TfmScript::CloseQuery() { return DiscardChanges(); }

void TfmScript::acNewExecute() {
    if (!DiscardChanges()) return;
    SetFileName({});
    FScript->Clear();
    teEditor->SetLines({"Sub Main", "", "End Sub"});
    teEditor->TextReplaced();
    teEditor->SetCaretXY({1, 1});
    teEditor->SetTopLine(0);
    teEditor->Modified = false;
    teEditor->ClearUndo();
    teEditorSelectionChange();
    UpdateActions();
}

void TfmScript::acOpenExecute() {
    if (!DiscardChanges()) return;
    if (!OpenDialog->Execute()) return;
    OpenFile(OpenDialog->FileName);
}

bool TfmScript::OpenFile(const std::string& name) {
    // Read into a document of its own, so that a failed load leaves this one as it was.
    TScript loaded;
    bool ok;
    try {
        ok = loaded.LoadFromFile(name);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        vcl::MessageDlg(OpenFailed, vcl::TMsgDlgType::mtError, vcl::mbOK);
        return false;
    }
    FScript->Assign(&loaded);
    SetFileName(name);
    std::vector<std::string> lines;
    for (int i = 0; i < FScript->Lines.Count(); ++i) lines.push_back(FScript->Lines[i]);
    teEditor->SetLines(std::move(lines));
    teEditor->TextReplaced();
    teEditor->Modified = false;
    teEditor->ClearUndo();
    teEditorSelectionChange();
    UpdateActions();
    return true;
}

bool TfmScript::SaveTo(const std::string& name) {
    FScript->Lines.Clear();
    for (const std::string& line : teEditor->AllLines()) FScript->Lines.Add(line);
    bool ok;
    try {
        ok = FScript->SaveToFile(name);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) vcl::MessageDlg(SaveFailed, vcl::TMsgDlgType::mtError, vcl::mbOK);
    return ok;
}

void TfmScript::acSaveExecute() {
    if (FFileName.empty()) {
        acSaveAsExecute();
        return;
    }
    if (!SaveTo(FFileName)) return;
    teEditor->Modified = false;
    UpdateActions();
}

void TfmScript::acSaveAsExecute() {
    SaveDialog->FileName = FFileName;
    if (!SaveDialog->Execute()) return;
    if (!SaveTo(SaveDialog->FileName)) return;
    SetFileName(SaveDialog->FileName);
    teEditor->Modified = false;
    UpdateActions();
}

void TfmScript::acPropertiesExecute() {
    std::unique_ptr<TfmProperties> dialog = std::make_unique<TfmProperties>(nullptr, teEditor->Text());
    try {
        dialog->LoadFromScript(*FScript);
    } catch (const std::exception& e) {
        vcl::ShowException(e);
        return;
    }
    if (dialog->ShowModal() != vcl::mrOk) return;
    dialog->SaveToScript(*FScript);
    teEditor->Modified = true;
    UpdateActions();
}

void TfmScript::acOptionsExecute() {
    TfmOptions dialog;
    if (dialog.ShowModal() != vcl::mrOk) return;
    dialog.lbVbsSyn->SaveToRegistry(win::HKEY_CURRENT_USER, ColoursKey);
    int n = std::min(dialog.lbVbsSyn->GetAttributeCount(), lbVbsSyn1->GetAttributeCount());
    for (int i = 0; i < n; ++i) lbVbsSyn1->GetAttribute(i)->Assign(dialog.lbVbsSyn->GetAttribute(i));
    teEditor->Invalidate();
}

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
    StatusPanels[0] = std::string("(").append(std::to_string(p.Column + 1)).append(",").append(std::to_string(p.Line + 1)).append(")");
}

std::string TfmScript::DescribeState() const {
    std::string out = "caption: " + Caption + "\nfile: " + FFileName + "\nmodified: " +
                      (teEditor->Modified ? "yes" : "no") + "\nstatus: " + StatusPanels[0] + "\nactions:";
    for (auto& a : Actions) out += " " + a.Name + (a.Enabled ? "" : "(disabled)");
    out += "\nlines:\n";
    for (const std::string& line : teEditor->AllLines()) out += "  |" + line + "\n";
    return out;
}

}  // namespace script_editor
