/*
 * Computes CRC-32 from tables built at compile time, tidies and checks DOS dates, and reads and
 * writes the local header, central header and end-of-central-directory records. TZipHeaderInfo
 * keeps an entry's name split into directory and file name as host text; StoredName and
 * SetStoredName convert to and from the archive's bytes, which are code page 437 unless the UTF-8
 * flag is set or the name came raw from a Unix host. LocalHeaderMismatch and DataDescriptorLength
 * check what surrounds an entry's data against its central record. TSortedZip orders entries by
 * one of several modes, and its AddAll builds flat keys giving CompareEntries' order for a whole
 * batch.
 */
#include "zip/records.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/rtl/endian.h"
#include "platform/rtl/text.h"

namespace zip {

// ---- CRC-32 (slicing by eight) --------------------------------------------------------

namespace {

// t[0] is the byte-wise table for the reflected polynomial; t[k][i] is byte i's effect carried
// through k further zero bytes, so eight bytes can be folded in with one lookup each.
struct CrcTables {
    std::array<std::array<uint32_t, 256>, 8> t{};
    constexpr CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

// constexpr, so the tables are ready before any thread runs and are never written afterwards.
constexpr CrcTables kCrc;

}  // namespace

const uint32_t* CRCTable() { return kCrc.t[0].data(); }

// Works on the running, uninverted value; callers start from 0xFFFFFFFF and invert at the end, as
// UnicodePathField does.
uint32_t UpdateCRC32(uint8_t b, uint32_t crc) { return kCrc.t[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

uint32_t CRCBuffer(uint32_t crc, const void* buffer, size_t length) {
    auto* p = static_cast<const uint8_t*>(buffer);
    // The first four bytes meet the current CRC and then pass through the most following bytes,
    // which is why they use t[7] to t[4] and the eighth byte uses t[0]. LoadLE32 keeps this
    // independent of host byte order.
    while (length >= 8) {
        uint32_t lo = crc ^ rtl::LoadLE32(p);
        uint32_t hi = rtl::LoadLE32(p + 4);
        crc = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^ kCrc.t[4][lo >> 24] ^
              kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^ kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) crc = kCrc.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

namespace {

// Product of two polynomials modulo the CRC polynomial, in the reflected bit order.
uint32_t MultModP(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    // Bit 31 holds x^0, so a is scanned from its lowest power up while b is multiplied by x each
    // step (a right shift, reduced by the polynomial when bit 0 is set); the loop ends once a has
    // no bits left.
    for (uint32_t m = 1u << 31; m != 0 && a != 0; m >>= 1) {
        if (a & m) {
            product ^= b;
            a &= ~m;
        }
        b = b & 1 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

}  // namespace

// Gives crc as if n zero bytes followed, by multiplying it by x^(8n) built from the set bits of n.
// Since 8n is n times 2^3, bit j of n takes powers[j + 3]: n = 5 multiplies powers[3] and
// powers[5], x^8 times x^32 = x^40.
uint32_t CRCShift(uint32_t crc, uint64_t n) {
    // x^(8n) modulo the polynomial, from the powers x^(2^k) (x^1 is bit 30).
    static const auto powers = [] {
        std::array<uint32_t, 64> t{};
        uint32_t p = 1u << 30;
        for (auto& v : t) {
            v = p;
            p = MultModP(p, p);
        }
        return t;
    }();
    // Multiplying by x^0 leaves a value unchanged, so n = 0 returns crc as given.
    uint32_t factor = 1u << 31;  // x^0
    for (unsigned k = 3; n != 0; n >>= 1, ++k)
        if (n & 1) factor = MultModP(powers[k & 63], factor);
    return MultModP(factor, crc);
}

// ---- dates ------------------------------------------------------------------------------

uint32_t ValidateDosDate(uint32_t value) {
    // The upper half is the date and the lower the time; each field is clamped into range, never
    // rejected. Month 0 becomes 1, a seconds field of 30 or more becomes 29, a year past 119
    // becomes 119. Hour stops at 24 and the day is not checked against its month, so the result
    // can still fail IsConvertibleDosDate.
    uint32_t date = value >> 16, time = value & 0xFFFF;
    uint32_t sec2 = time & 31, minute = (time >> 5) & 63, hour = time >> 11;
    uint32_t day = date & 31, month = (date >> 5) & 15, year = date >> 9;
    if (sec2 >= 30) sec2 = 29;
    if (minute >= 60) minute = 59;
    if (hour > 24) hour = 24;
    if (day == 0) day = 1;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    if (year >= 120) year = 119;
    return (year << 9 | month << 5 | day) << 16 | (hour << 11 | minute << 5 | sec2);
}

// Stricter than ValidateDosDate: also rejects hour 24 and a day past the month's length, with leap
// years found from the year plus 1980.
bool IsConvertibleDosDate(uint32_t value) {
    uint32_t date = value >> 16, time = value & 0xFFFF;
    uint32_t sec2 = time & 31, minute = (time >> 5) & 63, hour = time >> 11;
    uint32_t day = date & 31, month = (date >> 5) & 15, year = (date >> 9) + 1980;
    if (sec2 >= 30 || minute >= 60 || hour >= 24 || month < 1 || month > 12 || day < 1) return false;
    return int(day) <= rtl::DaysInMonth(int(year), int(month));
}

// Compressed size as a rounded percentage of the uncompressed one, kept within 0 to 100: 300 of
// 1000 gives 30, 1200 of 1000 gives 100, and an empty or negative uncompressed size gives 0.
int EntryRate(int64_t uncompressedSize, int64_t compressedSize) {
    if (uncompressedSize <= 0) return 0;
    double r = std::round(double(compressedSize) * 100.0 / double(uncompressedSize));
    if (r > 100) return 100;
    if (r < 0) return 0;
    return int(r);
}

// ---- comments -------------------------------------------------------------------------------

namespace {

const std::string& CommentOrEmpty(const std::optional<std::string>& c) {
    // A static empty string keeps the returned reference valid for any lifetime.
    static const std::string empty;
    return c ? *c : empty;
}

// An empty text means no comment; the length field follows the stored text.
void StoreComment(std::optional<std::string>& slot, uint16_t& length, std::string_view v) {
    if (v.empty()) {
        slot.reset();
        length = 0;
    } else {
        // Cut to 65535 bytes so the 16-bit length field can hold it.
        slot = std::string(v.substr(0, 0xFFFF));
        length = uint16_t(slot->size());
    }
}

}  // namespace

// ---- TZipHeaderInfo ------------------------------------------------------------------------

void TZipHeaderInfo::SetDefaults() {
    // Resets every field, the cached sort key and raw-name mark included; CRC32 starts from the
    // running initial value.
    VersionMadeBy = 20;
    VersionNeeded = 20;
    Flags = 0;
    CompressionMethod = 8;
    LastModFileDateTime = 0;
    CRC32 = 0xFFFFFFFF;
    CompressedSize = 0;
    UncompressedSize = 0;
    FileNameLength = 0;
    ExtraFieldLength = 0;
    FileCommentLength = 0;
    DiskNumberStart = 0;
    InternalFileAttributes = 1;
    ExternalFileAttributes = 32;
    RelativeOffsetOfLocalHeader = 0;
    CentralOffset = 0;
    Selected = 0;
    SaveMe = 0;
    CentralExtra.clear();
    FFileName.clear();
    FDirectory.clear();
    FComment.reset();
    FSortKey.reset();
    FRawName = false;
}

void TZipHeaderInfo::Assign(const TZipHeaderInfo& o) {
    // Self-assignment returns early; otherwise every field is copied, the cached sort key too.
    if (this == &o) return;
    VersionMadeBy = o.VersionMadeBy;
    VersionNeeded = o.VersionNeeded;
    Flags = o.Flags;
    CompressionMethod = o.CompressionMethod;
    LastModFileDateTime = o.LastModFileDateTime;
    CRC32 = o.CRC32;
    CompressedSize = o.CompressedSize;
    UncompressedSize = o.UncompressedSize;
    FileNameLength = o.FileNameLength;
    ExtraFieldLength = o.ExtraFieldLength;
    FileCommentLength = o.FileCommentLength;
    DiskNumberStart = o.DiskNumberStart;
    InternalFileAttributes = o.InternalFileAttributes;
    ExternalFileAttributes = o.ExternalFileAttributes;
    RelativeOffsetOfLocalHeader = o.RelativeOffsetOfLocalHeader;
    CentralOffset = o.CentralOffset;
    Selected = o.Selected;
    SaveMe = o.SaveMe;
    CentralExtra = o.CentralExtra;
    FFileName = o.FFileName;
    FDirectory = o.FDirectory;
    FComment = o.FComment;
    FSortKey = o.FSortKey;
    FRawName = o.FRawName;
}

void TZipHeaderInfo::SetFileName(std::string_view v) {
    // An unchanged name skips NamesChanged.
    if (v == FFileName) return;
    FFileName = v;
    NamesChanged();
}

void TZipHeaderInfo::SetDirectory(std::string_view v) {
    std::string d(v);
    // A non-empty directory always ends in '/', so "a" and "a/" are the same directory.
    if (!d.empty() && d.back() != '/') d += '/';
    if (d == FDirectory) return;
    FDirectory = std::move(d);
    NamesChanged();
}

const std::string& TZipHeaderInfo::FileComment() const { return CommentOrEmpty(FComment); }

void TZipHeaderInfo::SetFileComment(std::string_view v) { StoreComment(FComment, FileCommentLength, v); }

// Any of these fields at its all-ones value means the real value lives in a Zip64 extra field.
bool TZipHeaderInfo::HasZip64Markers() const {
    return CompressedSize == 0xFFFFFFFF || UncompressedSize == 0xFFFFFFFF ||
           RelativeOffsetOfLocalHeader == 0xFFFFFFFF || DiskNumberStart == 0xFFFF;
}

// Accepts only shortest-form UTF-8 up to U+10FFFF without surrogates: lead bytes 80 to C1 and F5
// to FF are refused outright, overlong three- and four-byte forms by the code point checks below.
bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        uint8_t c = uint8_t(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return false;
        // The n continuation bytes sit at i+1 to i+n, so i+n must be inside the text: a lone C3 at
        // the end gives 0+1 >= 1 and fails.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            uint8_t t = uint8_t(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

// Walks tag, length and data records (two, two and length bytes) and gives the first record with
// tag; a record running past the end stops the walk, so fields after a damaged one are not found.
std::optional<std::string_view> ExtraField(std::string_view extra, uint16_t tag) {
    size_t i = 0;
    while (i + 4 <= extra.size()) {
        auto* p = reinterpret_cast<const uint8_t*>(extra.data() + i);
        size_t len = rtl::LoadLE16(p + 2);
        if (i + 4 + len > extra.size()) break;
        if (rtl::LoadLE16(p) == tag) return extra.substr(i + 4, len);
        i += 4 + len;
    }
    return std::nullopt;
}

// An empty result means no usable field, since an empty or invalid UTF-8 name is refused too.
std::string UnicodePathField(std::string_view extra, std::string_view storedName) {
    auto f = ExtraField(extra, 0x7075);
    // Version 1, then the CRC of the name it stands for: a field left behind by a tool
    // that renamed the entry no longer matches and is ignored.
    if (!f || f->size() < 6 || f->front() != 1 ||
        rtl::LoadLE32(reinterpret_cast<const uint8_t*>(f->data()) + 1) !=
            ~CRCBuffer(0xFFFFFFFF, storedName.data(), storedName.size()))
        return {};
    // One version byte and four CRC bytes come before the name.
    std::string_view name = f->substr(5);
    return IsValidUtf8(name) ? std::string(name) : std::string();
}

// Empty when the local header agrees with the central one, else a reason naming what differs.
std::string LocalHeaderMismatch(std::string_view bytes, const TZipHeaderInfo& central, std::string_view storedName) {
    auto* r = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() < LocalHeaderSize || rtl::LoadLE32(r) != LocalHeaderSig) return "there is no local header at its offset";
    size_t nameLength = rtl::LoadLE16(r + 26);
    if (nameLength != storedName.size() || bytes.size() < LocalHeaderSize + nameLength ||
        !SameStoredName(bytes.substr(LocalHeaderSize, nameLength), storedName))
        return "its local header gives another name";
    std::vector<const char*> differ;
    uint16_t flags = rtl::LoadLE16(r + 6);
    if (rtl::LoadLE16(r + 8) != central.CompressionMethod) differ.push_back("method");
    // Only the encryption and data-descriptor bits must agree; other flag bits may differ between
    // the two headers.
    if ((flags ^ central.Flags) & (FlagEncrypted | FlagDataDescriptor | FlagStrongEncryption)) differ.push_back("flags");
    // With a data descriptor flagged on either side, CRC and sizes are left unchecked, as the
    // local header need not hold them then.
    if (!((flags | central.Flags) & FlagDataDescriptor)) {
        uint64_t csize = rtl::LoadLE32(r + 18), usize = rtl::LoadLE32(r + 22);
        if (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF) {
            // Zip64: the uncompressed size first, then the compressed one, each only where
            // the header holds the marker.
            std::string_view extra = bytes.substr(LocalHeaderSize + nameLength, rtl::LoadLE16(r + 28));
            if (auto z = ExtraField(extra, 0x0001)) {
                size_t at = 0;
                for (uint64_t* v : {&usize, &csize}) {
                    // The offset moves only past a value actually read: with only the compressed
                    // size marked, it is read from the first 8 bytes.
                    if (*v != 0xFFFFFFFF || z->size() < at + 8) continue;
                    *v = rtl::LoadLE64(reinterpret_cast<const uint8_t*>(z->data()) + at);
                    at += 8;
                }
            }
        }
        if (rtl::LoadLE32(r + 14) != central.CRC32) differ.push_back("CRC");
        if (csize != central.CompressedSize) differ.push_back("compressed size");
        if (usize != central.UncompressedSize) differ.push_back("uncompressed size");
    }
    if (differ.empty()) return {};
    std::string why = "its local header disagrees on the ";
    for (size_t i = 0; i < differ.size(); ++i)
        why += (i == 0 ? "" : i + 1 == differ.size() ? " and " : ", ") + std::string(differ[i]);
    return why;
}

// Tries the descriptor with and then without signature, in the width the zip64 hint suggests
// first, and gives the length of the first form whose CRC and sizes match the central record: 16
// or 12 bytes with 32-bit sizes, 24 or 20 with 64-bit ones; 0 when none match.
int DataDescriptorLength(std::string_view bytes, const TZipHeaderInfo& central, bool zip64) {
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const int widths[2] = {zip64 ? 8 : 4, zip64 ? 4 : 8};
    for (int wide : widths) {
        for (int sig : {4, 0}) {
            size_t length = size_t(sig + 4 + 2 * wide);
            if (bytes.size() < length || (sig && rtl::LoadLE32(p) != DataDescriptorSig)) continue;
            const uint8_t* d = p + sig;
            auto size = [&](int k) { return wide == 8 ? rtl::LoadLE64(d + 4 + 8 * k) : rtl::LoadLE32(d + 4 + 4 * k); };
            if (rtl::LoadLE32(d) == central.CRC32 && size(0) == central.CompressedSize && size(1) == central.UncompressedSize)
                return int(length);
        }
    }
    return 0;
}

std::string TZipHeaderInfo::StoredName() const {
    std::string full = FDirectory + FFileName;
    // Under the UTF-8 flag, or for a raw Unix name, the bytes go out as held; otherwise the name
    // is converted to code page 437.
    if ((Flags & FlagUtf8) || FRawName) return full;
    return rtl::AnsiToOem(full, rtl::OemCodePage::cp437);
}

void TZipHeaderInfo::SetStoredName(std::string_view stored) {
    bool ascii = std::all_of(stored.begin(), stored.end(), [](char c) { return uint8_t(c) < 0x80; });
    // Archivers on Unix store the names as the file system gives them (UTF-8 on any
    // current system, other bytes on an older one) without setting the flag, and other
    // tools there give the files those very bytes back; names from DOS and Windows are
    // OEM text.
    bool fromUnix = (VersionMadeBy >> 8) == 3;
    // A non-ASCII name from Unix without the UTF-8 flag is kept as raw bytes, so StoredName writes
    // back exactly what was read.
    FRawName = !ascii && !(Flags & FlagUtf8) && fromUnix;
    std::string name = (ascii || fromUnix || (Flags & FlagUtf8)) ? std::string(stored)
                                                                 : rtl::OemToAnsi(stored, rtl::OemCodePage::cp437);
    // Archivers on DOS and Windows stored "\" between folders; in a name from a Unix
    // host it is a character of the name.
    if (!fromUnix) std::replace(name.begin(), name.end(), '\\', '/');
    size_t p = name.rfind('/');
    FDirectory = p == std::string::npos ? std::string() : name.substr(0, p + 1);
    FFileName = p == std::string::npos ? name : name.substr(p + 1);
    // The name changed, so the cached sort key is rebuilt on next use.
    FSortKey.reset();
    // Length of the stored bytes, not of the converted name, clamped to 16 bits.
    FileNameLength = uint16_t(std::min<size_t>(stored.size(), 0xFFFF));
}

bool TZipHeaderInfo::TakeUnicodePath(std::string_view extra, std::string_view stored) {
    // An entry already flagged UTF-8 keeps its name; otherwise a valid field sets the flag and
    // replaces the name, which is then also what StoredName writes.
    if (Flags & FlagUtf8) return false;
    std::string name = UnicodePathField(extra, stored);
    if (name.empty()) return false;
    Flags |= FlagUtf8;
    SetStoredName(name);
    return true;
}

const std::string& TZipHeaderInfo::SortKey() const {
    // Built once from the upper-cased full name and kept until SetStoredName or SetDefaults resets
    // it.
    if (!FSortKey) FSortKey = rtl::AnsiUpperCase(FDirectory + FFileName);
    return *FSortKey;
}

void TZipHeaderInfo::FromLocalRecord(const uint8_t* r, std::string_view storedName) {
    // The local record lacks made-by, comment, disk and attribute fields, so they are zeroed; the
    // header's offset is set by ReadLocalHeader.
    VersionMadeBy = 0;
    VersionNeeded = rtl::LoadLE16(r + 4);
    Flags = rtl::LoadLE16(r + 6);
    CompressionMethod = rtl::LoadLE16(r + 8);
    LastModFileDateTime = ValidateDosDate(rtl::LoadLE16(r + 10) | uint32_t(rtl::LoadLE16(r + 12)) << 16);
    CRC32 = rtl::LoadLE32(r + 14);
    CompressedSize = rtl::LoadLE32(r + 18);
    UncompressedSize = rtl::LoadLE32(r + 22);
    ExtraFieldLength = rtl::LoadLE16(r + 28);
    FileCommentLength = 0;
    DiskNumberStart = 0;
    InternalFileAttributes = 0;
    ExternalFileAttributes = 0;
    FComment.reset();
    SetStoredName(storedName);
}

void TZipHeaderInfo::FromCentralRecord(const uint8_t* r, std::string_view storedName) {
    // Central offsets run two bytes behind the local ones, the version-made-by field coming first
    // at 4.
    VersionMadeBy = rtl::LoadLE16(r + 4);
    VersionNeeded = rtl::LoadLE16(r + 6);
    Flags = rtl::LoadLE16(r + 8);
    CompressionMethod = rtl::LoadLE16(r + 10);
    LastModFileDateTime = ValidateDosDate(rtl::LoadLE16(r + 12) | uint32_t(rtl::LoadLE16(r + 14)) << 16);
    CRC32 = rtl::LoadLE32(r + 16);
    CompressedSize = rtl::LoadLE32(r + 20);
    UncompressedSize = rtl::LoadLE32(r + 24);
    ExtraFieldLength = rtl::LoadLE16(r + 30);
    FileCommentLength = rtl::LoadLE16(r + 32);
    DiskNumberStart = rtl::LoadLE16(r + 34);
    InternalFileAttributes = rtl::LoadLE16(r + 36);
    ExternalFileAttributes = rtl::LoadLE32(r + 38);
    RelativeOffsetOfLocalHeader = rtl::LoadLE32(r + 42);
    FComment.reset();
    SetStoredName(storedName);
}

void TZipHeaderInfo::WriteLocalHeader(rtl::TStream& s) {
    // The position is kept in 32 bits.
    RelativeOffsetOfLocalHeader = uint32_t(s.GetPosition());
    std::string bytes = LocalHeaderBytes();
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

std::string TZipHeaderInfo::LocalHeaderBytes() const {
    std::string name = StoredName();
    uint8_t r[LocalHeaderSize];
    rtl::StoreLE32(r, LocalHeaderSig);
    rtl::StoreLE16(r + 4, VersionNeeded);
    rtl::StoreLE16(r + 6, Flags);
    rtl::StoreLE16(r + 8, CompressionMethod);
    rtl::StoreLE16(r + 10, uint16_t(LastModFileDateTime));
    rtl::StoreLE16(r + 12, uint16_t(LastModFileDateTime >> 16));
    rtl::StoreLE32(r + 14, CRC32);
    rtl::StoreLE32(r + 18, CompressedSize);
    rtl::StoreLE32(r + 22, UncompressedSize);
    // The length is that of the bytes StoredName gives, not FileNameLength.
    rtl::StoreLE16(r + 26, uint16_t(name.size()));
    rtl::StoreLE16(r + 28, ExtraFieldLength);
    return std::string(reinterpret_cast<const char*>(r), sizeof r) + name;
}

void TZipHeaderInfo::WriteCentralHeader(rtl::TStream& s) {
    std::string name = StoredName();
    // Never more than the text held: a comment cut short by a damaged file keeps its declared length.
    uint16_t commentLen = FComment ? uint16_t(std::min<size_t>(FileCommentLength, FComment->size())) : 0;
    uint8_t r[CentralHeaderSize];
    rtl::StoreLE32(r, CentralHeaderSig);
    rtl::StoreLE16(r + 4, VersionMadeBy);
    rtl::StoreLE16(r + 6, VersionNeeded);
    rtl::StoreLE16(r + 8, Flags);
    rtl::StoreLE16(r + 10, CompressionMethod);
    rtl::StoreLE16(r + 12, uint16_t(LastModFileDateTime));
    rtl::StoreLE16(r + 14, uint16_t(LastModFileDateTime >> 16));
    rtl::StoreLE32(r + 16, CRC32);
    rtl::StoreLE32(r + 20, CompressedSize);
    rtl::StoreLE32(r + 24, UncompressedSize);
    rtl::StoreLE16(r + 28, uint16_t(name.size()));
    uint16_t extraLen = uint16_t(std::min<size_t>(CentralExtra.size(), 0xFFFF));
    rtl::StoreLE16(r + 30, extraLen);
    rtl::StoreLE16(r + 32, commentLen);
    rtl::StoreLE16(r + 34, DiskNumberStart);
    rtl::StoreLE16(r + 36, InternalFileAttributes);
    rtl::StoreLE32(r + 38, ExternalFileAttributes);
    rtl::StoreLE32(r + 42, RelativeOffsetOfLocalHeader);
    s.WriteBuffer(r, sizeof r);
    if (!name.empty()) s.WriteBuffer(name.data(), int64_t(name.size()));
    if (extraLen) s.WriteBuffer(CentralExtra.data(), extraLen);
    if (commentLen) s.WriteBuffer(FComment->data(), commentLen);
}

bool TZipHeaderInfo::ReadLocalHeader(rtl::TStream& s) {
    int64_t start = s.GetPosition();
    uint8_t r[LocalHeaderSize];
    // On any short read or wrong signature the stream goes back to where it was, so the caller can
    // try something else; on success it stops right after the name.
    if (s.Read(r, sizeof r) == sizeof r && rtl::LoadLE32(r) == LocalHeaderSig) {
        std::string name(rtl::LoadLE16(r + 26), '\0');
        if (name.empty() || s.Read(name.data(), int64_t(name.size())) == int64_t(name.size())) {
            FromLocalRecord(r, name);
            RelativeOffsetOfLocalHeader = uint32_t(start);
            return true;
        }
    }
    s.Seek(start, rtl::TSeekOrigin::soBeginning);
    return false;
}

bool TZipHeaderInfo::ReadCentralHeader(rtl::TStream& s, const TNextDiskFunc& nextDisk, std::string* rawName) {
    int64_t start = s.GetPosition();
    rtl::TStream* cur = &s;
    uint8_t r[CentralHeaderSize];
    int64_t got = s.Read(r, sizeof r);
    if (got < 0) got = 0;
    // A record cut by the end of a disk continues on the next: with nothing read, or a partial
    // read starting with the signature, the rest comes from nextDisk's stream. With 20 bytes left,
    // the other CentralHeaderSize minus 20 are read there.
    if (got < CentralHeaderSize && nextDisk && (got == 0 || (got >= 4 && rtl::LoadLE32(r) == CentralHeaderSig))) {
        cur = nextDisk();
        if (cur) {
            int64_t more = cur->Read(r + got, CentralHeaderSize - got);
            if (more > 0) got += more;
        }
    }
    if (cur && got == CentralHeaderSize && rtl::LoadLE32(r) == CentralHeaderSig) {
        std::string name(rtl::LoadLE16(r + 28), '\0');
        if (name.empty() || cur->Read(name.data(), int64_t(name.size())) == int64_t(name.size())) {
            // The extra field is read only for a name that may have a UTF-8 form in it.
            std::string extra;
            // Only needed when the name is not already flagged UTF-8, for TakeUnicodePath.
            if (!(rtl::LoadLE16(r + 8) & FlagUtf8) && rtl::LoadLE16(r + 30) > 0) {
                extra.resize(rtl::LoadLE16(r + 30));
                int64_t got = cur->Read(extra.data(), int64_t(extra.size()));
                extra.resize(size_t(std::max<int64_t>(got, 0)));
            }
            // Skips whatever of the extra field was not read, and the comment, leaving the stream
            // at the next record; the comment text itself is not kept.
            int64_t skip = int64_t(rtl::LoadLE16(r + 30)) - int64_t(extra.size()) + rtl::LoadLE16(r + 32);
            if (skip) cur->Seek(skip, rtl::TSeekOrigin::soCurrent);
            FromCentralRecord(r, name);
            TakeUnicodePath(extra, name);
            // The offset is where the record began on the first stream, even when it continued on
            // the next disk.
            CentralOffset = uint32_t(start);
            if (rawName) *rawName = std::move(name);
            return true;
        }
    }
    // A stream from nextDisk is left where it is; only the first goes back.
    if (cur == &s) s.Seek(start, rtl::TSeekOrigin::soBeginning);
    return false;
}

// ---- TEndCentral ---------------------------------------------------------------------------

void TEndCentral::Clear() {
    Signature = EndCentralSig;
    ThisDisk = CentralStartDisk = EntriesOnDisk = TotalEntries = 0;
    CentralSize = CentralOffset = 0;
    ZipCommentLength = 0;
    ZipCommentOffset = 0;
    RecordOffset = 0;
    Modified = 0;
    FComment.reset();
}

void TEndCentral::Assign(const TEndCentral& o) {
    if (this == &o) return;
    Signature = o.Signature;
    ThisDisk = o.ThisDisk;
    CentralStartDisk = o.CentralStartDisk;
    EntriesOnDisk = o.EntriesOnDisk;
    TotalEntries = o.TotalEntries;
    CentralSize = o.CentralSize;
    CentralOffset = o.CentralOffset;
    ZipCommentLength = o.ZipCommentLength;
    ZipCommentOffset = o.ZipCommentOffset;
    RecordOffset = o.RecordOffset;
    Modified = o.Modified;
    FComment = o.FComment;
}

const std::string& TEndCentral::ZipComment() const { return CommentOrEmpty(FComment); }

void TEndCentral::SetComment(std::string_view v) { StoreComment(FComment, ZipCommentLength, v); }

bool TEndCentral::HasZip64Markers() const {
    return ThisDisk == 0xFFFF || CentralStartDisk == 0xFFFF || EntriesOnDisk == 0xFFFF || TotalEntries == 0xFFFF ||
           CentralSize == 0xFFFFFFFF || CentralOffset == 0xFFFFFFFF;
}

bool TEndCentral::FindEndCentral(rtl::TStream& s) {
    int64_t size = s.GetSize();
    // The record alone takes 22 bytes, so a shorter file cannot hold one.
    if (size <= 21) return false;
    int64_t block = std::min(size, EndCentralSearchSize);
    std::vector<uint8_t> buf(static_cast<size_t>(block));
    s.Seek(size - block, rtl::TSeekOrigin::soBeginning);
    if (s.Read(buf.data(), block) != block) return false;
    // The nearest record whose comment ends exactly at the end of the file wins, so that
    // signature bytes inside a comment are not taken for the record; failing that (bytes
    // appended behind the archive), the nearest record.
    int64_t best = -1;
    // Scans backward from the last place a full record fits, testing one byte before loading the
    // whole signature.
    for (int64_t i = block - EndCentralRecordSize; i >= 0; --i) {
        const uint8_t* r = buf.data() + i;
        if (r[0] != 'P' || rtl::LoadLE32(r) != EndCentralSig) continue;
        if (i + EndCentralRecordSize + rtl::LoadLE16(r + 20) == block) {
            best = i;
            break;
        }
        if (best < 0) best = i;
    }
    if (best < 0) return false;
    const uint8_t* r = buf.data() + best;
    ThisDisk = rtl::LoadLE16(r + 4);
    CentralStartDisk = rtl::LoadLE16(r + 6);
    EntriesOnDisk = rtl::LoadLE16(r + 8);
    TotalEntries = rtl::LoadLE16(r + 10);
    CentralSize = rtl::LoadLE32(r + 12);
    CentralOffset = rtl::LoadLE32(r + 16);
    ZipCommentLength = rtl::LoadLE16(r + 20);
    // An absolute file position: the start of the read block plus the record's place in it.
    RecordOffset = size - block + best;
    // The comment follows the record (the same as size - length for a well-formed file).
    ZipCommentOffset = RecordOffset + EndCentralRecordSize;
    // The comment text is not read here; only its length and offset are.
    FComment.reset();
    return true;
}

void TEndCentral::WriteEndCentral(rtl::TStream& s) {
    uint16_t commentLen = FComment ? uint16_t(std::min<size_t>(ZipCommentLength, FComment->size())) : 0;
    uint8_t r[EndCentralRecordSize];
    rtl::StoreLE32(r, EndCentralSig);
    rtl::StoreLE16(r + 4, ThisDisk);
    rtl::StoreLE16(r + 6, CentralStartDisk);
    rtl::StoreLE16(r + 8, EntriesOnDisk);
    rtl::StoreLE16(r + 10, TotalEntries);
    rtl::StoreLE32(r + 12, CentralSize);
    rtl::StoreLE32(r + 16, CentralOffset);
    rtl::StoreLE16(r + 20, commentLen);
    s.WriteBuffer(r, sizeof r);
    if (commentLen) s.WriteBuffer(FComment->data(), commentLen);
}

// ---- entry orders ---------------------------------------------------------------------------

namespace {

// Three-way compare using only <, giving -1, 0 or 1.
template <class T>
int Cmp(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

int ArchiveOrder(const TZipHeaderInfo& a, const TZipHeaderInfo& b) {
    int c = Cmp(a.DiskNumberStart, b.DiskNumberStart);
    return c ? c : Cmp(a.RelativeOffsetOfLocalHeader, b.RelativeOffsetOfLocalHeader);
}

// Dates that do not convert key as 0, so they sort after every real date in the newest-first
// order.
uint32_t DateKey(const TZipHeaderInfo& e) {
    uint32_t v = ValidateDosDate(e.LastModFileDateTime);
    return IsConvertibleDosDate(v) ? v : 0;
}

int CompareBytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Names that differ only in case are different files here: the name orders show them
// side by side, and the exact bytes decide between them.
int ExactNameOrder(const TZipHeaderInfo& a, const TZipHeaderInfo& b, TZipSortMode mode) {
    // Compares as raw bytes the parts the mode looked at: the file name alone for ByFileName, the
    // directory alone for ByDirectoryName, both for ByName.
    int c = mode == TZipSortMode::ByFileName ? 0 : CompareBytes(a.Directory(), b.Directory());
    return c || mode == TZipSortMode::ByDirectoryName ? c : CompareBytes(a.FileName(), b.FileName());
}

}  // namespace

int TSortedZip::CompareEntries(const TZipHeaderInfo& a, const TZipHeaderInfo& b, TZipSortMode mode) {
    switch (mode) {
        case TZipSortMode::ByName: {
            // Case-insensitive first, through the upper-cased key; exact bytes only break ties.
            int c = CompareBytes(a.SortKey(), b.SortKey());
            return c ? c : ExactNameOrder(a, b, mode);
        }
        case TZipSortMode::ByFileName: {
            std::string_view ka = a.SortKey(), kb = b.SortKey();
            // The key's slice after the directory's length is the file name, and the slice before
            // it the directory.
            int c = CompareBytes(ka.substr(a.Directory().size()), kb.substr(b.Directory().size()));
            return c ? c : ExactNameOrder(a, b, mode);
        }
        case TZipSortMode::ByDirectoryName: {
            std::string_view ka = a.SortKey(), kb = b.SortKey();
            int c = CompareBytes(ka.substr(0, a.Directory().size()), kb.substr(0, b.Directory().size()));
            return c ? c : ExactNameOrder(a, b, mode);
        }
        // Newer or larger first; archive order separates the rest, so no two entries
        // compare equal and the relation stays a strict weak ordering.
        case TZipSortMode::ByDate: {
            int c = Cmp(DateKey(b), DateKey(a));
            return c ? c : ArchiveOrder(a, b);
        }
        case TZipSortMode::ByCompressedSize: {
            int c = Cmp(b.CompressedSize, a.CompressedSize);
            return c ? c : ArchiveOrder(a, b);
        }
        case TZipSortMode::ByUnCompressedSize: {
            int c = Cmp(b.UncompressedSize, a.UncompressedSize);
            return c ? c : ArchiveOrder(a, b);
        }
        // No tie-break: entries of equal rate compare equal, so the duplicates policy decides
        // among them.
        case TZipSortMode::ByRate:
            return Cmp(EntryRate(b.UncompressedSize, b.CompressedSize), EntryRate(a.UncompressedSize, a.CompressedSize));
        case TZipSortMode::ByNone:
            return ArchiveOrder(a, b);
    }
    return 0;
}

void TSortedZip::AddAll(const std::vector<rtl::TObject*>& items) {
    if (!FItems.empty() || items.size() < 8) {
        TSortedObjectList::AddAll(items);
        return;
    }
    // One record per entry whose lexicographic order is CompareEntries' order.
    struct Rec {
        std::string_view s;
        uint64_t k1, k2;
        rtl::TObject* p;
    };
    std::vector<Rec> recs;
    recs.reserve(items.size());
    for (auto* o : items) {
        auto& e = *static_cast<const TZipHeaderInfo*>(o);
        // Disk in the upper 32 bits and offset in the lower gives ArchiveOrder as one integer.
        uint64_t archive = uint64_t(e.DiskNumberStart) << 32 | e.RelativeOffsetOfLocalHeader;
        Rec r{{}, 0, 0, o};
        switch (SortMode) {
            case TZipSortMode::ByName: r.s = e.SortKey(); break;
            case TZipSortMode::ByFileName: r.s = std::string_view(e.SortKey()).substr(e.Directory().size()); break;
            case TZipSortMode::ByDirectoryName: r.s = std::string_view(e.SortKey()).substr(0, e.Directory().size()); break;
            // Complementing turns ascending into descending: sizes 10 and 20 give ~20 below ~10,
            // so 20 comes first, as Cmp(b, a) orders them.
            case TZipSortMode::ByDate: r.k1 = ~uint64_t(DateKey(e)); r.k2 = archive; break;
            case TZipSortMode::ByCompressedSize: r.k1 = ~uint64_t(e.CompressedSize); r.k2 = archive; break;
            case TZipSortMode::ByUnCompressedSize: r.k1 = ~uint64_t(e.UncompressedSize); r.k2 = archive; break;
            // 100 minus the rate puts higher rates first; with no archive key, equal rates stay
            // equal.
            case TZipSortMode::ByRate: r.k1 = uint64_t(100 - EntryRate(e.UncompressedSize, e.CompressedSize)); break;
            case TZipSortMode::ByNone: r.k1 = archive; break;
        }
        recs.push_back(r);
    }
    bool names = SortMode == TZipSortMode::ByName || SortMode == TZipSortMode::ByFileName ||
                 SortMode == TZipSortMode::ByDirectoryName;
    // Key string first, then exact name bytes in the name modes, then the numeric keys.
    auto less = [&](const Rec& a, const Rec& b) {
        if (int c = a.s.compare(b.s)) return c < 0;
        if (names)
            if (int c = ExactNameOrder(*static_cast<const TZipHeaderInfo*>(a.p), *static_cast<const TZipHeaderInfo*>(b.p), SortMode))
                return c < 0;
        if (a.k1 != b.k1) return a.k1 < b.k1;
        return a.k2 < b.k2;
    };
    bool unique = SortMode == TZipSortMode::ByDate || SortMode == TZipSortMode::ByCompressedSize ||
                  SortMode == TZipSortMode::ByUnCompressedSize || SortMode == TZipSortMode::ByNone;
    // Keys that end in the archive position are all distinct: no stability needed.
    if (unique)
        std::sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.k1 != b.k1 ? a.k1 < b.k1 : a.k2 < b.k2; });
    else
        std::stable_sort(recs.begin(), recs.end(), less);
    std::vector<rtl::TObject*> sorted;
    std::vector<size_t> runEnds;
    sorted.reserve(recs.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        sorted.push_back(recs[i].p);
        // Neighbours neither of which is less than the other share a run, handed to
        // StoreSortedRuns for the duplicates policy as in the base AddAll.
        if (i + 1 == recs.size() || less(recs[i], recs[i + 1])) runEnds.push_back(i + 1);
    }
    StoreSortedRuns(std::move(sorted), runEnds);
}

}  // namespace zip
