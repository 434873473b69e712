/*
 * Builds the encrypt, decrypt and progress windows in code and connects them to the batches. Each
 * dialog keeps its action button disabled until the two password fields match and are not empty,
 * and it loads its options from the stored settings when created. When run, a dialog passes the
 * password and options to a TCryptoBatch. A progress window, shown for the length of the batch,
 * receives each file name and percentage and sets the flag the batch polls to stop.
 */
#include "utilities/cryptoforms.h"

#include <memory>

#include "utilities/cryptobatch.h"
#include "utilities/encrypted_files.h"

namespace utilities {

namespace {


// Gives a form a caption, a fixed dialog border and a size, placed at 0,0.
void SetupDialog(vcl::TCustomForm& f, const char* caption, int w, int h) {
    f.Caption = caption;
    f.BorderStyle = vcl::TFormBorderStyle::bsDialog;
    f.SetBounds(0, 0, w, h);
}

}  // namespace

// ---- progress ---------------------------------------------------------------------------

TfmCryptoProgress::TfmCryptoProgress(rtl::TComponent* Owner) : vcl::TForm(Owner) {
    // The label, bar and Abort button are children of the form; Abort only raises the Aborted
    // flag.
    SetName("fmCryptoProgress");
    Caption = "Encrypting";
    BorderStyle = vcl::TFormBorderStyle::bsSingle;
    SetBounds(0, 0, 320, 110);
    Label1 = vcl::MakeControl<vcl::TLabel>(this, this, "Label1", "Encrypting files, please wait...", 8, 8, 300, 16);
    ProgressBar1 = vcl::MakeControl<vcl::TProgressBar>(this, this, "ProgressBar1", "", 8, 30, 300, 16);
    btnAbort = vcl::MakeControl<vcl::TButton>(this, this, "btnAbort", "&Abort", 120, 56, 75, 25);
    btnAbort->OnClick = [this](rtl::TObject* s) { btnAbortClick(s); };
}

void TfmCryptoProgress::SetMode(int Value) {
    Mode = Value;
    UpdateCaptions();
}

void TfmCryptoProgress::SetFileName(const std::string& Name) {
    FileName = Name;
    // A new file restarts the bar at zero, so its percentage is not read against the previous
    // file's.
    ProgressBar1->SetPosition(0);
    UpdateCaptions();
}

void TfmCryptoProgress::UpdateProgress(rtl::TObject*, uint8_t Percent) { ProgressBar1->SetPosition(Percent); }

void TfmCryptoProgress::UpdateCaptions() {
    // Mode 0 means decrypting and any other value means encrypting; RunWithProgress receives 1 for
    // encrypt.
    if (Mode == 0) {
        Caption = "Decrypting";
        Label1->Caption = "Decrypting " + FileName + ", please wait...";
    } else {
        Caption = "Encrypting";
        Label1->Caption = "Encrypting " + FileName + " , please wait...";
    }
}

// Raising the flag does not interrupt the current file; the batch reads it through its Aborted
// callback after each file.
void TfmCryptoProgress::btnAbortClick(rtl::TObject*) { Aborted = true; }

namespace {

// Runs a batch with a progress window shown beside it.
void RunWithProgress(TCryptoBatch& batch, int mode, const std::function<void()>& run) {
    // The window lives in this stack frame and the callbacks below capture it by reference, so
    // they are valid only while run executes.
    TfmCryptoProgress progress(nullptr);
    progress.SetMode(mode);
    // Show, not ShowModal, so control returns at once and the batch runs within this call.
    progress.Show();
    batch.OnFile = [&](const std::string& name) { progress.SetFileName(name); };
    batch.OnProgress = [&](uint8_t p) { progress.UpdateProgress(&progress, p); };
    batch.Aborted = [&] { return progress.Aborted; };
    run();
}

}  // namespace

// ---- encrypt ----------------------------------------------------------------------------

TfmEncrypt::TfmEncrypt(rtl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("fmEncrypt");
    SetupDialog(*this, "Encrypt selected files", 360, 330);
    auto* settings = vcl::MakeControl<vcl::TGroupBox>(this, this, "gbSettings", "Settings", 8, 8, 340, 110);
    vcl::MakeControl<vcl::TLabel>(this, settings, "lbAlgorithm", "Encryption algorithm", 8, 20, 120, 16);
    cbAlgorithm = vcl::MakeControl<vcl::TComboBox>(this, settings, "cbAlgorithm", "", 140, 16, 190, 21);
    vcl::MakeControl<vcl::TLabel>(this, settings, "lbPassword", "Password", 8, 48, 120, 16);
    edPassword = vcl::MakeControl<vcl::TEdit>(this, settings, "edPassword", "", 140, 44, 190, 21);
    vcl::MakeControl<vcl::TLabel>(this, settings, "lbPasswordCheck", "Re-enter Password", 8, 76, 120, 16);
    edPasswordCheck = vcl::MakeControl<vcl::TEdit>(this, settings, "edPasswordCheck", "", 140, 72, 190, 21);
    auto* warning = vcl::MakeControl<vcl::TGroupBox>(this, this, "gbWarning", "Warning", 8, 124, 340, 60);
    vcl::MakeControl<vcl::TLabel>(this, warning, "lbWarning",
                      "Encrypting your files will make them unrecoverable if you lose or forget your password. ",
                      8, 16, 320, 36);
    auto* options = vcl::MakeControl<vcl::TGroupBox>(this, this, "gbOptions", "Options", 8, 190, 340, 64);
    cbPrompt = vcl::MakeControl<vcl::TCheckBox>(this, options, "cbPrompt", "Prompt before replacing existing file", 8, 18, 320, 17);
    cbDelete = vcl::MakeControl<vcl::TCheckBox>(this, options, "cbDelete", "Delete unencrypted files after encryption", 8, 38, 320, 17);
    btnEncrypt = vcl::MakeControl<vcl::TButton>(this, this, "btnEncrypt", "Encrypt", 190, 264, 75, 25);
    btnCancel = vcl::MakeControl<vcl::TButton>(this, this, "btnCancel", "Cancel", 272, 264, 75, 25);
    edPassword->PasswordChar = edPasswordCheck->PasswordChar = '*';
    cbPrompt->Checked = true;
    // Stays disabled until edPasswordChange finds a valid algorithm and two matching, non-empty
    // passwords.
    btnEncrypt->SetEnabled(false);
    btnEncrypt->ModalResult = vcl::mrOk;
    btnEncrypt->Default = true;
    // Each button closes the dialog with its modal result, and Default and Cancel bind them to
    // Enter and Escape.
    btnCancel->ModalResult = vcl::mrCancel;
    btnCancel->Cancel = true;
    // The label is found by the name it was created with, and the cast relies on that control
    // being a TLabel.
    static_cast<vcl::TLabel*>(FindComponent("lbWarning"))->WordWrap = true;  // two lines inside its group
    // Both edits share one handler, so a change in either re-checks the match.
    edPassword->OnChange = edPasswordCheck->OnChange = [this](rtl::TObject* s) { edPasswordChange(s); };
    OnCreate = [this](rtl::TObject* s) { FormCreate(s); };
    // DoCreate fires the OnCreate handler set above, which fills the algorithm list and loads the
    // saved options, so it must come after every control exists.
    DoCreate();
}

TfmEncrypt::~TfmEncrypt() = default;

void TfmEncrypt::FormCreate(rtl::TObject*) {
    // The list position is the algorithm number: ItemIndex is both stored and passed on as the
    // batch's Algorithm.
    cbAlgorithm->Items.assign(AlgorithmNames.begin(), AlgorithmNames.end());
    cbAlgorithm->ItemIndex = 0;
    LoadSettings();
}

void TfmEncrypt::edPasswordChange(rtl::TObject*) {
    // A stored algorithm outside the list leaves no selection: no batch can start then.
    bool algorithm = cbAlgorithm->ItemIndex >= 0 && cbAlgorithm->ItemIndex < QZE_AlgorithmCount;
    btnEncrypt->SetEnabled(algorithm && !edPassword->Text().empty() && edPassword->Text() == edPasswordCheck->Text());
}

void TfmEncrypt::LoadSettings() {
    TCryptoSettings s = TCryptoSettings::Load();
    // A stored value outside the list, such as -1 from an unreadable number, gives ItemIndex -1.
    cbAlgorithm->ItemIndex = s.Algorithm >= 0 && s.Algorithm < QZE_AlgorithmCount ? s.Algorithm : -1;
    cbPrompt->Checked = s.EncryptPrompt;
    cbDelete->Checked = s.Delete;
}

void TfmEncrypt::SaveSettings() {
    TCryptoSettings s = TCryptoSettings::Load();
    // No selection is saved as -1, so it is still no selection the next time.
    s.Algorithm = cbAlgorithm->ItemIndex;
    s.EncryptPrompt = cbPrompt->Checked;
    s.Delete = cbDelete->Checked;
    s.SaveEncrypt();
}

void TfmEncrypt::EncryptFiles() {
    TCryptoBatch batch;
    batch.Password = edPassword->Text();
    batch.Algorithm = cbAlgorithm->ItemIndex;
    batch.Prompt = cbPrompt->Checked;
    batch.Delete = cbDelete->Checked;
    // Saves the options from a destructor, so they are stored whether the batch completes or
    // throws. A save error is swallowed because an exception leaving a destructor would end the
    // program.
    struct Save {
        TfmEncrypt* f;
        ~Save() {
            try {
                f->SaveSettings();
            } catch (const rtl::Exception&) {
            }
        }
    } save{this};
    // Mode 1 labels the progress window as encrypting.
    RunWithProgress(batch, 1, [&] { batch.EncryptFiles(Files); });
}

// ---- decrypt ----------------------------------------------------------------------------

TfmDecrypt::TfmDecrypt(rtl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("fmDecrypt");
    SetupDialog(*this, "Decrypt files", 360, 200);
    auto* settings = vcl::MakeControl<vcl::TGroupBox>(this, this, "gbSettings", "Settings", 8, 8, 340, 80);
    vcl::MakeControl<vcl::TLabel>(this, settings, "lbPassword", "Password", 8, 20, 120, 16);
    edPassword = vcl::MakeControl<vcl::TEdit>(this, settings, "edPassword", "", 140, 16, 190, 21);
    vcl::MakeControl<vcl::TLabel>(this, settings, "lbPasswordCheck", "Re-enter Password", 8, 48, 120, 16);
    edPasswordCheck = vcl::MakeControl<vcl::TEdit>(this, settings, "edPasswordCheck", "", 140, 44, 190, 21);
    auto* options = vcl::MakeControl<vcl::TGroupBox>(this, this, "gbOptions", "Options", 8, 94, 340, 44);
    cbPrompt = vcl::MakeControl<vcl::TCheckBox>(this, options, "cbPrompt", "Prompt before replacing existing file", 8, 18, 320, 17);
    btnDecrypt = vcl::MakeControl<vcl::TButton>(this, this, "btnDecrypt", "Decrypt", 190, 146, 75, 25);
    btnCancel = vcl::MakeControl<vcl::TButton>(this, this, "btnCancel", "Cancel", 272, 146, 75, 25);
    edPassword->PasswordChar = edPasswordCheck->PasswordChar = '*';
    cbPrompt->Checked = true;
    btnDecrypt->SetEnabled(false);
    btnDecrypt->ModalResult = vcl::mrOk;
    btnDecrypt->Default = true;
    btnCancel->ModalResult = vcl::mrCancel;
    btnCancel->Cancel = true;
    edPassword->OnChange = edPasswordCheck->OnChange = [this](rtl::TObject* s) { edPasswordChange(s); };
    OnCreate = [this](rtl::TObject* s) { FormCreate(s); };
    DoCreate();
}

TfmDecrypt::~TfmDecrypt() = default;

void TfmDecrypt::FormCreate(rtl::TObject*) { LoadSettings(); }

void TfmDecrypt::edPasswordChange(rtl::TObject*) {
    // Same rule as the encrypt dialog, minus the algorithm check, since this dialog has no
    // algorithm field.
    btnDecrypt->SetEnabled(!edPassword->Text().empty() && edPassword->Text() == edPasswordCheck->Text());
}

void TfmDecrypt::LoadSettings() { cbPrompt->Checked = TCryptoSettings::Load().DecryptPrompt; }

void TfmDecrypt::SaveSettings() {
    TCryptoSettings s = TCryptoSettings::Load();
    s.DecryptPrompt = cbPrompt->Checked;
    s.SaveDecrypt();
}

void TfmDecrypt::DecryptFiles() {
    TCryptoBatch batch;
    batch.Password = edPassword->Text();
    // Algorithm stays at its default because DecryptFiles does not read it.
    batch.Prompt = cbPrompt->Checked;
    // The same save-on-exit guard as the encrypt dialog.
    struct Save {
        TfmDecrypt* f;
        ~Save() {
            try {
                f->SaveSettings();
            } catch (const rtl::Exception&) {
            }
        }
    } save{this};
    // Mode 0 labels the progress window as decrypting.
    RunWithProgress(batch, 0, [&] { batch.DecryptFiles(Files); });
}

}  // namespace utilities
