// The file date and time dialog.
#pragma once

#include "platform/rtl/classes.h"
#include "platform/vcl/forms.h"
#include "utilities/stdctrls.h"

namespace utilities {

class TfmDateTime : public vcl::TForm {
public:
    explicit TfmDateTime(rtl::TComponent* Owner);
    TDateTimePicker* dtpDate;
    TDateTimePicker* dtpTime;
    TCheckBox* cbCreate;
    TCheckBox* cbAccess;
    TCheckBox* cbModify;
    TButton* btnOK;
    TButton* btnCancel;
    rtl::TStringList Files;

    // Shows the first item's last-modified moment.
    void LoadFromFirstFile();
    // Applies the date of dtpDate and the time of dtpTime to every item.
    void btnOKClick(rtl::TObject* Sender);
};

}  // namespace utilities
