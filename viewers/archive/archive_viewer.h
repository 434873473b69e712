// The archive viewer: the entries of an archive in a list that sorts by any column,
// extraction of the chosen entries (or all) through the unzip dialog, and files dropped
// onto the list added through the archive-options dialog, with a progress window.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/dropfiles.h"
#include "platform/vcl/actnlist.h"
#include "platform/vcl/buttons.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/forms.h"
#include "explorer/sysicons.h"
#include "viewer_framework/viewer_control.h"
#include "viewers/archive/dialogs.h"
#include "archive/archive.h"

namespace archiveviewer {

class TArchiveViewer : public vf::TViewerControl {
public:
    TArchiveViewer();
    ~TArchiveViewer() override;

    void LoadFile(const std::string& fileName) override;

    void FormCreate(rtl::TObject* Sender);
    void FillFileList();
    void UpdateActions();
    void lvFilesColumnClick(rtl::TObject* Sender, int Column);
    void lvFilesSelectItem(rtl::TObject* Sender, vcl::TListItem* Item, bool Selected);
    void acUnzipfilesExecute(rtl::TObject* Sender);
    // Files dropped onto the list.
    void DropFileTargetDrop(const std::vector<std::string>& files);
    void AddDroppedFiles(const std::vector<std::string>& files);
    // The drop effect offered for anything dragged over the list.
    uint32_t DropFileTargetGetDropEffect() const;

    // The actions behind the tool buttons, by caption or name.
    com::HRESULT ExecuteCommand(const std::string& name) override;
    // Files dropped onto the list reach its file drop target.
    uint32_t DropData(com::IDataObject* data, int x, int y) override;

    void AbortOperation(rtl::TObject* Sender);
    virtual void ShowProgressText(archive::TArchiveMode Mode, const std::string& Name);
    virtual void ShowProgressPercent(archive::TArchiveMode Mode, int Percent);
    void OperationDone(rtl::TObject* Sender);

    archive::TBaseArchive* Archive() const { return FArchive.get(); }
    TfmProgress* Progress() const { return FProgress; }
    int SortColumn() const { return FSortColumn; }
    bool Descending() const { return FDescending; }

    vcl::TPanel* pnToolbar;
    vcl::TSpeedButton* sbNew;
    vcl::TSpeedButton* sbOpen;
    vcl::TSpeedButton* sbAdd;
    vcl::TSpeedButton* sbDelete;
    vcl::TSpeedButton* sbUnzip;
    vcl::TSpeedButton* sbView;
    vcl::TListView* lvFiles;
    vcl::TAction* acAddFiles;
    vcl::TAction* acDeleteFiles;
    vcl::TAction* acUnzipfiles;
    vcl::TAction* acViewFile;
    vcl::TAction* acNew;
    vcl::TAction* acOpen;
    shell::TSystemImageList ilSystemList;
    winshell::TDropFileTarget* DropFileTarget;

private:
    int compareRows(const vcl::TListItem& a, const vcl::TListItem& b) const;
    void closeProgress();

    std::unique_ptr<archive::TBaseArchive> FArchive;
    // The sort keys of each entry's date and sizes, by entry: the rows' Data.
    std::vector<std::array<int64_t, 3>> FSortKeys;
    TfmProgress* FProgress = nullptr;  // owned by the viewer while open
    int FSortColumn = 0;
    bool FDescending = false;
};

// The extensions are those the archive layer knows, in its order.
class TArchiveViewerFactory : public vf::TViewerFactory {
public:
    using vf::TViewerFactory::TViewerFactory;
    std::vector<std::string> Extensions() const override;
};

// The list's date text of an entry's date.
std::string EntryDateText(rtl::TDateTime date);

}  // namespace archiveviewer
