/*
 * Reads, writes and builds compound indexes made of 512-byte nodes, where a directory tag maps
 * upper-cased tag names to the offsets of each tag's 1024-byte header. XBobjCDXTag turns values
 * into byte keys in NormalizeKey, optionally through GeneralCollation. It decodes interior and
 * compressed leaf nodes in ReadPage and encodes them in WritePage, splitting any node that
 * overflows. BuildTag writes a whole tag bottom-up from sorted keys. XBobjCDXFile opens the
 * directory and then one tag per directory entry, refuses the whole file if any header fails its
 * checks, and keeps the change counter at file offset 8 in step with other programs.
 */
#include "xbase/cdx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/rtl/endian.h"
#include "xbase/sort.h"

namespace xbase {

namespace {

// Size of every node and the alignment every node offset must keep; tag headers span two nodes.
constexpr int32_t cdxNode = 512;

// The GENERAL collation: primary weights, secondary marks and the expansion table.
struct TGeneral {
    // P holds a primary weight per byte value and S a secondary mark; an S of zero contributes no
    // mark.
    uint8_t P[256] = {}, S[256] = {};
    TGeneral() {
        // With step set, weights rise from w (range(0x30, 0x39, 86, true) gives 0x30→86 up to
        // 0x39→95); without it, every byte in the range gets w.
        auto range = [&](int a, int b, int w, bool step) {
            for (int c = a; c <= b; ++c) P[c] = uint8_t(step ? w + (c - a) : w);
        };
        range(0x00, 0x08, 16, false);
        P[0x09] = 17;
        range(0x0A, 0x1F, 16, false);
        P[0x20] = 17;
        range(0x21, 0x2F, 18, true);
        range(0x30, 0x39, 86, true);
        range(0x3A, 0x40, 33, true);
        const uint8_t letters[26] = {96,  97,  98,  100, 102, 103, 104, 105, 106, 107, 108, 109, 111,
                                     112, 114, 115, 116, 117, 118, 119, 120, 122, 123, 124, 125, 126};
        // Upper and lower case get the same primary weight, so case alone never changes the
        // primary string.
        for (int i = 0; i < 26; ++i) P['A' + i] = P['a' + i] = letters[i];
        range(0x5B, 0x60, 40, true);
        range(0x7B, 0x7E, 46, true);
        range(0x7F, 0x81, 16, false);
        const uint8_t high[] = {24, 50, 19, 51, 52, 53, 54, 55, 118, 24, 0};  // 0x82..0x8C
        for (int i = 0; i < 11; ++i) P[0x82 + i] = high[i];
        range(0x8D, 0x90, 16, false);
        range(0x91, 0x92, 24, false);
        range(0x93, 0x94, 19, false);
        P[0x95] = 56;
        range(0x96, 0x97, 30, false);
        P[0x98] = 57;
        P[0x99] = 58;
        P[0x9A] = 118;
        P[0x9B] = 24;
        P[0x9C] = 0;
        range(0x9D, 0x9E, 16, false);
        P[0x9F] = 125;
        P[0xA0] = 32;
        range(0xA1, 0xAA, 59, true);
        const uint8_t a[] = {19, 69, 30, 70, 71, 72, 73, 88, 89, 74, 75, 76, 77, 78, 87, 79, 19, 80, 81, 82, 83};  // 0xAB..0xBF
        for (int i = 0; i < 21; ++i) P[0xAB + i] = a[i];
        // The 0xC0 and 0xE0 blocks receive identical weights and marks, so each byte there shares
        // them with the byte 0x20 above or below it.
        for (int base : {0xC0, 0xE0}) {
            range(base + 0x00, base + 0x05, 96, false);
            P[base + 0x06] = 6;
            P[base + 0x07] = 98;
            range(base + 0x08, base + 0x0B, 102, false);
            range(base + 0x0C, base + 0x0F, 106, false);
            P[base + 0x10] = 101;
            P[base + 0x11] = 112;
            range(base + 0x12, base + 0x16, 114, false);
            P[base + 0x18] = 129;
            range(base + 0x19, base + 0x1C, 120, false);
            P[base + 0x1D] = 125;
            P[base + 0x1E] = 18;
            const uint8_t marks[30] = {0x22, 0x21, 0x23, 0x25, 0x24, 0x26, 0x80, 0x27, 0x22, 0x21,
                                       0x23, 0x24, 0x22, 0x21, 0x23, 0x24, 0,    0x25, 0x22, 0x21,
                                       0x23, 0x25, 0x24, 0,    0,    0x22, 0x21, 0x23, 0x24, 0x21};
            for (int i = 0; i < 30; ++i) S[base + i] = marks[i];
        }
        // Positions base+0x17 and base+0x1F are skipped by the shared block and set one by one
        // here.
        P[0xD7] = 84;
        P[0xDF] = 12;
        P[0xF7] = 85;
        P[0xFF] = 125;
        for (char c : std::string("ACEINOSUY")) S[uint8_t(c)] = S[uint8_t(c + 0x20)] = 0x20;
        S[0x8A] = S[0x9A] = 0x28;
        // A mark of 0x80 is not emitted itself; GeneralCollation takes replacement marks from
        // kGeneralX instead.
        for (int c : {0x8C, 0x9C, 0xC6, 0xDE, 0xDF, 0xE6, 0xFE}) S[c] = 0x80;
        S[0x9F] = S[0xFF] = 0x24;
        S[0xA0] = 0x21;
    }
};

// Indexed by weight plus offset: w+1 selects expansion, w+2 and w+4 give primary bytes, w0+3 and
// w0+5 give marks. With w at most 24, the highest index read is 29, inside 32.
constexpr uint8_t kGeneralX[32] = {0, 2, 114, 32, 102, 32, 0, 2, 96, 32, 102, 32, 0, 2, 118, 32,
                                   118, 32, 0, 2, 119, 0, 105, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Built once on first use; a function-local static is initialised thread-safely in C++11.
const TGeneral& general() {
    static const TGeneral g;
    return g;
}

}  // namespace

// Emits one or two primary bytes per input byte and collects secondary marks ORed with 0xF0; the
// result is all primaries, then all marks. Example "ab": primary 96, 97; 'a' has mark 0x20, which
// becomes 0xF0 and is then stripped as trailing, so the result is the two bytes 96, 97.
std::string GeneralCollation(std::string_view text) {
    const TGeneral& g = general();
    std::string primary, second;
    for (unsigned char c : text) {
        const uint8_t w0 = g.P[c];
        uint8_t w = w0;
        // Only weights 0, 6, 18 and 24 can expand, and only when kGeneralX[w+1] is nonzero. For w
        // = 0 this emits kGeneralX[2] = 114, then replaces w by kGeneralX[4] = 102.
        if ((w == 0 || w == 6 || w == 18 || w == 24) && kGeneralX[w + 1] != 0) {
            primary += char(kGeneralX[w + 2]);
            w = kGeneralX[w + 4];
        }
        primary += char(w);
        const uint8_t s = g.S[c];
        // w0 is the weight before expansion, so the marks come from the byte's own entry; the w0 +
        // k < 32 check keeps reads inside the table.
        if (s == 0x80) {
            for (int k : {3, 5})
                if (w0 + k < 32 && kGeneralX[w0 + k] != 0) second += char(kGeneralX[w0 + k] | 0xF0);
        } else if (s != 0) {
            // Every primary weight in TGeneral is at most 129, so each mark byte (0xF0 and up) is
            // larger than any primary byte.
            second += char(s | 0xF0);
        }
    }
    while (!second.empty() && uint8_t(second.back()) == 0xF0) second.pop_back();
    return primary + second;
}

namespace {

}  // namespace

// headerOffset is where this tag's 1024-byte header lies in the file; a directory tag always has
// text keys and no expression.
XBobjCDXTag::XBobjCDXTag(XBobjCDXFile* file, std::string_view name, int32_t headerOffset, bool directory)
    : XBobjIndexTag(file, name, headerOffset), FDirectory(directory) {
    FType = "CDX";
}

// Text and directory tags keep text (GENERAL tags get weights instead). Other tags get sortable
// double bytes with trailing zero bytes cut, a nine-byte 0xFF key for date text that cannot be
// parsed, or a raw key left as given.
void XBobjCDXTag::NormalizeKey(XBobjIndexKeyData& key, bool search) {
    if (FKeyType == 'C' || FDirectory) {
        if (key.Type() != TxbVarType::Text && key.Type() != TxbVarType::Raw) key.SetText(key.AsString());
        else if (key.Type() == TxbVarType::Raw) key.SetText(std::string(key.Bytes()));
        // Leaf keys are read back without trailing blanks (see ReadPage), so a search key is
        // trimmed to compare on the same terms.
        if (search) key.TrimRight();
        // An empty text key stays empty rather than becoming weights.
        if (FCollation == 2 && !FDirectory && key.Length() > 0) {
            const std::string weights = GeneralCollation(key.Bytes());
            key.SetRaw(weights.data(), int32_t(weights.size()));
        }
        return;
    }
    double value = 0;
    if (key.Type() == TxbVarType::Text) {
        const std::string s = key.AsString();
        if (FKeyType == 'D') {
            // "yyyymmdd" as stored in tables; blanks are no date; any other text is no key of
            // this tag, and is sought as one beyond every stored key.
            int y = 0, m = 0, d = 0;
            const size_t end = s.find_last_not_of(' ');
            if (end == std::string::npos) {
                // Blank date text seeks as the sortable form of 0.
                value = 0;
            } else if (StoredDateParts(std::string_view(s).substr(0, end + 1), y, m, d)) {
                // Day-number arithmetic with the year starting in March: for m = 3, a = 0 and mm =
                // 0; for m = 1, a = 1 and mm = 10, so January counts in the previous year.
                const int32_t a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
                value = double(d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045);
            } else {
                // Nine bytes is one more than DoubleToSortable's eight, so this key never equals a
                // stored number key.
                const uint8_t none[9] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
                key.SetRaw(none, 9);
                return;
            }
        } else {
            // strtod yields 0 for text that starts with no number, so such text seeks as zero.
            value = std::strtod(s.c_str(), nullptr);
        }
    } else if (key.Type() == TxbVarType::Julian) {
        value = key.AsJulian();
    } else if (key.Type() == TxbVarType::Raw) {
        // A raw key is taken to be in stored form already.
        return;
    } else {
        value = key.AsFloat();
    }
    uint8_t b[8];
    DoubleToSortable(value, b);
    int32_t n = 8;
    // Leaves store zero bytes at the end as a trailing count, for negative numbers too.
    while (n > 0 && b[n - 1] == 0) --n;
    // If all eight bytes are zero, the key becomes empty.
    key.SetRaw(b, n);
}

// The root offset is the first four header bytes, little-endian. Zero, negative, unaligned or
// past-end values are reported as corruption and give 0. Without a disk the size is 0, so every
// root fails.
int32_t XBobjCDXTag::ReadRoot() {
    uint8_t b[4];
    if (!FFile->ReadBlock(FHeaderOffset, b, 4)) return 0;
    const int32_t root = int32_t(rtl::LoadLE32(b));
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    if (root <= 0 || root % cdxNode != 0 || root + int64_t(cdxNode) > size) {
        FFile->Corrupted(rtl::Format(rsNoRootPage, (long long)(root)));
        return 0;
    }
    FRootOffset = root;
    return root;
}

// Header layout: root at 0, counter at 8, key length at 12, options at 14, collation name at 494,
// descending flag at 502, key expression at 512 and its FOR expression after the NUL. Rejection
// returns false without reporting corruption.
bool XBobjCDXTag::ReadHeaderAccepted() {
    uint8_t h[1024];
    if (FHeaderOffset < 0 || !FFile->ReadBlock(FHeaderOffset, h, 1024)) return false;
    const int32_t root = int32_t(rtl::LoadLE32(h));
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    if (root == 0) return false;
    // Unlike ReadRoot, the bounds check applies only when a disk is open.
    if (FFile->Disk() && (root % cdxNode != 0 || root < 0 || root + int64_t(cdxNode) > size)) return false;
    const int32_t keyLength = int16_t(rtl::LoadLE16(h + 12));
    if (keyLength < 1 || keyLength > 240) return false;
    FRootOffset = root;
    FKeyLength = keyLength;
    // Interior items are key plus record plus child; a key length of 10 gives 500 / 18 = 27 items,
    // 12 + 27 * 18 = 498 bytes.
    FMaxKeys = 500 / (keyLength + 8);
    FItemSize = keyLength + 8;
    FOptions = h[14];
    FCounter = rtl::LoadLE32(h + 8);
    FUnique = (FOptions & 0x01) != 0;
    FHasFor = (FOptions & 0x08) != 0;
    FAscending = rtl::LoadLE16(h + 502) == 0;
    FDescNavigate = !FAscending;
    const std::string coll(reinterpret_cast<const char*>(h + 494), strnlen(reinterpret_cast<const char*>(h + 494), 8));
    // GENERAL gives 2, MACHINE 1, anything else 0; only the value 2 changes key handling here.
    FCollation = coll == "GENERAL" ? 2 : (coll == "MACHINE" ? 1 : 0);
    const char* exprs = reinterpret_cast<const char*>(h + 512);
    const size_t keyLen = strnlen(exprs, 512);
    FKeyExpr.assign(exprs, keyLen);
    FForExpr.clear();
    // The guard keeps the FOR expression start and its strnlen inside the 512 expression bytes.
    if (FHasFor && keyLen + 1 < 512) FForExpr.assign(exprs + keyLen + 1, strnlen(exprs + keyLen + 1, 512 - keyLen - 1));
    if (FDirectory) {
        FKeyType = 'C';
        return true;
    }
    if (FKeyExpr.empty()) return false;
    CompileKey();
    CompileFor();
    // Starts as text; the evaluation that follows may set another type.
    FKeyType = 'C';
    setKeyTypeFromEvaluation();
    // Keys of 8 bytes that are no text are numbers or dates; an expression this engine
    // cannot evaluate leaves the stored form to decide.
    if (!FKeyHandler && keyLength == 8) FKeyType = 'N';
    return true;
}

// Attributes 0 and 1 are interior nodes (1 the root); 2 and 3 are leaves (3 the root), as
// writeInterior and encodeLeaf write them. Any failed check clears the page, reports corruption
// and returns false.
bool XBobjCDXTag::ReadPage(int32_t offset, XBobjIndexKey& page) {
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    auto bad = [&] {
        page.Clear();
        FFile->Corrupted(rtl::Format(rsBadPage, (long long)(offset)));
        return false;
    };
    if (offset <= 0 || offset % cdxNode != 0 || offset + int64_t(cdxNode) > size) return bad();
    uint8_t b[cdxNode];
    if (!FFile->ReadBlock(offset, b, cdxNode)) return bad();
    const uint16_t attr = rtl::LoadLE16(b);
    const int32_t n = rtl::LoadLE16(b + 2);
    if (attr > 7) return bad();
    page.Clear();
    page.PageRef = offset;
    page.Link[0] = rtl::LoadLE32(b + 4);
    page.Link[1] = rtl::LoadLE32(b + 8);
    const bool text = FKeyType == 'C' || FDirectory;
    if (attr < 2) {
        page.NodeKind = xbkInteriorPlain;
        const int32_t item = FKeyLength + 8;
        // The item count is checked before decoding so every item lies inside the node; a key
        // length of 10 allows at most 27.
        if (12 + int64_t(n) * item > cdxNode) return bad();
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* p = b + 12 + i * item;
            int32_t len = FKeyLength;
            while (len > 0 && p[len - 1] == (text ? ' ' : 0)) --len;
            uint8_t key[256];
            std::memcpy(key, p, size_t(FKeyLength));
            if (text) restoreGeneral(key, len);
            auto* e = new XBobjIndexKeyData(FKeyLength);
            if (text) e->SetText(reinterpret_cast<const char*>(key), len);
            else e->SetRaw(p, len);
            e->RecNo = int32_t(rtl::LoadBE32(p + FKeyLength));
            e->Ref = int32_t(rtl::LoadBE32(p + FKeyLength + 4));
            page.Add(e);
            // Child offsets must be positive and node-aligned; the entry already added is
            // discarded when bad() clears the page.
            if (e->Ref <= 0 || e->Ref % cdxNode != 0) return bad();
        }
        return true;
    }
    page.NodeKind = xbkLeaf;
    // Leaf header: record mask at 14, dup and trail masks at 18 and 19, bit counts at 20 to 22,
    // bytes per entry at 23. Entries run forward from 24 and key bytes backward from the node end.
    const uint32_t recMask = rtl::LoadLE32(b + 14);
    const uint8_t dupMask = b[18], trailMask = b[19], recBits = b[20], dupBits = b[21], trailBits = b[22];
    const int32_t e = b[23];
    // Entry widths of 1 to 8 bytes fit the 64-bit accumulator; the other checks keep fields and
    // entries within their limits.
    if (e < 1 || e > 8 || recBits + dupBits + trailBits > 8 * e || recBits > 32 || 24 + int64_t(n) * e > cdxNode)
        return bad();
    uint8_t prev[256];
    const uint8_t pad = text ? ' ' : 0;
    // prev holds the previous full key; starting it as pad means a first entry with a nonzero dup
    // count copies pad bytes.
    std::memset(prev, pad, sizeof prev);
    int32_t keyEnd = cdxNode;
    // Key bytes may not run down into the entry area.
    const int32_t floor = 24 + n * e;
    for (int32_t i = 0; i < n; ++i) {
        uint64_t v = 0;
        // Entry bytes are little-endian; with 3 bytes and 4-bit counts, bits 0–15 are the record,
        // 16–19 dup and 20–23 trail.
        for (int32_t k = e - 1; k >= 0; --k) v = (v << 8) | b[24 + i * e + k];
        const int32_t rec = int32_t(uint32_t(v) & recMask);
        const int32_t dup = int32_t((v >> recBits) & dupMask);
        const int32_t trail = int32_t((v >> (recBits + dupBits)) & trailMask);
        // Only the bytes between the shared prefix and the trailing pad are stored: key length 10,
        // dup 3, trail 4 stores 3 bytes.
        const int32_t stored = FKeyLength - dup - trail;
        if (stored < 0 || keyEnd - stored < floor) return bad();
        keyEnd -= stored;
        std::memcpy(prev + dup, b + keyEnd, size_t(stored));
        std::memset(prev + dup + stored, pad, size_t(trail));
        auto* entry = new XBobjIndexKeyData(FKeyLength);
        if (text) {
            int32_t len = FKeyLength;
            uint8_t key[256];
            std::memcpy(key, prev, size_t(FKeyLength));
            // Weight bytes are restored only up to the start of the trailing pad.
            restoreGeneral(key, FKeyLength - trail);
            while (len > 0 && key[len - 1] == ' ') --len;
            entry->SetText(reinterpret_cast<const char*>(key), len);
        } else {
            // Zero bytes at the end are padding however the writer counted them.
            int32_t len = FKeyLength;
            while (len > 0 && prev[len - 1] == 0) --len;
            entry->SetRaw(prev, len);
        }
        // Leaves point at records, not nodes, so Ref repeats the record number.
        entry->RecNo = entry->Ref = rec;
        page.Add(entry);
    }
    return true;
}

// c bits hold any count up to the key length: a key length of 10 gives c = 4 and masks of 15.
// Record bits start at 24 − 2c and grow a byte at a time until their mask covers highest. Record,
// dup and trail fields then fill the entry bytes exactly.
XBobjCDXTag::TLeafParams XBobjCDXTag::leafParams(int32_t highest) const {
    int c = 0;
    while ((1 << c) <= FKeyLength) ++c;
    TLeafParams p{};
    p.DupBits = p.TrailBits = uint8_t(c);
    p.DupMask = p.TrailMask = uint8_t((1 << c) - 1);
    // The record number takes every bit the counts leave, as other engines read and write it:
    // a directory over 16 MiB holds offsets of 32 bits.
    int bytes = 3, bits = 24 - 2 * c;
    // Key length 10 and highest 100000: 16 bits give 65535, which is too small, so the entry grows
    // to 4 bytes with 24 record bits.
    while (bits < 32 && ((uint64_t(1) << bits) - 1) < uint64_t(std::max(highest, 1))) {
        ++bytes;
        bits += 8;
    }
    // Key length 5 gives c = 3 and bits 18, 26, then 34 if needed, capped to 32 in 5 bytes.
    if (bits > 32) bits = 32;
    p.RecBits = uint8_t(bits);
    p.RecMask = uint32_t((uint64_t(1) << bits) - 1);
    p.Bytes = uint8_t(bytes);
    return p;
}

// Throws when the key is longer than the tag's key length; the rest of out is filled with pad.
void XBobjCDXTag::fullKey(const XBobjIndexKeyData& e, uint8_t* out) const {
    const bool text = FKeyType == 'C' || FDirectory;
    if (e.Length() > FKeyLength) throw EXbError(rsKeyTooLong);
    std::memset(out, text ? ' ' : 0, size_t(FKeyLength));
    std::memcpy(out, e.Data(), size_t(e.Length()));
    // Secondary marks at the end of GENERAL weights are stored without their upper bits.
    if (FCollation == 2 && !FDirectory)
        for (int32_t i = e.Length() - 1; i > 0 && out[i] >= 0xF0; --i) out[i] &= 0x0F;
}

// Undoes fullKey: trailing bytes of 15 or less within length get 0xF0 added back, so a mark 0xF3
// stored as 0x03 reads back as 0xF3.
void XBobjCDXTag::restoreGeneral(uint8_t* key, int32_t length) const {
    if (FCollation != 2 || FDirectory) return;
    for (int32_t i = length - 1; i > 0 && key[i] <= 15; --i) key[i] = uint8_t(key[i] + 0xF0);
}

// Record fields are sized for the largest of the table's record count and the given record
// numbers. Entries are written forward and key bytes backward, with free bytes recorded at offset
// 12. On false, buf is only partly filled.
bool XBobjCDXTag::encodeLeaf(const std::vector<std::pair<const uint8_t*, int32_t>>& keys, uint8_t* buf, bool root,
                             uint32_t left, uint32_t right) const {
    int32_t highest = table() ? table()->RecordCount() : 0;
    // Directory entries hold file offsets, so room is sized from the file size plus 65536.
    if (FDirectory && FFile->Disk()) highest = int32_t(std::min<int64_t>(FFile->Disk()->FileSize() + 65536, INT32_MAX));
    for (auto& k : keys) highest = std::max(highest, k.second);
    const TLeafParams p = leafParams(highest);
    const bool text = FKeyType == 'C' || FDirectory;
    const uint8_t pad = text ? ' ' : 0;
    std::memset(buf, 0, cdxNode);
    rtl::StoreLE16(buf, uint16_t(root ? 3 : 2));
    rtl::StoreLE16(buf + 2, uint16_t(keys.size()));
    rtl::StoreLE32(buf + 4, left);
    rtl::StoreLE32(buf + 8, right);
    rtl::StoreLE32(buf + 14, p.RecMask);
    buf[18] = p.DupMask;
    buf[19] = p.TrailMask;
    buf[20] = p.RecBits;
    buf[21] = p.DupBits;
    buf[22] = p.TrailBits;
    buf[23] = p.Bytes;
    int32_t keyEnd = cdxNode;
    const uint8_t* prev = nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        const uint8_t* k = keys[i].first;
        // Pad bytes first, so that equal keys read back with the same length.
        int32_t trail = 0;
        while (trail < FKeyLength && trail < p.TrailMask && k[FKeyLength - 1 - trail] == pad) ++trail;
        int32_t dup = 0;
        if (prev)
            while (dup < FKeyLength - trail && dup < p.DupMask && k[dup] == prev[dup]) ++dup;
        const int32_t stored = FKeyLength - dup - trail;
        const int32_t entryAt = 24 + int32_t(i) * p.Bytes;
        // The entry and the key bytes must not overlap.
        if (keyEnd - stored < entryAt + p.Bytes) return false;
        keyEnd -= stored;
        std::memcpy(buf + keyEnd, k + dup, size_t(stored));
        const uint64_t v = (uint64_t(uint32_t(keys[i].second) & p.RecMask)) | (uint64_t(dup) << p.RecBits) |
                           (uint64_t(trail) << (p.RecBits + p.DupBits));
        for (int b = 0; b < p.Bytes; ++b) buf[entryAt + b] = uint8_t(v >> (8 * b));
        prev = k;
    }
    // This free-byte count is what WritePage's probe reads to size a split.
    rtl::StoreLE16(buf + 12, uint16_t(keyEnd - (24 + int32_t(keys.size()) * p.Bytes)));
    return true;
}

