// The archive viewer's dialogs: the unzip options with a folder tree and a history of
// recent folders, the options for adding files, and the progress window with Abort.
#pragma once

#include <functional>
#include <string>

#include "platform/vcl/buttons.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "explorer/shelldialogs.h"
#include "explorer/explorer_tree.h"

namespace archiveviewer {

// The most folders the unzip dialog remembers.
constexpr int MaxDirectoryHistory = 20;

// The unzip options dialog. Its folder history is loaded when the form is created and saved once
// when it is destroyed.
class TfmUnzip : public vcl::TForm {
public:
    explicit TfmUnzip(rtl::TComponent* owner);
    ~TfmUnzip() override;
    std::string ClassName() const override { return "TfmUnzip"; }

    // The constructor creates and places these controls, and the form owns them.
    vcl::TLabel* Label1;
    vcl::TComboBox* cbDirectory;
    vcl::TLabel* Label2;
    shell::TQZExplorerTreeView* QZExplorerTreeView1;
    vcl::TButton* btnOK;
    vcl::TButton* btnCancel;
    vcl::TButton* btnNewFolder;
    vcl::TGroupBox* GroupBox1;
    vcl::TCheckBox* cbUseFolderNames;
    vcl::TLabel* Label4;
    vcl::TComboBox* cbOverwrite;
    vcl::TLabel* Label3;
    vcl::TEdit* edPassword;

    // The constructor wires these handlers; FormCreate runs through DoCreate and FormDestroy
    // through DoDestroy.
    void FormCreate(rtl::TObject* Sender);
    void FormDestroy(rtl::TObject* Sender);
    void QZExplorerTreeView1Change(rtl::TObject* Sender);
    void btnCreateClick(rtl::TObject* Sender);

    // Read and write the recent-folder history in the registry, at most MaxDirectoryHistory
    // entries.
    void LoadDirectoryHistory();
    void SaveDirectoryHistory();

private:
    // Set by the first FormDestroy so the history is written only once.
    bool FHistorySaved = false;
};

// Path and password options for adding files. The relative-path controls work only while the
// relative option is chosen.
class TfmArchiveOptions : public vcl::TForm {
public:
    explicit TfmArchiveOptions(rtl::TComponent* owner);
    std::string ClassName() const override { return "TfmArchiveOptions"; }

    vcl::TGroupBox* GroupBox1;
    vcl::TRadioButton* rbNoPath;
    vcl::TRadioButton* rbFullPath;
    vcl::TRadioButton* rbRelativePath;
    vcl::TLabel* Label1;
    vcl::TEdit* edRelativePath;
    vcl::TSpeedButton* sbPickPath;
    vcl::TGroupBox* GroupBox2;
    vcl::TEdit* edPassword;
    vcl::TButton* btnOK;
    vcl::TButton* btnCancel;
    shell::TQZSelectDirectory* QZSelectDirectory1;

    void rbFullPathClick(rtl::TObject* Sender);
    void rbRelativePathClick(rtl::TObject* Sender);
    void sbPickPathClick(rtl::TObject* Sender);
};

// The words the progress window puts before a name.
extern const char* const ProgressModeWords[2];  // "Archiving", "Unarchiving"

// A progress window with a mode word, the current name, a percentage bar and an Abort button that
// reports through OnAbort.
class TfmProgress : public vcl::TForm {
public:
    explicit TfmProgress(rtl::TComponent* owner);
    std::string ClassName() const override { return "TfmProgress"; }

    vcl::TLabel* lblProgress;
    vcl::TProgressBar* ProgressBar1;
    vcl::TButton* Button1;

    // Mode 0 is archiving and 1 is unarchiving; larger values become 1.
    void SetProgressMode(uint8_t mode);
    void SetProgressText(const std::string& name);
    void SetProgressPercent(int percent);
    void Button1Click(rtl::TObject* Sender);

    uint8_t Mode() const { return FMode; }
    // Called when Abort is clicked; the window stays open.
    rtl::TNotifyEvent OnAbort;

private:
    // Always 0 or 1, used as the index into ProgressModeWords.
    uint8_t FMode = 0;
    // The last name shown, kept to skip updates that change nothing.
    std::string FLastName;
};

}  // namespace archiveviewer
