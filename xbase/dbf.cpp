/*
 * Opens a dBase/FoxPro table file, checks and decodes its header and field descriptors, and gives
 * record-by-record read, write and append access together with typed access to each field's bytes.
 * XBO_dBaseDBF keeps the current record in FRecord (a delete flag, the field bytes and an
 * end-of-file mark). GetRec fills FRecord from disk, through a read-ahead cache when reading
 * forward, and PutRec and Append write it back under the lock protocol chosen. XBO_dBaseFld reads
 * and writes single fields inside FRecord and marks them in FChanged, so changes stay in memory
 * until PutRec or Append writes the record. Scrambled tables pass through ScrambleBuffer on every
 * read and write, and the memo file is opened lazily and told about each record written.
 */
#include "xbase/dbf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/rtl/endian.h"
#include "platform/rtl/scope_guard.h"
#include "xbase/memo.h"

namespace xbase {

namespace {

// DBF header, integers little-endian:
//
// | offset | size   | meaning                                                          |
// |--------|--------|------------------------------------------------------------------|
// | 0      | 1      | version byte (xbv...)                                            |
// | 1      | 3      | last update: years since 1900, month, day                        |
// | 4      | 4      | record count (at open recomputed from the file size)             |
// | 8      | 2      | header length: offset of record 1                                |
// | 10     | 2      | record length, delete flag included                              |
// | 12     | 3      | kept as read                                                     |
// | 15     | 1      | 1 when records are scrambled with a password                     |
// | 16     | 4      | change stamp: ((hour*64 + minute)*64 + second)*1024 + ms         |
// | 20     | 4      | user identifier of the last writer                               |
// | 24     | 4      | kept as read                                                     |
// | 28     | 1      | table flags: production index, memo fields, container            |
// | 29     | 3      | kept as read                                                     |
// | 32     | 32 × n | field descriptors, ended by 0x0D (version 0x30: 263 bytes follow) |
//
// Field descriptor (32 bytes): name 0-10 (zero-filled), type letter 11, length 16, decimals
// 17 (type C: the length's high byte); in memory this engine keeps the field's offset in the
// record in 12-15 and its number in 26-27. Records follow the header: a delete flag (" " or
// "*") and the fields without separators; the last is followed by the end-of-file mark.
constexpr int32_t kHeaderSize = 32;
constexpr size_t kHdrVersion = 0;
constexpr size_t kHdrYear = 1;
constexpr size_t kHdrMonth = 2;
constexpr size_t kHdrDay = 3;
constexpr size_t kHdrRecordCount = 4;
constexpr size_t kHdrHeaderLength = 8;
constexpr size_t kHdrRecordLength = 10;
constexpr size_t kHdrScrambled = 15;
constexpr size_t kHdrStamp = 16;
constexpr size_t kHdrUserID = 20;
constexpr size_t kHdrFlags = 28;
// Only the low three flag bits are decoded and written back; WriteHeader keeps the other bits of
// the stored byte.
constexpr uint8_t kFlagMask = 7;
constexpr uint8_t kFlagMemoFields = 2;
constexpr uint8_t kFlagProductionIndex = 1;
// The descriptor area starts after the header; the terminator byte (and for version 0x30
// the 263-byte area after it) follows it.
constexpr int32_t kAreaTrailer = 1;
// For version 0x30 the terminator plus the 263-byte area after it, so the smallest valid header
// length there is 32 + 264 = 296 bytes.
constexpr int32_t kFoxAreaTrailer = 1 + 263;
// Caps how many descriptors are read however large the header length claims to be.
constexpr int32_t kMaxDescriptors = 4096;
constexpr uint8_t kDescriptorEnd = 0x0D;
constexpr int32_t kDescriptorSize = 32;
constexpr size_t kFldNameSize = 11;
// Bytes 12-15 and 26-27 of a descriptor are overwritten at open with the field's offset and
// number, so whatever they held on disk is lost in memory.
constexpr size_t kFldOffset = 12;
constexpr size_t kFldLength = 16;
constexpr size_t kFldDecimals = 17;
constexpr size_t kFldNumber = 26;
// Visual FoxPro's field flags (descriptor byte 18) and its _NullFlags field (type '0'):
// one bit per varying-length field (its value is shorter than the field) and one per
// nullable field (its value is NULL), in field order, a varying field's length bit first.
constexpr size_t kFldFlags = 18;
constexpr uint8_t kFoxSystemField = 0x01;
constexpr uint8_t kFoxNullable = 0x02;
constexpr char kNullFlagsType = '0';
// The last-update year: before years since 1900, some writers stored the year modulo 100.
constexpr int kYearBase = 1900;
// Stored years below this count as the century after 1900; see LastUpdate.
constexpr int kOldYearPivot = 80;
constexpr char kDeletedFlag = '*';
constexpr char kPresentFlag = ' ';

bool acceptedVersion(uint8_t v) {
    // Any other version byte makes the constructor report xbeHeaderInvalid.
    return v == xbvDBase3 || v == xbvVisualFoxPro || v == xbvDBase3Memo || v == xbvDBase4Memo || v == xbvFoxProMemo;
}

// Only spaces are removed; tabs and NUL bytes stay.
std::string trimRightBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A plain decimal number: blanks, sign, digits with at most one point, optional exponent.
bool parseDecimal(std::string_view text, double& out) {
    // Leading and trailing blanks are skipped first, so "  -12.5 " is accepted, while an all-blank
    // text is rejected.
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    if (i == n) return false;
    const std::string_view s = text.substr(i, n - i);
    size_t k = 0;
    // Checks the shape before converting: "+3" and "1.5e-2" pass, "." fails for lack of digits,
    // "1e" fails for an empty exponent and "1.2.3" fails because text is left over.
    if (s[k] == '+' || s[k] == '-') ++k;
    size_t digits = 0;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, ++digits;
    if (k < s.size() && s[k] == '.') {
        ++k;
        while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, ++digits;
    }
    if (digits == 0) return false;
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        ++k;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        size_t e = 0;
        while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, ++e;
        if (e == 0) return false;
    }
    if (k != s.size()) return false;
    // Both give the correctly rounded double; the C library handles what from_chars refuses.
    double v = 0;
    // from_chars does not accept a leading '+', so it is stripped here; strtod is only the
    // fallback for text from_chars refuses.
    const std::string_view body = s.front() == '+' ? s.substr(1) : s;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec != std::errc() || r.ptr != body.data() + body.size()) v = std::strtod(std::string(s).c_str(), nullptr);
    // Infinities and NaN are refused, so a huge exponent such as "1e999" is a parse failure rather
    // than a value.
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
}

// The value as the field stores it: width characters (at least), decimals after the point.
std::string formatNumber(double value, int32_t width, int32_t decimals) {
    // Decimals are clamped to 0..30 and the width to at most 1024 before formatting; the width is
    // a minimum, so a wider result comes back longer and callers must check its size.
    if (decimals < 0) decimals = 0;
    if (decimals > 30) decimals = 30;
    if (width > 1024) width = 1024;
    std::string s = rtl::Format("%*.*f", int(width), int(decimals), value);
    // A value that rounds to zero is stored without a sign.
    if (s.find('-') != std::string::npos && s.find_first_of("123456789") == std::string::npos)
        s = rtl::Format("%*.*f", int(width), int(decimals), 0.0);
    return s;
}

constexpr int32_t kJulianOfYear1 = 1721425;  // Julian day of 1 January of year 1, less one
constexpr double kMsPerDay = 86400000.0;

}  // namespace

// XORs each byte with (its index mod 256) OR the next password byte, cycling through the password;
// applying it twice with the same password restores the bytes, so one function both scrambles and
// unscrambles. Source and destination may be the same buffer. With an empty password it only
// copies.
void ScrambleBuffer(std::string_view password, const uint8_t* source, uint8_t* destination, size_t count) {
    if (password.empty()) {
        if (count && source != destination) std::memmove(destination, source, count);
        return;
    }
    size_t k = 0;
    for (size_t i = 0; i < count; ++i) {
        // Example: byte 3 with password byte 0x41 is XORed with 0x03 | 0x41 = 0x43.
        destination[i] = uint8_t(source[i] ^ (uint8_t(i & 0xFF) | uint8_t(password[k])));
        if (++k == password.size()) k = 0;
    }
}

// ---- TxbFieldDescriptor -----------------------------------------------------------------

