/*
 * Reads and writes MDX multi-tag index files. The file object checks the first header block for
 * page size and tag count, then builds one tag per tag table entry, each reading its own 1024-byte
 * header; one invalid entry refuses the whole file. Tags read pages at 512-byte block numbers into
 * decoded pages and write them back, splitting pages that hold too many keys and chaining each
 * newly allocated page to the one allocated before it. Numeric keys are held in memory in a
 * byte-comparable form and turned back into the disk's digit form on writing. Adding, deleting or
 * reindexing tags rebuilds keys through a sorter and a bulk loader and rewrites the tag table.
 */
#include "xbase/mdx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include "platform/rtl/endian.h"
#include "xbase/bulk_loader.h"
#include "xbase/ndx.h"
#include "xbase/sort.h"

namespace xbase {

namespace {

constexpr int32_t mdxBlock = 512;
constexpr double mdxBlankDate = 1e100;

// Comparable form of a numeric key: 1 negative / 2 otherwise, then the exponent and digit
// bytes, inverted for negatives. Zero gets the lowest exponent so that it sorts below every
// positive number, also those below 1.
void diskToComparable(const uint8_t d[12], uint8_t c[12]) {
    std::memset(c, 0, 12);
    bool any = false;
    for (int i = 2; i < 12; ++i) any = any || d[i] != 0;
    const bool negative = (d[1] & 0x80) != 0;
    if (!any) {
        c[0] = 2;
        return;
    }
    c[0] = negative ? 1 : 2;
    c[1] = d[0];
    std::memcpy(c + 2, d + 2, 10);
    // Inverting the exponent and digits makes a larger magnitude sort lower, so −50, with the
    // larger exponent, sorts before −5.
    if (negative)
        for (int i = 1; i < 12; ++i) c[i] = uint8_t(~c[i]);
}

void comparableToDisk(const uint8_t c[12], uint8_t d[12]) {
    uint8_t t[12];
    std::memcpy(t, c, 12);
    const bool negative = t[0] == 1;
    if (negative)
        for (int i = 1; i < 12; ++i) t[i] = uint8_t(~t[i]);
    std::memset(d, 0, 12);
    int bytes = 0;
    // bytes becomes the count of digit bytes up to the last nonzero one: digits in t[2..4] give 3,
    // stored as 8 × 3 + 1 = 25, plus the sign bit for negatives.
    for (int i = 2; i < 12; ++i)
        if (t[i]) bytes = i - 1;
    // No digits is zero, written in the same form NumberToMdx gives zero.
    if (bytes == 0) {
        d[0] = 52;
        d[1] = 1;
        return;
    }
    d[0] = t[1];
    d[1] = uint8_t(8 * bytes + 1) | (negative ? 0x80 : 0);
    std::memcpy(d + 2, t + 2, size_t(bytes));
}

}  // namespace

void NumberToMdx(double value, uint8_t out[12]) {
    std::memset(out, 0, 12);
    // Zero, infinities and NaN all become the zero form: exponent byte 52 and length byte 1.
    if (value == 0 || !std::isfinite(value)) {
        out[0] = 52;
        out[1] = 1;
        return;
    }
    char buf[40];
    // Worked example, 123.5: the text 1.23500000000000e+02 gives exponent 3 and digits 1235 once
    // trailing zeros go, so bytes 0x12 0x35, exponent byte 55 and length byte 8 × 2 + 1 = 17. An
    // odd digit count gets a padding zero so each byte holds two digits.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    // d.dddddddddddddde[+-]xx
    std::string digits;
    for (const char* p = buf; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    const int exponent = std::atoi(std::strchr(buf, 'e') + 1) + 1;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.size() > 16) digits.resize(16);
    if (digits.size() % 2) digits += '0';
    const int bytes = int(digits.size() / 2);
    for (int i = 0; i < bytes; ++i) out[2 + i] = uint8_t((digits[size_t(2 * i)] - '0') << 4 | (digits[size_t(2 * i + 1)] - '0'));
    out[0] = uint8_t(std::clamp(exponent + 52, 1, 255));
    out[1] = uint8_t(8 * bytes + 1) | (value < 0 ? 0x80 : 0);
}

// Sums every digit byte from the first at 10^(exponent − 1), ignoring the length byte since unused
// bytes are zero. For 0x12 0x35 with exponent byte 55: 100 + 20 + 3 + 0.5 = 123.5.
double MdxToNumber(const uint8_t in[12]) {
    double v = 0;
    const int exponent = int(in[0]) - 52;
    double scale = std::pow(10.0, exponent - 1);
    for (int i = 2; i < 12; ++i) {
        v += (in[i] >> 4) * scale;
        scale /= 10;
        v += (in[i] & 15) * scale;
        scale /= 10;
    }
    return (in[1] & 0x80) ? -v : v;
}

// ---- XBobjMDXTag ----------------------------------------------------------------------------------

XBobjMDXTag::XBobjMDXTag(XBobjMDXFile* file, std::string_view name, int32_t headerBlock)
    : XBobjIndexTag(file, name, headerBlock) {
    FType = "MDX";
}

int32_t XBobjMDXTag::pageBytes() const { return static_cast<XBobjMDXFile*>(FFile)->PageBytes(); }

// Brings a key into the form stored keys are compared in. Search keys of type C lose trailing
// blanks, as ReadPage drops the pads of stored keys.
void XBobjMDXTag::NormalizeKey(XBobjIndexKeyData& key, bool search) {
    if (FKeyType == 'C') {
        if (key.Type() != TxbVarType::Text) key.SetText(key.AsString());
        if (search) key.TrimRight();
        return;
    }
    if (key.Type() == TxbVarType::Raw) return;
    double v;
    if (key.Type() == TxbVarType::Text) {
        const std::string s = key.AsString();
        v = FKeyType == 'D' ? double(StorageToJulian(s)) : std::strtod(s.c_str(), nullptr);
    } else if (key.Type() == TxbVarType::Julian) {
        v = key.AsJulian();
    } else {
        v = key.AsFloat();
    }
    if (FKeyType == 'D') {
        // A date below 0.1 is blank and becomes 1e100, above every real date.
        if (v < 0.1) v = mdxBlankDate;
        key.SetFloat(v);
        return;
    }
    // Numbers go through the disk form into the comparable form, so a search key rounds and
    // compares just as keys read from a page do.
    uint8_t d[12], c[12];
    NumberToMdx(v, d);
    diskToComparable(d, c);
    key.SetRaw(c, 12);
}

// Reads only the root block number; a root that is not positive or whose page would pass the end
// of file is reported as corrupt, returns 0 and leaves FRootOffset as it was.
int32_t XBobjMDXTag::ReadRoot() {
    uint8_t b[4];
    if (!FFile->ReadBlock(FHeaderOffset * mdxBlock, b, 4)) return 0;
    const int32_t root = int32_t(rtl::LoadLE32(b));
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    if (root <= 0 || int64_t(root) * mdxBlock + pageBytes() > size) {
        FFile->Corrupted(rtl::Format(rsNoRootPage, (long long)(root * int64_t(mdxBlock))));
        return 0;
    }
    FRootOffset = root;
    return root;
}

void XBobjMDXTag::ReadHeader() {
    FHeaderValid = false;
    uint8_t h[1024];
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    // Any failed check returns with FHeaderValid false and no field changed.
    if (FHeaderOffset <= 0 || int64_t(FHeaderOffset) * mdxBlock + 1024 > size) return;
    if (!FFile->ReadBlock(FHeaderOffset * mdxBlock, h, 1024)) return;
    const int32_t root = int32_t(rtl::LoadLE32(h));
    const int32_t keyLength = int16_t(rtl::LoadLE16(h + 12));
    const int32_t maxKeys = int16_t(rtl::LoadLE16(h + 14));
    const int32_t itemSize = int16_t(rtl::LoadLE16(h + 18));
    const char type = char(h[9]);
    // The page must hold the count and link words, maxKeys items and one extra reference: with
    // 1024-byte pages and 16-byte items maxKeys may be at most 63.
    if (root <= 0 || keyLength < 1 || keyLength > 240 || itemSize < keyLength + 4 || maxKeys < 1 ||
        8 + maxKeys * itemSize + 4 > pageBytes() || (type != 'C' && type != 'N' && type != 'D' && type != 'F'))
        return;
    FRootOffset = root;
    FKeyLength = keyLength;
    FMaxKeys = maxKeys;
    FItemSize = itemSize;
    FKeyType = type == 'F' ? 'N' : type;
    FFirst = int32_t(rtl::LoadLE32(h + 248));
    FLast = int32_t(rtl::LoadLE32(h + 252));
    FUnique = (h[8] & 0x40) != 0 || h[23] == 0x40;
    FDescCompare = (h[8] & 0x08) != 0;
    FAscending = !FDescCompare;
    FKeyExpr.assign(reinterpret_cast<const char*>(h + 24), strnlen(reinterpret_cast<const char*>(h + 24), 221));
    FHasFor = h[245] != 0;
    FForExpr.clear();
    if (FHasFor) FForExpr.assign(reinterpret_cast<const char*>(h + 762), strnlen(reinterpret_cast<const char*>(h + 762), 1024 - 762));
    CompileKey();
    CompileFor();
    FHeaderChanged = false;
    FHeaderValid = true;
    if (FDescCompare) {
        // Some writers set the descending bit on every tag: the keys themselves tell.
        XBobjIndexKey probe(this, nullptr);
        try {
            // In an interior page the last entry is the synthetic one ReadPage adds, so it is left
            // out. The first unequal neighbouring pair sets the order; if all are equal, or
            // reading throws, the header bit stands.
            if (ReadPage(root, probe) && probe.Count() >= 2) {
                const int n = probe.IsLeaf() ? probe.Count() : probe.Count() - 1;
                for (int i = 1; i < n; ++i) {
                    const int c = probe.Entry(i - 1)->Compare(probe.Entry(i));
                    if (c != 0) {
                        FDescCompare = c > 0;
                        FAscending = !FDescCompare;
                        break;
                    }
                }
            }
        } catch (const rtl::Exception&) {
        }
    }
}

void XBobjMDXTag::WriteHeader() {
    if (!FHeaderChanged) return;
    // A fresh zeroed block: any header byte not set here is written as zero.
    uint8_t h[1024] = {};
    rtl::StoreLE32(h, uint32_t(FRootOffset));
    h[8] = uint8_t(0x10 | (FUnique ? 0x40 : 0) | (FAscending ? 0 : 0x08));
    h[9] = uint8_t(FKeyType);
    rtl::StoreLE16(h + 12, uint16_t(FKeyLength));
    rtl::StoreLE16(h + 14, uint16_t(FMaxKeys));
    rtl::StoreLE16(h + 18, uint16_t(FItemSize));
    h[23] = FUnique ? 0x40 : 0;
    // At most 220 bytes, so a zero follows within the 221 bytes ReadHeader scans; the FOR text
    // likewise leaves the last header byte zero.
    std::memcpy(h + 24, FKeyExpr.data(), std::min<size_t>(FKeyExpr.size(), 220));
    h[245] = FHasFor ? 1 : 0;
    h[246] = 1;
    rtl::StoreLE32(h + 248, uint32_t(FFirst));
    rtl::StoreLE32(h + 252, uint32_t(FLast));
    if (FHasFor) std::memcpy(h + 762, FForExpr.data(), std::min<size_t>(FForExpr.size(), 1024 - 763));
    FFile->WriteBlock(FHeaderOffset * mdxBlock, h, 1024);
    FHeaderChanged = false;
}

bool XBobjMDXTag::ReadPage(int32_t block, XBobjIndexKey& page) {
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    const int32_t pb = pageBytes();
    auto bad = [&] {
        page.Clear();
        FFile->Corrupted(rtl::Format(rsBadPage, (long long)(block * int64_t(mdxBlock))));
        return false;
    };
    // Refuses a block number that is not positive, a page past the end of file, an unset item size
    // or a page over 32768 bytes; each failure clears the page and reports corruption.
    if (block <= 0 || int64_t(block) * mdxBlock + pb > size || FItemSize <= 0 || pb > 32768) return bad();
    std::vector<uint8_t> b(static_cast<size_t>(pb));
    if (!FFile->ReadBlock(block * mdxBlock, b.data(), pb)) return bad();
    const int64_t n = rtl::LoadLE32(b.data());
    // After the last key only the reference of one more item is needed.
    if (8 + n * FItemSize + 4 > pb) return bad();
    // A page is a leaf when the reference after its last key is zero; an interior page then has
    // one more item than keys.
    const bool leaf = rtl::LoadLE32(b.data() + 8 + n * FItemSize) == 0;
    const int64_t items = leaf ? n : n + 1;
    page.Clear();
    page.PageRef = block;
    page.Link[0] = rtl::LoadLE32(b.data() + 4);
    page.NodeKind = leaf ? xbkLeaf : xbkInteriorPlain;
    for (int64_t i = 0; i < items; ++i) {
        const uint8_t* it = b.data() + 8 + i * FItemSize;
        auto* e = new XBobjIndexKeyData(FKeyLength);
        // The item after the last key gets a key beyond every real key in the tag's order: for C a
        // raw 0xFF byte, or empty text when descending; for dates a huge or tiny float; for
        // numbers a raw 3 or 0, past the 1 or 2 every comparable form starts with.
        if (!leaf && i == n) {
            if (FKeyType == 'C') {
                const uint8_t ff = 0xFF;
                if (FDescCompare) e->SetText("");
                else e->SetRaw(&ff, 1);
            } else if (FKeyType == 'D') {
                e->SetFloat(FDescCompare ? 1.7e-308 : 1.7e308);
            } else {
                const uint8_t s = FDescCompare ? 0 : 3;
                e->SetRaw(&s, 1);
            }
        } else if (FKeyType == 'C') {
            int32_t len = FKeyLength;
            // Pads are blanks, or zero bytes from writers that pad keys so.
            while (len > 0 && (it[4 + len - 1] == ' ' || it[4 + len - 1] == 0)) --len;
            // A key whose first byte is zero counts as empty.
            if (len > 0 && it[4] == 0) len = 0;
            e->SetText(reinterpret_cast<const char*>(it + 4), len);
        } else if (FKeyType == 'D') {
            e->SetRaw(it + 4, 8);
        } else {
            uint8_t d[12] = {}, c[12];
            std::memcpy(d, it + 4, size_t(std::min(12, FKeyLength)));
            diskToComparable(d, c);
            e->SetRaw(c, 12);
        }
        e->RecNo = 0;
        e->Ref = int32_t(rtl::LoadLE32(it));
        page.Add(e);
        // Child references of interior pages must point at whole pages inside the file.
        if (!leaf && (e->Ref <= 0 || int64_t(e->Ref) * mdxBlock + pb > size)) return bad();
    }
    return true;
}

void XBobjMDXTag::putKey(uint8_t* at, const TxbVariant& key) const {
    if (FKeyType == 'C') {
        // C keys longer than the key length throw; shorter ones are padded with blanks.
        if (key.Length() > FKeyLength) throw EXbError(rsKeyTooLong);
        std::memset(at, ' ', size_t(FKeyLength));
        std::memcpy(at, key.Data(), size_t(key.Length()));
    } else if (FKeyType == 'D') {
        // Dates are stored as the 8 bytes of the double, in host byte order.
        const double v = key.AsFloat();
        std::memset(at, 0, size_t(FKeyLength));
        std::memcpy(at, &v, 8);
    } else {
        uint8_t c[12] = {}, d[12];
        // Numeric keys arrive in comparable form and go back to the disk form.
        std::memcpy(c, key.Data(), size_t(std::min(12, key.Length())));
        comparableToDisk(c, d);
        std::memset(at, 0, size_t(FKeyLength));
        std::memcpy(at, d, size_t(std::min(12, FKeyLength)));
    }
}

int32_t XBobjMDXTag::allocate() {
    const int32_t at = FFile->NewPage();
    // The first allocation sets FFirst; every one becomes FLast and marks the header for writing.
    if (FFirst == 0) FFirst = at;
    FLast = at;
    FHeaderChanged = true;
    return at;
}

void XBobjMDXTag::writeNode(const XBobjIndexKey& page, bool leaf, uint32_t link) {
    const int32_t pb = pageBytes();
    std::vector<uint8_t> b(static_cast<size_t>(pb), 0);
    // The stored count is the keys, as an interior page's last entry adds only its reference.
    // Every entry's reference is written, keys only for the first n; unused bytes stay zero.
    const int32_t n = leaf ? page.Count() : page.Count() - 1;
    rtl::StoreLE32(b.data(), uint32_t(std::max(n, 0)));
    rtl::StoreLE32(b.data() + 4, link);
    for (int32_t i = 0; i < page.Count(); ++i) {
        uint8_t* it = b.data() + 8 + i * FItemSize;
        const XBobjIndexKeyData* e = page.Entry(i);
        rtl::StoreLE32(it, uint32_t(e->Ref));
        if (leaf || i < n) putKey(it + 4, *e);
    }
    FFile->WriteBlock(page.PageRef * mdxBlock, b.data(), pb);
}

void XBobjMDXTag::WritePage(XBobjIndexKey& page) {
    const bool leaf = page.IsLeaf();
    // A page also holds the item after its last key (the right-most child, or 0 in a leaf).
    auto over = [&] { return leaf ? page.Count() > FMaxKeys : page.Count() - 1 > FMaxKeys; };
    // While the page holds more keys than FMaxKeys, half its entries rounded up (33 of 65) go to
    // splitOff's page, which is written at once, linked to the previous FLast and made the new
    // FLast.
    while (over()) {
        const uint32_t link = uint32_t(FLast);
        std::unique_ptr<XBobjIndexKey> low = splitOff(page, (page.Count() + 1) / 2);
        FFirst = FFirst ? FFirst : low->PageRef;
        FLast = low->PageRef;
        FHeaderChanged = true;
        writeNode(*low, leaf, link);
    }
    writeNode(page, leaf, page.Link[0]);
}

void XBobjMDXTag::BuildTag(std::string_view name, std::string_view keyExpr, bool unique, bool ascending,
                           std::string_view forExpr) {
    XBobjIndexTag::BuildTag(name, keyExpr, unique, ascending, forExpr);
    FDescCompare = !ascending;
    int32_t decimals = 0;
    FKeyLength = probeKey(decimals);
    if (FKeyType == 'N') FKeyLength = 12;
    if (FKeyType == 'D') FKeyLength = 8;
    if (FKeyLength < 1 || FKeyLength > 240) throw EXbError(rsKeyTooLong);
    // An item is the 4-byte reference plus the key, rounded up to 4: key length 10 gives 16. With
    // 1024-byte pages that allows (1024 − 8) / 16 − 1 = 62 keys, one item left for the reference
    // after the last key.
    FItemSize = (FKeyLength + 4 + 3) / 4 * 4;
    FMaxKeys = (pageBytes() - 8) / FItemSize - 1;
    if (FMaxKeys < 2) throw EXbError(rsKeyTooLong);
    std::vector<uint8_t> zero(static_cast<size_t>(pageBytes()), 0);
    // The tag's header area is zeroed, a whole page long, before building; the header is written
    // after building so it carries the new root.
    FFile->WriteBlock(FHeaderOffset * mdxBlock, zero.data(), pageBytes());
    FRoot.reset();
    FFirst = FLast = 0;
    buildKeys();
    FHeaderChanged = true;
    WriteHeader();
}

void XBobjMDXTag::buildKeys() {
    XBO_dBaseFld* t = table();
    const int32_t pb = pageBytes();
    auto emptyRoot = [&] {
        FRootOffset = allocate();
        std::vector<uint8_t> zero(static_cast<size_t>(pb), 0);
        FFile->WriteBlock(FRootOffset * mdxBlock, zero.data(), pb);
    };
    // With no records, or no keys in the sorter, the root is a zeroed page: count 0 and a zero
    // reference, which ReadPage reads as an empty leaf.
    if (!t || t->RecordCount() == 0) return emptyRoot();
    const bool text = FKeyType == 'C';
    TxbSort sorter(FKeyLength, t->KeyTable(0), FAscending, FUnique);
    fillSorter(sorter);
    const int32_t count = t->RecordCount();
    const int32_t old = t->RecNum();
    if (sorter.KeyCount() == 0) {
        if (old > 0 && old <= count) t->XBO_dBaseFld::GetRec(old);
        return emptyRoot();
    }
    const size_t kl = size_t(FKeyLength);
    const XBobjBulkLoader::TLayout layout{pb, 8, FItemSize, 4, FKeyLength, 0, 0, FMaxKeys, FMaxKeys};
    XBobjBulkLoader loader(layout, [&](std::vector<uint8_t>& page, int32_t n) {
        rtl::StoreLE32(page.data(), uint32_t(n));
        // Each page links to the page the tag allocated before it.
        rtl::StoreLE32(page.data() + 4, uint32_t(FLast));
        const int32_t at = allocate();
        FFile->WriteBlock(at * mdxBlock, page.data(), pb);
        return at;
    });
    drainSorted(
        sorter, kl,
        [&](uint8_t* key, const TxbVariant& v) {
            // Text keys are blank-padded and copied in; other keys go through putKey into disk
            // form.
            if (text) {
                std::memset(key, ' ', kl);
                v.CopyTo(key, FKeyLength);
            } else {
                putKey(key, v);
            }
        },
        [&](const uint8_t* key, int32_t rec) { loader.Add(key, rec); }, text ? ' ' : -1);
    // The loader returns the root page's block, stored as the tag's root.
    const int32_t root = loader.Finish();
    FRootOffset = root;
    if (old > 0 && old <= count) t->XBO_dBaseFld::GetRec(old);
}

// ---- XBobjMDXFile --------------------------------------------------------------------------------

XBobjMDXFile::XBobjMDXFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared,
                           std::string_view name)
    : XBobjIndexFile(table, create, force, readWrite, shared, name, ".MDX") {
    // Without an opened disk file nothing is read and FOpened stays false.
    if (!FDisk) return;
    if (FDisk->FileSize() == 0) {
        writeNewHeader();
    } else {
        uint8_t h[mdxBlock];
        if (!ReadBlock(0, h, mdxBlock)) {
            FRefused = true;
            FDisk.reset();
            return;
        }
        FPageBlocks = rtl::LoadLE16(h + 20);
        FPageBytes = rtl::LoadLE16(h + 22);
        const int count = rtl::LoadLE16(h + 28);
        // Pages of 1 to 64 blocks whose byte size matches, and a tag count within MaxTags, are
        // accepted; anything else refuses the file and drops the disk.
        if (FPageBlocks < 1 || FPageBlocks > 64 || FPageBytes != FPageBlocks * mdxBlock || count < 0 ||
            count > MaxTags) {
            FRefused = true;
            FDisk.reset();
            return;
        }
        // Header size is blocks times page bytes, 2 × 1024 = 2048 for new files, raised to 2048
        // when too small for the tag table.
        FHeaderBytes = FPageBlocks * FPageBytes;
        if (FHeaderBytes < 512 + 32 * (count + 1)) FHeaderBytes = 2048;
        std::vector<uint8_t> all(static_cast<size_t>(512 + 32 * (count + 1)));
        ReadBlock(0, all.data(), int32_t(all.size()));
        // Entry 0 is skipped; entry i starts at 512 + 32 × i. One invalid tag header refuses the
        // whole file.
        for (int i = 1; i <= count; ++i) {
            const uint8_t* e = all.data() + 512 + 32 * i;
            const std::string tagName(reinterpret_cast<const char*>(e + 4), strnlen(reinterpret_cast<const char*>(e + 4), 11));
            auto tag = std::make_unique<XBobjMDXTag>(this, UpperBytes(tagName), int32_t(rtl::LoadLE32(e)));
            tag->ReadHeader();
            if (!tag->HeaderValid()) {
                FRefused = true;
                FTags.clear();
                FDisk.reset();
                return;
            }
            addTagObject(std::move(tag));
        }
        // The next free page is worked out when the tag table is next written.
        FNextFree = -1;
    }
    markProductionIndex();
    FOpened = true;
}

