// TQZUnZip: the engine's reader. Reads and caches an archive's directory (single files,
// diskette sets and numbered block files, damaged archives rebuilt from local headers)
// and extracts entries with selection, destination rules, passwords and events.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/rtl/classes.h"
#include "zip/buffer_stream.h"
#include "zip/crypt.h"
#include "zip/decoders.h"
#include "zip/errors.h"
#include "zip/records.h"
#include "zip/zip_lib.h"

namespace zip {

enum class TIncompleteZipMode { izAssumeMulti, izAssumeBad };
enum class TMultiMode { mmNone, mmSpan, mmBlocks };
enum class TUZOverwriteMode { Prompt, Always, Never, ifNewer, ifOlder };
// 0 wrong password; 1 existing file kept; 2 source not opened (writer); 3 destination not
// created (also an entry whose name would leave the destination folder).
enum TSkipReason : int { srBadPassword = 0, srNoOverwrite = 1, srFileOpenError = 2, srCreateError = 3 };

using TIncompleteZip = std::function<void(rtl::TObject* Sender, TIncompleteZipMode& IncompleteMode)>;
using TGetNextDisk = std::function<void(rtl::TObject* Sender, int NextDisk, std::string& FName)>;
using TStartUnZipInfo = std::function<void(rtl::TObject* Sender, int NumFiles, int64_t TotalBytes, bool& StopNow)>;
using TStartUnZip = std::function<void(rtl::TObject* Sender, int FileIndex, std::string& FName, bool& Skip)>;
using TPromptForOverwrite = std::function<void(rtl::TObject* Sender, bool& OverWriteIt, int FileIndex, std::string& FName)>;
using TBadPassword = std::function<void(rtl::TObject* Sender, int FileIndex, std::string& NewPassword)>;
using TSkippingFile = std::function<void(rtl::TObject* Sender, TSkipReason Reason, const std::string& FName, int FileIndex)>;
using TBadCRC = std::function<void(rtl::TObject* Sender, uint32_t CalcCRC, uint32_t StoredCRC, int FileIndex)>;
using TEndUnZip = std::function<void(rtl::TObject* Sender, int FileIndex, const std::string& FName)>;
using TPercentDone = std::function<void(rtl::TObject* Sender, int Percent)>;
using TUnZipComplete = std::function<void(rtl::TObject* Sender, int FileCount)>;

// Why an entry was not decoded, when the cause is not a wrong password or a CRC mismatch.
// A damaged entry fails alone: its local header is not one, or its data ends early.
// A destination that cannot take the data (a full disk) fails the entry too. A part of a
// rebuilt archive that no entry accounts for (a cut local header, bytes where a header
// should be) is reported once per run as Lost, with FileIndex -1; so is a central directory
// that does not account for every entry (DamagedDirectory).
enum class TEntryFault { UnknownMethod, UnsupportedEncryption, SizeMismatch, BadLocalHeader, Truncated, WriteError, Lost, DamagedDirectory };
using TEntryFailed = std::function<void(rtl::TObject* Sender, int FileIndex, TEntryFault Fault, const std::string& Message)>;

// The name of a compression method, "method N" for numbers without one.
std::string CompressionMethodName(uint16_t method);

class TQZUnZip : public rtl::TComponent {
public:
    explicit TQZUnZip(rtl::TComponent* owner = nullptr);
    ~TQZUnZip() override;

    // ---- archive and directory ----
    const std::string& ZipName() const { return FZipName; }
    virtual void SetZipName(const std::string& name);
    TZipSortMode SortMode() const { return FSortMode; }
    void SetSortMode(TZipSortMode mode) { SortEntriesBy(mode); }
    TIncompleteZipMode IncompleteZipMode = TIncompleteZipMode::izAssumeMulti;
    bool KeepZipOpen = false;
    bool DoProcessMessages = true;
    // What the program around the engine lends it (the archive layer lends the class
    // library's): the user's pick of an archive for a name given as "?" (starting at the hint)
    // and of a folder for a destination "?", empty when cancelled; without them "?" counts as
    // cancelled. With DoProcessMessages, OnProcessMessages runs between files and blocks, so
    // that the program's windows take input (a progress window's Abort) and repaint.
    std::function<std::string(const std::string& hint)> OnAskForZipFile;
    std::function<std::string(const std::string& start)> OnAskForFolder;
    std::function<void()> OnProcessMessages;
    // Gives the program's windows their turn, when it lent one.
    void LetMessagesThrough() const {
        if (DoProcessMessages && OnProcessMessages) OnProcessMessages();
    }
    int ThisVersion() const { return 218; }
    virtual bool CheckDiskLabels() const { return FCheckDiskLabels; }
    virtual void SetCheckDiskLabels(bool v) { FCheckDiskLabels = v; }
    virtual TMultiMode MultiMode() const { return FMultiMode; }
    virtual void SetMultiMode(TMultiMode v) { FMultiMode = v; }
    TIncompleteZip OnInCompleteZip;
    // Empty: the component's own DefaultGetNextDisk.
    TGetNextDisk OnGetNextDisk;

