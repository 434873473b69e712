/*
 * Reads, writes and builds single-order NDX indexes made of 512-byte blocks addressed by block
 * number. The header sits in the tag's header block. ReadHeader checks the header and probes the
 * byte order of stored numbers, and ReadPage turns a block into a page of keys. WritePage splits
 * an overfull page and writes each part through writeNode and putKey. Character keys are
 * blank-padded text; numeric and date keys are 8-byte doubles, with dates as Julian day numbers.
 * BuildTag sorts every record's key and passes the keys in order to a bulk loader that writes
 * pages bottom up, and XBobjNDXFile opens, rebuilds and empties a file holding one tag.
 */
#include "xbase/ndx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/rtl/endian.h"
#include "xbase/bulk_loader.h"
#include "xbase/sort.h"

namespace xbase {

namespace {

// Every block, the header included, has this size; a block number times it gives the file offset.
constexpr int32_t ndxBlock = 512;
// Larger than any Julian day number.
constexpr double ndxBlankDate = 1e100;
// Key given to the pointer-only last item of a branch block, so that it compares above every
// stored number.
constexpr double ndxSentinel = 1.7e308;

}  // namespace

// Gives 0 for text shorter than eight characters, or for a month outside 1..12 or a day outside
// 1..31. Only the first eight characters are read.
int32_t StorageToJulian(std::string_view text) {
    if (text.size() < 8) return 0;
    int y = 0, m = 0, d = 0;
    const std::string t(text.substr(0, 8));
    if (std::sscanf(t.c_str(), "%4d%2d%2d", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 || d > 31) return 0;
    // Civil date to Julian day number. Example: "20000101" gives a 1, yy 6799 and mm 10, then 1 +
    // 306 + 2481635 + 1699 - 67 + 16 - 32045 = 2451545.
    const int32_t a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

XBobjNDXTag::XBobjNDXTag(XBobjNDXFile* file, std::string_view name, int32_t headerBlock)
    : XBobjIndexTag(file, name, headerBlock) {
    FType = "NDX";
}

// Brings a key to the form the pages hold: text for 'C', a double for everything else. Text search
// keys also lose trailing blanks.
void XBobjNDXTag::NormalizeKey(XBobjIndexKeyData& key, bool search) {
    if (FKeyType == 'C') {
        if (key.Type() != TxbVarType::Text) key.SetText(key.AsString());
        if (search) key.TrimRight();
        return;
    }
    // Eight raw bytes are taken as a double already in stored form and are left untouched.
    if (key.Type() == TxbVarType::Raw && key.Length() == 8) return;
    double v;
    if (key.Type() == TxbVarType::Text) {
        const std::string s = key.AsString();
        v = FKeyType == 'D' ? double(StorageToJulian(s)) : std::strtod(s.c_str(), nullptr);
    } else if (key.Type() == TxbVarType::Julian) {
        v = key.AsJulian();
    } else {
        v = key.AsFloat();
    }
    // Dates below 0.1, such as empty text or day 0, get ndxBlankDate as their key.
    if (FKeyType == 'D' && v < 0.1) v = ndxBlankDate;
    key.SetFloat(v);
}

// The header's first four bytes name the root block. A root of 0 or below, or one whose 512 bytes
// would end past the file, is reported as corruption and gives 0. Example: a 1536-byte file allows
// roots 1 and 2.
int32_t XBobjNDXTag::ReadRoot() {
    uint8_t b[4];
    if (!FFile->ReadBlock(FHeaderOffset * ndxBlock, b, 4)) return 0;
    const int32_t root = int32_t(rtl::LoadLE32(b));
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    if (root <= 0 || (int64_t(root) + 1) * ndxBlock > size) {
        FFile->Corrupted(rtl::Format(rsNoRootPage, (long long)(root * int64_t(ndxBlock))));
        return 0;
    }
    FRootOffset = root;
    return root;
}

// Field offsets are 0 root, 12 key length, 14 keys per block, 16 numeric flag, 18 item size, 23
// unique and 24 key expression. Nothing is taken unless every check passes, so a bad header leaves
// HeaderValid false.
void XBobjNDXTag::ReadHeader() {
    FHeaderValid = false;
    uint8_t h[ndxBlock];
    if (!FFile->ReadBlock(FHeaderOffset * ndxBlock, h, ndxBlock)) return;
    const int32_t root = int32_t(rtl::LoadLE32(h));
    const int32_t keyLength = int16_t(rtl::LoadLE16(h + 12));
    const int32_t maxKeys = int16_t(rtl::LoadLE16(h + 14));
    const int32_t itemSize = int16_t(rtl::LoadLE16(h + 18));
    const bool numeric = rtl::LoadLE16(h + 16) != 0;
    // Items must fit after the 4-byte count: an item size of 20 allows at most 25 keys, since 4 +
    // 25 * 20 = 504. Numeric keys must be 8 bytes.
    if (root <= 0 || keyLength < 1 || keyLength > 240 || itemSize < keyLength + 8 || maxKeys < 2 ||
        4 + maxKeys * itemSize > ndxBlock || (numeric && keyLength != 8))
        return;
    FRootOffset = root;
    FKeyLength = keyLength;
    FMaxKeys = maxKeys;
    FItemSize = itemSize;
    // dBase III sets bit 0, dBase IV writers 0x40.
    FUnique = h[23] != 0;
    FKeyExpr.assign(reinterpret_cast<const char*>(h + 24), strnlen(reinterpret_cast<const char*>(h + 24), ndxBlock - 24));
    CompileKey();
    // Where the stored flag and the evaluated type disagree, the flag wins: a text block stays 'C'
    // and a numeric block never becomes 'C'.
    FKeyType = numeric ? 'N' : 'C';
    setKeyTypeFromEvaluation();
    if (!numeric && FKeyType != 'C') FKeyType = 'C';
    if (numeric && FKeyType == 'C') FKeyType = 'N';
    FHeaderChanged = false;
    FHeaderValid = true;
    if (FKeyType != 'C') {
        // The byte order of the stored numbers: the one in which the root's keys ascend.
        XBobjIndexKey probe(this, nullptr);
        try {
            if (ReadPage(root, probe)) {
                // A branch page read by ReadPage ends with a pointer-only item, which is left out.
                const int n = probe.IsLeaf() ? probe.Count() : probe.Count() - 1;
                bool le = true, be = true;
                double pl = 0, pb = 0;
                for (int i = 0; i < n; ++i) {
                    uint8_t b[8];
                    std::memcpy(b, probe.Entry(i)->Data(), 8);
                    double l, g;
                    std::memcpy(&l, b, 8);
                    std::reverse(b, b + 8);
                    std::memcpy(&g, b, 8);
                    if (i > 0) {
                        le = le && !(l < pl);
                        be = be && !(g < pb);
                    }
                    pl = l;
                    pb = g;
                }
                // Each key is read as a double in host byte order and also reversed. The reversed
                // order is chosen only when it ascends and the host order does not, so a page with
                // fewer than two keys keeps the host order. A failed read leaves the header valid.
                FBigEndian = be && !le;
            }
        } catch (const rtl::Exception&) {
        }
    }
}

// Rebuilds the whole header block from the fields, so every byte not set here is written as zero.
// Does nothing unless FHeaderChanged is set.
void XBobjNDXTag::WriteHeader() {
    if (!FHeaderChanged) return;
    uint8_t h[ndxBlock] = {};
    rtl::StoreLE32(h, uint32_t(FRootOffset));
    // The file's next free block, worked out from the file end on first use.
    rtl::StoreLE32(h + 4, uint32_t(static_cast<XBobjNDXFile*>(FFile)->NextFree()));
    const bool numeric = FKeyType != 'C';
    // Numeric keys are stored as 8 bytes whatever FKeyLength holds; BuildTag sets 12 for 'N'.
    rtl::StoreLE16(h + 12, uint16_t(numeric ? 8 : FKeyLength));
    rtl::StoreLE16(h + 14, uint16_t(FMaxKeys));
    rtl::StoreLE16(h + 16, numeric ? 1 : 0);
    rtl::StoreLE16(h + 18, uint16_t(FItemSize));
    h[23] = FUnique ? 1 : 0;
    // At most 487 bytes of the expression are copied, so byte 511 stays zero and ReadHeader's
    // strnlen finds an end.
    std::memcpy(h + 24, FKeyExpr.data(), std::min<size_t>(FKeyExpr.size(), ndxBlock - 25));
    FFile->WriteBlock(FHeaderOffset * ndxBlock, h, ndxBlock);
    FHeaderChanged = false;
}

// Items start at offset 4, after the key count. Each item has a child block at 0, a record number
// at 4 and the key at 8, and a page is a leaf when its first item's child is 0. Any failed check
// clears the page, reports corruption and gives false.
bool XBobjNDXTag::ReadPage(int32_t block, XBobjIndexKey& page) {
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    auto bad = [&] {
        page.Clear();
        FFile->Corrupted(rtl::Format(rsBadPage, (long long)(block * int64_t(ndxBlock))));
        return false;
    };
    if (block <= 0 || (int64_t(block) + 1) * ndxBlock > size || FItemSize <= 0) return bad();
    uint8_t b[ndxBlock];
    if (!FFile->ReadBlock(block * ndxBlock, b, ndxBlock)) return bad();
    const int64_t n = rtl::LoadLE32(b);
    const bool leaf = rtl::LoadLE32(b + 4) == 0;
    const int64_t items = leaf ? n : n + 1;
    // A branch holds n keys plus one pointer-only item, so n + 1 items must fit in the block.
    if (n > FMaxKeys || 4 + items * FItemSize > ndxBlock) return bad();
    page.Clear();
    page.PageRef = block;
    page.NodeKind = leaf ? xbkLeaf : xbkInteriorPlain;
    const bool text = FKeyType == 'C';
    for (int64_t i = 0; i < items; ++i) {
        const uint8_t* it = b + 4 + i * FItemSize;
        auto* e = new XBobjIndexKeyData(FKeyLength);
        // The pointer-only item gets a key above every real one: a single 0xFF byte for text,
        // ndxSentinel for numbers.
        if (!leaf && i == n) {
            if (text) {
                const uint8_t ff = 0xFF;
                e->SetRaw(&ff, 1);
            } else {
                e->SetFloat(ndxSentinel);
            }
        } else if (text) {
            int32_t len = FKeyLength;
            // Pads are blanks, or zero bytes from writers that pad keys so.
            while (len > 0 && (it[8 + len - 1] == ' ' || it[8 + len - 1] == 0)) --len;
            // A key that starts with a zero byte counts as empty.
            if (len > 0 && it[8] == 0) len = 0;
            e->SetText(reinterpret_cast<const char*>(it + 8), len);
        } else {
            uint8_t b[8];
            std::memcpy(b, it + 8, 8);
            if (FBigEndian) std::reverse(b, b + 8);
            e->SetRaw(b, 8);
        }
        e->RecNo = 0;
        // Both cases land in Ref: leaves keep the record number at item offset 4, and branches
        // keep the child block at offset 0.
        e->Ref = int32_t(rtl::LoadLE32(leaf ? it + 4 : it));
        page.Add(e);
        // Child blocks must lie wholly inside the file, the same rule as for the root.
        if (!leaf && (e->Ref <= 0 || (int64_t(e->Ref) + 1) * ndxBlock > size)) return bad();
    }
    return true;
}

// Text keys longer than FKeyLength throw, and shorter ones are padded with blanks. A numeric key
// that is neither raw nor float is written as 0.0. Doubles are reversed when the file stores them
// most significant byte first.
void XBobjNDXTag::putKey(uint8_t* at, const TxbVariant& key) const {
    if (FKeyType == 'C') {
        if (key.Length() > FKeyLength) throw EXbError(rsKeyTooLong);
        std::memset(at, ' ', size_t(FKeyLength));
        std::memcpy(at, key.Data(), size_t(key.Length()));
    } else {
        const double v = key.Type() == TxbVarType::Raw || key.Type() == TxbVarType::Float ? key.AsFloat() : 0.0;
        std::memcpy(at, &v, 8);
        if (FBigEndian) std::reverse(at, at + 8);
    }
}

// Writes the page to its block from a zeroed buffer. The count field holds the number of keys,
// which for a branch is one less than its entries.
void XBobjNDXTag::writeNode(const XBobjIndexKey& page, bool leaf) {
    uint8_t b[ndxBlock] = {};
    const int32_t n = leaf ? page.Count() : page.Count() - 1;
    rtl::StoreLE32(b, uint32_t(std::max(n, 0)));
    for (int32_t i = 0; i < page.Count(); ++i) {
        uint8_t* it = b + 4 + i * FItemSize;
        const XBobjIndexKeyData* e = page.Entry(i);
        if (leaf) {
            rtl::StoreLE32(it + 4, uint32_t(e->Ref));
        } else {
            rtl::StoreLE32(it, uint32_t(e->Ref));
        }
        // The last branch item carries only its child pointer, and its key bytes stay zero.
        if (leaf || i < n) putKey(it + 8, *e);
    }
    FFile->WriteBlock(page.PageRef * ndxBlock, b, ndxBlock);
}

// Splits an overfull page until the remainder fits. Each pass hands (Count + 1) / 2 entries to a
// page of their own through splitOff and writes that page; the remainder is written last.
void XBobjNDXTag::WritePage(XBobjIndexKey& page) {
    const bool leaf = page.IsLeaf();
    // A branch block also holds the item of its right-most child.
    const int32_t branchMax = std::min(FMaxKeys, (ndxBlock - 4) / FItemSize - 1);
    auto over = [&] { return leaf ? page.Count() > FMaxKeys : page.Count() - 1 > branchMax; };
    while (over()) {
        std::unique_ptr<XBobjIndexKey> low = splitOff(page, (page.Count() + 1) / 2);
        writeNode(*low, leaf);
    }
    writeNode(page, leaf);
}

// The base AddKey takes a mutable key, so a copy is passed and the caller's key is left as given.
bool XBobjNDXTag::AddKey(const XBobjIndexKeyData& key) {
    XBobjIndexKeyData k = key;
    return XBobjIndexTag::AddKey(k);
}

// NDX keeps neither a descending order nor a FOR condition. The base is therefore built ascending
// with no condition, and both arguments are dropped.
void XBobjNDXTag::BuildTag(std::string_view name, std::string_view keyExpr, bool unique, bool ascending,
                           std::string_view forExpr) {
    XBobjIndexTag::BuildTag(name, keyExpr, unique, true, std::string_view());
    (void)ascending;
    (void)forExpr;
    int32_t decimals = 0;
    FKeyLength = probeKey(decimals);
    // Numbers reserve 12 key bytes and dates 8. The item size rounds key plus 8 up to a multiple
    // of 4, and 504 / item size gives the keys per block. Example: 'N' gives (12 + 8 + 3) / 4 * 4
    // = 20 and 25 keys; 'D' gives 16 and 31.
    if (FKeyType == 'N') FKeyLength = 12;
    if (FKeyType == 'D') FKeyLength = 8;
    if (FKeyLength < 1 || FKeyLength > 240) throw EXbError(rsKeyTooLong);
    FItemSize = (FKeyLength + 8 + 3) / 4 * 4;
    FMaxKeys = 504 / FItemSize;
    if (FMaxKeys < 2) throw EXbError(rsKeyTooLong);
    uint8_t zero[ndxBlock] = {};
    // The header block is cleared before any pages are written, and it is rewritten last with the
    // root.
    FFile->WriteBlock(FHeaderOffset * ndxBlock, zero, ndxBlock);
    FRoot.reset();
    buildKeys();
    FHeaderChanged = true;
    WriteHeader();
}

// Sorts every record's key and writes the leaves and branches bottom up through the bulk loader.
// An empty table, or a sort that yields no key, gets a zeroed new block as root: count 0 and a
// zero child field, which ReadPage takes as an empty leaf.
void XBobjNDXTag::buildKeys() {
    XBO_dBaseFld* t = table();
    auto emptyRoot = [&] {
        FRootOffset = FFile->NewPage();
        uint8_t zero[ndxBlock] = {};
        FFile->WriteBlock(FRootOffset * ndxBlock, zero, ndxBlock);
    };
    if (!t || t->RecordCount() == 0) return emptyRoot();
    const bool text = FKeyType == 'C';
    // A sort entry is the key length plus one byte for text, or 8 bytes for doubles.
    TxbSort sorter(text ? FKeyLength + 1 : 8, t->KeyTable(0), true, FUnique);
    fillSorter(sorter);
    const int32_t count = t->RecordCount();
    const int32_t old = t->RecNum();
    // The scan may have moved the table, so the record that was current is read again while it is
    // still in range.
    if (sorter.KeyCount() == 0) {
        if (old > 0 && old <= count) t->XBO_dBaseFld::GetRec(old);
        return emptyRoot();
    }
    const size_t kl = size_t(text ? FKeyLength : 8);
    const XBobjBulkLoader::TLayout layout{ndxBlock, 4, FItemSize, 8, int32_t(kl), 4, 0, FMaxKeys,
                                          std::min(FMaxKeys, (ndxBlock - 4) / FItemSize - 1)};
    // Each finished page gets its key count stored at offset 0 and goes to a newly taken block.
    // The loader links that block number into the level above.
    XBobjBulkLoader loader(layout, [&](std::vector<uint8_t>& page, int32_t n) {
        rtl::StoreLE32(page.data(), uint32_t(n));
        const int32_t at = FFile->NewPage();
        FFile->WriteBlock(at * ndxBlock, page.data(), ndxBlock);
        return at;
    });
    drainSorted(
        sorter, kl,
        [&](uint8_t* key, const TxbVariant& v) {
            if (text) {
                std::memset(key, ' ', kl);
                v.CopyTo(key, FKeyLength);
            } else {
                // Doubles are copied in host byte order.
                const double d = v.AsFloat();
                std::memcpy(key, &d, 8);
            }
        },
        [&](const uint8_t* key, int32_t rec) { loader.Add(key, rec); }, text ? ' ' : -1);
    const int32_t root = loader.Finish();
    FRootOffset = root;
    if (old > 0 && old <= count) t->XBO_dBaseFld::GetRec(old);
}

// ---- XBobjNDXFile ----------------------------------------------------------------------------

XBobjNDXFile::XBobjNDXFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared,
                           std::string_view name)
    : XBobjIndexFile(table, create, force, readWrite, shared, name, ".NDX") {
    if (!FDisk) return;
    // An empty file has no tag yet, and page allocation starts at block 0 until AddTag builds one.
    if (FDisk->FileSize() == 0) {
        FNextFree = 0;
        FOpened = true;
        return;
    }
    auto tag = std::make_unique<XBobjNDXTag>(this, NameWithoutExtension(FFileName), 0);
    tag->ReadHeader();
    // A header that fails its checks marks the file refused and closes it.
    if (!tag->HeaderValid()) {
        FRefused = true;
        FDisk.reset();
        return;
    }
    addTagObject(std::move(tag));
    // -1 leaves the free block to be found from the file end on the first NextFree call.
    FNextFree = -1;
    FOpened = true;
}

void XBobjNDXFile::AddTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, bool unique,
                          bool ascending) {
    restartWithTag([&](int32_t header) { return std::make_unique<XBobjNDXTag>(this, name, header); }, name, keyExpr,
                   forExpr, unique, ascending);
}

int32_t XBobjNDXFile::NewPage() { return takePage(ndxBlock, false); }

void XBobjNDXFile::ResetFreePage() { FNextFree = pageAtEnd(ndxBlock, false); }

// Empties the index by releasing the tag and building it again with the same name, key and
// uniqueness while no table is set. The table pointer is restored whether the rebuild succeeds or
// throws.
void XBobjNDXFile::Zap() {
    if (FTags.empty() || !FDisk) return;
    XBobjIndexTag* t = FTags[0].get();
    t->Release();
    const std::string name = t->Name(), key = t->KeyText();
    const bool unique = t->Unique();
    XBO_dBaseFld* table = FTable;
    FTable = nullptr;  // no table: the rebuild makes the empty root only
    try {
        AddTag(name, key, "", unique, true);
    } catch (...) {
        FTable = table;
        throw;
    }
    FTable = table;
}

// Rebuilds the tag from the table with its own name, key and uniqueness. The order is always
// ascending, as NDX has no other.
void XBobjNDXFile::Reindex() {
    if (FTags.empty()) return;
    XBobjIndexTag* t = FTags[0].get();
    const std::string name = t->Name(), key = t->KeyText();
    AddTag(name, key, "", t->Unique(), true);
}

}  // namespace xbase