XBobjMDXFile::~XBobjMDXFile() {
    try {
        FTags.clear();
        if (FChanged && FDisk) writeTagTable();
    } catch (...) {
    }
}

void XBobjMDXFile::writeNewHeader() {
    uint8_t h[2048] = {};
    h[0] = 2;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    h[1] = h[44] = uint8_t(tm.tm_year % 100);
    h[2] = h[45] = uint8_t(tm.tm_mon + 1);
    h[3] = h[46] = uint8_t(tm.tm_mday);
    const std::string base = UpperBytes(NameWithoutExtension(FFileName)).substr(0, 8);
    std::memcpy(h + 4, base.data(), base.size());
    // A new file has 2-block, 1024-byte pages and next free block 4, right after the 2048-byte
    // header (2048 / 512).
    rtl::StoreLE16(h + 20, 2);
    rtl::StoreLE16(h + 22, 1024);
    h[24] = 1;
    h[25] = MaxTags;
    rtl::StoreLE16(h + 26, 32);
    rtl::StoreLE32(h + 32, 4);
    WriteBlock(0, h, 2048);
    FPageBlocks = 2;
    FPageBytes = 1024;
    FHeaderBytes = 2048;
    FNextFree = 4;
}

void XBobjMDXFile::writeTagTable() {
    uint8_t h[mdxBlock];
    // Block 0 is read back so only the date, tag count and next free block change in it.
    if (!ReadBlock(0, h, mdxBlock)) return;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    h[1] = uint8_t(tm.tm_year % 100);
    h[2] = uint8_t(tm.tm_mon + 1);
    h[3] = uint8_t(tm.tm_mday);
    rtl::StoreLE16(h + 28, uint16_t(FTags.size()));
    if (FNextFree < 0) ResetFreePage();
    rtl::StoreLE32(h + 32, uint32_t(FNextFree));
    WriteBlock(0, h, mdxBlock);
    // Entries 1 to n follow a first unused entry; the table stays inside the 2048-byte header.
    std::vector<uint8_t> table(size_t(32 * (int(FTags.size()) + 1)), 0);
    for (size_t i = 0; i < FTags.size(); ++i) {
        uint8_t* e = table.data() + 32 * (i + 1);
        rtl::StoreLE32(e, uint32_t(FTags[i]->HeaderOffset()));
        const std::string n = UpperBytes(FTags[i]->Name()).substr(0, 10);
        std::memcpy(e + 4, n.data(), n.size());
        e[17] = uint8_t(i + 1);
        e[19] = 2;
        e[20] = uint8_t(FTags[i]->KeyType());
    }
    WriteBlock(512, table.data(), int32_t(table.size()));
    // A removed entry leaves no stale copy behind.
    const uint8_t blank[32] = {};
    // Three tags fill 512 to 639; the blank entry then covers 640 to 671 if the header reaches
    // that far.
    if (512 + int32_t(table.size()) + 32 <= FHeaderBytes) WriteBlock(512 + int32_t(table.size()), blank, 32);
    FChanged = false;
}

