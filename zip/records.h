// In-memory form of the ZIP records (local header, central header, end of central
// directory), the CRC-32, DOS date checks and the entry orders.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rtl/classes.h"
#include "zip/object_list.h"

namespace zip {

constexpr uint32_t LocalHeaderSig = 0x04034b50;
constexpr uint32_t CentralHeaderSig = 0x02014b50;
constexpr uint32_t EndCentralSig = 0x06054b50;
constexpr uint32_t DataDescriptorSig = 0x08074b50;
constexpr uint32_t Zip64LocatorSig = 0x07064b50;
constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndCentralRecordSize = 22;
// The end-record search reads at most this many bytes from the end of the archive.
constexpr int64_t EndCentralSearchSize = 65528;

constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagDataDescriptor = 0x0008;
constexpr uint16_t FlagStrongEncryption = 0x0040;
constexpr uint16_t FlagUtf8 = 0x0800;

// ---- CRC-32 ---------------------------------------------------------------------

uint32_t UpdateCRC32(uint8_t b, uint32_t crc);
// Folds a buffer into a running CRC (start value $FFFFFFFF, inverted by the caller at the end).
uint32_t CRCBuffer(uint32_t crc, const void* buffer, size_t length);
// The 256-entry table, shared with the traditional encryption.
const uint32_t* CRCTable();
// The CRC-32 of A moved on over n zero-effect bytes, so that for data A then B (n bytes):
// CRC(B) = CRC(A B) xor CRCShift(CRC(A), n). Finished CRC values; O(log n).
uint32_t CRCShift(uint32_t crc, uint64_t n);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);
// The data of the first field with this tag in an extra field block.
std::optional<std::string_view> ExtraField(std::string_view extra, uint16_t tag);
// The UTF-8 name of an Info-ZIP Unicode path extra field (0x7075) in extra, when the field
// was written for storedName (its CRC matches); empty otherwise.
std::string UnicodePathField(std::string_view extra, std::string_view storedName);

// ---- dates and rates ----------------------------------------------------------------

// Replaces every invalid field of an MS-DOS date and time (time in the low word).
uint32_t ValidateDosDate(uint32_t value);
// Whether the value converts to a date-time.
bool IsConvertibleDosDate(uint32_t value);
// round(compressed x 100 / uncompressed), at most 100; 0 for an uncompressed size <= 0.
int EntryRate(int64_t uncompressedSize, int64_t compressedSize);

// ---- entry ---------------------------------------------------------------------------

// Reads the next volume when a central header is cut at a volume end; answers the new stream.
using TNextDiskFunc = std::function<rtl::TStream*()>;

class TZipHeaderInfo : public rtl::TObject {
public:
    TZipHeaderInfo() { SetDefaults(); }
    TZipHeaderInfo(const TZipHeaderInfo& other) { Assign(other); }
    TZipHeaderInfo& operator=(const TZipHeaderInfo& other) { Assign(other); return *this; }
    void Assign(const TZipHeaderInfo& other);
    void SetDefaults();

    uint16_t VersionMadeBy;
    uint16_t VersionNeeded;
    uint16_t Flags;
    uint16_t CompressionMethod;
    uint32_t LastModFileDateTime;  // MS-DOS time in the low word, date in the high word
    uint32_t CRC32;
    uint32_t CompressedSize;       // includes the 12-byte encryption header
    uint32_t UncompressedSize;
    uint16_t FileNameLength;       // length of the stored name
    uint16_t ExtraFieldLength;
    uint16_t FileCommentLength;
    uint16_t DiskNumberStart;
    uint16_t InternalFileAttributes;
    uint32_t ExternalFileAttributes;
    uint32_t RelativeOffsetOfLocalHeader;
    uint32_t CentralOffset;        // where this entry's central header was read
    uint8_t Selected;
    uint8_t SaveMe;                // writer state during an update
    // The central extra field written back for an entry the writer keeps; the reader never
    // fills it, and the entries the writer makes have none.
    std::string CentralExtra;

    const std::string& FileName() const { return FFileName; }
    const std::string& Directory() const { return FDirectory; }
    void SetFileName(std::string_view v);
    // A non-empty folder gets a trailing "/".
    void SetDirectory(std::string_view v);
    std::string FullName() const { return FDirectory + FFileName; }

    bool CommentLoaded() const { return FComment.has_value(); }
    const std::string& FileComment() const;  // empty when not loaded
    void SetFileComment(std::string_view v);
    void UnloadComment() { FComment.reset(); }

    bool IsEncrypted() const { return Flags & FlagEncrypted; }
    bool HasDataDescriptor() const { return Flags & FlagDataDescriptor; }
    bool HasComment() const { return FileCommentLength > 0; }
    int64_t LocalSize() const { return LocalHeaderSize + int64_t(FileNameLength) + ExtraFieldLength; }
    int64_t CentralSize() const {
        return CentralHeaderSize + int64_t(FileNameLength) + int64_t(std::min<size_t>(CentralExtra.size(), 0xFFFF)) +
               FileCommentLength;
    }
    // Unix permission bits recorded by a Unix archiver, 0 when none.
    uint32_t UnixMode() const { return (VersionMadeBy >> 8) == 3 ? ExternalFileAttributes >> 16 : 0; }
    // Any size, offset or disk field holding a Zip64 marker.
    bool HasZip64Markers() const;