// Rewrites the right link (offset 8) of the left neighbour; 0 and 0xFFFFFFFF mean no neighbour,
// and a failed read changes nothing.
void XBobjCDXTag::relinkLeft(uint32_t left, uint32_t to) {
    if (left == 0xFFFFFFFFu || left == 0) return;
    uint8_t b[cdxNode];
    if (!FFile->ReadBlock(int32_t(left), b, cdxNode)) return;
    rtl::StoreLE32(b + 8, to);
    FFile->WriteBlock(int32_t(left), b, cdxNode);
}

// The key area is prefilled with pad, so shorter keys come out padded; callers keep the count
// within FMaxKeys.
void XBobjCDXTag::writeInterior(const XBobjIndexKey& page, bool root) {
    uint8_t b[cdxNode];
    const bool text = FKeyType == 'C' || FDirectory;
    std::memset(b, 0, cdxNode);
    std::memset(b + 12, text ? ' ' : 0, cdxNode - 12);
    rtl::StoreLE16(b, uint16_t(root ? 1 : 0));
    rtl::StoreLE16(b + 2, uint16_t(page.Count()));
    rtl::StoreLE32(b + 4, page.Link[0]);
    rtl::StoreLE32(b + 8, page.Link[1]);
    for (int i = 0; i < page.Count(); ++i) {
        uint8_t* p = b + 12 + i * (FKeyLength + 8);
        const XBobjIndexKeyData* e = page.Entry(i);
        if (e->Length() > FKeyLength) throw EXbError(rsKeyTooLong);
        std::memcpy(p, e->Data(), size_t(e->Length()));
        rtl::StoreBE32(p + FKeyLength, uint32_t(e->RecNo));
        rtl::StoreBE32(p + FKeyLength + 4, uint32_t(e->Ref));
    }
    FFile->WriteBlock(page.PageRef, b, cdxNode);
}

