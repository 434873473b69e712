#include "archive/zip_archive.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "platform/shell/shnotify.h"
#include "platform/vcl/dialogs.h"
#include "archive/user_choice.h"
#include "zip/zip_writer.h"

namespace zip {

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
        TQZZip zip;
        LendUserInterface(zip);
        zip.OnInCompleteZip = [](rtl::TObject*, TIncompleteZipMode& mode) { mode = TIncompleteZipMode::izAssumeBad; };
        zip.SetZipName(FileName);
        zip.ReadDirectory();
        for (int i = 0; i < zip.EntryCount(); ++i) {
            const TZipHeaderInfo& e = *zip.Entry(i);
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
    } catch (const rtl::Exception& e) {
        vcl::MessageDlg(ClassNameOf(e) + ": " + e.Message, vcl::TMsgDlgType::mtError, vcl::mbOK);
    }
}

void TZipArchive::AddFiles(const rtl::TStringList& names) {
    FCancel = false;
    TQZZip zip;
    LendUserInterface(zip);
    zip.OnInCompleteZip = [](rtl::TObject*, TIncompleteZipMode& mode) { mode = TIncompleteZipMode::izAssumeBad; };
    zip.SetZipName(FileName);
    zip.Password = Password;
    switch (PathInformation) {
        case 1:
            zip.SetStorePaths(true);
            zip.SetStoreVolumes(true);
            break;
        case 2:
            zip.SetStorePaths(true);
            zip.SetRelativePaths(true);
            zip.SetRootDir(RelativePath);
            break;
        default:
            zip.SetStorePaths(false);
            zip.SetStoreVolumes(false);
            break;
    }
    zip.SetFilesList(names);
    FMode = 0;
    zip.OnStartZip = [this](rtl::TObject*, const std::string& name, TZipHeaderInfo&, bool& skip) {
        if (OnProgressText) OnProgressText(0, name);
        skip = FCancel;
    };
    zip.OnTotalPercentDone = [this](rtl::TObject*, int pct) {
        if (OnProgressPercent) OnProgressPercent(FMode, pct);
    };
    zip.OnBadPassword = [](rtl::TObject*, int, std::string&) { ReportBadPassword(); };
    zip.OnZipComplete = [this](rtl::TObject*, int) {
        if (OnOperationDone) OnOperationDone(this);
    };
    zip.ZipFiles();
    // The caller's list shows the archive as it now is.
    Files.Clear();
    ReadEntries();
}

void TZipArchive::ExtractFiles(const rtl::TStringList& names) {
    FCancel = false;
    TQZZip zip;
    LendUserInterface(zip);
    zip.SetZipName(FileName);
    zip.ReadDirectory();
    zip.SetFilesList(names);
    zip.SetDestDir(DestinationFolder);
    zip.OverwriteMode = TUZOverwriteMode(std::min<uint8_t>(OverwriteMode, 4));
    zip.RecreateDirs = RecreateFolders;
    zip.Password = Password;
    FMode = 1;
    zip.OnStartUnZip = [this](rtl::TObject*, int, std::string& dest, bool& skip) {
        if (OnProgressText) OnProgressText(1, dest);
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
                                    vcl::MB_YESNO) == vcl::IDYES;
    };
    zip.OnEntryFailed = [](rtl::TObject*, int, TEntryFault fault, const std::string&) {
        if (fault != TEntryFault::SizeMismatch) vcl::MessageBox("Unknown Compression Method", "Zip Error", vcl::MB_OK);
    };
    zip.OnBadPassword = [](rtl::TObject*, int, std::string&) { ReportBadPassword(); };
    zip.UnZipFiles();
}

}  // namespace zip