std::string TxbFieldDescriptor::Name() const {
    // The name ends at the first zero byte or after 11 bytes, whichever comes first.
    size_t n = 0;
    while (n < kFldNameSize && Bytes[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(Bytes.data()), n);
}

int32_t TxbFieldDescriptor::Length() const {
    // A C field uses the decimals byte as the length's high byte: length byte 44 with decimals
    // byte 1 gives 44 + 256 = 300.
    if (Type() == 'C') return int32_t(Bytes[kFldLength]) + 256 * int32_t(Bytes[kFldDecimals]);
    return Bytes[kFldLength];
}

// Offset and Number read back what the constructor stored in bytes 12-15 and 26-27, not what the
// file held there.
int32_t TxbFieldDescriptor::Decimals() const { return Type() == 'C' ? 0 : Bytes[kFldDecimals]; }
int32_t TxbFieldDescriptor::Offset() const { return int32_t(rtl::LoadLE32(&Bytes[kFldOffset])); }
int32_t TxbFieldDescriptor::Number() const { return rtl::LoadLE16(&Bytes[kFldNumber]); }

// ---- XBO_dBaseDBF ------------------------------------------------------------------------

namespace {
std::string tableFileName(std::string_view fileName) {
    // The key given to the base class is trimmed, upper-cased and given the default extension when
    // it has none.
    return DefaultExtension(UpperBytes(rtl::Trim(fileName)), xbDefaultExt);
}
}  // namespace

// Opens the file, reads and checks the 32-byte header, derives the record count from the file
// size, reads and numbers the field descriptors and sizes the record buffers. A wrong version or
// inconsistent lengths go through FoundError, which can return, leaving an empty table; a password
// that does not fit the scramble byte, or a scrambled layout that does not add up, throws
// EXbEncryption instead.
XBO_dBaseDBF::XBO_dBaseDBF(std::string_view fileName, std::string_view password, bool readWrite, bool shared)
    : XBO_DiskFile(tableFileName(fileName), readWrite, shared), FReadPassword(password), FWritePassword(password) {
    // The name was upper-cased for the engine; the file on disk keeps its own case.
    FPath = ResolveFileCase(XbFullPath(DefaultExtension(rtl::Trim(fileName), xbDefaultExt)));
    FExisted = rtl::FileExists(FPath);
    // Until the layout is known the record buffer holds only the end-of-file mark, so an early
    // return leaves consistent one-byte buffers.
    FRecord.assign(1, xbEOFMark);
    FRecordCopy.assign(1, 0);
    FChanged.assign(1, false);
    Open();
    if (FClosed) return;

    // A short read counts as xbeShortRead when the read itself reported no error code.
    if (Read(0, FHeader.data(), kHeaderSize) != kHeaderSize || FLastError != 0) {
        FoundError(FLastError ? FLastError : xbeShortRead, xbsHeader, FPath.c_str());
        return;
    }
    FOpenedVersion = FVersion = FHeader[kHdrVersion];
    if (!acceptedVersion(FVersion)) {
        FoundError(xbeHeaderInvalid, xbsHeader, FPath.c_str());
        return;
    }
    FHeaderLength = rtl::LoadLE16(&FHeader[kHdrHeaderLength]);
    FRecordLength = rtl::LoadLE16(&FHeader[kHdrRecordLength]);
    FHeaderFlags = FHeader[kHdrFlags] & kFlagMask;
    FLastStamp = rtl::LoadLE32(&FHeader[kHdrStamp]);
    FEncrypted = FHeader[kHdrScrambled] != 0;
    // Example: a dBase III table has areaBase 32 + 1 = 33, a version 0x30 table 32 + 264 = 296; a
    // header length below that cannot even hold the terminator.
    const int32_t areaBase = kHeaderSize + (FVersion == xbvVisualFoxPro ? kFoxAreaTrailer : kAreaTrailer);
    // Under an error procedure that returns, a table that failed to open stays empty.
    auto unusable = [this](int32_t code) {
        // Zeroing the record length makes the other methods, which test FRecordLength < 1, treat
        // the table as unusable.
        FRecordLength = 0;
        FRecordCount = 0;
        FFields.clear();
        FFieldCount = 0;
        FoundError(code, xbsHeader, FPath.c_str());
    };
    if (FRecordLength < 1 || FHeaderLength < areaBase) {
        unusable(xbeHeaderInvalid);
        return;
    }

    // The scramble byte and the presence of a password must agree; either mismatch throws before
    // any descriptor is read.
    if (FEncrypted && password.empty())
        throw EXbEncryption(rtl::Format(rsNoPassword, FPath.c_str()));
    if (!FEncrypted && !password.empty())
        throw EXbEncryption(rtl::Format(rsPasswordForPlain, FPath.c_str()));

    // Version 0x30 tables say so in the header flags; the other versions say so in the version
    // byte itself.
    FHasMemo = FVersion == xbvVisualFoxPro ? (FHeaderFlags & kFlagMemoFields) != 0
                                           : (FVersion == xbvDBase3Memo || FVersion == xbvDBase4Memo || FVersion == xbvFoxProMemo);
    FRecNum = 0;
    FEOF = false;
    FBOF = true;
    int64_t size = FileSize();
    // The count stored in the header is ignored: with a file of 1000 bytes, header length 98 and
    // record length 30, (1000 - 98) / 30 = 30 records, and a partial trailing record is not
    // counted.
    FRecordCount = size > FHeaderLength ? int32_t(std::min<int64_t>((size - FHeaderLength) / FRecordLength, INT32_MAX)) : 0;
    FLastCount = FRecordCount;

    const int32_t areaLength = FHeaderLength - areaBase;
    // Example: header length 97 in a dBase III table gives (97 - 33) / 32 = 2 descriptor slots to
    // read.
    int32_t n = std::min(areaLength / kDescriptorSize, kMaxDescriptors);
    std::vector<uint8_t> area(size_t(n) * kDescriptorSize);
    if (n > 0) {
        if (Read(kHeaderSize, area.data(), n * kDescriptorSize) != n * kDescriptorSize || FLastError != 0) {
            unusable(FLastError ? FLastError : xbeShortRead);
            return;
        }
        // In a scrambled table the descriptors are scrambled too, with the read password and
        // starting at index 0 of the descriptor area.
        if (FEncrypted) ScrambleBuffer(FReadPassword, area.data(), area.data(), area.size());
    }
    // The descriptor list ends at its terminator even when the header leaves room for more.
    int32_t count = 0;
    while (count < n && area[size_t(count) * kDescriptorSize] != kDescriptorEnd) ++count;
    // Only descriptors before the terminator become fields; slots after it are ignored.
    FFields.resize(size_t(count));
    // Byte 0 of each record is the delete flag, so the first field starts at offset 1 and each
    // following field right after the one before.
    int64_t offset = 1;
    for (int32_t i = 0; i < count; ++i) {
        TxbFieldDescriptor& d = FFields[size_t(i)];
        std::memcpy(d.Bytes.data(), &area[size_t(i) * kDescriptorSize], size_t(kDescriptorSize));
        // Offsets are clamped to INT32_MAX; the check against the record length below catches
        // layouts that large.
        rtl::StoreLE32(&d.Bytes[kFldOffset], uint32_t(std::min<int64_t>(offset, INT32_MAX)));
        rtl::StoreLE16(&d.Bytes[kFldNumber], uint16_t(i + 1));
        // After the loop offset equals 1 plus the sum of all field lengths, which is what is
        // compared with the record length.
        offset += d.Length();
    }
    FFieldCount = count;
    // Null bits are assigned only after every descriptor has its number and offset, since
    // mapNullFlags reads the _NullFlags field's length.
    if (FVersion == xbvVisualFoxPro) mapNullFlags();
    if (FVersion == xbvVisualFoxPro && !FHasMemo) {
        // Some writers leave the memo flag off although the table has memo fields.
        for (const auto& d : FFields)
            if (d.Type() == 'M' || d.Type() == 'G') FHasMemo = true;
    }
    if (FEncrypted) {
        // With a wrong password the unscrambled lengths are garbage, so a sum that misses the
        // stored record length is taken as a bad password; plain tables only need the fields to
        // fit.
        if (offset != FRecordLength) throw EXbEncryption(rtl::Format(rsBadPassword, FPath.c_str()));
    } else if (offset > FRecordLength) {
        // Fields beyond the record would be read from outside it.
        unusable(xbeHeaderInvalid);
        return;
    }

    // One byte beyond the record holds the end-of-file mark, so Append can write record and mark
    // from one buffer image.
    FRecord.assign(size_t(FRecordLength) + 1, ' ');
    FRecord[size_t(FRecordLength)] = xbEOFMark;
    FRecordCopy = FRecord;
    FScramble.assign(size_t(FRecordLength) + 1, ' ');
    // Slot 0 tracks the delete flag and slot n tracks field n.
    FChanged.assign(size_t(FFieldCount) + 1, false);
    FMode = xbmNormal;
    FShowDeleted = true;
    FUserID = 0;
    FProductionIndex = (FHeaderFlags & kFlagProductionIndex) != 0;
    // For a shared table this rereads the header; otherwise it only clears FChangedByOthers.
    ReadHeader();
    RecordEvent(xbeTableOpened, 0);
}

// Finds the first system field of type '0' and gives each nullable field its bit in it, in field
// order; every V or Q field uses up one bit before its null bit. FNullBit is -1 for fields without
// a null bit, and all entries stay -1 when no such field exists.
void XBO_dBaseDBF::mapNullFlags() {
    FNullFlagsField = 0;
    FNullBit.assign(FFields.size(), -1);
    for (size_t i = 0; i < FFields.size(); ++i)
        if (FFields[i].Type() == kNullFlagsType && (FFields[i].Bytes[kFldFlags] & kFoxSystemField)) {
            FNullFlagsField = int32_t(i) + 1;
            break;
        }
    if (FNullFlagsField == 0) return;
    // Bits past the field's length are not handed out: a 1-byte _NullFlags serves at most 8 bits.
    const int64_t bits = int64_t(FFields[size_t(FNullFlagsField) - 1].Length()) * 8;
    int64_t next = 0;
    for (size_t i = 0; i < FFields.size(); ++i) {
        const TxbFieldDescriptor& d = FFields[i];
        if (int32_t(i) + 1 == FNullFlagsField || (d.Bytes[kFldFlags] & kFoxSystemField)) continue;
        // Example: fields A (C, nullable), B (V), C (V, nullable): A gets bit 0, B's length bit is
        // 1, C's length bit is 2 and C's null bit is 3.
        if (d.Type() == 'V' || d.Type() == 'Q') ++next;  // its length bit
        if ((d.Bytes[kFldFlags] & kFoxNullable) && next < bits) FNullBit[i] = int32_t(next++);
    }
}

XBO_dBaseDBF::~XBO_dBaseDBF() {
    try {
        // WriteHeader skips while the table lock is held, so the flag is cleared first to let the
        // pending header reach the file; ReadHeader first refreshes the record count from the file
        // size.
        if (FHeaderDirty && !FClosed) {
            FTableLocked = false;
            ReadHeader();
            WriteHeader();
        }
    } catch (...) {
        // Nothing leaves a destructor.
    }
    // The memo file is released before the table file is closed.
    FMemo.reset();
    try {
        XBO_DiskFile::Close();
    } catch (...) {
    }
}

// Records are numbered from 1: header length 98 and record length 30 put record 3 at 98 + 2 × 30 =
// 158.
uint32_t XBO_dBaseDBF::recordOffset(int32_t n) const {
    return uint32_t(int64_t(FHeaderLength) + int64_t(n - 1) * FRecordLength);
}

namespace {
constexpr int64_t kReadAheadBytes = 64 * 1024;
}

// Reads record n into FRecord and returns the bytes read. In a shared table without the table lock
// it always reads the single record from disk. Otherwise a forward read fills a cache of up to 64
// KiB of whole records, and later reads of cached records copy from it as long as the content
// version still matches.
int32_t XBO_dBaseDBF::readRecord(int32_t n, uint32_t pos, bool forward) {
    const int32_t rl = FRecordLength;
    // Others may write a shared table at any moment: every record comes from the file,
    // unless this object holds the table lock, which keeps every other writer out.
    if (FShared && !FTableLocked) return Read(pos, FRecord.data(), rl);
    const TContentVersion version = contentVersion();
    const bool held = FAheadCount > 0 && FAheadVersion == version && n >= FAheadFirst && n - FAheadFirst < FAheadCount;
    if (!held) {
        // Example: record length 30 allows 65536 / 30 = 2184 records a read, fewer near the end of
        // the table or near the 4 GiB offset limit.
        int64_t count = std::min<int64_t>(kReadAheadBytes / rl, int64_t(FRecordCount) - n + 1);
        count = std::min<int64_t>(count, (int64_t(UINT32_MAX) - pos) / rl);
        FAheadCount = 0;
        // Backward or single-record reads bypass and drop the cache.
        if (!forward || count < 2) return Read(pos, FRecord.data(), rl);
        FAhead.resize(size_t(count) * size_t(rl));
        const int32_t got = Read(pos, FAhead.data(), int32_t(count * rl));
        // A read shorter than one record leaves the cache empty and passes the short count up to
        // GetRec, which reports it.
        if (got < rl) return got;
        FAheadFirst = n;
        FAheadCount = got / rl;
        FAheadVersion = version;
    }
    std::memcpy(FRecord.data(), &FAhead[size_t(n - FAheadFirst) * size_t(rl)], size_t(rl));
    // A cache hit sets the same state a disk read would leave, so callers see no difference.
    FLastError = 0;
    FTransferred = rl;
    FPosition = pos + uint32_t(rl);
    return rl;
}

// Writes bytes at a file position and keeps the read-ahead cache coherent: when the cache matched
// the file before the write, the overlapping bytes are copied into it and it is stamped with the
// new content version; otherwise it is dropped.
void XBO_dBaseDBF::writeTable(uint32_t pos, const uint8_t* data, int32_t length) {
    const bool current = FAheadCount > 0 && FAheadVersion == contentVersion();
    Write(pos, data, length);
    if (!current) {
        FAheadCount = 0;
        return;
    }
    const int64_t aheadStart = recordOffset(FAheadFirst);
    const int64_t aheadEnd = aheadStart + int64_t(FAheadCount) * FRecordLength;
    // The overlap uses FTransferred, the count the write just reported, so only bytes actually
    // written are copied into the cache.
    const int64_t from = std::max<int64_t>(aheadStart, pos), to = std::min<int64_t>(aheadEnd, int64_t(pos) + FTransferred);
    if (from < to) std::memcpy(&FAhead[size_t(from - aheadStart)], data + (from - pos), size_t(to - from));
    FAheadVersion = contentVersion();
}

void XBO_dBaseDBF::copyRecord() { FRecordCopy = FRecord; }

std::string XBO_dBaseDBF::baseName() const { return NameWithoutExtension(FPath); }

// The memo file, once open, gets the same passwords; MemoFile passes them on when it opens it
// later.
void XBO_dBaseDBF::SetPasswords(std::string_view readPassword, std::string_view writePassword) {
    FReadPassword = readPassword;
    FWritePassword = writePassword;
    if (FMemo) FMemo->SetPasswords(readPassword, writePassword);
}

// Rereads the header of a shared table and recomputes the record count from the file size. A
// change in the count or in the change stamp since the last look sets FChangedByOthers, which this
// method only ever sets; the stamp and count are then remembered for the next comparison.
void XBO_dBaseDBF::ReadHeader() {
    if (!FShared) {
        FChangedByOthers = false;
        return;
    }
    if (FClosed || FRecordLength < 1) return;
    std::array<uint8_t, kHeaderSize> h{};
    // A failed read or size query leaves everything as it was.
    if (Read(0, h.data(), kHeaderSize) != kHeaderSize) return;
    FHeader = h;
    int64_t size = FileSize();
    if (size < 0) return;
    int32_t count = size > FHeaderLength ? int32_t(std::min<int64_t>((size - FHeaderLength) / FRecordLength, INT32_MAX)) : 0;
    uint32_t stamp = rtl::LoadLE32(&FHeader[kHdrStamp]);
    if (count != FLastCount || stamp != FLastStamp) FChangedByOthers = true;
    FLastCount = count;
    FLastStamp = stamp;
    FRecordCount = count;
}

// Writes the header only when the table is writable, open, dirty and not under the table lock;
// while the lock is held the write waits until Unlock releases it. The date, record count, flags,
// change stamp, scramble byte and user identifier are refreshed first.
void XBO_dBaseDBF::WriteHeader() {
    if (!FReadWrite || !FHeaderDirty || FTableLocked || FClosed) return;
    const rtl::TDateTime now = rtl::Now();
    int y, m, d, hh, mi, ss, ms;
    rtl::DecodeDate(now, y, m, d);
    rtl::DecodeTime(now, hh, mi, ss, ms);
    // Example: 13:05:07.250 gives ((13×64 + 5)×64 + 7)×1024 + 250 = 54861050.
    const uint32_t stamp = uint32_t(((hh * 64 + mi) * 64 + ss) * 1024 + ms);
    // Years since 1900, as dBase, FoxPro and the other readers take this byte.
    FHeader[kHdrYear] = uint8_t(std::clamp(y - kYearBase, 0, 255));
    FHeader[kHdrMonth] = uint8_t(m);
    FHeader[kHdrDay] = uint8_t(d);
    rtl::StoreLE32(&FHeader[kHdrRecordCount], uint32_t(FRecordCount));
    FHeader[kHdrFlags] = uint8_t((FHeader[kHdrFlags] & ~kFlagMask) | (FHeaderFlags & kFlagMask));
    rtl::StoreLE32(&FHeader[kHdrStamp], stamp);
    FHeader[kHdrScrambled] = FEncrypted ? 1 : 0;
    rtl::StoreLE32(&FHeader[kHdrUserID], uint32_t(FUserID));
    writeTable(0, FHeader.data(), kHeaderSize);
    // On a failed write the header stays dirty, so a later call tries again.
    if (FLastError != 0) return;
    // Our own write is no change by others.
    FLastStamp = stamp;
    FLastCount = FRecordCount;
    FHeaderDirty = false;
}

int32_t XBO_dBaseDBF::LastUpdate() const {
    // Old writers stored the year modulo 100: below 80 that is this century.
    const int stored = FHeader[kHdrYear];
    // Example: a stored 5 and a stored 105 both give the year 1900 + 105; bytes 80 to 99 fall in
    // the 1900s.
    const int year = stored < kOldYearPivot ? kYearBase + 100 + stored : kYearBase + stored;
    rtl::TDateTime date;
    // An impossible month or day gives 0 instead of an error.
    if (!rtl::TryEncodeDate(year, FHeader[kHdrMonth], FHeader[kHdrDay], date)) return 0;
    return int32_t(date) + DBFDate().Offset;
}

bool XBO_dBaseDBF::RecordEvent(int32_t event, int32_t) {
    // FRecordChanged is set by any field change and cleared again after each read or write of the
    // record.
    if (event == xbeFieldChanged) FRecordChanged = true;
    if (event == xbeAfterRead || event == xbeAfterWrite) {
        FRecordChanged = false;
        if (FMode != 5) FMode = xbmNormal;
    }
    return true;
}

void XBO_dBaseDBF::SetKeyTables(const TxbByteTable* a, const TxbByteTable* b, const TxbByteTable* c) {
    FKeyTables = {a, b, c};
}

// Moves to a record: a record number (from 1) or one of the xbg codes for the same, last, first,
// previous or next record. Past the end it rereads the header of a shared table in case others
// appended; one past the last record sets FEOF without error, further out is xbeBeyondEOF. The
// record read is unscrambled into FRecord and copied into FRecordCopy.
void XBO_dBaseDBF::GetRec(int32_t code) {
    if (code == xbgNone) return;
    if (FRecordLength < 1) {
        FEOF = FBOF = true;
        return;
    }
    // An empty table may have grown through another program, so the header is reread before giving
    // up with both flags set.
    if (FRecordCount == 0) {
        ReadHeader();
        if (FRecordCount == 0) {
            FEOF = FBOF = true;
            return;
        }
    }
    FEOF = FBOF = false;
    int32_t wanted;
    switch (code) {
        case xbgReread: wanted = FRecNum; break;
        case xbgLast: wanted = FRecordCount; break;
        case xbgFirst: wanted = 1; break;
        case xbgPrevious:
            // Moving back from the first record only sets FBOF and keeps the current record.
            if (FRecNum <= 1) {
                FBOF = true;
                return;
            }
            wanted = FRecNum - 1;
            break;
        // Next from INT32_MAX stays at INT32_MAX instead of overflowing.
        case xbgNext: wanted = FRecNum == INT32_MAX ? INT32_MAX : FRecNum + 1; break;
        default:
            if (code <= 0) {
                FoundError(xbeBeyondEOF, xbsRecordRange, FPath.c_str());
                return;
            }
            wanted = code;
    }
    if (wanted <= 0) {
        FoundError(xbeBeyondEOF, xbsRecordRange, FPath.c_str());
        return;
    }
    if (wanted > FRecordCount) {
        ReadHeader();
        if (wanted > FRecordCount) {
            if (int64_t(wanted) > int64_t(FRecordCount) + 1) {
                FoundError(xbeBeyondEOF, xbsRecordRange, FPath.c_str());
                return;
            }
            FEOF = true;
            return;
        }
    }
    const int64_t pos = int64_t(FHeaderLength) + int64_t(wanted - 1) * FRecordLength;
    // File positions are 32-bit, so a record ending past 4 GiB is out of range.
    if (pos + FRecordLength > int64_t(UINT32_MAX)) {
        FoundError(xbeBeyondEOF, xbsRecordRange, FPath.c_str());
        return;
    }
    RecordEvent(xbeBeforeRead, wanted);
    // Only reading the record right after the current one counts as forward and may fill the
    // read-ahead cache.
    int32_t got = readRecord(wanted, uint32_t(pos), wanted == FRecNum + 1);
    if (got != FRecordLength) {
        FoundError(FLastError ? FLastError : xbeShortRead, xbsRecordRange, FPath.c_str());
        return;
    }
    // Records are unscrambled in place with the read password, so FRecord always holds plain
    // bytes.
    if (FEncrypted) ScrambleBuffer(FReadPassword, FRecord.data(), FRecord.data(), size_t(FRecordLength));
    FRecNum = wanted;
    RecordEvent(xbeAfterRead, wanted);
    copyRecord();
}

// Writes FRecord as record n; a number out of range, or append mode, turns the write into Append.
// The scrambled image goes to FScramble, so FRecord stays plain for further edits. The header is
// then refreshed and rewritten and the memo file is told which memo pointers the record now holds.
void XBO_dBaseDBF::PutRec(int32_t n) {
    if (FClosed || FRecordLength < 1) return;
    if (n > FRecordCount || n <= 0 || FMode == xbmAppending) {
        Append();
        return;
    }
    RecordEvent(xbeBeforeWrite, n);
    FHeaderDirty = true;
    const uint8_t* src = FRecord.data();
    if (FEncrypted) {
        ScrambleBuffer(FWritePassword, FRecord.data(), FScramble.data(), size_t(FRecordLength));
        src = FScramble.data();
    }
    // The memo file is told before the table changes.
    if (FMemo) FMemo->TableWriting();
    writeTable(recordOffset(n), src, FRecordLength);
    if (FLastError != 0) return;
    FRecNum = n;
    ReadHeader();
    WriteHeader();
    memoRecordWritten(n);
    RecordEvent(xbeAfterWrite, n);
    copyRecord();
}

// Writes FRecord as a new record after the last one, under the append lock, followed by the
// end-of-file mark. The record count is reread from the file under the lock, so records others
// appended meanwhile are not overwritten. The new record is undeleted and becomes the current one.
void XBO_dBaseDBF::Append() {
    if (FClosed || FRecordLength < 1) return;
    // Another program appending holds the lock only for a moment, so wait for it as memo
    // writers do; a different lock this object holds itself does not clear by waiting.
    const bool holdsOtherLock = FShared && FLockCount > 0 && !FTableLocked;
    // Example: a shared table where this object holds a record lock but not the table lock tries
    // LockAppend once, since waiting would never see its own lock clear.
    if (!(holdsOtherLock ? LockAppend() : WaitForLock([this] { return LockAppend(); }))) {
        // Nothing is written without the lock.
        FoundError(FLastError ? FLastError : xbeLockViolation, xbsWrite, FPath.c_str());
        return;
    }
    // The guard releases the lock on every return below, the early error returns included.
    rtl::ScopeGuard release([this] {
        try {
            Unlock();
        } catch (...) {
        }
    });
    RecordEvent(xbeBeforeWrite, FRecordCount + 1);
    FHeaderDirty = true;
    ReadHeader();
    FRecord[0] = kPresentFlag;
    if (FRecordCount == INT32_MAX) {
        FoundError(xbeBeyondEOF, xbsWrite, FPath.c_str());
        return;
    }
    const int32_t n = FRecordCount + 1;
    const int64_t pos = int64_t(FHeaderLength) + int64_t(n - 1) * FRecordLength;
    // The extra byte is the end-of-file mark, which must also lie below the 4 GiB limit.
    if (pos + FRecordLength + 1 > int64_t(UINT32_MAX)) {
        FoundError(xbeBeyondEOF, xbsWrite, FPath.c_str());
        return;
    }
    std::vector<uint8_t> out(size_t(FRecordLength) + 1);
    // An empty password makes ScrambleBuffer a plain copy, so one call covers plain and scrambled
    // tables.
    ScrambleBuffer(FEncrypted ? std::string_view(FWritePassword) : std::string_view(), FRecord.data(), out.data(),
                   size_t(FRecordLength));
    out[size_t(FRecordLength)] = xbEOFMark;
    if (FMemo) FMemo->TableWriting();
    writeTable(uint32_t(pos), out.data(), FRecordLength + 1);
    if (FLastError != 0) return;
    FRecordCount = n;
    FRecNum = n;
    WriteHeader();
    memoRecordWritten(n);
    FEOF = FBOF = false;
    RecordEvent(xbeAfterWrite, n);
    copyRecord();
}

// Under an existing table lock the same region is locked again, so every lock taken is matched by
// one Unlock.
bool XBO_dBaseDBF::LockTable() {
    if (FTableLocked) return XBO_DiskFile::LockRegion(FLockOffset, FLockLength);
    if (!XBO_DiskFile::LockRegion(FLockBases.FileBase, FLockBases.FileLength)) return false;
    tableLockTaken();
    return true;
}

bool XBO_dBaseDBF::LockFromStart() {
    if (FTableLocked) return XBO_DiskFile::LockRegion(FLockOffset, FLockLength);
    // Same as LockTable except that the locked region starts at offset 0.
    if (!XBO_DiskFile::LockRegion(0, FLockBases.FileLength)) return false;
    tableLockTaken();
    return true;
}

// Shared by both ways of taking the table lock: marks it held, drops the cache and rereads the
// header so the count is current.
void XBO_dBaseDBF::tableLockTaken() {
    FTableLocked = true;
    // Records read ahead before the lock may have been written by others since.
    FAheadCount = 0;
    ReadHeader();
}

bool XBO_dBaseDBF::LockAppend() {
    // Under the table lock the held region nests, so that Unlock stays balanced.
    if (FTableLocked) return XBO_DiskFile::LockRegion(FLockOffset, FLockLength);
    // Locks the single byte at the protocol's record base, which appending programs use as their
    // common lock.
    return XBO_DiskFile::LockRegion(FLockBases.RecordBase, 1);
}

// Locks the current record with one byte whose position depends on the lock protocol and on
// HasIndex: with an index, an offset counted down from or up from a base; without one, the
// record's own file position plus the file base. An unknown protocol locks nothing and returns
// false.
bool XBO_dBaseDBF::LockRecord() {
    if (FTableLocked) return XBO_DiskFile::LockRegion(FLockOffset, FLockLength);
    const uint32_t n = uint32_t(FRecNum);
    uint32_t offset;
    if (HasIndex()) {
        switch (FLockProtocol) {
            case TxbLokProtocol::Default:
            case TxbLokProtocol::FoxLock: offset = FLockBases.RecordBase - n; break;
            case TxbLokProtocol::DB4Lock: offset = FLockBases.RecordBase - n - 1; break;
            case TxbLokProtocol::ClipLock: offset = FLockBases.FileBase + n; break;
            default: return false;
        }
    } else {
        switch (FLockProtocol) {
            case TxbLokProtocol::Default:
            case TxbLokProtocol::FoxLock:
            case TxbLokProtocol::DB4Lock:
            case TxbLokProtocol::ClipLock:
                // Example: file base B, header length 98 and record length 30 lock byte B + 158
                // for record 3.
                offset = FLockBases.FileBase + uint32_t(FHeaderLength) + (n - 1) * uint32_t(FRecordLength);
                break;
            default: return false;
        }
    }
    return XBO_DiskFile::LockRegion(offset, 1);
}

// When the last lock is released after a table lock, the cache is dropped and the header write
// that WriteHeader deferred while locked is made.
bool XBO_dBaseDBF::Unlock() {
    bool ok = XBO_DiskFile::Unlock();
    if (FTableLocked && FLockCount == 0) {
        FTableLocked = false;
        FAheadCount = 0;
        WriteHeader();
    }
    return ok;
}

void XBO_dBaseDBF::SetLockProtocol(TxbLokProtocol protocol) {
    FLockProtocol = protocol;
    // The lock offsets come from the protocol, and the memo file follows the same protocol.
    FLockBases = LockBasesOf(protocol);
    if (FMemo) FMemo->SetLockProtocol(protocol);
}

// The plain table has no index, so LockRecord uses the record-position offsets.
bool XBO_dBaseDBF::HasIndex() { return false; }

void XBO_dBaseDBF::Flush() {
    XBO_DiskFile::Flush();
    if (FMemo) FMemo->Flush();
    RecordEvent(xbeFlushed, FRecNum);
}

// Renames the table, giving the new name the default extension when it has none. The memo file is
// renamed only when the table's name key actually changed, so a rename that fails leaves the memo
// file alone.
void XBO_dBaseDBF::Rename(std::string_view newName) {
    std::string target = DefaultExtension(rtl::Trim(newName), xbDefaultExt);
    // The memo file moves with the table, so open it first when it exists.
    if (FHasMemo && !FMemo && rtl::FileExists(ResolveFileCase(XbFullPath(XBobjMemo::MemoFileName(FPath, FVersion)))))
        MemoFile();
    const std::string before = FNameKey;
    XBO_DiskFile::Rename(target);
    if (FMemo && FNameKey != before) FMemo->RenameMemo(target);
}

void XBO_dBaseDBF::ReportStatus(int32_t, int32_t, int32_t) {}

// B is a memo field except in version 0x30 tables, where it holds a binary double.
bool XBO_dBaseDBF::memoField(const TxbFieldDescriptor& d) const {
    const char t = d.Type();
    return t == 'M' || t == 'G' || (t == 'B' && FVersion != xbvVisualFoxPro);
}

// Appends one pointer per memo field of the given record, in field order; values outside
// 1..INT32_MAX, an unreadable number included, are stored as 0.
void XBO_dBaseDBF::memoPointersOf(const uint8_t* record, std::vector<int32_t>& out) const {
    for (const auto& d : FFields) {
        if (!memoField(d)) continue;
        double v = 0;
        FieldNumberOf(d, record, BinaryFieldForm(FVersion, d.Type()), v);
        out.push_back(v >= 1 && v <= INT32_MAX ? int32_t(v) : 0);
    }
}

void XBO_dBaseDBF::memoRecordWritten(int32_t n) {
    if (!FMemo) return;
    std::vector<int32_t> pointers;
    memoPointersOf(FRecord.data(), pointers);
    FMemo->RecordWritten(n, pointers.data());
}

// Collects the memo pointers of every record now on disk, perRecord entries per record, by reading
// records in chunks of up to 64 KiB. Bytes a short read leaves out are zero-filled, so those
// records yield pointers of 0. FLastError is restored at the end, so this scan never changes the
// table's error state.
void XBO_dBaseDBF::ReadMemoPointers(std::vector<int32_t>& pointers, int32_t& perRecord) {
    pointers.clear();
    perRecord = int32_t(std::count_if(FFields.begin(), FFields.end(), [&](const auto& d) { return memoField(d); }));
    // Without memo fields, or on an unusable table, the list stays empty.
    if (perRecord == 0 || FClosed || FRecordLength < 1) return;
    // The records on disk now, also those other programs appended.
    const int64_t size = FileSize();
    const int64_t records = size > FHeaderLength ? std::min<int64_t>((size - FHeaderLength) / FRecordLength, INT32_MAX) : 0;
    pointers.reserve(size_t(records) * size_t(perRecord));
    const int32_t lastError = FLastError;
    rtl::ScopeGuard keepError([&] { FLastError = lastError; });
    // Many records a read.
    const int32_t perRead = std::max<int32_t>(1, int32_t(kReadAheadBytes) / FRecordLength);
    std::vector<uint8_t> chunk(size_t(perRead) * size_t(FRecordLength));
    for (int64_t first = 1; first <= records; first += perRead) {
        const int32_t count = int32_t(std::min<int64_t>(perRead, records - first + 1));
        const int32_t bytes = count * FRecordLength;
        const int64_t pos = int64_t(FHeaderLength) + (first - 1) * FRecordLength;
        const int32_t got = pos + bytes <= int64_t(UINT32_MAX) ? Read(uint32_t(pos), chunk.data(), bytes) : 0;
        if (got < bytes) std::memset(chunk.data() + std::max(got, 0), 0, size_t(bytes - std::max(got, 0)));
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* rec = chunk.data() + size_t(i) * size_t(FRecordLength);
            if (FEncrypted) ScrambleBuffer(FReadPassword, rec, rec, size_t(FRecordLength));
            memoPointersOf(rec, pointers);
        }
    }
}