    void ReadDirectory();
    void OpenZipFile();
    void CloseZipFile();
    void ClearZip();
    int EntryCount() const;
    std::string EntryFilename(int index) const;
    std::string EntryPathname(int index) const;
    rtl::TDateTime EntryDateTime(int index) const;
    uint32_t EntryCompressedSize(int index) const;
    uint32_t EntryUnCompressedSize(int index) const;
    bool EntryEncrypted(int index) const;
    std::string EntryComment(int index);
    void SetEntryComment(int index, const std::string& comment);
    // The entry itself, by index into the current view.
    TZipHeaderInfo* Entry(int index) const;
    std::string ArchiveComment();
    void SetArchiveComment(const std::string& comment);
    void SortEntriesBy(TZipSortMode mode);
    int NumberOfVolumes() const { return FNumVolumes; }
    int CurrentVolume() const { return FCurrentVolume; }
    bool Rebuilt() const { return FRebuilt; }
    // How many bytes a program in front of the archive (a self-extractor made by putting the
    // two together) adds to every offset the directory states; the entries' offsets are
    // where their headers stand in the file. 0 when the offsets are the file's own.
    int64_t ExtraBytes() const { return FExtraBytes; }
    // What the rebuild of a damaged archive could not account for, a line each ("Lost: ...");
    // empty for an archive read from its directory.
    const std::vector<std::string>& RepairLosses() const { return FRepairLosses; }
    // Everything the reading of the archive could not account for: RepairLosses, then
    // LostEntryText of each entry that has one, in archive order.
    std::vector<std::string> ReadingLosses() const;
    // Why a rebuilt entry cannot be extracted whole (its data has no end that could be
    // found, or is cut by the end of the file); empty when nothing is known against it.
    std::string LostEntryText(int index) const;
    // Why the central directory does not account for every entry: fewer records than the
    // end record counts, or more than it counts (found when the directory is read); or a
    // record whose local header is not where it says, lies beyond the file's end, gives
    // another name or is another record's too (found where the local headers are read:
    // testing, extracting, and reading with izAssumeBad). Empty when it is sound, or after a
    // rebuild: with izAssumeBad a damaged directory of a single file is rebuilt from the
    // local headers, as a missing one is.
    const std::string& DirectoryDamage() const { return FDamage; }
    const TEndCentral& EndCentral() const { return FEndCentral; }
    void DefaultGetNextDisk(rtl::TObject* Sender, int NextDisk, std::string& FName);

    // ---- extraction ----
    const std::string& DestDir() const { return FDestDir; }
    void SetDestDir(const std::string& dir);
    const std::string& RootDir() const { return FRootDir; }
    void SetRootDir(const std::string& dir);
    rtl::TStringList& FilesList() { return FFilesList; }
    void SetFilesList(const rtl::TStringList& list) { FFilesList.Assign(list); }
    bool DoAll = false;
    bool RecreateDirs = false;
    TUZOverwriteMode OverwriteMode = TUZOverwriteMode::Prompt;
    bool RetainAttributes = true;
    bool ReplaceReadOnly = false;
    std::string Password;

    TStartUnZipInfo OnStartUnZipInfo;
    TStartUnZip OnStartUnZip;
    TPromptForOverwrite OnPromptForOverwrite;
    TBadPassword OnBadPassword;
    TSkippingFile OnSkippingFile;
    TBadCRC OnBadCRC;
    TEndUnZip OnEndUnZip;
    TPercentDone OnFilePercentDone;
    TPercentDone OnTotalPercentDone;
    TUnZipComplete OnUnZipComplete;
    // An entry with an unknown method, an encryption the engine does not decode, or data
    // that does not match its stated size; nothing is written for it.
    TEntryFailed OnEntryFailed;

    // Extracts the selected entries; answers how many were extracted with a matching CRC.
    int UnZipFiles();
    // Decodes the selected entries into the CRC check alone, writing nothing; answers how
    // many decoded with a matching CRC and size. OnStartUnZip gets the stored name.
    int TestFiles();
    // How the last decoded entry's decoder ended (for telling cut data from bad data).
    TDecodeResult LastDecodeResult() const { return FLastDecode; }
    // What OnBadCRC reports, as a line naming the entry: "bad CRC C (should be S; why): name".
    std::string BadCRCText(uint32_t calcCRC, uint32_t storedCRC, int index) const;
    // Why the entry or file last reported through OnSkippingFile was passed over.
    const std::string& SkipText() const { return FSkipText; }

protected:
    friend class TEntrySource;
    friend class TEntrySink;

