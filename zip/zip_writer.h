// TQZZip: the engine's writer. Creates an archive or rebuilds an existing one with added,
// replaced or kept entries, deflating or storing each new file, encrypting under a
// password, optionally as numbered block files. An existing archive is never changed in
// place: the new one is written beside it and renamed over it only when complete.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zip/unzip.h"

namespace zip {

class TDeflater;
struct TPackedFile;

enum class TZipAction { zaUpdate, zaReplace, zaFreshen };

class TMultiZipInfo : public rtl::TObject {
public:
    int64_t BlockSize = 1457600;
    int64_t FirstBlockSize = 1457600;
    TMultiMode MultiMode = TMultiMode::mmNone;
    bool CheckDiskLabels = true;
    bool WriteDiskLabels = true;
    void Assign(const TMultiZipInfo& o) { *this = o; }
};

using TStartZipInfo = std::function<void(rtl::TObject* Sender, int NumFiles, int64_t TotalBytes,
                                         TEndCentral& EndCentralRecord, bool& StopNow)>;
using TStartZip = std::function<void(rtl::TObject* Sender, const std::string& FName, TZipHeaderInfo& ZipHeader, bool& Skip)>;
using TEndZip = std::function<void(rtl::TObject* Sender, const std::string& FName, int64_t UncompressedSize,
                                   int64_t CompressedSize, int64_t CurrentZipSize)>;
using TDisposeFile = std::function<void(rtl::TObject* Sender, const std::string& FName, bool& Skip)>;
using TNoSuchFile = std::function<void(rtl::TObject* Sender, const std::string& FName)>;
using TZipComplete = std::function<void(rtl::TObject* Sender, int FileCount)>;
using TZipWarning = std::function<void(rtl::TObject* Sender, const std::string& FName, const std::string& Message)>;

class TQZZip : public TQZUnZip {
public:
    explicit TQZZip(rtl::TComponent* owner = nullptr);
    ~TQZZip() override;

    int PackLevel = 6;
    bool Recurse = false;
    bool Dispose = false;
    bool StorePaths() const { return FStorePaths; }
    // Off also clears StoreVolumes and RelativePaths.
    void SetStorePaths(bool v);
    bool RelativePaths() const { return FRelativePaths; }
    // On also sets StorePaths and Recurse.
    void SetRelativePaths(bool v);
    bool StoreVolumes() const { return FStoreVolumes; }
    // On also sets StorePaths. There are no drives here: a stored path never starts with "/".
    void SetStoreVolumes(bool v);
    TZipAction ZipAction = TZipAction::zaUpdate;
    TMultiZipInfo& MultiZipInfo() { return FMultiZipInfo; }
    void SetMultiZipInfo(const TMultiZipInfo& v) { FMultiZipInfo.Assign(v); }
    // No short names here: setting it only warns that the long names are stored.
    bool Store83Names = false;
    // Folder of the temporary archive, used when it is on the archive's file system (so
    // that the final rename replaces the archive at once); otherwise the archive's folder.
    std::string TempPath;
    // Files whose archive attribute is clear are left out, and the attribute of each file
    // added is cleared once the archive is complete. Only FAT keeps the attribute; elsewhere
    // every file counts as changed, and a warning says so once per run.
    bool SkipIfArchiveBitNotSet = false;
    bool ResetArchiveBitOnZip = false;
    rtl::TStringList& ExcludeList() { return FExcludeList; }
    void SetExcludeList(const rtl::TStringList& v) { FExcludeList.Assign(v); }
    rtl::TStringList& NoCompressList() { return FNoCompressList; }
    void SetNoCompressList(const rtl::TStringList& v) { FNoCompressList.Assign(v); }

    TStartZipInfo OnStartZipInfo;
    TStartZip OnStartZip;
    TEndZip OnEndZip;
    TDisposeFile OnDisposeFile;
    TNoSuchFile OnNoSuchFile;
    TZipComplete OnZipComplete;
    // Something worth telling: a file's date outside the DOS range was clamped, where the
    // temporary archive goes, and settings that have no effect on this system.
    TZipWarning OnWarning;

    // Adds the files of FilesList (names, wildcard patterns) as ZipAction says; answers
    // the number of files added. Changed comments are saved too.
    int ZipFiles();
    // Rebuilds the archive without the entries whose stored names match a pattern of
    // FilesList; answers how many were removed.
    int DeleteFiles();
    // Saves changed comments of the current archive before switching to another one.
    void SetZipName(const std::string& name) override;

    // The stored folder and name of a file as this component's path settings make them, as a
    // Unix host stores them.
    void StoredNameOf(const std::string& fileName, TZipHeaderInfo& header) const;

private:
    struct TRun;
    int ProcessZip(bool deleting);
    void ExpandFilesList(TRun& run);
    void ChooseTempFolder(TRun& run);
    bool ZipOneFile(TRun& run, const std::string& name, std::unique_ptr<TPackedFile> packed = nullptr);
    // What the update needs of the old archive besides its entries: the bytes in front of
    // its first local header (a self-extractor's program), how far its offsets fall short of
    // the file's positions, and each central record's stored name and extra field.
    void ReadOldLayout(TRun& run);
    // Copies an entry unchanged after checking it against its local header and data
    // descriptor; a disagreement refuses the update (EBadZipFile), as a damaged directory does.
    void CopyKeptEntry(TRun& run, TZipHeaderInfo& e);
    // Whether a file goes in stored: no packing asked for, or a no-compress pattern matches.
    bool StoreOnly(const std::string& storedName, const std::string& file) const;
    void AddToLists(TRun& run, std::unique_ptr<TZipHeaderInfo> e);
    void Progress(TRun& run, int64_t fileDone, int64_t fileSize);
    void SkipSource(const std::string& name, const std::string& why);

    bool FStorePaths = false;
    bool FRelativePaths = false;
    bool FStoreVolumes = false;
    TMultiZipInfo FMultiZipInfo;
    rtl::TStringList FExcludeList;
    rtl::TStringList FNoCompressList;
};

}  // namespace zip