// Opens the memo file on first use, choosing its class by the table version; version 0x30 gets one
// only when the table has memo fields. Returns nullptr when no memo file applies or it could not
// be opened, and keeps the opened object for later calls.
XBobjMemo* XBO_dBaseDBF::MemoFile() {
    if (FMemo) return FMemo.get();
    std::unique_ptr<XBobjMemo> memo;
    const std::string table = FPath;
    switch (FVersion) {
        case xbvDBase3Memo: memo = std::make_unique<XBobjMemo>(this, FVersion, FShared, FReadWrite, FWritePassword, table); break;
        case xbvDBase4Memo: memo = std::make_unique<XBobjMemo4>(this, FVersion, FShared, FReadWrite, FWritePassword, table); break;
        case xbvFoxProMemo: memo = std::make_unique<XBobjFXMemo20>(this, FVersion, FShared, FReadWrite, FWritePassword, table); break;
        case xbvVisualFoxPro:
            if (FHasMemo)
                memo = std::make_unique<XBobjFXMemo20>(this, FVersion, FShared, FReadWrite, FWritePassword, table);
            break;
        default: break;
    }
    if (!memo || memo->Closed()) return nullptr;
    memo->SetLockProtocol(FLockProtocol);
    memo->SetPasswords(FReadPassword, FWritePassword);
    FMemo = std::move(memo);
    return FMemo.get();
}

