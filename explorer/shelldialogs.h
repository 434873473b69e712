// The folder selection dialog: a modal form with a shell folder tree that answers the
// chosen folder as a path and as an item-ID string, and can create a folder.
#pragma once

#include <string>

#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "explorer/explorer_tree.h"

namespace shell {

class TQZfmSelDir : public vcl::TForm {
public:
    explicit TQZfmSelDir(rtl::TComponent* owner);
    vcl::TButton* btnOK;
    vcl::TButton* btnCancel;
    vcl::TButton* btnCreate;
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