// The node splitOff returns becomes the page's left neighbour: it takes the page's old left link,
// points right to the page, and both the old neighbour and the page are relinked to it.
void XBobjCDXTag::WritePage(XBobjIndexKey& page) {
    auto splitLow = [&](int count) {
        std::unique_ptr<XBobjIndexKey> low = splitOff(page, count);
        low->Link[0] = page.Link[0];
        low->Link[1] = uint32_t(page.PageRef);
        relinkLeft(page.Link[0], uint32_t(low->PageRef));
        page.Link[0] = uint32_t(low->PageRef);
        return low;
    };
    if (!page.IsLeaf()) {
        // The first half, rounded up, moves out each time: 40 entries with FMaxKeys 27 leave 20.
        while (page.Count() > FMaxKeys) {
            auto low = splitLow((page.Count() + 1) / 2);
            writeInterior(*low, false);
        }
        writeInterior(page, page.Parent == nullptr);
        return;
    }
    std::vector<uint8_t> keys;
    std::vector<std::pair<const uint8_t*, int32_t>> list;
    uint8_t buf[cdxNode];
    for (;;) {
        keys.assign(size_t(page.Count()) * size_t(FKeyLength), 0);
        list.clear();
        for (int i = 0; i < page.Count(); ++i) {
            fullKey(*page.Entry(i), keys.data() + size_t(i) * size_t(FKeyLength));
            list.emplace_back(keys.data() + size_t(i) * size_t(FKeyLength), page.Entry(i)->Ref);
        }
        // Leaves split by encoded size, not by count, because compression makes each entry's size
        // vary.
        if (encodeLeaf(list, buf, page.Parent == nullptr, page.Link[0], page.Link[1])) break;
        // Too many for one node: the first part, about half a node, goes to a node of its own.
        int take = 1;
        // Free bytes are 488 minus used, so free ≥ 238 means at most 250 bytes used. The low node
        // takes the longest prefix within that, but always at least one entry.
        for (int n = 1; n < page.Count(); ++n) {
            std::vector<std::pair<const uint8_t*, int32_t>> part(list.begin(), list.begin() + n);
            uint8_t probe[cdxNode];
            if (!encodeLeaf(part, probe, false, 0, 0) || rtl::LoadLE16(probe + 12) < 488 - 250) break;
            take = n;
        }
        auto low = splitLow(take);
        list.resize(size_t(take));
        uint8_t lowBuf[cdxNode];
        // Links do not change sizes, so this encodes exactly as the probe did.
        encodeLeaf(list, lowBuf, false, low->Link[0], low->Link[1]);
        // The loop then retries the entries left in page.
        FFile->WriteBlock(low->PageRef, lowBuf, cdxNode);
    }
    FFile->WriteBlock(page.PageRef, buf, cdxNode);
}