// ---- XBO_dBaseFld ------------------------------------------------------------------------

XBO_dBaseFld::XBO_dBaseFld(std::string_view fileName, std::string_view password, bool readWrite, bool shared)
    : XBO_dBaseDBF(fileName, password, readWrite, shared) {}

XBO_dBaseFld::~XBO_dBaseFld() = default;

// Field numbers run from 1 to FFieldCount; anything else gives nullptr.
const TxbFieldDescriptor* XBO_dBaseFld::field(int32_t n) const {
    if (n < 1 || n > FFieldCount) return nullptr;
    return &FFields[size_t(n - 1)];
}

// Matching ignores case and trailing blanks of the name asked for; 0 means no such field.
int32_t XBO_dBaseFld::FieldNumber(std::string_view name) {
    std::string wanted = trimRightBlanks(std::string(name));
    if (wanted.size() > kFldNameSize) return 0;  // no descriptor holds a longer name
    for (int32_t i = 0; i < FFieldCount; ++i)
        if (rtl::SameText(FFields[size_t(i)].Name(), wanted)) return i + 1;
    return 0;
}

// Like FieldNumber but reports an unknown name through FoundError with the table path and name.
const TxbFieldDescriptor* XBO_dBaseFld::FieldDescriptor(std::string_view name) {
    int32_t n = FieldNumber(name);
    if (n == 0) {
        FoundError(xbeBadFieldName, xbsFieldNotFound, (FPath + "->" + std::string(name)).c_str());
        return nullptr;
    }
    return field(n);
}

