/*
 * Builds the file date/time dialog in code and joins it to the filedatetime helpers. Files must be
 * filled before LoadFromFirstFile or OK runs. With an empty list, or a first item that cannot be
 * read, the pickers keep their values.
 */
#include "utilities/datetimeform.h"

#include <ctime>

#include "utilities/filedatetime.h"

namespace utilities {

TfmDateTime::TfmDateTime(rtl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("fmDateTime");
    Caption = "Set File Date/Time";
    BorderStyle = vcl::TFormBorderStyle::bsDialog;
    SetBounds(0, 0, 300, 200);
    auto* group = vcl::MakeControl<vcl::TGroupBox>(this, this, "gbParameters", "Parameters", 8, 8, 280, 130);
    vcl::MakeControl<vcl::TLabel>(this, group, "lbDateTime", "Date/Time", 8, 20, 60, 16);
    dtpDate = vcl::MakeControl<vcl::TDateTimePicker>(this, group, "dtpDate", "", 80, 16, 90, 21);
    dtpTime = vcl::MakeControl<vcl::TDateTimePicker>(this, group, "dtpTime", "", 180, 16, 90, 21);
    cbCreate = vcl::MakeControl<vcl::TCheckBox>(this, group, "cbCreate", "Set file create date", 8, 50, 260, 17);
    cbAccess = vcl::MakeControl<vcl::TCheckBox>(this, group, "cbAccess", "Set file last accessed time", 8, 74, 260, 17);
    cbModify = vcl::MakeControl<vcl::TCheckBox>(this, group, "cbModify", "Set file last modified time", 8, 98, 260, 17);
    btnOK = vcl::MakeControl<vcl::TButton>(this, this, "btnOK", "&OK", 130, 146, 75, 25);
    btnCancel = vcl::MakeControl<vcl::TButton>(this, this, "btnCancel", "&Cancel", 212, 146, 75, 25);
    btnOK->Default = true;
    btnOK->ModalResult = vcl::mrOk;
    btnCancel->Cancel = true;
    btnCancel->ModalResult = vcl::mrCancel;
    // Only OK gets a handler. Its ModalResult still closes the dialog after the click runs, while
    // Cancel closes it without touching any file.
    btnOK->OnClick = [this](rtl::TObject* s) { btnOKClick(s); };
}

void TfmDateTime::LoadFromFirstFile() {
    std::tm t;
    if (!utilities::LoadFromFirstFile(Files, t)) return;
    // Both pickers get the whole moment, but btnOKClick reads only the date fields of dtpDate and
    // the time fields of dtpTime. tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes
    // Month 1.
    dtpDate->Year = dtpTime->Year = t.tm_year + 1900;
    dtpDate->Month = dtpTime->Month = t.tm_mon + 1;
    dtpDate->Day = dtpTime->Day = t.tm_mday;
    dtpDate->Hour = dtpTime->Hour = t.tm_hour;
    dtpDate->Minute = dtpTime->Minute = t.tm_min;
    dtpDate->Second = dtpTime->Second = t.tm_sec;
}

void TfmDateTime::btnOKClick(rtl::TObject*) {
    // PackDosDateTime answers 0 for any field out of range, and then ApplyFileDateTime changes no
    // time at all.
    uint32_t packed = PackDosDateTime(dtpDate->Year, dtpDate->Month, dtpDate->Day, dtpTime->Hour, dtpTime->Minute,
                                      dtpTime->Second);
    TFileDateOptions options;
    options.Create = cbCreate->Checked;
    options.Access = cbAccess->Checked;
    options.Modify = cbModify->Checked;
    ApplyFileDateTime(Files, packed, options);
}

}  // namespace utilities