// Rebuilds the whole header from fields, zeroing the rest; the options byte always carries 0x60
// plus the unique, FOR and directory flags.
void XBobjCDXTag::WriteHeader() {
    if (!FHeaderChanged) return;
    uint8_t h[1024] = {};
    rtl::StoreLE32(h, uint32_t(FRootOffset));
    rtl::StoreLE32(h + 8, FCounter);
    rtl::StoreLE16(h + 12, uint16_t(FKeyLength));
    h[14] = uint8_t(0x60 | (FUnique ? 0x01 : 0) | (FHasFor ? 0x08 : 0) | (FDirectory ? 0x80 : 0));
    h[15] = 1;
    rtl::StoreLE16(h + 502, FAscending ? 0 : 1);
    // Two expressions of at most 220 bytes plus their NULs take 442 bytes, within the 512 from
    // offset 512.
    const size_t kl = std::min<size_t>(FKeyExpr.size(), 220), fl = std::min<size_t>(FForExpr.size(), 220);
    rtl::StoreLE16(h + 504, uint16_t(kl + 1));
    rtl::StoreLE16(h + 506, uint16_t(fl + 1));
    rtl::StoreLE16(h + 510, uint16_t(kl + 1));
    std::memcpy(h + 512, FKeyExpr.data(), kl);
    std::memcpy(h + 512 + kl + 1, FForExpr.data(), fl);
    FFile->WriteBlock(FHeaderOffset, h, 1024);
    FHeaderChanged = false;
}