// Returns the field's number only when its type letter is one of types; otherwise reports the
// wrong type and returns 0.
int32_t XBO_dBaseFld::fieldOfType(std::string_view name, std::string_view types) {
    const TxbFieldDescriptor* d = FieldDescriptor(name);
    if (!d) return 0;
    if (types.find(d->Type()) == std::string_view::npos || d->Type() == 0) {
        FoundError(xbeBadFieldType, xbsWrongType, std::string(name).c_str());
        return 0;
    }
    return d->Number();
}

std::string XBO_dBaseFld::FieldName(int32_t n) {
    const TxbFieldDescriptor* d = field(n);
    return d ? d->Name() : std::string();
}
char XBO_dBaseFld::FieldType(int32_t n) {
    const TxbFieldDescriptor* d = field(n);
    return d ? d->Type() : char(0);
}
int32_t XBO_dBaseFld::FieldLength(int32_t n) {
    const TxbFieldDescriptor* d = field(n);
    return d ? d->Length() : 0;
}
int32_t XBO_dBaseFld::FieldDecimals(int32_t n) {
    const TxbFieldDescriptor* d = field(n);
    return d ? d->Decimals() : 0;
}
int32_t XBO_dBaseFld::FieldOffset(int32_t n) {
    const TxbFieldDescriptor* d = field(n);
    return d ? d->Offset() : 0;
}

