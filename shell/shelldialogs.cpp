/*
 * Implements the folder selection dialog. TButton draws its own face and, when clicked, hands its
 * modal result to the nearest enclosing form. TQZfmSelDir builds its buttons and then fires
 * OnCreate, whose FormCreate adds the folder tree. The Create button stays hidden unless the
 * caller allows creation, and is enabled only while a folder is selected.
 * TQZSelectDirectory::Execute seeds the tree from Directory and DirectoryPIDL, shows the form
 * modally and copies the selection back only on OK.
 */
#include "shell/shelldialogs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/graphics.h"

namespace shell {

void TButton::Click() {
    vcl::TControl::Click();
    if (ModalResult == vcl::mrNone) return;
    // The walk climbs past panels and other containers to the first form, so a nested button still
    // sets the form's result.
    for (vcl::TWinControl* p = Parent(); p; p = p->Parent())
        if (auto* form = dynamic_cast<vcl::TCustomForm*>(p)) {
            form->ModalResult = ModalResult;
            break;
        }
}

void TButton::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    canvas.Brush.Color = vcl::clBtnFace;
    canvas.Brush.Clear = false;
    canvas.Pen.Color = Default ? vcl::clBlack : 0x808080;
    canvas.Rectangle(x, y, x + Width, y + Height);
    gdi::HDC dc = canvas.Handle();
    if (!dc) return;
    std::string text;
    // Ampersand accelerator markers are not drawn: "&OK" paints as "OK".
    for (char c : Caption)
        if (c != '&') text += c;
    gdi::LOGFONT lf;
    lf.lfHeight = -11;
    std::strncpy(lf.lfFaceName, Font.Name.c_str(), sizeof lf.lfFaceName - 1);
    gdi::HFONT font = gdi::CreateFontIndirect(&lf);
    gdi::HGDIOBJ old = font ? gdi::SelectObject(dc, font) : nullptr;
    gdi::SIZE ext{};
    gdi::GetTextExtentPoint32(dc, text.c_str(), int(text.size()), &ext);
    gdi::SetBkMode(dc, gdi::TRANSPARENT);
    gdi::SetTextColor(dc, Enabled() ? gdi::RGB(0, 0, 0) : gdi::RGB(128, 128, 128));
    // The text is centred: on a 75 x 25 button, text 15 pixels wide and 13 high starts at x + 30,
    // y + 6.
    gdi::TextOut(dc, x + (Width - ext.cx) / 2, y + (Height - ext.cy) / 2, text.c_str(), int(text.size()));
    // The previous font goes back into the device context before the created one is deleted.
    if (old) gdi::SelectObject(dc, old);
    if (font) gdi::DeleteObject(font);
}

namespace {

TButton* MakeButton(vcl::TWinControl* parent, const char* name, int left, const char* caption) {
    auto* b = new TButton(parent);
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
    btnCreate->SetEnabled(false);
    btnCreate->SetVisible(false);
    btnCreate->OnClick = [this](rtl::TObject*) { btnCreateClick(); };
    OnCreate = [this](rtl::TObject*) { FormCreate(); };
    // DoCreate runs OnCreate, so the tree view exists once the constructor returns; Execute relies
    // on it.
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
    // A separator is added only when missing: "/home" and "x" give "/home/x", while "/" and "x"
    // give "/x".
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    if (FolderExists(path)) {
        vcl::MessageDlg("Directory could not be created, it already exists", vcl::TMsgDlgType::mtError, vcl::mbOK);
        return;
    }
    // A name with a slash is refused before mkdir and reported with EINVAL; otherwise the message
    // carries mkdir's errno.
    if (name.find('/') != std::string::npos || mkdir(path.c_str(), 0777) != 0)
        throw rtl::EInOutError("Unable to create directory " + path + ": " +
                               std::strerror(name.find('/') != std::string::npos ? EINVAL : errno));
    // After the shell is notified, the parent node is refreshed so the new folder is listed before
    // it is selected.
    winshell::SHChangeNotifyPath(winshell::SHCNE_MKDIR, path);
    TreeView->RefreshObjectNode(TreeView->Selected());
    TreeView->SelectPath(path);
}

bool TQZSelectDirectory::Execute() {
    std::unique_ptr<TQZfmSelDir> form = std::make_unique<TQZfmSelDir>(nullptr);
    if (!Directory.empty()) form->TreeView->SelectPath(Directory);
    // The item-ID string is applied after the path, so it decides the selection when both are set.
    if (!DirectoryPIDL.empty()) form->TreeView->SelectPIDLString(DirectoryPIDL);
    if (AllowDirectoryCreate) form->btnCreate->SetVisible(true);
    form->Caption = Caption;
    // Cancel leaves Directory and DirectoryPIDL as they were.
    bool ok = form->ShowModal() == vcl::mrOk;
    if (ok) {
        Directory = form->TreeView->GetSelectedPath();
        DirectoryPIDL = form->TreeView->GetSelectedPIDLString();
    }
    return ok;
}

}  // namespace shell