// Directory keys are 10 bytes; non-text keys take 8, and text keys take what probeKey reports,
// which must be 1 to 240.
void XBobjCDXTag::BuildTag(std::string_view name, std::string_view keyExpr, bool unique, bool ascending,
                           std::string_view forExpr) {
    XBobjIndexTag::BuildTag(name, keyExpr, unique, ascending, forExpr);
    FDescNavigate = !ascending;
    if (FDirectory) {
        FKeyType = 'C';
        FKeyLength = 10;
    } else {
        int32_t decimals = 0;
        FKeyLength = probeKey(decimals);
        if (FKeyType != 'C') FKeyLength = 8;
        if (FKeyLength < 1 || FKeyLength > 240) throw EXbError(rsKeyTooLong);
    }
    FMaxKeys = 500 / (FKeyLength + 8);
    FItemSize = FKeyLength + 8;
    // The header, the pages and the levels finished after the last key go out together; a
    // failed build leaves them unwritten.
    gatherFileWrites(true);
    rtl::ScopeGuard dropGathered([this] { gatherFileWrites(false, false); });
    uint8_t zero[1024] = {};
    // The header is cleared first; WriteHeader fills it once buildKeys has set FRootOffset.
    FFile->WriteBlock(FHeaderOffset, zero, 1024);
    FRoot.reset();
    buildKeys();
    FHeaderChanged = true;
    WriteHeader();
    dropGathered.Dismiss();
    gatherFileWrites(false);
}