// The raw field bytes, blanks included, from the current record buffer.
std::string XBO_dBaseFld::fieldText(int32_t n) const {
    const TxbFieldDescriptor* d = field(n);
    if (!d) return std::string();
    return std::string(reinterpret_cast<const char*>(FRecord.data()) + d->Offset(), size_t(d->Length()));
}

std::string XBO_dBaseFld::FieldGet(int32_t n) { return fieldText(n); }

std::string XBO_dBaseFld::FieldGet(std::string_view name) {
    const TxbFieldDescriptor* d = FieldDescriptor(name);
    return d ? FieldGet(d->Number()) : std::string();
}

// Stores text into field n: C, D and L fields are left-aligned, other types right-aligned, blanks
// filling the rest. Example: "42" in an N field of length 5 becomes "   42". Text longer than the
// field keeps its first characters. The field's null bit is cleared and the field is marked
// changed.
void XBO_dBaseFld::FieldPut(int32_t n, std::string_view text) {
    const TxbFieldDescriptor* d = field(n);
    if (!d) return;
    const size_t len = size_t(d->Length());
    uint8_t* p = FRecord.data() + d->Offset();
    std::memset(p, ' ', len);
    const size_t count = std::min(len, text.size());
    const char t = d->Type();
    if (t == 'C' || t == 'D' || t == 'L') std::memcpy(p, text.data(), count);
    else std::memcpy(p + (len - count), text.data(), count);
    valueStored(n);
}

void XBO_dBaseFld::FieldPut(std::string_view name, std::string_view text) {
    const TxbFieldDescriptor* d = FieldDescriptor(name);
    if (d) FieldPut(d->Number(), text);
}

// For binary field forms: the field is zero-filled and then takes the first bytes given, at most
// its length.
void XBO_dBaseFld::storeBytes(int32_t n, const void* bytes, size_t count) {
    const TxbFieldDescriptor* d = field(n);
    if (!d) return;
    const size_t len = size_t(d->Length());
    uint8_t* p = FRecord.data() + d->Offset();
    std::memset(p, 0, len);
    std::memcpy(p, bytes, std::min(len, count));
    valueStored(n);
}

// Returns the byte in _NullFlags that holds field n's null bit and sets mask to that bit; nullptr
// when the field has no null bit. Example: bit 10 is bit 2 (mask 4) of the flags field's second
// byte.
uint8_t* XBO_dBaseFld::nullFlagByte(int32_t n, uint8_t& mask) {
    if (n < 1 || size_t(n) > FNullBit.size() || FNullBit[size_t(n) - 1] < 0) return nullptr;
    const int32_t bit = FNullBit[size_t(n) - 1];
    mask = uint8_t(1u << (bit % 8));
    return FRecord.data() + field(FNullFlagsField)->Offset() + bit / 8;
}

bool XBO_dBaseFld::FieldIsNull(int32_t n) {
    uint8_t mask = 0;
    const uint8_t* p = nullFlagByte(n, mask);
    return p && (*p & mask);
}

// Every field write ends here: the field stops being NULL, its FChanged slot is set and
// xbeFieldChanged is raised.
void XBO_dBaseFld::valueStored(int32_t n) {
    // A value written to a NULL field makes it that value.
    uint8_t mask = 0;
    if (uint8_t* p = nullFlagByte(n, mask)) *p = uint8_t(*p & ~mask);
    FChanged[size_t(n)] = true;
    RecordEvent(xbeFieldChanged, n);
}

bool BinaryFieldForm(uint8_t version, char type) {
    // The type != 0 test is needed because strchr also finds the string's terminating zero.
    return version == xbvVisualFoxPro && std::strchr("BGIMTY", type) != nullptr && type != 0;
}

bool XBO_dBaseFld::binaryField(char type) const { return BinaryFieldForm(FVersion, type); }

std::string XBO_dBaseFld::badValueInfo(const char* what, int32_t n, const std::string& text) const {
    return std::string(what) + baseName() + "->" + field(n)->Name() + " (" + text + ")";
}

// Converts the field's text to a day number; text the converter rejects gives day 0 and false
// instead of an exception.
bool FieldDateOf(const TxbFieldDescriptor& d, const uint8_t* record, int32_t& day) {
    const std::string text(reinterpret_cast<const char*>(record) + d.Offset(), size_t(d.Length()));
    try {
        day = DBFDate().TextToJulian(text);
        return true;
    } catch (const rtl::EConvertError&) {
        day = 0;
        return false;
    }
}

// True only for a single non-blank character that IsTrueChar accepts; blanks after it are ignored.
bool FieldLogicOf(const TxbFieldDescriptor& d, const uint8_t* record) {
    std::string_view t(reinterpret_cast<const char*>(record) + d.Offset(), size_t(d.Length()));
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t.size() == 1 && IsTrueChar(t[0]);
}

// A date the converter rejects is reported with the table, field and text, and 0 is returned.
int32_t XBO_dBaseFld::DateGet(int32_t n) {
    const TxbFieldDescriptor* d = field(n);
    if (!d) return 0;
    int32_t day;
    if (!FieldDateOf(*d, FRecord.data(), day))
        FoundError(xbeBadFieldType, xbsNone, badValueInfo("Invalid date in field ", n, fieldText(n)).c_str());
    return day;
}

int32_t XBO_dBaseFld::DateGet(std::string_view name) {
    int32_t n = fieldOfType(name, "D");
    return n ? DateGet(n) : 0;
}

void XBO_dBaseFld::DatePut(int32_t n, int32_t day) {
    const TxbFieldDescriptor* d = field(n);
    if (!d || d->Type() != 'D') return;
    // A day of -1 is refused with an error and nothing is stored.
    if (day == -1) {
        FoundError(xbeBadFieldType, xbsDatePut, d->Name().c_str());
        return;
    }
    FieldPut(n, DBFDate().JulianToStorage(day));
}

void XBO_dBaseFld::DatePut(std::string_view name, int32_t day) {
    if (int32_t n = fieldOfType(name, "D")) DatePut(n, day);
}

bool XBO_dBaseFld::LogicGet(int32_t n) {
    const TxbFieldDescriptor* d = field(n);
    return d && FieldLogicOf(*d, FRecord.data());
}

