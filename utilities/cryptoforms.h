// The encrypt, decrypt and progress dialogs.
#pragma once

#include "platform/rtl/classes.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/stdctrls.h"

namespace utilities {

// A new window starts with Aborted false and Mode 1, the encrypting value by the comment on Mode.
class TfmCryptoProgress : public vcl::TForm {
public:
    explicit TfmCryptoProgress(rtl::TComponent* Owner);
    vcl::TLabel* Label1;
    vcl::TProgressBar* ProgressBar1;
    vcl::TButton* btnAbort;
    bool Aborted = false;
    int Mode = 1;  // 0 decrypting, 1 encrypting
    std::string FileName;
    void SetMode(int Value);
    void SetFileName(const std::string& Name);
    void UpdateProgress(rtl::TObject* Sender, uint8_t Percent);
    void UpdateCaptions();
    void btnAbortClick(rtl::TObject* Sender);
};

class TfmEncrypt : public vcl::TForm {
public:
    explicit TfmEncrypt(rtl::TComponent* Owner);
    ~TfmEncrypt() override;
    vcl::TComboBox* cbAlgorithm;
    vcl::TEdit* edPassword;
    vcl::TEdit* edPasswordCheck;
    vcl::TCheckBox* cbPrompt;
    vcl::TCheckBox* cbDelete;
    vcl::TButton* btnEncrypt;
    vcl::TButton* btnCancel;
    // Held by value, so each form owns its own list of paths and frees it with itself.
    rtl::TStringList Files;

    void FormCreate(rtl::TObject* Sender);
    void edPasswordChange(rtl::TObject* Sender);
    void LoadSettings();
    void SaveSettings();
    // Runs the batch with a progress window; the settings are saved however it ends.
    void EncryptFiles();
};

// Unlike TfmEncrypt there is no algorithm box or delete option. Decrypting takes the algorithm
// from the tag at the start of each file.
class TfmDecrypt : public vcl::TForm {
public:
    explicit TfmDecrypt(rtl::TComponent* Owner);
    ~TfmDecrypt() override;
    vcl::TEdit* edPassword;
    vcl::TEdit* edPasswordCheck;
    vcl::TCheckBox* cbPrompt;
    vcl::TButton* btnDecrypt;
    vcl::TButton* btnCancel;
    // A list separate from TfmEncrypt's Files; the two forms share no state.
    rtl::TStringList Files;

    void FormCreate(rtl::TObject* Sender);
    void edPasswordChange(rtl::TObject* Sender);
    void LoadSettings();
    void SaveSettings();
    void DecryptFiles();
};

}  // namespace utilities