void XBobjMDXFile::AddTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, bool unique,
                          bool ascending) {
    if (!FDisk) return;
    const std::string upper = UpperBytes(name);
    // A tag of the same name, compared upper-case, is removed first, so adding replaces it.
    for (size_t i = 0; i < FTags.size(); ++i)
        if (UpperBytes(FTags[i]->Name()) == upper) {
            FTags.erase(FTags.begin() + long(i));
            break;
        }
    // Room is needed for entry 0, the existing entries and the new one.
    if (int(FTags.size()) >= MaxTags || 512 + 32 * (int(FTags.size()) + 2) > FHeaderBytes) {
        FoundError(xbeHeaderInvalid, xbsIndex, FFileName);
        return;
    }
    size_t at = 0;
    while (at < FTags.size() && UpperBytes(FTags[at]->Name()) < upper) ++at;
    auto tag = std::make_unique<XBobjMDXTag>(this, upper, NewPage());
    XBobjMDXTag* t = tag.get();
    addTagObject(std::move(tag), int(at));
    t->BuildTag(upper, keyExpr, unique, ascending, forExpr);
    t->Release();
    FChanged = true;
    writeTagTable();
}

bool XBobjMDXFile::DeleteTag(std::string_view name) {
    const std::string upper = UpperBytes(name);
    for (size_t i = 0; i < FTags.size(); ++i)
        if (UpperBytes(FTags[i]->Name()) == upper) {
            FTags.erase(FTags.begin() + long(i));
            FChanged = true;
            writeTagTable();
            // Removing the last tag reindexes, which truncates the file to its header.
            if (FTags.empty()) Reindex();
            return true;
        }
    return false;
}