    void ReadCentralDirectory();
    // The shift of a directory not at its stated offset but found whole further on, with a
    // local header for each record at the same shift; 0 when it is not found so.
    int64_t ProgramInFront();
    bool RebuildDirectory();
    // The damage a directory of read records shows without its local headers: fewer records
    // than counted, or a record behind the last one counted.
    std::string CountDamage(int read);
    // What an entry's local header says, read where its central record places it.
    struct TLocalFacts {
        std::string Why;  // why it is not the record's own header; empty when it is
        int64_t DataStart = -1;
        uint16_t Flags = 0, Method = 0, ExtraLength = 0;
        uint32_t Crc = 0, CompressedSize = 0, UncompressedSize = 0;
        // The header gives method, flags, CRC or sizes other than the record's.
        bool Disagrees = false;
    };
    // Reads the local headers of entries (best in archive order: they are read in blocks).
    std::vector<TLocalFacts> ReadLocalFacts(const std::vector<const TZipHeaderInfo*>& entries);
    // The name of a record as the central directory stores it; null when not kept.
    const std::string* CentralName(const TZipHeaderInfo& e) const;
    // The damage message of the records whose local header is not theirs (empty when none);
    // marks them.
    std::string LocalDamage(const std::vector<const TZipHeaderInfo*>& entries, const std::vector<TLocalFacts>& facts);
    // Under repair, a record whose local header gives other method, flags, CRC or sizes takes
    // for each of them what the data bears out.
    void TakeLocalFacts(const std::vector<const TZipHeaderInfo*>& entries, const std::vector<TLocalFacts>& facts);
    // The method, CRC and sizes that one header gives an entry.
    struct TClaim {
        uint16_t Method = 0;
        uint32_t Crc = 0, CompressedSize = 0, UncompressedSize = 0;
        bool operator==(const TClaim&) const = default;
        // A streaming writer's local header: CRC and sizes of 0, which claim nothing.
        bool Blank() const { return Crc == 0 && CompressedSize == 0 && UncompressedSize == 0; }
    };
    // Of what an entry's central record and its local header claim, the method, CRC and sizes
    // that its data at dataStart decodes to (stored or deflated data), each taken from one of
    // the two, the record's where both fit; empty when the data bears out neither. A local
    // header's CRC and sizes of 0 are a streaming writer's and claim nothing.
    std::optional<TClaim> DataDecides(const TClaim& record, const TClaim& local, int64_t dataStart,
                                      std::unique_ptr<TDecodeBuffers>& buffers);
    // Whether the data described ends at dataStart + its compressed size with a data
    // descriptor that repeats its CRC and sizes.
    bool DescriptorFollows(int64_t dataStart, const TClaim& data);
    // Flags of an entry whose method, CRC and sizes the data bore out: those of the header
    // whose method it is, in the clear, with a descriptor where one follows.
    uint16_t DecidedFlags(uint16_t recordFlags, uint16_t localFlags, const TClaim& record, const TClaim& decided,
                          int64_t dataStart);
    // Gives the rebuilt entries what their central records know, where a record names the
    // same local header and agrees with it; a record whose local header the rebuild did not
    // reach is read as a plain reading would read it where that header is its own, and is
    // reported lost otherwise.
    void MergeCentral(std::vector<std::unique_ptr<TZipHeaderInfo>>& records, const std::vector<std::string>& raw);
    // Where the data of an entry whose CRC and sizes follow it ends: a complete deflate
    // stream or, for other data, the first data descriptor that fits it and is followed by
    // a whole record or the file's end. Fills in the CRC and sizes and answers the position
    // behind the descriptor; -1 when not found. Ends up to after are passed over.
    int64_t FindEntryEnd(TZipHeaderInfo& e, int64_t dataStart, TDecodeBuffers& buffers, int64_t after = -1);
    // The places a data descriptor could stand, shared by the searches of one rebuild.
    struct TEndIndex;
    TEndIndex* FEndIndex = nullptr;
    // The records of a damaged directory with their stored names, while a repair rebuilds it.
    const std::vector<std::unique_ptr<TZipHeaderInfo>>* FDamagedRecords = nullptr;
    const std::vector<std::string>* FDamagedNames = nullptr;
    // Scans on for such places up to until.
    void ScanForEnds(int64_t until);
    // Where the next record (or the file's end) stands after pos, which is no record; the
    // bytes in between are reported lost.
    int64_t SkipToRecord(int64_t pos, int64_t size);
    // The next record after pos, or the file's end.
    int64_t NextRecord(int64_t pos, int64_t size);
    void LoseBytes(int64_t from, int64_t to);
    void AskForDisk(int n);
    bool CheckDiskLabel(int n);
    void OpenStream();
    rtl::TStream* NextDiskStream();
    void BuildView();
    void DropLists();
    void CheckIndex(int index) const;
    std::string ReadCommentAt(int64_t offset, bool central, uint16_t length);

