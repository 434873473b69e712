// The folder selection dialog: a modal form with a shell folder tree that answers the
// chosen folder as a path and as an item-ID string, and can create a folder.
#pragma once

#include <string>

#include "platform/vcl/forms.h"
#include "shell/shellnew.h"

namespace shell {

// A push button of the class library, as far as the dialog uses one.
class TButton : public vcl::TControl {
public:
    using vcl::TControl::TControl;
    bool Default = false;
    bool Cancel = false;
    vcl::TModalResult ModalResult = vcl::mrNone;
    std::string ClassName() const override { return "TButton"; }
    // A click closes the form with the button's modal result, if it has one.
    void Click() override;
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;
};

class TQZfmSelDir : public vcl::TForm {
public:
    explicit TQZfmSelDir(rtl::TComponent* owner);
    TButton* btnOK;
    TButton* btnCancel;
    TButton* btnCreate;
    TQZExplorerTreeView* TreeView = nullptr;
    void FormCreate();
    void btnCreateClick();
};

class TQZSelectDirectory : public rtl::TComponent {
public:
    explicit TQZSelectDirectory(rtl::TComponent* owner = nullptr) : rtl::TComponent(owner) {}
    std::string Caption = "Select Directory";
    bool AllowDirectoryCreate = false;
    std::string Directory;
    std::string DirectoryPIDL;
    bool Execute();
};

}  // namespace shell