bool XBO_dBaseFld::LogicGet(std::string_view name) {
    int32_t n = fieldOfType(name, "L");
    return n ? LogicGet(n) : false;
}

// Logical fields are stored as the single letter T or F.
void XBO_dBaseFld::LogicPut(int32_t n, bool value) { FieldPut(n, value ? "T" : "F"); }

void XBO_dBaseFld::LogicPut(std::string_view name, bool value) {
    if (int32_t n = fieldOfType(name, "L")) LogicPut(n, value);
}

namespace {

// A number field's text as it is parsed: no trailing blanks, at most 31 characters.
std::string_view storedNumberText(const TxbFieldDescriptor& d, const uint8_t* record) {
    // The 31-character limit means only the first 31 characters of a longer field are parsed.
    std::string_view text(reinterpret_cast<const char*>(record) + d.Offset(), size_t(d.Length()));
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() > 31) text = text.substr(0, 31);
    return text;
}

}  // namespace

bool FieldNumberOf(const TxbFieldDescriptor& d, const uint8_t* record, bool binary, double& value) {
    value = 0;
    const char t = d.Type();
    const uint8_t* p = record + d.Offset();
    const int32_t len = d.Length();
    if (binary) {
        switch (t) {
            case 'B':
                if (len >= 8) std::memcpy(&value, p, 8);
                return true;
            case 'G':
            case 'I':
            case 'M':
                if (len >= 4) value = double(int32_t(rtl::LoadLE32(p)));
                return true;
            case 'T': {
                if (len < 8) return true;
                const bool dayBlank = std::memcmp(p, "    ", 4) == 0;
                const bool timeBlank = std::memcmp(p + 4, "    ", 4) == 0;
                // A blank day half takes a fixed day number and a blank time half counts as
                // midnight.
                int32_t day = dayBlank ? 2415019 : int32_t(rtl::LoadLE32(p));
                int32_t msec = timeBlank ? 0 : int32_t(rtl::LoadLE32(p + 4));
                // The result counts milliseconds from year 1: day 1721426 at 0 ms gives 86400000.
                value = (double(day) - kJulianOfYear1) * kMsPerDay + double(msec);
                return true;
            }
            case 'Y':
                if (len >= 8) {
                    int64_t v;
                    std::memcpy(&v, p, 8);
                    // Example: a stored 123457 reads as 12.3457.
                    value = double(v) / 10000.0;
                }
                return true;
            default: break;
        }
    }
    // Read in place: this runs once per record when an index key holds a number.
    const std::string_view text = storedNumberText(d, record);
    // Fields of only blanks, NULs or control characters read as 0 without a parse.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; })) return true;
    double v;
    if (!parseDecimal(text, v)) return false;
    value = v;
    return true;
}

// An unparsable number is reported with its trimmed text and read as 0.
double XBO_dBaseFld::NumberGet(int32_t n) {
    const TxbFieldDescriptor* d = field(n);
    if (!d) return 0;
    double v;
    if (!FieldNumberOf(*d, FRecord.data(), binaryField(d->Type()), v)) {
        const std::string_view text = storedNumberText(*d, FRecord.data());
        FoundError(xbeBadFieldType, xbsNone, badValueInfo("Invalid number in field ", n, std::string(text)).c_str());
        return 0;
    }
    return v;
}

double XBO_dBaseFld::NumberGet(std::string_view name) {
    int32_t n = fieldOfType(name, "NBFGIM");
    return n ? NumberGet(n) : 0;
}

// Writes a number into a numeric, float, memo-pointer or binary field; I, T and Y are allowed only
// in version 0x30 tables. Binary forms are encoded directly; text forms are formatted with the
// field's length and decimals and refused with xbeNumberTooLarge when the text would not fit.
bool XBO_dBaseFld::NumberPut(int32_t n, double value) {
    const TxbFieldDescriptor* d = field(n);
    if (!d) return false;
    const char t = d->Type();
    const bool allowed = (t != 0 && std::strchr("BFGMN", t)) || (FVersion == xbvVisualFoxPro && t != 0 && std::strchr("ITY", t));
    if (!allowed) {
        FoundError(xbeBadFieldType, xbsWrongType, d->Name().c_str());
        return false;
    }
    if (binaryField(t)) {
        uint8_t buf[8] = {};
        switch (t) {
            case 'B': std::memcpy(buf, &value, 8); storeBytes(n, buf, 8); return true;
            case 'G':
            case 'I':
            case 'M': {
                double tv = std::trunc(value);
                // Values outside the 32-bit range, infinities and NaN included, are stored as 0.
                int32_t v = std::isfinite(tv) && tv >= INT32_MIN && tv <= INT32_MAX ? int32_t(tv) : 0;
                rtl::StoreLE32(buf, uint32_t(v));
                storeBytes(n, buf, 4);
                return true;
            }
            case 'T': {
                // Milliseconds are split into whole days and the rest: 129600000 gives 1 day and
                // 43200000 ms, stored as day 1721426.
                double days = std::floor(value / kMsPerDay);
                double msec = value - days * kMsPerDay;
                double day = days + kJulianOfYear1;
                if (!std::isfinite(day) || day < INT32_MIN || day > INT32_MAX) day = 0, msec = 0;
                rtl::StoreLE32(buf, uint32_t(int32_t(day)));
                rtl::StoreLE32(buf + 4, uint32_t(int32_t(msec)));
                storeBytes(n, buf, 8);
                return true;
            }
            case 'Y': {
                // Example: 12.34567 scales to 123456.7 and rounds to 123457.
                double scaled = std::round(value * 10000.0);
                int64_t v = std::isfinite(scaled) && std::fabs(scaled) < 9.2e18 ? int64_t(scaled) : 0;
                std::memcpy(buf, &v, 8);
                storeBytes(n, buf, 8);
                return true;
            }
            default: break;
        }
    }
    std::string text = formatNumber(value, d->Length(), d->Decimals());
    // Example: 123.456 in an N field of length 4 with 2 decimals formats as "123.46", six
    // characters, and is refused.
    if (int32_t(text.size()) > d->Length()) {
        FoundError(xbeNumberTooLarge, xbsNumberPut, (d->Name() + " - " + text).c_str());
        return false;
    }
    FieldPut(n, text);
    return true;
}

bool XBO_dBaseFld::NumberPut(std::string_view name, double value) {
    int32_t n = fieldOfType(name, "NBFGIM");
    return n ? NumberPut(n, value) : false;
}

int64_t XBO_dBaseFld::CurrencyGet(int32_t n) {
    const TxbFieldDescriptor* d = field(n);
    if (!d) return 0;
    // Outside a binary Y field the number is read and scaled by 10000 with rounding; results
    // beyond about ±9.2e18 give 0.
    if (d->Type() != 'Y' || !binaryField('Y')) {
        const double scaled = std::round(NumberGet(n) * 10000.0);
        return scaled >= -9.2e18 && scaled <= 9.2e18 ? int64_t(scaled) : 0;
    }
    if (d->Length() < 8) return 0;
    return int64_t(rtl::LoadLE64(FRecord.data() + d->Offset()));
}

bool XBO_dBaseFld::CurrencyPut(int32_t n, int64_t scaled) {
    const TxbFieldDescriptor* d = field(n);
    if (!d) return false;
    // Only binary Y fields, which exist in version 0x30 tables, take a scaled value directly.
    if (d->Type() != 'Y' || !binaryField('Y')) {
        FoundError(xbeBadFieldType, xbsWrongType, d->Name().c_str());
        return false;
    }
    uint8_t buf[8];
    rtl::StoreLE64(buf, uint64_t(scaled));
    storeBytes(n, buf, 8);
    return true;
}

bool XBO_dBaseFld::DateTimeClear(int32_t n) {
    const TxbFieldDescriptor* d = field(n);
    if (!d || (d->Type() != 'T' && d->Type() != '@')) return false;
    // Zero-fills the whole field, which counts as an empty date-time.
    storeBytes(n, "", 0);
    return true;
}

// Returns field n as display text: dates in display form, numbers without leading blanks, logicals
// as T or F, and memo-type fields as a fixed marker whose case shows whether the field holds a
// memo.
std::string XBO_dBaseFld::StringGet(int32_t n) {
    const TxbFieldDescriptor* d = field(n);
    if (!d) return std::string();
    std::string text = trimRightBlanks(fieldText(n));
    auto present = [&]() {
        if (FVersion == xbvVisualFoxPro) return NumberGet(n) > 0.1;
        // In version 0x30 tables a memo pointer is binary and read as a number; elsewhere the
        // trimmed text is compared as a string with "0", so blank text counts as no memo.
        return rtl::TrimLeft(text) > std::string("0");
    };
    switch (d->Type()) {
        case 'D': return DBFDate().JulianToDisplay(DateGet(n));
        case 'F':
        case 'N': {
            std::string s = rtl::TrimLeft(text);
            // An empty numeric field shows as zero with the field's decimals, for example "0.00".
            if (s.empty()) return formatNumber(0, 0, d->Decimals());
            return s;
        }
        case 'L': return LogicGet(n) ? "T" : "F";
        case 'M': return present() ? "---MEMO---" : "---memo---";
        case 'B': return present() ? "--BINARY--" : "--binary--";
        case 'G': return present() ? "-GENERAL--" : "-general--";
        default: return text;
    }
}

