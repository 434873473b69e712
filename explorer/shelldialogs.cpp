/*
 * Builds the folder selection form in code and runs it modally. The constructor lays out three
 * buttons and then fires the create event, which adds the shell tree, so the tree exists before
 * Execute seeds its selection from a path or an item-ID string. Execute reads both forms of the
 * chosen folder back only on OK. The optional Create button makes a subfolder of the selected
 * folder, then refreshes that node and selects the new folder.
 */
#include "explorer/shelldialogs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/vcl/dialogs.h"
#include "platform/graphics/graphics.h"

namespace shell {

namespace {

// Every button sits on the same bottom row, top 248 and 75 by 25 pixels; only the left edge
// differs.
vcl::TButton* MakeButton(vcl::TWinControl* parent, const char* name, int left, const char* caption) {
    auto* b = new vcl::TButton(parent);
    b->SetName(name);
    b->SetParent(parent);
    b->SetBounds(left, 248, 75, 25);
    b->Caption = caption;
    return b;
}

}  // namespace

TQZfmSelDir::TQZfmSelDir(rtl::TComponent* owner) : vcl::TForm(owner) {
    SetName("QZfmSelDir");
    BorderStyle = vcl::TFormBorderStyle::bsDialog;
    Caption = "Select Directory";
    Width = 256;
    Height = 278;
    Font.Name = "MS Sans Serif";
    Font.Size = 8;  // height -11 at 96 pixels per inch
    btnOK = MakeButton(this, "btnOK", 96, "&OK");
    btnOK->Default = true;
    btnOK->ModalResult = vcl::mrOk;
    btnCancel = MakeButton(this, "btnCancel", 176, "&Cancel");
    btnCancel->Cancel = true;
    btnCancel->ModalResult = vcl::mrCancel;
    btnCreate = MakeButton(this, "btnCreate", 8, "Create");
    // Stays hidden until Execute shows it for AllowDirectoryCreate, and disabled until the tree
    // reports a selection.
    btnCreate->SetEnabled(false);
    btnCreate->SetVisible(false);
    btnCreate->OnClick = [this](rtl::TObject*) { btnCreateClick(); };
    OnCreate = [this](rtl::TObject*) { FormCreate(); };
    // Runs FormCreate now, so TreeView is already set when Execute reads it.
    DoCreate();
}

void TQZfmSelDir::FormCreate() {
    TreeView = new TQZExplorerTreeView(this);
    TreeView->SetName("TreeView");
    TreeView->SetParent(this);
    TreeView->SetBounds(8, 8, 233, 241);
    TreeView->ClientHeight = 241;
    TreeView->OnChange = [this](rtl::TObject*) { btnCreate->SetEnabled(TreeView->Selected() != nullptr); };
    TreeView->CreateWnd();
}

void TQZfmSelDir::btnCreateClick() {
    std::string name;
    if (!vcl::InputQuery("Create Directory", "Enter new directory name", name) || name.empty()) return;
    std::string path = TreeView->GetSelectedPath();
    // Joins with exactly one slash: a selected "/home/a" and the name "b" give "/home/a/b".
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    if (FolderExists(path)) {
        vcl::MessageDlg("Directory could not be created, it already exists", vcl::TMsgDlgType::mtError, vcl::mbOK);
        return;
    }
    // A name holding a slash raises EINVAL instead of making a nested path; a failed mkdir reports
    // its own errno.
    if (name.find('/') != std::string::npos || mkdir(path.c_str(), 0777) != 0)
        throw rtl::EInOutError("Unable to create directory " + path + ": " +
                               std::strerror(name.find('/') != std::string::npos ? EINVAL : errno));
    winshell::SHChangeNotifyPath(winshell::SHCNE_MKDIR, path);
    TreeView->RefreshObjectNode(TreeView->Selected());
    TreeView->SelectPath(path);
}

bool TQZSelectDirectory::Execute() {
    std::unique_ptr<TQZfmSelDir> form = std::make_unique<TQZfmSelDir>(nullptr);
    if (!Directory.empty()) form->TreeView->SelectPath(Directory);
    // Applied after the path, so when both are set the item-ID string decides the selection.
    if (!DirectoryPIDL.empty()) form->TreeView->SelectPIDLString(DirectoryPIDL);
    if (AllowDirectoryCreate) form->btnCreate->SetVisible(true);
    form->Caption = Caption;
    bool ok = form->ShowModal() == vcl::mrOk;
    if (ok) {
        Directory = form->TreeView->GetSelectedPath();
        DirectoryPIDL = form->TreeView->GetSelectedPIDLString();
    }
    return ok;
}

}  // namespace shell
