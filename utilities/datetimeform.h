// The file date and time dialog.
#pragma once

#include "platform/rtl/classes.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/stdctrls.h"

namespace utilities {

class TfmDateTime : public vcl::TForm {
public:
    explicit TfmDateTime(rtl::TComponent* Owner);
    vcl::TDateTimePicker* dtpDate;
    vcl::TDateTimePicker* dtpTime;
    vcl::TCheckBox* cbCreate;
    vcl::TCheckBox* cbAccess;
    vcl::TCheckBox* cbModify;
    vcl::TButton* btnOK;
    vcl::TButton* btnCancel;
    rtl::TStringList Files;

    // Shows the first item's last-modified moment.
    void LoadFromFirstFile();
    // Applies the date of dtpDate and the time of dtpTime to every item.
    void btnOKClick(rtl::TObject* Sender);
};

}  // namespace utilities