std::string XBO_dBaseFld::StringGet(std::string_view name) {
    const TxbFieldDescriptor* d = FieldDescriptor(name);
    return d ? StringGet(d->Number()) : std::string();
}

// Stores display text in field n: D text is converted to a day, L text read as a logical, N text
// parsed and reformatted, and every other type stored as given through FieldPut.
bool XBO_dBaseFld::StringPut(int32_t n, std::string_view text) {
    const TxbFieldDescriptor* d = field(n);
    if (!d) return false;
    switch (d->Type()) {
        case 'D': DatePut(n, DBFDate().TextToJulian(text)); return true;
        case 'L': {
            // Empty text means false; a character that is neither a true nor a false letter is
            // read as a number, whose integer part decides: "2" is true and "0.5" false.
            const char c = text.empty() ? 'F' : text[0];
            bool value;
            if (IsTrueChar(c)) value = true;
            else if (IsFalseChar(c)) value = false;
            else {
                double v;
                if (!parseDecimal(text, v)) {
                    FoundError(xbeBadFieldType, xbsLogicPut, d->Name().c_str());
                    return false;
                }
                value = std::trunc(v) != 0;
            }
            LogicPut(n, value);
            return true;
        }
        case 'N': {
            std::string t = trimRightBlanks(std::string(text));
            double v = 0;
            // Blank text stores 0; other text must parse as a decimal.
            if (!rtl::TrimLeft(t).empty() && !parseDecimal(t, v)) {
                FoundError(xbeBadFieldType, xbsNumberPut, d->Name().c_str());
                return false;
            }
            return NumberPut(n, v);
        }
        default: FieldPut(n, text); return true;
    }
}

bool XBO_dBaseFld::StringPut(std::string_view name, std::string_view text) {
    const TxbFieldDescriptor* d = FieldDescriptor(name);
    return d ? StringPut(d->Number(), text) : false;
}

// Marks the current record deleted and writes it through PutRec, which appends instead when the
// current record number is out of range.
void XBO_dBaseFld::DeleteRec() {
    FRecord[0] = kDeletedFlag;
    FChanged[0] = true;
    PutRec(FRecNum);
}

void XBO_dBaseFld::UndeleteRec() {
    FRecord[0] = kPresentFlag;
    FChanged[0] = true;
    PutRec(FRecNum);
}

// Resets FRecord to an empty record: blanks everywhere, _NullFlags zeroed, date-times cleared and
// every numeric or binary field set to 0, so each field holds a value that reads back as empty.
// Every slot of FChanged is then set.
void XBO_dBaseFld::BlankRecord() {
    if (FRecordLength < 1) return;
    std::memset(FRecord.data(), ' ', size_t(FRecordLength));
    // A blank in _NullFlags would mark fields NULL (or shortened) that nobody set so.
    if (const TxbFieldDescriptor* nulls = field(FNullFlagsField))
        std::memset(FRecord.data() + nulls->Offset(), 0, size_t(nulls->Length()));
    for (int32_t n = 1; n <= FFieldCount; ++n) {
        const char t = FieldType(n);
        // The number 0 would store the day before year 1, and blanks read elsewhere as a
        // day far past year 9999.
        if (t == 'T' || t == '@') DateTimeClear(n);
        else if (t == 'F' || t == 'N' || binaryField(t)) NumberPut(n, 0);
    }
    // The loop's writes already set their own slots; this also covers the delete flag and the
    // fields set by blanks alone.
    std::fill(FChanged.begin(), FChanged.end(), true);
    RecordEvent(xbeRecordBlanked, FRecNum);
}

int32_t XBO_dBaseFld::FormulaHook(std::string_view, std::string_view, TxbVariant&, char&, bool&) { return -1; }

// A freshly read record has no pending changes.
void XBO_dBaseFld::GetRec(int32_t code) {
    XBO_dBaseDBF::GetRec(code);
    std::fill(FChanged.begin(), FChanged.end(), false);
}

// The memo's size without its block header, clamped at 0; non-memo fields, missing memo files and
// invalid pointers give 0.
int32_t XBO_dBaseFld::MemoSize(int32_t n) {
    const char t = FieldType(n);
    if (t != 'B' && t != 'G' && t != 'M') return 0;
    const double block = NumberGet(n);
    XBobjMemo* memo = MemoFile();
    if (!memo || !(block >= 1) || block > INT32_MAX) return 0;
    return std::max<int32_t>(0, memo->MemoLength(int32_t(block)) - memo->BlockHeaderLength());
}

int32_t XBO_dBaseFld::MemoRead(int32_t n, void* buffer, int32_t length) {
    const char t = FieldType(n);
    if (t != 'B' && t != 'G' && t != 'M') return 0;
    const double block = NumberGet(n);
    XBobjMemo* memo = MemoFile();
    if (!memo || length <= 0) return 0;
    // A pointer outside 1..INT32_MAX is passed to the memo file as block 0.
    int32_t b = (block >= 1 && block <= INT32_MAX) ? int32_t(block) : 0;
    memo->ReadMemo(buffer, b, length);
    return length;
}

void XBO_dBaseFld::MemoWrite(int32_t n, const void* buffer, int32_t length) {
    const char t = FieldType(n);
    if (t != 'B' && t != 'G' && t != 'M') return;
    const double block = NumberGet(n);
    XBobjMemo* memo = MemoFile();
    if (!memo) return;
    int32_t b = (block >= 1 && block <= INT32_MAX) ? int32_t(block) : 0;
    // The value WriteMemo returns becomes the field's new pointer.
    int32_t written = memo->WriteMemo(buffer, b, length);
    // A write that did not happen must not cut the field off from the memo it has.
    if (written > 0 || length <= 0) NumberPut(n, written);
}

// Builds a record image in buffer instead of the current record: buffer is swapped into FRecord,
// blanked and filled by name through StringPut, and the guard swaps it back even when StringPut
// throws. Names are separated by ';' and trimmed; a single name takes the first value, and missing
// or empty optionals store empty text.
void XBO_dBaseFld::PutFieldList(std::vector<uint8_t>& buffer, std::string_view fieldList,
                                const std::vector<std::optional<std::string>>& values) {
    buffer.resize(FRecord.size());
    std::swap(buffer, FRecord);
    rtl::ScopeGuard restore([&] { std::swap(buffer, FRecord); });
    BlankRecord();
    std::vector<std::string> names = rtl::SplitString(fieldList, ';');
    for (auto& name : names) name = rtl::Trim(name);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::optional<std::string>* v = nullptr;
        if (names.size() == 1) v = values.empty() ? nullptr : &values[0];
        else if (i < values.size()) v = &values[i];
        StringPut(names[i], (v && *v) ? std::string_view(**v) : std::string_view());
    }
}

int CodePageOfLanguageDriver(uint8_t id) {
    static const std::pair<uint8_t, uint16_t> kDrivers[] = {
        {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x04, 10000}, {0x08, 865},  {0x09, 437},  {0x0A, 850},
        {0x0B, 437},  {0x0D, 437},  {0x0E, 850},  {0x0F, 437},  {0x10, 850},  {0x11, 437},  {0x12, 850},
        {0x14, 850},  {0x15, 437},  {0x16, 850},  {0x17, 865},  {0x18, 437},  {0x19, 437},  {0x1A, 850},
        {0x1B, 437},  {0x1C, 863},  {0x1D, 850},  {0x1F, 852},  {0x22, 852},  {0x23, 852},  {0x24, 860},
        {0x25, 850},  {0x26, 866},  {0x37, 850},  {0x40, 852},  {0x50, 874},  {0x57, 1252}, {0x58, 1252},
        {0x59, 1252}, {0x64, 852},  {0x65, 866},  {0x66, 865},  {0x67, 861},  {0x6A, 737},  {0x6B, 857},
        {0x6C, 863},  {0x7C, 874},  {0x7D, 1255}, {0x7E, 1256}, {0x86, 737},  {0x87, 852},  {0x88, 857},
        {0x96, 10007}, {0x97, 10029}, {0x98, 10006}, {0xC8, 1250}, {0xC9, 1251}, {0xCA, 1254}, {0xCB, 1253},
        {0xCC, 1257},
    };
    // Linear search of the table above; an identifier not in it gives 0.
    for (const auto& [driver, cp] : kDrivers)
        if (driver == id) return cp;
    return 0;
}

}  // namespace xbase