    // The name as stored: "/" between folders, code page 437 unless it is UTF-8 (flag
    // bit 11) or comes from a Unix host, whose names are their bytes.
    std::string StoredName() const;
    // Splits a stored name into folder and file name.
    void SetStoredName(std::string_view stored);
    // Takes the UTF-8 name of an Info-ZIP Unicode path field in extra that was written for
    // the stored name (a name without the UTF-8 flag); false when there is none.
    bool TakeUnicodePath(std::string_view extra, std::string_view stored);

    void WriteLocalHeader(rtl::TStream& s);
    // The 30-byte local header record and the stored name, as WriteLocalHeader writes them.
    std::string LocalHeaderBytes() const;
    void WriteCentralHeader(rtl::TStream& s);
    bool ReadLocalHeader(rtl::TStream& s);
    // rawName, when given, receives the name's bytes as stored.
    bool ReadCentralHeader(rtl::TStream& s, const TNextDiskFunc& nextDisk = {}, std::string* rawName = nullptr);
    // Fill the fields from a raw 46- or 30-byte record and the stored name.
    void FromCentralRecord(const uint8_t* rec, std::string_view storedName);
    void FromLocalRecord(const uint8_t* rec, std::string_view storedName);

    // Upper-cased directory + file name, cached for the name orders.
    const std::string& SortKey() const;

private:
    void NamesChanged() { FileNameLength = uint16_t(std::min<size_t>(StoredName().size(), 0xFFFF)); FSortKey.reset(); }

    std::string FFileName;
    std::string FDirectory;
    std::optional<std::string> FComment;
    mutable std::optional<std::string> FSortKey;
    // The name is held as its stored bytes without flag bit 11 (a Unix host's name, which
    // need not be UTF-8) and is written back the same way.
    bool FRawName = false;
};

// Names as stored, where some writers put "\\" between folders in one header and "/" in the other.
inline bool SameStoredName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !((a[i] == '/' || a[i] == '\\') && (b[i] == '/' || b[i] == '\\'))) return false;
    return true;
}

// Why the local header in bytes (its 30-byte record, then as much of its name and extra field
// as the file holds) is not the one of the entry whose central record is central, with the name
// storedName as that record stores it: "there is no local header at its offset", "its local
// header gives another name", or "its local header disagrees on the method, flags, CRC, ..."
// (the flags that change how the data is read; the CRC and sizes only where the local header
// carries them, that is without a data descriptor; sizes in a Zip64 field count). Empty when
// the two agree.
std::string LocalHeaderMismatch(std::string_view bytes, const TZipHeaderInfo& central, std::string_view storedName);

// The length of the data descriptor at the start of bytes that gives the central record's CRC
// and sizes: with or without its signature, with 4-byte sizes or, where the local header has a
// Zip64 field (zip64), 8-byte ones. 0 when none does.
int DataDescriptorLength(std::string_view bytes, const TZipHeaderInfo& central, bool zip64);

// ---- end of central directory -------------------------------------------------------

class TEndCentral : public rtl::TObject {
public:
    TEndCentral() { Clear(); }
    TEndCentral(const TEndCentral& other) { Assign(other); }
    TEndCentral& operator=(const TEndCentral& other) { Assign(other); return *this; }
    void Assign(const TEndCentral& other);
    void Clear();

    uint32_t Signature;
    uint16_t ThisDisk;
    uint16_t CentralStartDisk;
    uint16_t EntriesOnDisk;
    uint16_t TotalEntries;
    uint32_t CentralSize;
    uint32_t CentralOffset;
    uint16_t ZipCommentLength;
    int64_t ZipCommentOffset;  // stream size minus comment length
    // Position of the record itself, set by FindEndCentral.
    int64_t RecordOffset;
    uint8_t Modified;

    bool CommentLoaded() const { return FComment.has_value(); }
    const std::string& ZipComment() const;
    void SetComment(std::string_view v);
    // The text read for the declared length; a text cut short by the file's end shortens the length.
    void SetLoadedComment(std::string v) {
        if (v.size() < ZipCommentLength) ZipCommentLength = uint16_t(v.size());
        FComment = std::move(v);
    }
    void UnloadComment() { FComment.reset(); }
    int64_t EndCentralSize() const { return EndCentralRecordSize + int64_t(ZipCommentLength); }
    bool HasZip64Markers() const;

    bool FindEndCentral(rtl::TStream& s);
    void WriteEndCentral(rtl::TStream& s);

private:
    std::optional<std::string> FComment;
};

// ---- entry list -----------------------------------------------------------------------

enum class TZipSortMode { ByName, ByFileName, ByDirectoryName, ByDate, ByCompressedSize, ByUnCompressedSize, ByRate, ByNone };

class TSortedZip : public TSortedObjectList {
public:
    explicit TSortedZip(TDuplicatesPolicy duplicates, bool ownsObjects = true)
        : TSortedObjectList(duplicates, ownsObjects) {}
    TZipHeaderInfo* Items(int i) const { return static_cast<TZipHeaderInfo*>(TObjectList::Items(i)); }
    TZipHeaderInfo* operator[](int i) const { return Items(i); }
    TZipSortMode SortMode = TZipSortMode::ByNone;

    // The entry order of the list's sort mode; a strict weak ordering in every mode.
    static int CompareEntries(const TZipHeaderInfo& a, const TZipHeaderInfo& b, TZipSortMode mode);
    // Sorts once on keys computed per entry, in the order repeated adds would give.
    void AddAll(const std::vector<rtl::TObject*>& items) override;

protected:
    int Compare(const rtl::TObject* a, const rtl::TObject* b) const override {
        return CompareEntries(*static_cast<const TZipHeaderInfo*>(a), *static_cast<const TZipHeaderInfo*>(b), SortMode);
    }
};

}  // namespace zip