// Builds bottom-up with one open node per level: a full node is written and its last key, record
// and offset pass to the level above. With no table, no records or no keys, an empty root leaf
// with no neighbours is written instead.
void XBobjCDXTag::buildKeys() {
    XBO_dBaseFld* t = FDirectory ? nullptr : table();
    auto emptyRoot = [&] {
        FRootOffset = FFile->NewPage();
        uint8_t buf[cdxNode];
        encodeLeaf({}, buf, true, 0xFFFFFFFFu, 0xFFFFFFFFu);
        FFile->WriteBlock(FRootOffset, buf, cdxNode);
    };
    // A directory tag has no table, so it always starts as an empty root leaf.
    if (!t || t->RecordCount() == 0) return emptyRoot();
    TxbSort sorter(FKeyLength, t->KeyTable(0), true, FUnique);
    fillSorter(sorter);
    const int32_t count = t->RecordCount();
    const int32_t old = t->RecNum();
    if (sorter.KeyCount() == 0) {
        // Rereads the record that was current before the keys were gathered.
        if (old > 0 && old <= count) t->XBO_dBaseFld::GetRec(old);
        return emptyRoot();
    }
    const bool text = FKeyType == 'C';
    const size_t kl = size_t(FKeyLength);
    // One node per level: leaves gather padded keys, branches entries of key, record, child.
    struct Level {
        std::vector<uint8_t> keys;
        std::vector<int32_t> recs, children;
        uint32_t offset = 0, left = 0xFFFFFFFFu;
        int32_t nodes = 0;
        int32_t used = 0;  // leaves: bytes of entries and stored key bytes
    };
    std::vector<Level> levels;
    // What a key costs in a leaf after prev (none: the first of its leaf), as the encoder counts.
    const TLeafParams lp = leafParams(std::max(t->RecordCount(), 1));
    const uint8_t pad = text ? ' ' : 0;
    auto leafCost = [&](const uint8_t* k, const uint8_t* prev) {
        int32_t trail = 0;
        while (trail < FKeyLength && trail < lp.TrailMask && k[FKeyLength - 1 - trail] == pad) ++trail;
        int32_t dup = 0;
        if (prev)
            while (dup < FKeyLength - trail && dup < lp.DupMask && k[dup] == prev[dup]) ++dup;
        // Key length 10, 3-byte entries, dup 2, trail 5 cost 3 + 10 − 2 − 5 = 6 bytes.
        return lp.Bytes + FKeyLength - dup - trail;
    };
    int32_t root = 0;
    std::function<void(size_t, const uint8_t*, int32_t, int32_t)> add;
    // Writes level li's open node with the given right link; leaves go through encodeLeaf,
    // interiors use writeInterior's layout.
    auto finish = [&](size_t li, uint32_t right, bool isRoot) {
        Level& l = levels[li];
        uint8_t buf[cdxNode];
        const size_t n = l.recs.size();
        if (li == 0) {
            std::vector<std::pair<const uint8_t*, int32_t>> list;
            for (size_t i = 0; i < n; ++i) list.emplace_back(l.keys.data() + i * kl, l.recs[i]);
            // Never link to a node that was not written whole.
            if (!encodeLeaf(list, buf, isRoot, l.left, right)) throw EXbError(rsKeyTooLong);
        } else {
            std::memset(buf, 0, cdxNode);
            std::memset(buf + 12, text ? ' ' : 0, cdxNode - 12);
            rtl::StoreLE16(buf, uint16_t(isRoot ? 1 : 0));
            rtl::StoreLE16(buf + 2, uint16_t(n));
            rtl::StoreLE32(buf + 4, l.left);
            rtl::StoreLE32(buf + 8, right);
            for (size_t i = 0; i < n; ++i) {
                uint8_t* p = buf + 12 + i * (kl + 8);
                std::memcpy(p, l.keys.data() + i * kl, kl);
                rtl::StoreBE32(p + kl, uint32_t(l.recs[i]));
                rtl::StoreBE32(p + kl + 4, uint32_t(l.children[i]));
            }
        }
        FFile->WriteBlock(int32_t(l.offset), buf, cdxNode);
        ++l.nodes;
    };
    // Puts a key into level li, first closing a full node: the next page is allocated so the
    // written node can link right to it. The written node's last key moves up, and the new node
    // links left to it. More than 32 levels throws.
    add = [&](size_t li, const uint8_t* key, int32_t rec, int32_t child) {
        if (li >= 32) throw EXbError(rsKeyTooLong);
        if (levels.size() <= li) levels.emplace_back();
        Level& l = levels[li];
        // A level's first page is taken with its first key; later nodes get theirs as next.
        if (l.recs.empty() && l.offset == 0) l.offset = uint32_t(FFile->NewPage());
        bool full;
        int32_t cost = 0;
        if (li == 0) {
            const uint8_t* prev = l.recs.empty() ? nullptr : l.keys.data() + l.keys.size() - kl;
            cost = leafCost(key, prev);
            // A leaf is full when its bytes would pass 488, the node less its 24-byte header.
            full = l.used + cost > cdxNode - 24;
        } else {
            full = int32_t(l.recs.size()) >= FMaxKeys;
        }
        // An empty node always takes the key, even one too large; finish then throws on it.
        if (full && !l.recs.empty()) {
            const uint32_t next = uint32_t(FFile->NewPage());
            finish(li, next, false);
            std::vector<uint8_t> upKey(l.keys.end() - long(kl), l.keys.end());
            const int32_t upRec = l.recs.back();
            const int32_t written = int32_t(l.offset);
            levels[li].keys.clear();
            levels[li].recs.clear();
            levels[li].children.clear();
            levels[li].left = uint32_t(written);
            levels[li].offset = next;
            add(li + 1, upKey.data(), upRec, written);
        }
        // The recursive add may grow levels and move its elements, so l is fetched again.
        Level& again = levels[li];
        if (li == 0) {
            // The first key of a leaf shares nothing with the one before.
            if (again.recs.empty()) {
                again.used = 0;
                // A restarted leaf shares no prefix, so the cost is recomputed without one.
                cost = leafCost(key, nullptr);
            }
            again.used += cost;
        }
        again.keys.insert(again.keys.end(), key, key + kl);
        again.recs.push_back(rec);
        if (li > 0) again.children.push_back(child);
    };
    // Each sorted key is padded to the key length and passed to the leaf level in order.
    drainSorted(
        sorter, kl,
        [&](uint8_t* key, const TxbVariant& v) {
            std::memset(key, text ? ' ' : 0, kl);
            v.CopyTo(key, FKeyLength);
        },
        [&](const uint8_t* key, int32_t rec) { add(0, key, rec, 0); }, text ? ' ' : 0);
    // Closes open nodes bottom-up with no right neighbour. The first level that is the highest and
    // has never written a node is the root; a single leaf holding every key becomes the root leaf.
    for (size_t li = 0; li < levels.size(); ++li) {
        // A highest level that already wrote nodes still needs a parent; add creates levels[li +
        // 1], so the loop goes on.
        const bool top = li + 1 == levels.size() && levels[li].nodes == 0;
        std::vector<uint8_t> upKey(levels[li].keys.end() - long(kl), levels[li].keys.end());
        const int32_t upRec = levels[li].recs.back();
        const int32_t at = int32_t(levels[li].offset);
        finish(li, 0xFFFFFFFFu, top);
        if (top) {
            root = at;
            break;
        }
        add(li + 1, upKey.data(), upRec, at);
    }
    FRootOffset = root;
    if (old > 0 && old <= count) t->XBO_dBaseFld::GetRec(old);
}

