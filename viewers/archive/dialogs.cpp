/*
 * Builds the archive viewer's three dialog forms in code, each placed with the same make and
 * makeButton helpers. TfmUnzip's constructor wires its handlers and then calls DoCreate.
 * FormCreate then picks the first overwrite mode, creates the folder tree and loads the
 * recent-folder history from the current user's registry key. The destructor's DoDestroy saves
 * that history once, with the chosen folder first. TfmArchiveOptions turns its relative-path edit
 * and picker on and off from its radio buttons. TfmProgress shows a mode word with a name and a
 * percentage, and passes Abort clicks to its OnAbort handler.
 */
#include "viewers/archive/dialogs.h"

#include <sys/stat.h>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/dialogs.h"
#include "platform/win/registry.h"

namespace archiveviewer {

namespace {

// The unzip history is stored under this current-user key as Count plus Directory0, Directory1 and
// so on.
const char* const kHistoryKey = "Software\\QZArchiveViewer\\UnarchiveDirectories";

// The control is owned by owner, which frees it, and shown inside parent. Children of a group box
// have the box as parent but the form as owner.
template <class T>
T* make(vcl::TWinControl* parent, rtl::TComponent* owner, const char* name, int l, int t, int w, int h) {
    auto* c = new T(owner);
    c->SetName(name);
    c->SetParent(parent);
    c->SetBounds(l, t, w, h);
    return c;
}

// Every button is 25 pixels high. An mrOk button becomes the default (Enter) button and an
// mrCancel button the cancel (Escape) button.
vcl::TButton* makeButton(vcl::TForm* form, const char* name, const char* caption, int l, int t, int w,
                           vcl::TModalResult result) {
    auto* b = make<vcl::TButton>(form, form, name, l, t, w, 25);
    b->Caption = caption;
    b->ModalResult = result;
    b->Default = result == vcl::mrOk;
    b->Cancel = result == vcl::mrCancel;
    return b;
}

// Gives every dialog the same fixed dialog border and an 8-point font.
void dialogForm(vcl::TForm& f, const char* name, const char* caption, int w, int h) {
    f.SetName(name);
    f.Caption = caption;
    f.BorderStyle = vcl::TFormBorderStyle::bsDialog;
    f.Width = w;
    f.Height = h;
    f.Font.Name = "MS Sans Serif";
    f.Font.Size = 8;
}

}  // namespace

// ---- unzip dialog -------------------------------------------------------------------------

TfmUnzip::TfmUnzip(rtl::TComponent* owner) : vcl::TForm(owner) {
    dialogForm(*this, "fmUnzip", "Unzipping options", 510, 220);
    Label1 = make<vcl::TLabel>(this, this, "Label1", 8, 8, 60, 13);
    Label1->Caption = "&Extract to";
    Label1->Font.Style = vcl::fsBold;
    cbDirectory = make<vcl::TComboBox>(this, this, "cbDirectory", 8, 24, 250, 21);
    cbDirectory->Style = vcl::TComboBoxStyle::csDropDown;
    Label2 = make<vcl::TLabel>(this, this, "Label2", 8, 50, 60, 13);
    Label2->Caption = "&Folders";
    Label2->Font.Style = vcl::fsBold;
    QZExplorerTreeView1 = make<shell::TQZExplorerTreeView>(this, this, "QZExplorerTreeView1", 8, 66, 250, 146);
    QZExplorerTreeView1->ClientHeight = 146;
    QZExplorerTreeView1->SetRootFolder(shell::TQZRootFolder::rDesktop);
    QZExplorerTreeView1->SetFolderTypes(shell::ftFolders);
    QZExplorerTreeView1->Options = 0;
    // Choosing a folder in the tree copies its path into the combo box.
    QZExplorerTreeView1->OnChange = [this](rtl::TObject* s) { QZExplorerTreeView1Change(s); };
    // Each label's accelerator moves focus to the control it names.
    Label1->FocusControl = cbDirectory;
    Label2->FocusControl = QZExplorerTreeView1;
    btnOK = makeButton(this, "btnOK", "&OK", 424, 8, 78, vcl::mrOk);
    btnCancel = makeButton(this, "btnCancel", "&Cancel", 424, 38, 78, vcl::mrCancel);
    btnNewFolder = makeButton(this, "btnNewFolder", "&New folder...", 424, 68, 78, vcl::mrNone);
    btnNewFolder->OnClick = [this](rtl::TObject* s) { btnCreateClick(s); };
    GroupBox1 = make<vcl::TGroupBox>(this, this, "GroupBox1", 266, 100, 236, 112);
    GroupBox1->Caption = "&Unzip options";
    GroupBox1->Font.Style = vcl::fsBold;
    // The options controls sit inside the group box but are owned by the form.
    cbUseFolderNames = make<vcl::TCheckBox>(GroupBox1, this, "cbUseFolderNames", 8, 18, 200, 17);
    cbUseFolderNames->Caption = "Use folder names";
    Label4 = make<vcl::TLabel>(GroupBox1, this, "Label4", 8, 42, 96, 13);
    Label4->Caption = "Overwrite mode";
    cbOverwrite = make<vcl::TComboBox>(GroupBox1, this, "cbOverwrite", 106, 38, 122, 21);
    // The overwrite modes are listed in index order, and FormCreate selects index 0.
    for (const char* s : {"Prompt", "Always overwrite", "Never overwrite", "If newer overwrite", "If older overwrite"})
        cbOverwrite->Items.push_back(s);
    Label3 = make<vcl::TLabel>(GroupBox1, this, "Label3", 8, 72, 80, 13);
    Label3->Caption = "Password";
    edPassword = make<vcl::TEdit>(GroupBox1, this, "edPassword", 106, 68, 122, 21);
    edPassword->PasswordChar = '*';
    // DoCreate runs last, so FormCreate finds every control it uses already built.
    OnCreate = [this](rtl::TObject* s) { FormCreate(s); };
    OnDestroy = [this](rtl::TObject* s) { FormDestroy(s); };
    DoCreate();
}

TfmUnzip::~TfmUnzip() {
    // The history is saved however the dialog ended; a registry failure loses only it.
    try {
        DoDestroy();
    } catch (const std::exception&) {
    }
}

void TfmUnzip::FormCreate(rtl::TObject*) {
    cbOverwrite->Select(0);
    // The tree shows the desktop's folders from the start, with or without a history.
    QZExplorerTreeView1->CreateWnd();
    // The history loads after the tree exists, so the first remembered folder can also be selected
    // there.
    LoadDirectoryHistory();
}

void TfmUnzip::FormDestroy(rtl::TObject*) {
    // The flag makes sure the history is saved only once, even if FormDestroy runs again.
    if (FHistorySaved) return;
    FHistorySaved = true;
    SaveDirectoryHistory();
}

void TfmUnzip::QZExplorerTreeView1Change(rtl::TObject*) {
    // Only a selected node has a path to copy, so an empty selection leaves the typed text alone.
    if (QZExplorerTreeView1->Selected()) cbDirectory->SetText(QZExplorerTreeView1->GetSelectedPath());
}

void TfmUnzip::btnCreateClick(rtl::TObject*) {
    std::string name;
    // Cancelling the prompt or giving an empty name does nothing.
    if (!vcl::InputQuery("Create Directory", "Enter new directory name", name) || name.empty()) return;
    // The new folder goes under the tree's selection, or else under the typed directory.
    std::string base = QZExplorerTreeView1->GetSelectedPath();
    if (base.empty()) base = cbDirectory->Text();
    // A '/' is added unless base is empty or already ends in one: "/data" and "out" give
    // "/data/out".
    std::string folder = base.empty() || base.back() == '/' ? base + name : base + "/" + name;
    // An existing folder or file with that name is reported, and nothing is created.
    if (rtl::DirectoryExists(folder) || rtl::FileExists(folder)) {
        vcl::MessageDlg("Directory could not be created, it already exists", vcl::TMsgDlgType::mtError, vcl::mbOK);
        return;
    }
    // The process umask reduces the mode. errno is copied at once so later calls cannot change it.
    if (::mkdir(folder.c_str(), 0777) != 0) {
        const int err = errno;
        // the class library's text, then the folder and the system's reason
        throw rtl::EInOutError(rtl::Format("I/O error %d", err) + "\n" + folder + ": " + rtl::SysErrorMessage(err));
    }
    // The selected node is refreshed so that the new child exists before it is selected.
    if (auto* node = QZExplorerTreeView1->Selected()) QZExplorerTreeView1->RefreshObjectNode(node);
    QZExplorerTreeView1->SelectPath(folder);
    // A folder the tree cannot show is still the one chosen.
    if (cbDirectory->Text() != folder) cbDirectory->SetText(folder);
}

void TfmUnzip::LoadDirectoryHistory() {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // The list is emptied first, so a missing key leaves no old entries behind.
    cbDirectory->Items.clear();
    if (!reg.OpenKeyReadOnly(kHistoryKey)) return;
    int count = reg.ValueExists("Count") ? reg.ReadInteger("Count") : 0;
    // A stored Count of 25 reads only Directory0 to Directory19, and a negative Count reads
    // nothing.
    count = std::clamp(count, 0, MaxDirectoryHistory);
    for (int i = 0; i < count; ++i) {
        std::string name = "Directory" + std::to_string(i);
        // A missing value becomes an empty entry, so the later entries keep their places.
        cbDirectory->Items.push_back(reg.ValueExists(name) ? reg.ReadString(name) : std::string());
    }
    if (!cbDirectory->Items.empty()) {
        cbDirectory->SetText(cbDirectory->Items[0]);
        // The tree follows the first entry only when that entry is not empty.
        if (!cbDirectory->Text().empty()) QZExplorerTreeView1->SelectPath(cbDirectory->Items[0]);
    }
}

void TfmUnzip::SaveDirectoryHistory() {
    // Edits the combo's own list. The current text goes first unless a case-insensitive match is
    // already there, in which case the order stays as it is. [A, B] with text C becomes [C, A, B],
    // and past 20 entries the last one is dropped.
    std::vector<std::string>& items = cbDirectory->Items;
    const std::string text = cbDirectory->Text();
    bool found = false;
    for (size_t i = 0; i < items.size() && !found; ++i) found = rtl::SameText(items[i], text);
    if (!found) {
        items.insert(items.begin(), text);
        if (items.size() > size_t(MaxDirectoryHistory)) items.resize(size_t(MaxDirectoryHistory));
    }
    win::TRegistry reg(win::KEY_ALL_ACCESS);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // The key is created if needed; if it cannot be opened, nothing is written.
    if (!reg.OpenKey(kHistoryKey, true)) return;
    // LoadDirectoryHistory reads only Count entries, so Directory values left past a shorter Count
    // are ignored.
    reg.WriteInteger("Count", int(items.size()));
    for (size_t i = 0; i < items.size(); ++i) reg.WriteString("Directory" + std::to_string(i), items[i]);
}

// ---- archive options ------------------------------------------------------------------------

TfmArchiveOptions::TfmArchiveOptions(rtl::TComponent* owner) : vcl::TForm(owner) {
    dialogForm(*this, "fmArchiveOptions", "Archive options", 298, 230);
    GroupBox1 = make<vcl::TGroupBox>(this, this, "GroupBox1", 8, 8, 282, 120);
    GroupBox1->Caption = "Path information";
    GroupBox1->Font.Style = vcl::fsBold;
    rbNoPath = make<vcl::TRadioButton>(GroupBox1, this, "rbNoPath", 8, 18, 266, 17);
    rbNoPath->Caption = "Do not save path information in archive";
    rbFullPath = make<vcl::TRadioButton>(GroupBox1, this, "rbFullPath", 8, 38, 266, 17);
    rbFullPath->Caption = "Save full path information in archive";
    rbRelativePath = make<vcl::TRadioButton>(GroupBox1, this, "rbRelativePath", 8, 58, 266, 17);
    rbRelativePath->Caption = "Save path information relative to a given path";
    Label1 = make<vcl::TLabel>(GroupBox1, this, "Label1", 8, 80, 80, 13);
    Label1->Caption = "Relative path";
    edRelativePath = make<vcl::TEdit>(GroupBox1, this, "edRelativePath", 8, 94, 240, 21);
    // The relative-path edit and its picker start disabled until the relative option is clicked.
    edRelativePath->SetEnabled(false);
    sbPickPath = make<vcl::TSpeedButton>(GroupBox1, this, "sbPickPath", 252, 94, 22, 21);
    sbPickPath->Caption = "...";
    sbPickPath->SetEnabled(false);
    sbPickPath->OnClick = [this](rtl::TObject* s) { sbPickPathClick(s); };
    // The "no path" and "full path" options share one handler that disables the relative-path
    // controls.
    rbNoPath->OnClick = [this](rtl::TObject* s) { rbFullPathClick(s); };
    rbFullPath->OnClick = [this](rtl::TObject* s) { rbFullPathClick(s); };
    rbRelativePath->OnClick = [this](rtl::TObject* s) { rbRelativePathClick(s); };
    GroupBox2 = make<vcl::TGroupBox>(this, this, "GroupBox2", 8, 134, 282, 50);
    GroupBox2->Caption = "Password";
    GroupBox2->Font.Style = vcl::fsBold;
    edPassword = make<vcl::TEdit>(GroupBox2, this, "edPassword", 8, 20, 266, 21);
    edPassword->PasswordChar = '*';
    btnOK = makeButton(this, "btnOK", "&OK", 134, 196, 75, vcl::mrOk);
    btnCancel = makeButton(this, "btnCancel", "&Cancel", 215, 196, 75, vcl::mrCancel);
    // The directory picker has no parent. The form owns it, and only sbPickPathClick shows it.
    QZSelectDirectory1 = new shell::TQZSelectDirectory(this);
    QZSelectDirectory1->SetName("QZSelectDirectory1");
    QZSelectDirectory1->Caption = "Select Directory";
    QZSelectDirectory1->AllowDirectoryCreate = false;
}

void TfmArchiveOptions::rbFullPathClick(rtl::TObject*) {
    edRelativePath->SetEnabled(false);
    sbPickPath->SetEnabled(false);
}

void TfmArchiveOptions::rbRelativePathClick(rtl::TObject*) {
    edRelativePath->SetEnabled(true);
    sbPickPath->SetEnabled(true);
}

void TfmArchiveOptions::sbPickPathClick(rtl::TObject*) {
    // The picker opens at the typed path, and the edit changes only when the user confirms.
    QZSelectDirectory1->Directory = edRelativePath->Text();
    if (QZSelectDirectory1->Execute()) edRelativePath->SetText(QZSelectDirectory1->Directory);
}

// ---- progress -------------------------------------------------------------------------------

const char* const ProgressModeWords[2] = {"Archiving", "Unarchiving"};

TfmProgress::TfmProgress(rtl::TComponent* owner) : vcl::TForm(owner) {
    dialogForm(*this, "fmProgress", "Progress", 387, 86);
    lblProgress = make<vcl::TLabel>(this, this, "lblProgress", 8, 8, 371, 13);
    ProgressBar1 = make<vcl::TProgressBar>(this, this, "ProgressBar1", 8, 26, 371, 16);
    // Abort has no modal result, so a click does not close the window; it only reaches OnAbort.
    Button1 = makeButton(this, "Button1", "&Abort", 156, 52, 75, vcl::mrNone);
    Button1->Default = true;
    Button1->OnClick = [this](rtl::TObject* s) { Button1Click(s); };
}

void TfmProgress::SetProgressMode(uint8_t mode) {
    // Any mode above 1 counts as 1, so mode 5 shows "Unarchiving".
    FMode = mode > 1 ? 1 : mode;
    Caption = ProgressModeWords[FMode];
    Invalidate();
}

void TfmProgress::SetProgressText(const std::string& name) {
    // A repeated name causes no relabel and no repaint.
    if (name == FLastName) return;
    FLastName = name;
    // The label is the mode word followed directly by the name.
    lblProgress->Caption = std::string(ProgressModeWords[FMode]) + name;
    lblProgress->Invalidate();
}

void TfmProgress::SetProgressPercent(int percent) {
    // The bar is updated only when the position changes.
    if (percent != ProgressBar1->Position()) ProgressBar1->SetPosition(percent);
}

void TfmProgress::Button1Click(rtl::TObject*) {
    // With no OnAbort handler set, the button does nothing.
    if (OnAbort) OnAbort(this);
}

}  // namespace archiveviewer