int32_t XBobjMDXFile::NewPage() { return takePage(mdxBlock, false, FPageBlocks); }

void XBobjMDXFile::ResetFreePage() { FNextFree = pageAtEnd(mdxBlock, false); }

void XBobjMDXFile::Reindex() {
    if (!FDisk) return;
    // Held for the whole rebuild; Unlock releases it on every exit, also when building throws.
    FDisk->LockWholeFile();
    struct Unlock {
        XBO_DiskFile* d;
        ~Unlock() { d->Unlock(); }
    } unlock{FDisk.get()};
    for (auto& t : FTags) t->Release();
    // Kept pages are dropped before the file is cut back to its header; free pages then restart
    // right after it, block 4 for a 2048-byte header.
    ClearPageCache();
    FDisk->Truncate(uint32_t(FHeaderBytes));
    FNextFree = FHeaderBytes / mdxBlock;
    struct Spec {
        std::string name, key, forText;
        bool unique, ascending;
    };
    // Names and expressions are copied out before the tags are destroyed, then each tag is rebuilt
    // in the same order on a fresh header page.
    std::vector<Spec> specs;
    for (auto& t : FTags) specs.push_back({t->Name(), t->KeyText(), t->ForText(), t->Unique(), t->Ascending()});
    FTags.clear();
    for (const Spec& s : specs) {
        auto tag = std::make_unique<XBobjMDXTag>(this, s.name, NewPage());
        XBobjMDXTag* t = tag.get();
        addTagObject(std::move(tag));
        t->BuildTag(s.name, s.key, s.unique, s.ascending, s.forText);
        t->Release();
    }
    writeTagTable();
}

void XBobjMDXFile::Rename(std::string_view newName) {
    XBobjIndexFile::Rename(newName);
    uint8_t name[9] = {};
    const std::string base = UpperBytes(NameWithoutExtension(FFileName)).substr(0, 8);
    std::memcpy(name, base.data(), base.size());
    // Nine bytes at offset 4: up to 8 name characters, zero-padded, so a shorter name leaves no
    // old characters behind.
    WriteBlock(4, name, 9);
}

}  // namespace xbase