// ---- XBobjCDXFile ------------------------------------------------------------------------------

XBobjCDXFile::XBobjCDXFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared,
                           std::string_view name)
    : XBobjIndexFile(table, create, force, readWrite, shared, name, ".CDX") {
    FRecordOrdered = true;
    if (!FDisk) return;
    // A file of at most one node counts as new: read-only, it is closed; otherwise a fresh
    // directory is created.
    if (FDisk->FileSize() <= cdxNode) {
        if (!FDisk->ReadWrite()) {
            FDisk.reset();
            return;
        }
        createDirectory();
        markProductionIndex();
        FOpened = true;
        return;
    }
    // The directory's header lies at offset 0.
    FDirectory = std::make_unique<XBobjCDXTag>(this, "", 0, true);
    if (!FDirectory->ReadHeaderAccepted()) {
        FRefused = true;
        FDisk.reset();
        return;
    }
    std::vector<std::pair<std::string, int32_t>> names;
    // Directory keys are tag names and their record numbers are header offsets; reading stops
    // after 100001 names.
    for (int32_t r = FDirectory->Navigate(xbnFirst); r > 0; r = FDirectory->Navigate(xbnNext)) {
        names.emplace_back(UpperBytes(FDirectory->CurrentKey().AsString()), r);
        if (names.size() > 100000) break;
    }
    FDirectory->Release();
    // One rejected tag header refuses the whole file.
    for (auto& [tagName, header] : names) {
        auto tag = std::make_unique<XBobjCDXTag>(this, tagName, header, false);
        if (!tag->ReadHeaderAccepted()) {
            FRefused = true;
            FTags.clear();
            FDisk.reset();
            return;
        }
        addTagObject(std::move(tag));
    }
    FNextFree = -1;
    markProductionIndex();
    FOpened = true;
}

