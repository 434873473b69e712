/*
 * Shows an archive's entries in a sortable list and runs extraction and additions through the
 * archive object. LoadFile picks an archive class by file extension and opens it. FillFileList
 * then adds one row per entry, storing the entry index in the row's Data and pushing that entry's
 * date and size keys onto FSortKeys at the same index, so compareRows finds them whatever the row
 * order. The unzip and drop paths each show a dialog, copy its choices into the archive, open or
 * reuse the progress window, hook the archive's progress callbacks, run the operation and close
 * the window even when it throws. UpdateActions follows each change of archive or selection.
 */
#include "viewers/archive/archive_viewer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <typeinfo>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/names.h"
#include "platform/rtl/text.h"
#include "platform/shell/shlobj.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/keynames.h"
#include "explorer/listview.h"

namespace archiveviewer {

namespace {

// The engine selects entries by pattern; a stored name is made to match only itself.
std::string literalPattern(const std::string& name) {
    // Each *, ? or < is wrapped in angle brackets and every other character is copied. For
    // example, a*b?.txt becomes a<*>b<?>.txt, and a< becomes a<<>.
    std::string out;
    for (char c : name) {
        if (c == '*' || c == '?' || c == '<') out += std::string("<") + c + ">";
        else out += c;
    }
    return out;
}

// A name as the list shows it: a Unix host's name need not be UTF-8, and what cannot be
// decoded shows as U+FFFD. The row still stands for the entry under its own bytes.
std::string shownName(const std::string& name) { return rtl::ShownName(name); }

// "EClass: message", the class named as the class library names it.
void showError(const std::exception& e) {
    int status = 0;
    // Demangles the exception's dynamic type, falling back to the name Exception when that fails;
    // free on a null result does nothing.
    char* raw = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string cls = status == 0 && raw ? raw : "Exception";
    std::free(raw);
    // Keeps only the part after the last qualifier, so a std::runtime_error shows as
    // runtime_error: message.
    if (size_t colon = cls.rfind("::"); colon != std::string::npos) cls.erase(0, colon + 2);
    vcl::MessageDlg(cls + ": " + e.what(), vcl::TMsgDlgType::mtError, vcl::mbOK);
}

vcl::TAction* makeAction(rtl::TComponent* owner, const char* name, const char* caption, const char* hint, int image) {
    auto* a = new vcl::TAction(owner);
    a->SetName(name);
    a->Caption = caption;
    a->Hint = hint;
    a->ImageIndex = image;
    return a;
}

vcl::TSpeedButton* makeButton(vcl::TPanel* panel, rtl::TComponent* owner, const char* name, vcl::TAction* action,
                              int left) {
    auto* b = new vcl::TSpeedButton(owner);
    b->SetName(name);
    b->SetParent(panel);
    // Every button is 90 by 25 at the given left offset along the toolbar's top edge.
    b->SetBounds(left, 0, 90, 25);
    b->Action = action;
    b->Hint = action->Hint;
    return b;
}

}  // namespace

std::string EntryDateText(rtl::TDateTime date) {
    // Milliseconds are decoded but dropped. The text has a four-digit year and two-digit month,
    // day, hour, minute and second.
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    rtl::DecodeDate(date, y, m, d);
    rtl::DecodeTime(date, h, n, s, ms);
    return rtl::Format("%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
}

TArchiveViewer::TArchiveViewer() : vf::TViewerControl(vf::GetViewerInfo(vf::ViewerKind::Archive)) {
    Caption = "ArchiveViewer";
    Width = 696;
    Height = 480;
    Font.Name = "MS Sans Serif";
    Font.Size = 8;
    Color = vcl::clBtnFace;

    acAddFiles = makeAction(this, "acAddFiles", "&Add files...", "Add files", 0);
    acDeleteFiles = makeAction(this, "acDeleteFiles", "&Delete files", "Delete files", 1);
    acUnzipfiles = makeAction(this, "acUnzipfiles", "&Unzip files...", "Unzip files", 2);
    acUnzipfiles->OnExecute = [this](rtl::TObject* s) { acUnzipfilesExecute(s); };
    acViewFile = makeAction(this, "acViewFile", "&View file...", "View file", 3);
    acNew = makeAction(this, "acNew", "New", "New zip", 5);
    acOpen = makeAction(this, "acOpen", "Open", "Open zip", 4);

    pnToolbar = new vcl::TPanel(this);
    pnToolbar->SetName("pnToolbar");
    pnToolbar->SetParent(this);
    pnToolbar->Align = vcl::TAlign::alTop;
    pnToolbar->SetBounds(0, 0, Width, 26);
    sbNew = makeButton(pnToolbar, this, "sbNew", acNew, 0);
    sbOpen = makeButton(pnToolbar, this, "sbOpen", acOpen, 90);
    sbAdd = makeButton(pnToolbar, this, "sbAdd", acAddFiles, 0);
    sbDelete = makeButton(pnToolbar, this, "sbDelete", acDeleteFiles, 90);
    sbUnzip = makeButton(pnToolbar, this, "sbUnzip", acUnzipfiles, 180);
    sbView = makeButton(pnToolbar, this, "sbView", acViewFile, 270);

    lvFiles = new vcl::TListView(this);
    lvFiles->SetName("lvFiles");
    lvFiles->SetParent(this);
    lvFiles->Align = vcl::TAlign::alClient;
    lvFiles->SetBounds(0, 26, Width, Height - 26);
    lvFiles->MultiSelect = true;
    lvFiles->RowSelect = true;
    lvFiles->SmallImages = &ilSystemList;
    lvFiles->Columns = {{"Filename", 120}, {"Date", 130}, {"Compressed", 80}, {"Uncompressed", 90}, {"Path", 120}};
    lvFiles->OnColumnClick = [this](rtl::TObject* s, int c) { lvFilesColumnClick(s, c); };
    lvFiles->OnSelectItem = [this](rtl::TObject* s, vcl::TListItem* i, bool sel) { lvFilesSelectItem(s, i, sel); };

    DropFileTarget = new winshell::TDropFileTarget(this);
    DropFileTarget->SetName("DropFileTarget");
    // Dropped file names go to AddDroppedFiles.
    DropFileTarget->OnDrop = [this](rtl::TObject*, uint32_t&) { DropFileTargetDrop(DropFileTarget->Files()); };
    DropFileTarget->OnGetDropEffect = [this](rtl::TObject*, uint32_t& effect) {
        effect = DropFileTargetGetDropEffect();
    };

    // OnCreate is set before DoCreate, and every control above already exists because FormCreate
    // registers the drop target on lvFiles.
    OnCreate = [this](rtl::TObject* s) { FormCreate(s); };
    DoCreate();
}

TArchiveViewer::~TArchiveViewer() {
    // The progress window is owned by the viewer and freed here, before the archive is released.
    closeProgress();
    FArchive.reset();
}

void TArchiveViewer::FormCreate(rtl::TObject*) {
    shell::AssignSystemImageList(ilSystemList.Images, winshell::SHGFI_SYSICONINDEX | winshell::SHGFI_SMALLICON);
    // Registering on lvFiles makes it the drop target's Target, which DropData checks before
    // forwarding.
    DropFileTarget->Register(lvFiles);
    // the list is the one control that takes the focus: the keys go to it from the start
    ActiveControl = lvFiles;
    UpdateActions();
}

com::HRESULT TArchiveViewer::ExecuteCommand(const std::string& name) {
    // Finds the first owned action whose Name matches case-insensitively or whose caption matches
    // as a command name. A disabled match returns S_FALSE without running, a run returns S_OK, and
    // no match returns E_INVALIDARG.
    for (int i = 0; i < ComponentCount(); ++i) {
        auto* action = dynamic_cast<vcl::TAction*>(Components(i));
        if (!action || !(rtl::SameText(action->Name(), name) || vcl::SameCommandName(action->Caption, name))) continue;
        if (!action->Enabled) return com::S_FALSE;
        action->Execute();
        return com::S_OK;
    }
    return com::E_INVALIDARG;
}

uint32_t TArchiveViewer::DropData(com::IDataObject* data, int x, int y) {
    // Realign comes first so that lvFiles' bounds fit the current size. The hit test is half-open,
    // so an x equal to Left plus Width falls outside.
    Realign();
    const bool onList = lvFiles->Visible() && x >= lvFiles->Left && y >= lvFiles->Top &&
                        x < lvFiles->Left + lvFiles->Width && y < lvFiles->Top + lvFiles->Height;
    return onList && DropFileTarget->Target() == lvFiles ? DropFileTarget->Drop(data) : winshell::DROPEFFECT_NONE;
}

void TArchiveViewer::LoadFile(const std::string& fileName) {
    // All state is cleared before the lookup, so an unknown extension leaves an empty list with
    // add and unzip disabled. Errors from OpenArchive pass out to the caller.
    FArchive.reset();
    lvFiles->Items.Clear();
    FSortKeys.clear();
    const archive::TArchiveClass* cls = archive::ArchiveManager().FindArchiveClass(rtl::ExtractFileExt(fileName));
    if (!cls) {
        UpdateActions();
        return;
    }
    FArchive = cls->Create();
    FArchive->OpenArchive(fileName);
    FillFileList();
}

void TArchiveViewer::FillFileList() {
    lvFiles->Items.Clear();
    FSortKeys.clear();
    try {
        if (FArchive)
            for (int i = 0; i < FArchive->Files.Count(); ++i) {
                const archive::TArchiveFile& f = FArchive->Files.Items(i);
                vcl::TListItem* item = lvFiles->Items.Add();
                // Encrypted entries show a leading +, and the icon is looked up from this shown
                // caption, prefix included.
                item->Caption = (f.Encrypted ? "+" : "") + shownName(f.Filename);
                item->ImageIndex = archive::GetSystemIconIndex(item->Caption, 0);
                // Data holds the entry's index in Files. It stays valid after sorting, and unzip
                // and compareRows read it.
                item->Data = i;
                uint32_t dos = 0;
                // A date the file-date conversion rejects gets sort key 0 while its text still
                // shows. The three keys are date, compressed size and uncompressed size, at
                // indexes 0 to 2.
                try {
                    dos = rtl::DateTimeToFileDate(f.FileDate);
                } catch (const std::exception&) {
                }
                item->SubItems = {EntryDateText(f.FileDate), std::to_string(shell::RoundedKilobytes(f.CompressedSize)) + " KB",
                                  std::to_string(shell::RoundedKilobytes(f.UnCompressedSize)) + " KB", shownName(f.Path)};
                FSortKeys.push_back({int64_t(dos), f.CompressedSize, f.UnCompressedSize});
            }
    } catch (const std::exception& e) {
        UpdateActions();
        showError(e);
        return;
    }
    UpdateActions();
}

void TArchiveViewer::UpdateActions() {
    // Add and unzip need an open archive, while delete and view need only a selected row.
    acAddFiles->Enabled = FArchive != nullptr;
    acUnzipfiles->Enabled = FArchive != nullptr;
    const bool selected = lvFiles->SelCount() > 0;
    acDeleteFiles->Enabled = selected;
    acViewFile->Enabled = selected;
}

void TArchiveViewer::lvFilesSelectItem(rtl::TObject*, vcl::TListItem*, bool) { UpdateActions(); }

int TArchiveViewer::compareRows(const vcl::TListItem& a, const vcl::TListItem& b) const {
    int r = 0;
    auto sign = [](int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    switch (FSortColumn) {
        // Column 0 compares the shown captions by the current locale's collation, so the + of
        // encrypted entries takes part.
        case 0: r = sign(std::strcoll(a.Caption.c_str(), b.Caption.c_str())); break;
        case 1:
        case 2:
        case 3: {
            // Columns 1 to 3 map to FSortKeys[Data][0..2], and a row whose Data is out of range
            // counts as 0. Comparing 2048 with 1024 bytes gives sign(1024), which is 1.
            const size_t k = size_t(FSortColumn - 1);
            auto key = [&](const vcl::TListItem& row) {
                return row.Data >= 0 && size_t(row.Data) < FSortKeys.size() ? FSortKeys[size_t(row.Data)][k] : 0;
            };
            r = sign(key(a) - key(b));
            break;
        }
        // Column 4 and any other index compare the Path text. A row with fewer than four subitems
        // counts as an empty path.
        default: {
            const std::string& pa = a.SubItems.size() > 3 ? a.SubItems[3] : std::string();
            const std::string& pb = b.SubItems.size() > 3 ? b.SubItems[3] : std::string();
            r = sign(std::strcoll(pa.c_str(), pb.c_str()));
        }
    }
    return FDescending ? -r : r;
}

void TArchiveViewer::lvFilesColumnClick(rtl::TObject*, int Column) {
    // Clicking the current column flips the direction, while another column keeps the present
    // direction. From column 0 ascending, clicking Date sorts by date ascending, clicking it again
    // sorts descending, and then Path sorts by path descending.
    if (Column == FSortColumn) FDescending = !FDescending;
    else FSortColumn = Column;
    lvFiles->CustomSort([this](const vcl::TListItem& a, const vcl::TListItem& b) { return compareRows(a, b); });
}

void TArchiveViewer::closeProgress() {
    // Nulling after delete lets OperationDone, the error paths and the destructor all call this in
    // any order without freeing twice.
    delete FProgress;
    FProgress = nullptr;
}

void TArchiveViewer::acUnzipfilesExecute(rtl::TObject*) {
    if (!FArchive) return;
    std::unique_ptr<TfmUnzip> dlg = std::make_unique<TfmUnzip>(this);
    // The dialog starts from the archive's current password, folder and overwrite settings.
    // Cancelling leaves the archive untouched, and unique_ptr frees the dialog.
    dlg->edPassword->SetText(FArchive->Password);
    dlg->cbUseFolderNames->Checked = FArchive->RecreateFolders;
    dlg->cbOverwrite->Select(FArchive->OverwriteMode);
    if (dlg->ShowModal() != vcl::mrOk) return;  // the dialog saves its history when freed
    auto fromDialog = [&] {
        FArchive->Password = dlg->edPassword->Text();
        FArchive->RecreateFolders = dlg->cbUseFolderNames->Checked;
        // ItemIndex is clamped into 0..4, so -1 for no choice becomes mode 0.
        FArchive->OverwriteMode = uint8_t(std::clamp(dlg->cbOverwrite->ItemIndex, 0, 4));
    };
    fromDialog();

    // Rows stand for entries by index, whatever the list's order.
    rtl::TStringList names;
    // With no selection every row is extracted, otherwise only the selected ones. Rows whose Data
    // lies outside Files are skipped, and each name is path plus filename made literal.
    const bool any = lvFiles->SelCount() > 0;
    for (const vcl::TListItem& row : lvFiles->Items) {
        if (any && !row.Selected()) continue;
        if (row.Data < 0 || row.Data >= FArchive->Files.Count()) continue;
        const archive::TArchiveFile& f = FArchive->Files.Items(int(row.Data));
        names.Add(literalPattern(f.Path + f.Filename));
    }

    // An existing progress window is reused, and its abort button sets the archive's cancel flag.
    if (!FProgress) FProgress = new TfmProgress(nullptr);
    FProgress->SetProgressMode(archive::amExtracting);
    FProgress->OnAbort = [this](rtl::TObject* s) { AbortOperation(s); };
    FProgress->Show();

    std::string dest = dlg->cbDirectory->Text();
    // One trailing slash is dropped unless the text has a single character, so out/ becomes out
    // while / stays.
    if (dest.size() > 1 && dest.back() == '/') dest.pop_back();
    FArchive->DestinationFolder = dest;
    fromDialog();
    FArchive->OnProgressText = [this](archive::TArchiveMode m, const std::string& n) { ShowProgressText(m, n); };
    FArchive->OnProgressPercent = [this](archive::TArchiveMode m, int p) { ShowProgressPercent(m, p); };
    FArchive->OnOperationDone = [this](rtl::TObject* s) { OperationDone(s); };
    try {
        FArchive->ExtractFiles(names);
    } catch (...) {
        closeProgress();
        throw;
    }
    closeProgress();
}

void TArchiveViewer::DropFileTargetDrop(const std::vector<std::string>& files) { AddDroppedFiles(files); }

// The drop effect offered is always copy.
uint32_t TArchiveViewer::DropFileTargetGetDropEffect() const { return winshell::DROPEFFECT_COPY; }

void TArchiveViewer::AddDroppedFiles(const std::vector<std::string>& files) {
    if (files.empty() || !FArchive) return;
    std::unique_ptr<TfmArchiveOptions> dlg = std::make_unique<TfmArchiveOptions>(this);
    // The path radio buttons start from the archive's path mode, and any mode other than none or
    // full selects relative.
    switch (FArchive->PathInformation) {
        case archive::piNone: dlg->rbNoPath->SetChecked(true); break;
        case archive::piFull: dlg->rbFullPath->SetChecked(true); break;
        default: dlg->rbRelativePath->SetChecked(true); break;
    }
    // The relative-path base defaults to the folder of the first dropped file.
    dlg->edRelativePath->SetText(rtl::ExtractFilePath(files.front()));
    dlg->edPassword->SetText(FArchive->Password);
    if (dlg->ShowModal() != vcl::mrOk) return;

    if (!FProgress) FProgress = new TfmProgress(nullptr);
    FProgress->SetProgressMode(archive::amAdding);
    FProgress->OnAbort = [this](rtl::TObject* s) { AbortOperation(s); };
    FProgress->Show();
    FArchive->OnProgressText = [this](archive::TArchiveMode m, const std::string& n) { ShowProgressText(m, n); };
    FArchive->OnProgressPercent = [this](archive::TArchiveMode m, int p) { ShowProgressPercent(m, p); };
    FArchive->OnOperationDone = [this](rtl::TObject* s) { OperationDone(s); };
    FArchive->Password = dlg->edPassword->Text();
    FArchive->PathInformation = dlg->rbNoPath->Checked()     ? archive::piNone
                                : dlg->rbFullPath->Checked() ? archive::piFull
                                                             : archive::piRelative;
    FArchive->RelativePath = dlg->edRelativePath->Text();
    rtl::TStringList names;
    for (const auto& f : files) names.Add(f);
    try {
        FArchive->AddFiles(names);
    } catch (...) {
        closeProgress();
        throw;
    }
    closeProgress();
    // Rows are rebuilt because the entries changed. The rebuilt list is in archive order, not the
    // last sort, until the next column click.
    FillFileList();
}

void TArchiveViewer::AbortOperation(rtl::TObject*) {
    // Only sets the archive's cancel flag; the progress window closes through OperationDone or
    // after the operation returns.
    if (FArchive) FArchive->SetCancel(true);
}

void TArchiveViewer::ShowProgressText(archive::TArchiveMode, const std::string& Name) {
    // Does nothing when no progress window is open.
    if (FProgress) FProgress->SetProgressText(Name);
}

void TArchiveViewer::ShowProgressPercent(archive::TArchiveMode, int Percent) {
    if (FProgress) FProgress->SetProgressPercent(Percent);
}

void TArchiveViewer::OperationDone(rtl::TObject*) {
    closeProgress();
}

std::vector<std::string> TArchiveViewerFactory::Extensions() const {
    std::vector<std::string> exts;
    const archive::TArchiveManager& m = archive::ArchiveManager();
    // Collects the archive layer's registered extensions in its index order.
    for (int i = 0; i < m.ExtensionCount(); ++i) exts.push_back(m.GetRegisteredExtension(i));
    return exts;
}

}  // namespace archiveviewer
