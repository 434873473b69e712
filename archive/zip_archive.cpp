#include "archive/zip_archive.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "platform/shell/shnotify.h"
#include "platform/vcl/dialogs.h"
#include "archive/user_choice.h"
#include "zip/zip_writer.h"

namespace archive {

namespace {

void ReportBadPassword() {
    vcl::MessageDlg("An incorrect password was entered", vcl::TMsgDlgType::mtError, vcl::mbOK);
    rtl::Abort();
}

// The class name as the class library shows it, without namespaces.
std::string ClassNameOf(const std::exception& e) {
    int status = 0;
    char* d = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && d ? d : "Exception";
    std::free(d);
    size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The message after an operation that left entries or files out: the heading, then a line
// for each of the first 20 and "(N more)".
std::string NotDoneText(const std::string& heading, const std::vector<std::string>& lines) {
    constexpr size_t Shown = 20;
    std::string text = heading;
    for (size_t i = 0; i < lines.size() && i < Shown; ++i) text += "\n" + lines[i];
    if (lines.size() > Shown) text += rtl::Format("\n(%zu more)", lines.size() - Shown);
    return text;
}

}  // namespace

void RegisterBuiltInArchives(TArchiveManager& manager) {
    manager.RegisterArchiveClass(".ZIP", {"TZipArchive", [] { return std::unique_ptr<TBaseArchive>(new TZipArchive); }});
}

void TZipArchive::OpenArchive(const std::string& fileName) {
    if (fileName == FileName) return;
    ClearEntries();
    FileName = fileName;
    ReadEntries();
}

void TZipArchive::ReadEntries() {
    try {
        zip::TQZZip zip;
        LendUserInterface(zip);
        zip.OnInCompleteZip = [](rtl::TObject*, zip::TIncompleteZipMode& mode) { mode = zip::TIncompleteZipMode::izAssumeBad; };
        zip.SetZipName(FileName);
        zip.ReadDirectory();
        for (int i = 0; i < zip.EntryCount(); ++i) {
            const zip::TZipHeaderInfo& e = *zip.Entry(i);
            if (e.FileName().empty()) continue;  // folders
            TArchiveFile& f = Files.Add();
            f.Encrypted = e.IsEncrypted();
            f.Filename = e.FileName();
            f.FileDate = zip.EntryDateTime(i);
            f.CompressedSize = e.CompressedSize;
            f.UnCompressedSize = e.UncompressedSize;
            f.Path = e.Directory();
            f.ImageIndex = GetSystemIconIndex(f.Filename, 0);
        }
        // The entries its directory still holds are listed; the damage is said as a fault is.
        if (!zip.DirectoryDamage().empty()) vcl::MessageDlg(zip.DirectoryDamage(), vcl::TMsgDlgType::mtError, vcl::mbOK);
    } catch (const rtl::Exception& e) {
        vcl::MessageDlg(ClassNameOf(e) + ": " + e.Message, vcl::TMsgDlgType::mtError, vcl::mbOK);
    }
}

void TZipArchive::AddFiles(const rtl::TStringList& names) {
    FCancel = false;
    zip::TQZZip zip;
    LendUserInterface(zip);
    zip.OnInCompleteZip = [](rtl::TObject*, zip::TIncompleteZipMode& mode) { mode = zip::TIncompleteZipMode::izAssumeBad; };
    zip.SetZipName(FileName);
    zip.Password = Password;
    switch (PathInformation) {
        case piFull:
            zip.SetStorePaths(true);
            zip.SetStoreVolumes(true);
            break;
        case piRelative:
            zip.SetStorePaths(true);
            zip.SetRelativePaths(true);
            zip.SetRootDir(RelativePath);
            break;
        default:
            zip.SetStorePaths(false);
            zip.SetStoreVolumes(false);
            break;
    }
    // A folder stands for every file below it.
    rtl::TStringList files;
    for (int i = 0; i < names.Count(); ++i) {
        std::string name = names[i];
        if (name.size() > 1 && rtl::DirectoryExists(name)) {
            while (name.size() > 1 && name.back() == '/') name.pop_back();
            name = ">" + name + "/*";
        }
        files.Add(name);
    }
    zip.SetFilesList(files);
    // Every file not added is told of once the run is over.
    std::vector<std::string> unadded;
    zip.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason reason, const std::string& name, int) {
        unadded.push_back(name + " (" + (reason == zip::srNoOverwrite ? std::string("same name twice") : zip.SkipText()) + ")");
    };
    zip.OnNoSuchFile = [&](rtl::TObject*, const std::string& name) { unadded.push_back(name + " (no such file)"); };
    FMode = amAdding;
    zip.OnStartZip = [this](rtl::TObject*, const std::string& name, zip::TZipHeaderInfo&, bool& skip) {
        if (OnProgressText) OnProgressText(amAdding, name);
        skip = FCancel;
    };
    zip.OnTotalPercentDone = [this](rtl::TObject*, int pct) {
        if (OnProgressPercent) OnProgressPercent(FMode, pct);
    };
    zip.OnBadPassword = [](rtl::TObject*, int, std::string&) { ReportBadPassword(); };
    zip.OnZipComplete = [this](rtl::TObject*, int) {
        if (OnOperationDone) OnOperationDone(this);
    };
    int added = zip.ZipFiles();
    // The caller's list shows the archive as it now is.
    Files.Clear();
    ReadEntries();
    if (!unadded.empty())
        vcl::MessageDlg(NotDoneText(unadded.size() == 1 ? std::string("1 file was not added:")
                                                        : rtl::Format("%zu files were not added:", unadded.size()),
                                    unadded),
                        vcl::TMsgDlgType::mtWarning, vcl::mbOK);
    else if (added == 0 && !FCancel)
        vcl::MessageDlg("No files were added.", vcl::TMsgDlgType::mtInformation, vcl::mbOK);
}

void TZipArchive::ExtractFiles(const rtl::TStringList& names) {
    FCancel = false;
    zip::TQZZip zip;
    LendUserInterface(zip);
    zip.SetZipName(FileName);
    zip.ReadDirectory();
    zip.SetFilesList(names);
    zip.SetDestDir(DestinationFolder);
    zip.OverwriteMode = zip::TUZOverwriteMode(std::min<uint8_t>(OverwriteMode, 4));
    zip.RecreateDirs = RecreateFolders;
    zip.Password = Password;
    FMode = amExtracting;
    zip.OnStartUnZip = [this](rtl::TObject*, int, std::string& dest, bool& skip) {
        if (OnProgressText) OnProgressText(amExtracting, dest);
        skip = FCancel;
    };
    zip.OnTotalPercentDone = [this](rtl::TObject*, int pct) {
        if (OnProgressPercent) OnProgressPercent(FMode, pct);
    };
    // Folder views showing the destination read it again.
    zip.OnUnZipComplete = [&zip, this](rtl::TObject*, int count) {
        if (count > 0) winshell::SHChangeNotifyPath(winshell::SHCNE_UPDATEDIR, zip.DestDir());
        if (OnOperationDone) OnOperationDone(this);
    };
    // Asked with the engine's own questions: an existing file, an entry it cannot decode.
    zip.OnPromptForOverwrite = [](rtl::TObject*, bool& overwrite, int, std::string& dest) {
        overwrite = vcl::MessageBox("Replace existing file " + rtl::ExtractFileName(dest) + "?", "File Exists Alert",
                                    vcl::MB_YESNO, vcl::IDNO) == vcl::IDYES;
    };
    // Every entry not written is told of once the run is over, each as a line naming it:
    // its fault as the engine words it, a CRC mismatch, or why it was skipped. A method the
    // engine does not decode is told of at once as well.
    std::vector<std::string> unwritten;
    const std::string saidAtOpen = zip.DirectoryDamage();
    zip.OnEntryFailed = [&](rtl::TObject*, int, zip::TEntryFault fault, const std::string& message) {
        if (fault == zip::TEntryFault::UnknownMethod) vcl::MessageBox(message, "Zip Error", vcl::MB_OK);
        // A damaged directory was said when the archive was opened; its entries are not in the
        // list. Damage that only the local headers show is found now, and said as it would
        // have been then.
        else if (fault != zip::TEntryFault::DamagedDirectory) unwritten.push_back(message);
        else if (message != saidAtOpen) vcl::MessageDlg(message, vcl::TMsgDlgType::mtError, vcl::mbOK);
    };
    zip.OnBadCRC = [&](rtl::TObject*, uint32_t calc, uint32_t stored, int index) {
        unwritten.push_back(zip.BadCRCText(calc, stored, index));
    };
    const bool prompted = zip.OverwriteMode == zip::TUZOverwriteMode::Prompt;
    zip.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason reason, const std::string&, int index) {
        // A file the user chose to keep when asked needs no word.
        if (reason == zip::srNoOverwrite && prompted) return;
        unwritten.push_back(zip.Entry(index)->FullName() + " (" + zip.SkipText() + ")");
    };
    zip.OnBadPassword = [](rtl::TObject*, int, std::string&) { ReportBadPassword(); };
    zip.UnZipFiles();
    if (!unwritten.empty())
        vcl::MessageDlg(NotDoneText(unwritten.size() == 1 ? std::string("1 entry was not extracted:")
                                                          : rtl::Format("%zu entries were not extracted:", unwritten.size()),
                                    unwritten),
                        vcl::TMsgDlgType::mtWarning, vcl::mbOK);
}

}  // namespace archive