// The page cache is cleared before truncating so no old node is reused; the directory header takes
// two 512-byte pages.
void XBobjCDXFile::createDirectory() {
    ClearPageCache();
    FDisk->Truncate(0);
    FNextFree = 0;
    FDirectory = std::make_unique<XBobjCDXTag>(this, "", NewPage(), true);
    NewPage();
    FDirectory->BuildTag("", "", false, true, "");
}

// Names are upper-cased and a tag of the same name is deleted first. The header takes two pages,
// and the directory entry records the header offset as both record and reference.
void XBobjCDXFile::AddTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, bool unique,
                          bool ascending) {
    if (!FDisk || !FDirectory) return;
    const std::string upper = UpperBytes(name);
    DeleteTag(upper);
    const int32_t header = NewPage();
    NewPage();
    auto tag = std::make_unique<XBobjCDXTag>(this, upper, header, false);
    XBobjCDXTag* t = tag.get();
    addTagObject(std::move(tag));
    t->BuildTag(upper, keyExpr, unique, ascending, forExpr);
    t->Release();
    XBobjIndexKeyData k;
    k.SetText(upper);
    k.RecNo = k.Ref = header;
    FDirectory->AddKey(k);
    FDirectory->Release();
}

// The directory entry is removed only when the seek lands on this tag's header offset; removing
// the last tag rebuilds the file through Reindex.
bool XBobjCDXFile::DeleteTag(std::string_view name) {
    if (!FDirectory) return false;
    const std::string upper = UpperBytes(name);
    for (size_t i = 0; i < FTags.size(); ++i) {
        if (UpperBytes(FTags[i]->Name()) != upper) continue;
        XBobjIndexKeyData k;
        k.SetText(upper);
        k.RecNo = FTags[i]->HeaderOffset();
        FTags[i]->Release();
        if (FDirectory->Seek(k) == k.RecNo) FDirectory->DeleteCurrent();
        FDirectory->Release();
        FTags.erase(FTags.begin() + long(i));
        if (FTags.empty()) Reindex();
        return true;
    }
    return false;
}

int32_t XBobjCDXFile::NewPage() { return takePage(cdxNode, true); }

void XBobjCDXFile::ResetFreePage() { FNextFree = pageAtEnd(cdxNode, true); }

void XBobjCDXFile::KeyUpdate(int32_t recNo, bool appended) {
    // The counter goes on from the one other programs left.
    RefreshPages();
    // The incremented counter is written before the base update runs.
    if (FDirectory) {
        FDirectory->IncrementCounter();
        FDirectory->WriteHeader();
    }
    XBobjIndexFile::KeyUpdate(recNo, appended);
}

// The whole file stays locked until return, unlocked by unlock's destructor even on an exception.
// Tag specs are copied first, since clearing FTags destroys the tags.
void XBobjCDXFile::Reindex() {
    if (!FDisk) return;
    FDisk->LockWholeFile();
    struct Unlock {
        XBO_DiskFile* d;
        ~Unlock() { d->Unlock(); }
    } unlock{FDisk.get()};
    struct Spec {
        std::string name, key, forText;
        bool unique, ascending;
    };
    std::vector<Spec> specs;
    for (auto& t : FTags) {
        t->Release();
        specs.push_back({t->Name(), t->KeyText(), t->ForText(), t->Unique(), t->Ascending()});
    }
    FTags.clear();
    FDirectory.reset();
    createDirectory();
    for (const Spec& s : specs) AddTag(s.name, s.key, s.forText, s.unique, s.ascending);
}

// Offset 8 is the counter field of the directory header at offset 0.
void XBobjCDXFile::AdoptDiskCounter() {
    uint8_t b[4];
    if (FDirectory && ReadBlock(8, b, 4)) FDirectory->SetCounter(rtl::LoadLE32(b));
}

// Only shared files are compared: a counter on disk that differs from the one held means another
// program changed the index.
bool XBobjCDXFile::ChangedByOthers() {
    if (!FDisk || !FDisk->Shared() || !FDirectory) return false;
    uint8_t b[4];
    if (!ReadBlock(8, b, 4)) return false;
    return rtl::LoadLE32(b) != FDirectory->Counter();
}

}  // namespace xbase