    int SelectAndExtract();
    // Refuses an archive whose entries' local headers and data overlap one another or the
    // central directory; remembers where each entry's data starts.
    void CheckEntryLayout();
    bool ExtractEntry(int index, bool& retry);
    bool ExtractFolder(int index, const TZipHeaderInfo& e);
    // The steps of one entry: where its data starts, where it goes, whether it can be
    // decoded at all, its password, whether an existing file may be replaced, the decoding
    // itself and the commit of a good result.
    // -1 (after reporting the entry) when its local header is not there.
    int64_t LocateData(int index, const TZipHeaderInfo& e);
    bool ChooseDestination(int index, const TZipHeaderInfo& e, std::string& dest);
    bool CheckDecodable(int index, const TZipHeaderInfo& e);
    bool CheckPassword(int index, const TZipHeaderInfo& e, int64_t dataStart, uint64_t& dataSize);
    bool MayReplace(int index, const TZipHeaderInfo& e, std::string& dest, bool& exists);
    // The entry time as Unix time, false when it does not convert.
    bool EntryUnixTime(uint32_t dos, int64_t& seconds);
    struct TDecoded;
    TDecoded Decode(const TZipHeaderInfo& e, uint64_t dataSize, int fd);
    bool Commit(int index, const TZipHeaderInfo& e, const std::string& dest, const TDecoded& d, bool& retry);
    void EntryFailed(int index, TEntryFault fault, const std::string& message);
    void SkipEntry(TSkipReason reason, const std::string& name, int index, const TZipHeaderInfo& e,
                   const std::string& why);
    // The destination folder of an entry below DestDir; false when the entry's stored
    // folder would lead outside it.
    bool DestinationFolder(const TZipHeaderInfo& e, std::string& folder, std::string& relative) const;
    // Creates the folders of relative below DestDir, refusing any that is not a real folder.
    bool MakeSafeFolders(const std::string& relative);

    std::string FZipName;
    TZipSortMode FSortMode = TZipSortMode::ByNone;
    bool FCheckDiskLabels = true;
    TMultiMode FMultiMode = TMultiMode::mmNone;
    std::unique_ptr<TSortedZip> FList;
    std::unique_ptr<TSortedZip> FSortedView;  // only when SortMode is not ByNone
    TSortedZip* FView = nullptr;
    TEndCentral FEndCentral;
    std::unique_ptr<TLFNFileStream> FStream;
    TFileStamp FStamp;
    int FCurrentVolume = 0;
    int FNumVolumes = 1;
    bool FRebuilt = false;
    int64_t FExtraBytes = 0;

    std::string FDestDir;
    std::string FRootDir;
    rtl::TStringList FFilesList;
    TZipCrypt FCrypt;
    std::string FSkipText;

    // Working state of one extraction run.
    std::unique_ptr<TDecodeBuffers> FBuffers;
    int64_t FTotalSelected = 0;
    int64_t FTotalWritten = 0;
    int FFilesToDo = 0;
    int FFilesDone = 0;
    bool FTesting = false;
    mode_t FUmask = 022;
    TDecodeResult FLastDecode = TDecodeResult::Complete;
    // Where each entry's data starts, from its local header (single-volume archives);
    // -1 for an entry whose local header is damaged.
    std::unordered_map<const TZipHeaderInfo*, int64_t> FDataStart;
    // Entries of a rebuilt directory whose data has no end that could be found, or whose
    // data the end of the file cuts.
    std::unordered_set<const TZipHeaderInfo*> FLost;
    std::unordered_set<const TZipHeaderInfo*> FCut;
    std::vector<std::string> FRepairLosses;
    std::string FDamage;
    // Entries of a damaged directory whose local header is not theirs.
    std::unordered_set<const TZipHeaderInfo*> FBadLocal;
    // Entries that fail alone for what their headers say (data running into another
    // entry), with the message.
    std::unordered_map<const TZipHeaderInfo*, std::string> FEntryDamage;
    // Directory damage found where the local headers were read, said once per run.
    std::string FLocalDamage;
    // The names of the records as the central directory stores them, by where each record
    // stands (ascending: single files only).
    std::vector<uint32_t> FCentralAt;
    std::vector<std::string> FCentralNames;
    // The names of rebuilt entries as their local headers store them.
    std::unordered_map<const TZipHeaderInfo*, std::string> FLocalNames;
    // Folders below DestDir already made or checked in this run.
    std::unordered_set<std::string> FSafeFolders;
    // Folders whose stale temporaries this run has removed.
    std::unordered_set<std::string> FSwept;
    // Unix time of each hour start converted in this run, by DOS date and hour.
    std::unordered_map<uint32_t, int64_t> FHourStarts;
};

}  // namespace zip
