/*
 * Reads, writes and builds single-order NTX indexes made of 1024-byte pages addressed by byte
 * offset, with the header page at the tag's header offset. A page holds a key count, a table of
 * 2-byte slots giving item offsets, and items made of child offset, record number and blank-padded
 * key, so branches carry keys as well as leaves. NormalizeKey turns dates and numbers into text
 * that sorts in key order. ReadPage and AttachPage give each page one extra tail entry copied from
 * its parent; writeNode lays a page out afresh, and BuildKeys fills pages level by level from
 * sorted keys. XBobjNTXFile bumps a 16-bit counter in the header on each key update and compares
 * it with the disk copy to detect changes made by others.
 */
#include "xbase/ntx.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/rtl/endian.h"
#include "xbase/sort.h"

namespace xbase {

namespace {

// Size of the header and of every page; page offsets are multiples of it.
constexpr int32_t ntxPage = 1024;
// The key of a missing date: eight blanks.
constexpr const char kNoDate[] = "        ";

// Keys per page for a key length, rounded down to an even number. Example: key length 10 gives
// 1020 / 20 = 51, minus 1 is 50, which stays 50; key length 100 gives 9 - 1 = 8.
int32_t ntxMaxKeys(int32_t keyLength) { return 2 * ((1020 / (keyLength + 10) - 1) / 2); }

// Slot table of an empty page.
void initPage(uint8_t* buf, int32_t maxKeys, int32_t itemSize) {
    // Slot i, for i from 0 to maxKeys, points to item i. The items follow the maxKeys + 1 slots
    // that start at offset 2, and every other byte is zero. Example: key length 10 (item size 18,
    // 50 keys) places items from 104, and the last ends at 1022.
    std::memset(buf, 0, ntxPage);
    for (int32_t i = 0; i <= maxKeys; ++i) rtl::StoreLE16(buf + 2 + 2 * i, uint16_t(i * itemSize + 2 * maxKeys + 4));
}

}  // namespace

// ---- XBobjNTXTag ---------------------------------------------------------------------------

XBobjNTXTag::XBobjNTXTag(XBobjNTXFile* file, std::string_view name, int32_t headerOffset)
    : XBobjIndexTag(file, name, headerOffset) {
    FType = "NTX";
}

void XBobjNTXTag::CompileKey() {
    XBobjIndexTag::CompileKey();
    // STR of a numeric field takes the field's own width in these keys.
    if (TxbExpUserLink* link = FFile->Link()) link->DefaultStrWidth = -1;
}

void XBobjNTXTag::NormalizeKey(XBobjIndexKeyData& key, bool search) {
    switch (FKeyType) {
        case 'D': {
            // No date is eight blanks, as Clipper keys it; "00000000" is read as the same.
            if (key.Type() == TxbVarType::Text || key.Type() == TxbVarType::Raw) {
                const std::string s = key.AsString();
                // Blank text and "00000000" both become kNoDate; any other text is kept as it is.
                if (s.find_first_not_of(' ') == std::string::npos || s == "00000000") key.SetText(kNoDate);
                else if (search) key.TrimRight();
                return;
            }
            // Other types go through their Julian day, and a day of 0 or less means no date.
            const int32_t day = key.AsJulian();
            static const TxbDBFDate dates;
            key.SetText(day > 0 ? dates.JulianToStorage(day) : std::string(kNoDate));
            return;
        }
        case 'N': {
            double value;
            if (key.Type() == TxbVarType::Text || key.Type() == TxbVarType::Raw) {
                const std::string s = key.AsString();
                // Text that is already the stored key of a negative number (every digit mapped)
                // stays as it is; "-50" is a number to format.
                if (int32_t(s.size()) == FKeyLength && s.find_first_not_of(".,#$%&'()*+") == std::string::npos &&
                    s.find_first_not_of('.') != std::string::npos) {
                    key.SetText(s);
                    return;
                }
                // Any other text is parsed as a number, and text that is no number gives 0.
                value = std::strtod(s.c_str(), nullptr);
            } else {
                value = key.AsFloat();
            }
            std::string out;
            // The magnitude is formatted to FKeyLength with FDecimals places, and a value too wide
            // for that contains '*' and throws. Leading blanks become zeros so that digits compare
            // place by place.
            FormatNumberFixed(value < 0 ? -value : value, FKeyLength, FDecimals, out);
            if (out.find('*') != std::string::npos) throw EXbError(rsKeyTooLong);
            for (char& c : out)
                if (c == ' ') c = '0';
            // Each digit of a negative value becomes 92 minus the digit, mapping '0' to ',' and
            // '9' to '#'. That range lies below every digit and runs in reverse, so larger
            // magnitudes sort lower. Example: -5 with length 5 and no decimals is "00005", stored
            // as ",,,,'".
            if (value < 0)
                for (char& c : out)
                    if (c >= '0' && c <= '9') c = char(92 - c);
            key.SetText(out);
            return;
        }
        default:
            // Other key types are kept as text.
            if (key.Type() != TxbVarType::Text) key.SetText(key.AsString());
            if (search) key.TrimRight();
            return;
    }
}

// An item holds 8 bytes of child offset and record number before the key, and a half page is half
// the keys.
void XBobjNTXTag::setSizes() {
    FItemSize = FKeyLength + 8;
    FMaxKeys = ntxMaxKeys(FKeyLength);
    FHalfPage = FMaxKeys / 2;
}

// The root offset sits at header + 4. It must be a positive multiple of the page size, and its
// page must end inside the file; otherwise corruption is reported and 0 is returned.
int32_t XBobjNTXTag::ReadRoot() {
    uint8_t b[4];
    if (!FFile->ReadBlock(FHeaderOffset + 4, b, 4)) return 0;
    const int32_t root = int32_t(rtl::LoadLE32(b));
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    if (root <= 0 || root % ntxPage != 0 || root + int64_t(ntxPage) > size) {
        FFile->Corrupted(rtl::Format(rsNoRootPage, (long long)(root)));
        return 0;
    }
    FRootOffset = root;
    return root;
}

// Header offsets are 0 signature, 2 counter, 4 root, 12 item size, 14 key length, 16 decimals, 18
// keys per page, 20 half page, 22 key expression, 278 unique, 279 or 280 descending, and 282 FOR
// expression. Nothing is taken unless every check passes, so HeaderValid stays false otherwise.
void XBobjNTXTag::ReadHeader() {
    FHeaderValid = false;
    uint8_t h[ntxPage];
    if (!FFile->ReadBlock(FHeaderOffset, h, ntxPage)) return;
    const uint16_t sig = rtl::LoadLE16(h);
    const int32_t keyLength = int16_t(rtl::LoadLE16(h + 14));
    const int32_t itemSize = int16_t(rtl::LoadLE16(h + 12));
    const int32_t maxKeys = int16_t(rtl::LoadLE16(h + 18));
    const int32_t decimals = int16_t(rtl::LoadLE16(h + 16));
    const int32_t root = int32_t(rtl::LoadLE32(h + 4));
    // Lengths and counts must describe a page that fits.
    if ((sig & 0xFF) != 6 && (sig & 0xFF) != 7) return;
    // The slots and items of maxKeys + 1 entries must fit in one page. With key length 10 and 50
    // keys that is 2 * 51 + 2 + 51 * 18 = 1022.
    if (keyLength < 1 || keyLength > 250 || itemSize != keyLength + 8 || maxKeys < 2 ||
        2 * (maxKeys + 1) + 2 + (maxKeys + 1) * itemSize > ntxPage || decimals < 0 || decimals > keyLength)
        return;
    if (root <= 0 || root % ntxPage != 0) return;
    // The file takes over the counter stored on disk.
    static_cast<XBobjNTXFile*>(FFile)->SetCounter(rtl::LoadLE16(h + 2));
    FRootOffset = root;
    FKeyLength = keyLength;
    FItemSize = itemSize;
    FMaxKeys = maxKeys;
    FHalfPage = int16_t(rtl::LoadLE16(h + 20));
    FDecimals = decimals;
    // Only bit 0 of the unique byte counts.
    FUnique = (h[278] & 1) != 0;
    // A file built descending keeps its keys in descending order; Clipper-compatible writers
    // mark it at 280 rather than 279.
    FDescCompare = h[279] == 1 || h[280] == 1;
    FAscending = !FDescCompare;
    FKeyExpr.assign(reinterpret_cast<const char*>(h + 22), strnlen(reinterpret_cast<const char*>(h + 22), 256));
    FForExpr.clear();
    // The signature's low bit (7 rather than 6) marks a FOR condition, whose text starts at offset
    // 282.
    FHasFor = (sig & 1) != 0;
    if (FHasFor)
        FForExpr.assign(reinterpret_cast<const char*>(h + 282), strnlen(reinterpret_cast<const char*>(h + 282), ntxPage - 282));
    CompileKey();
    CompileFor();
    setKeyTypeFromEvaluation();
    FHeaderChanged = false;
    FHeaderValid = true;
}

// Rebuilds the whole header from the fields, zeroing every other byte. Writes it only when
// FHeaderChanged is set.
void XBobjNTXTag::WriteHeader() {
    if (!FHeaderChanged) return;
    uint8_t h[ntxPage] = {};
    rtl::StoreLE16(h, FHasFor ? 7 : 6);
    rtl::StoreLE16(h + 2, static_cast<XBobjNTXFile*>(FFile)->Counter());
    rtl::StoreLE32(h + 4, uint32_t(FRootOffset));
    rtl::StoreLE16(h + 12, uint16_t(FItemSize));
    rtl::StoreLE16(h + 14, uint16_t(FKeyLength));
    rtl::StoreLE16(h + 16, uint16_t(FDecimals));
    rtl::StoreLE16(h + 18, uint16_t(FMaxKeys));
    rtl::StoreLE16(h + 20, uint16_t(FHalfPage));
    // The expression takes at most 255 of the 256 bytes before offset 278, so a zero always ends
    // it.
    std::memcpy(h + 22, FKeyExpr.data(), std::min<size_t>(FKeyExpr.size(), 255));
    h[278] = FUnique ? 1 : 0;
    // Descending order is written at both places ReadHeader accepts.
    h[279] = h[280] = FAscending ? 0 : 1;
    // The FOR text stops one byte short of the page end, which leaves a zero terminator.
    if (FHasFor) std::memcpy(h + 282, FForExpr.data(), std::min<size_t>(FForExpr.size(), ntxPage - 283));
    FFile->WriteBlock(FHeaderOffset, h, ntxPage);
    FHeaderChanged = false;
}

// Reads the page at a byte offset into entries and then adds the tail entry through AttachPage.
// Any failed check reports the page and gives false.
bool XBobjNTXTag::ReadPage(int32_t offset, XBobjIndexKey& page) {
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    if (offset <= 0 || offset % ntxPage != 0 || offset + int64_t(ntxPage) > size || FItemSize <= 0) {
        FFile->Corrupted(rtl::Format(rsBadPage, (long long)(offset)));
        return false;
    }
    uint8_t buf[ntxPage];
    if (!FFile->ReadBlock(offset, buf, ntxPage)) {
        FFile->FoundError(xbeShortRead, xbsIndex, FFile->FileName());
        return false;
    }
    const int32_t n = int16_t(rtl::LoadLE16(buf));
    auto slot = [&](int32_t i) -> int32_t { return rtl::LoadLE16(buf + 2 + 2 * i); };
    // Each of the n + 1 slots must point past the slot table and leave room for a whole item
    // inside the page.
    bool bad = n < 0 || n > FMaxKeys;
    for (int32_t i = 0; !bad && i <= n; ++i) {
        const int32_t at = slot(i);
        if (at < 2 + 2 * (n + 1) || at + FItemSize > ntxPage) bad = true;
    }
    // An empty page written as zeros is an empty leaf.
    const bool zeroPage = n == 0 && slot(0) == 0;
    if (bad && !zeroPage) {
        FFile->Corrupted(rtl::Format(rsBadPage, (long long)(offset)));
        return false;
    }
    page.Clear();
    page.PageRef = offset;
    // A page is a leaf when its first item has no child offset.
    const uint32_t firstChild = zeroPage ? 0 : rtl::LoadLE32(buf + slot(0));
    page.NodeKind = firstChild == 0 ? xbkLeaf : xbkInteriorPlain;
    const bool leaf = page.IsLeaf();
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* item = buf + slot(i);
        int32_t len = FKeyLength;
        while (len > 0 && item[8 + len - 1] == ' ') --len;
        // Trailing blanks are dropped, and a key that starts with a zero byte is empty.
        if (len > 0 && item[8] == 0) len = 0;
        auto* e = new XBobjIndexKeyData(FKeyLength);
        if (FKeyType == 'C') e->SetText(reinterpret_cast<const char*>(item + 8), len);
        else if (FKeyType == 'D' && (len == 0 || (len == 8 && std::memcmp(item + 8, "00000000", 8) == 0)))
            e->SetRaw(kNoDate, 8);  // no date, in either form
        else e->SetRaw(item + 8, len);
        e->RecNo = int32_t(rtl::LoadLE32(item + 4));
        // Leaves keep the record as Ref; branches keep the child page offset.
        e->Ref = leaf ? e->RecNo : int32_t(rtl::LoadLE32(item));
        page.Add(e);
    }
    // The item behind the last slot supplies only the right-most child offset.
    page.OwnCount = n;
    page.RightRef = zeroPage ? 0 : int32_t(rtl::LoadLE32(buf + slot(n)));
    AttachPage(page);
    // Every branch Ref, the tail's included, must be a nonzero multiple of the page size.
    if (!leaf)
        for (int i = 0; i < page.Count(); ++i)
            if (page.Entry(i)->Ref <= 0 || page.Entry(i)->Ref % ntxPage != 0) {
                page.Clear();
                FFile->Corrupted(rtl::Format(rsBadPage, (long long)(offset)));
                return false;
            }
    // Adding the tail is not a change, since the page still matches the disk.
    page.Changed = false;
    return true;
}

// Adds, refreshes or removes the tail entry. A branch with no parent or no keys of its own gets a
// 0xFF key pointing at RightRef. A page under a valid parent position, except a leaf on the
// right-most path, gets a copy of the parent's entry there. That copy's Ref becomes its own record
// for a leaf or RightRef for a branch. Any other page drops a tail it still holds.
void XBobjNTXTag::AttachPage(XBobjIndexKey& page) {
    // The key after the page's own ones is its parent's: the page's right-most child or record.
    // A kept page brings the one it had before; it is filled again for its new place.
    XBobjIndexKeyData* tail = page.OwnCount >= 0 && page.Count() > page.OwnCount ? page.Last() : nullptr;
    auto place = [&]() -> XBobjIndexKeyData& {
        if (!tail) {
            tail = new XBobjIndexKeyData(FKeyLength);
            page.Add(tail);
        }
        return *tail;
    };
    const bool leaf = page.IsLeaf();
    const XBobjIndexKey* par = page.Parent;
    const uint64_t from = page.TailFrom;
    page.TailFrom = 0;
    if (!leaf && (!par || page.OwnCount == 0)) {
        XBobjIndexKeyData& e = place();
        const uint8_t ff = 0xFF;
        e.SetRaw(&ff, 1);
        e.RecNo = 0;
        e.Ref = page.RightRef;
    } else if (par && !(leaf && page.OnRightPath()) && par->Pos >= 0 && par->Pos < par->Count()) {
        // Back under the same entry of the same unchanged parent, the page holds it already.
        const bool parentAsRead = par->Serial != 0 && par->FromDisk && !par->Changed;
        // TailFrom records the parent's serial only while that parent is unchanged from disk, so a
        // later call can tell whether the tail is still current.
        if (parentAsRead) page.TailFrom = par->Serial;
        // Same tail, same parent serial and same position, so nothing needs redoing.
        if (tail && parentAsRead && from == par->Serial && page.TailPos == par->Pos) return;
        page.TailPos = par->Pos;
        XBobjIndexKeyData& e = place();
        par->CopyEntry(par->Pos, e);
        e.Ref = leaf ? e.RecNo : page.RightRef;
    } else if (tail) {
        // The stale tail is removed from the page and deleted.
        page.Delete(page.Count() - 1);
        delete tail;
    }
}

// Answers, without changing anything, whether the tail a page mirror holds is the one AttachPage
// would leave, with a kept parent treated as read from disk. More than one entry past the page's
// own keys always fails.
bool XBobjNTXTag::AttachedAt(const XBobjIndexKey::TFlatKeys::TMirror& page,
                             const XBobjIndexKey::TFlatKeys::TMirror* par, int parentPos, bool onRightPath) const {
    // What AttachPage would leave, from the tail the page holds. A kept parent is as read.
    if (page.OwnCount < 0 || page.Count > page.OwnCount + 1) return false;
    const bool tail = page.Count > page.OwnCount;
    // A root or a branch with no keys of its own needs the end tail.
    if (!page.Leaf && (!par || page.OwnCount == 0)) return tail && page.EndTail;
    if (par && !(page.Leaf && onRightPath) && parentPos >= 0 && parentPos < par->Count)
        return tail && par->Serial != 0 && page.TailFrom == par->Serial && page.TailPos == parentPos;
    return !tail;
}

// Writes the first keys entries into freshly laid-out slots. For a branch, the next entry's child
// offset becomes the right-most pointer and its key bytes stay zero. Keys longer than FKeyLength
// throw.
void XBobjNTXTag::writeNode(const XBobjIndexKey& page, int32_t keys) {
    uint8_t buf[ntxPage];
    initPage(buf, FMaxKeys, FItemSize);
    rtl::StoreLE16(buf, uint16_t(keys));
    const bool leaf = page.IsLeaf();
    for (int32_t i = 0; i < keys; ++i) {
        const XBobjIndexKeyData* e = page.Entry(i);
        uint8_t* item = buf + rtl::LoadLE16(buf + 2 + 2 * i);
        // Leaves store no child and keep Ref as the record; branches store the child offset and
        // the entry's record.
        rtl::StoreLE32(item, leaf ? 0u : uint32_t(e->Ref));
        rtl::StoreLE32(item + 4, uint32_t(leaf ? e->Ref : e->RecNo));
        if (e->Length() > FKeyLength) throw EXbError(rsKeyTooLong);
        std::memset(item + 8, ' ', size_t(FKeyLength));
        std::memcpy(item + 8, e->Data(), size_t(e->Length()));
    }
    if (!leaf && keys < page.Count()) {
        uint8_t* item = buf + rtl::LoadLE16(buf + 2 + 2 * keys);
        rtl::StoreLE32(item, uint32_t(page.Entry(keys)->Ref));
    }
    FFile->WriteBlock(page.PageRef, buf, ntxPage);
}

// A leaf on the right-most path has no tail, so all its entries are keys; on every other page the
// last entry is the tail. An overfull page loses (Count + 1) / 2 entries at a time to a page that
// is written with its last entry left out of its count.
void XBobjNTXTag::WritePage(XBobjIndexKey& page) {
    auto counted = [&] { return page.IsLeaf() && page.OnRightPath() ? page.Count() : page.Count() - 1; };
    while (counted() > FMaxKeys) {
        std::unique_ptr<XBobjIndexKey> low = splitOff(page, (page.Count() + 1) / 2);
        writeNode(*low, low->Count() - 1);
    }
    // A page holding only a tail is written with a count of 0, never a negative one.
    writeNode(page, std::max(0, counted()));
}

// The base is built with the caller's order and FOR condition, and descending tags compare in
// reverse. The key length comes from evaluating the key, is at least 1, and is 8 for dates.
void XBobjNTXTag::BuildTag(std::string_view name, std::string_view keyExpr, bool unique, bool ascending,
                           std::string_view forExpr) {
    XBobjIndexTag::BuildTag(name, keyExpr, unique, ascending, forExpr);
    FDescCompare = !ascending;
    FKeyLength = std::max(1, probeKey(FDecimals));
    if (FKeyType == 'D') FKeyLength = 8;
    setSizes();
    // The header, the pages and the levels finished after the last key go out together; a
    // failed build leaves them unwritten.
    gatherFileWrites(true);
    rtl::ScopeGuard dropGathered([this] { gatherFileWrites(false, false); });
    uint8_t zero[ntxPage] = {};
    // The header page is cleared before the pages are built and written last with the root.
    FFile->WriteBlock(FHeaderOffset, zero, ntxPage);
    FHeaderChanged = true;
    BuildKeys();
    WriteHeader();
    dropGathered.Dismiss();
    gatherFileWrites(false);
}

// Sorts every record's key and fills one page per level. Pages are written as they fill, and each
// written page goes up as a pointer into the level above. The record that was current is read
// again at the end while it is still in range.
void XBobjNTXTag::BuildKeys() {
    XBO_dBaseFld* t = table();
    FRoot.reset();
    // An empty table gets one empty leaf as root, and the header is written at once.
    if (!t || t->RecordCount() == 0) {
        FRootOffset = FFile->NewPage();
        uint8_t buf[ntxPage];
        initPage(buf, FMaxKeys, FItemSize);
        FFile->WriteBlock(FRootOffset, buf, ntxPage);
        FHeaderChanged = true;
        WriteHeader();
        return;
    }
    // A sort entry is the key length plus one byte.
    TxbSort sorter(FKeyLength + 1, t->KeyTable(0), FAscending, FUnique);
    fillSorter(sorter);
    const int32_t old = t->RecNum();

    // Bulk loading: one page per level; a full leaf waits for the next key before its
    // successor goes up, so no level ends empty.
    struct Level {
        // Image of the page under construction.
        uint8_t buf[ntxPage];
        // Items placed so far.
        int32_t n = 0;
        // Cleared once the page is written, so the next use starts a fresh page.
        bool started = false;
    };
    std::vector<std::unique_ptr<Level>> levels;
    auto level = [&](size_t i) -> Level& {
        while (levels.size() <= i) levels.push_back(std::make_unique<Level>());
        Level& l = *levels[i];
        if (!l.started) {
            initPage(l.buf, FMaxKeys, FItemSize);
            l.started = true;
            l.n = 0;
        }
        return l;
    };
    auto item = [&](Level& l, int32_t i) { return l.buf + rtl::LoadLE16(l.buf + 2 + 2 * i); };
    // Item n gets the child offset, the record and the key, and n grows by one.
    auto put = [&](Level& l, const uint8_t* key, int32_t rec, int32_t child) {
        uint8_t* it = item(l, l.n);
        rtl::StoreLE32(it, uint32_t(child));
        rtl::StoreLE32(it + 4, uint32_t(rec));
        CopyKeyBytes(it + 8, key, size_t(FKeyLength));
        ++l.n;
    };
    // Stores the count, writes the page to a new offset and returns that offset.
    auto writeLevel = [&](Level& l) {
        rtl::StoreLE16(l.buf, uint16_t(l.n));
        const int32_t at = FFile->NewPage();
        FFile->WriteBlock(at, l.buf, ntxPage);
        l.started = false;
        return at;
    };
    std::function<void(size_t, const uint8_t*, int32_t, int32_t)> pushUp = [&](size_t li, const uint8_t* key,
                                                                               int32_t rec, int32_t child) {
        // A build that would need more than 32 levels stops with rsKeyTooLong.
        if (li >= 32) throw EXbError(rsKeyTooLong);
        Level& l = level(li);
        if (l.n == FMaxKeys) {
            // The last key becomes the right-most pointer and goes up with the page.
            --l.n;
            uint8_t* last = item(l, l.n);
            uint8_t upKey[256];
            std::memcpy(upKey, last + 8, size_t(FKeyLength));
            const int32_t upRec = int32_t(rtl::LoadLE32(last + 4));
            // Zeroing the record leaves only the child offset in that slot.
            rtl::StoreLE32(last + 4, 0);
            const int32_t at = writeLevel(l);
            pushUp(li + 1, upKey, upRec, at);
            // The page was written, so level() hands back a fresh one.
            Level& again = level(li);
            put(again, key, rec, child);
            return;
        }
        put(l, key, rec, child);
    };
    const size_t kl = static_cast<size_t>(FKeyLength);
    std::vector<uint8_t> pending(kl);
    bool hasPending = false;
    int32_t pendingRec = 0;
    drainSorted(
        sorter, kl,
        [&](uint8_t* key, const TxbVariant& v) {
            std::memset(key, ' ', kl);
            v.CopyTo(key, FKeyLength);
        },
        [&](const uint8_t* key, int32_t rec) {
            // The held key goes up as the separator between the full leaf just written and the
            // next leaf, so it lives only in a branch.
            if (hasPending) {
                const int32_t at = writeLevel(*levels[0]);
                pushUp(1, pending.data(), pendingRec, at);
                hasPending = false;
            }
            Level& leafLevel = level(0);
            // The key that finds the leaf full is held rather than placed.
            if (leafLevel.n == FMaxKeys) {
                pending.assign(key, key + kl);
                pendingRec = rec;
                hasPending = true;
                return;
            }
            put(leafLevel, key, rec, 0);
        },
        ' ');
    // When no key follows the held one, the full leaf's own last key goes up instead, and the held
    // key starts the last leaf.
    if (hasPending) {
        Level& l = *levels[0];
        --l.n;
        uint8_t* last = item(l, l.n);
        std::vector<uint8_t> upKey(last + 8, last + 8 + FKeyLength);
        const int32_t upRec = int32_t(rtl::LoadLE32(last + 4));
        const int32_t at = writeLevel(l);
        pushUp(1, upKey.data(), upRec, at);
        put(level(0), pending.data(), pendingRec, 0);
    }
    // A sort that yields no key still produces an empty leaf as root.
    if (levels.empty()) level(0);
    int32_t root = 0;
    // Closes the open page of each level from the bottom up, and its last item goes up as the
    // pointer to it. On branch levels that item leaves the count with its record zeroed, keeping
    // only its child offset, while the leaf keeps its last key. The top level's page becomes the
    // root.
    for (size_t li = 0; li < levels.size(); ++li) {
        Level& l = *levels[li];
        if (!l.started) level(li);
        const bool above = li + 1 < levels.size();
        uint8_t upKey[256] = {};
        int32_t upRec = 0;
        if (l.n > 0) {
            uint8_t* last = item(l, l.n - 1);
            std::memcpy(upKey, last + 8, size_t(FKeyLength));
            upRec = int32_t(rtl::LoadLE32(last + 4));
            if (li > 0) {
                --l.n;
                rtl::StoreLE32(last + 4, 0);
            }
        }
        const int32_t at = writeLevel(l);
        if (above) {
            Level& up = level(li + 1);
            put(up, upKey, upRec, at);
        } else {
            root = at;
        }
    }
    FRootOffset = root;
    FHeaderChanged = true;
    // Reads back the record that was current before the sort.
    if (old > 0 && old <= t->RecordCount()) t->XBO_dBaseFld::GetRec(old);
}

// ---- XBobjNTXFile --------------------------------------------------------------------------

XBobjNTXFile::XBobjNTXFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared,
                           std::string_view name)
    : XBobjIndexFile(table, create, force, readWrite, shared, name, ".NTX") {
    if (!FDisk) return;
    const std::string tagName = NameWithoutExtension(FFileName);
    // An empty file gets no tag, and its counter starts at 1.
    if (FDisk->FileSize() == 0) {
        FNextFree = 0;
        FCounter = 1;
        FOpened = true;
        return;
    }
    auto tag = std::make_unique<XBobjNTXTag>(this, tagName, 0);
    tag->ReadHeader();
    if (!tag->HeaderValid()) {
        FRefused = true;
        FDisk.reset();
        return;
    }
    addTagObject(std::move(tag));
    // -1 defers finding the free page until it is first needed.
    FNextFree = -1;
    FOpened = true;
}

// The file holds at most one tag; gives null when there is none.
XBobjNTXTag* XBobjNTXFile::Tag() const { return FTags.empty() ? nullptr : static_cast<XBobjNTXTag*>(FTags[0].get()); }

void XBobjNTXFile::AddTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, bool unique,
                          bool ascending) {
    // A new build restarts the counter at 1.
    if (FDisk) FCounter = 1;
    restartWithTag([&](int32_t header) { return std::make_unique<XBobjNTXTag>(this, name, header); }, name, keyExpr,
                   forExpr, unique, ascending);
}

int32_t XBobjNTXFile::NewPage() { return takePage(ntxPage, true); }

void XBobjNTXFile::ResetFreePage() { FNextFree = pageAtEnd(ntxPage, true); }

// Picks up pages changed by others first, then bumps the counter and rewrites the header so other
// programs see the change. The counter wraps from 0x7FFF back to 1, so 32767 is followed by 1 and
// never by 0.
void XBobjNTXFile::KeyUpdate(int32_t recNo, bool appended) {
    // The counter goes on from the one other programs left.
    RefreshPages();
    XBobjNTXTag* t = Tag();
    if (!t) return;
    FCounter = FCounter >= 0x7FFF ? 1 : uint16_t(FCounter + 1);
    t->SetHeaderChanged();
    t->WriteHeader();
    XBobjIndexFile::KeyUpdate(recNo, appended);
}

// Takes the counter from the header on disk when it can be read.
void XBobjNTXFile::AdoptDiskCounter() {
    XBobjNTXTag* t = Tag();
    uint8_t b[2];
    if (t && ReadBlock(t->HeaderOffset() + 2, b, 2)) FCounter = rtl::LoadLE16(b);
}

// Only shared files are checked. A disk counter that differs from the last one known here means
// another program wrote the index, and a failed read counts as unchanged.
bool XBobjNTXFile::ChangedByOthers() {
    XBobjNTXTag* t = Tag();
    if (!t || !FDisk || !FDisk->Shared()) return false;
    uint8_t b[2];
    if (!ReadBlock(t->HeaderOffset() + 2, b, 2)) return false;
    return rtl::LoadLE16(b) != FCounter;
}

// Empties the index under a whole-file lock that is released on every exit, including a throw.
void XBobjNTXFile::Zap() {
    XBobjNTXTag* t = Tag();
    if (!t || !FDisk) return;
    FDisk->LockWholeFile();
    struct Unlock {
        XBO_DiskFile* d;
        ~Unlock() { d->Unlock(); }
    } unlock{FDisk.get()};
    t->Release();
    ClearPageCache();
    // The file shrinks to the header plus one page at 1024. That page is zeroed and becomes the
    // root, which ReadPage takes as an empty leaf, and new pages start at 2048.
    FDisk->Truncate(2 * ntxPage);
    t->SetRootOffset(ntxPage);
    FNextFree = 2 * ntxPage;
    FCounter = 1;
    t->SetHeaderChanged();
    t->WriteHeader();
    uint8_t zero[ntxPage] = {};
    WriteBlock(ntxPage, zero, ntxPage);
}

// Empties the file, then builds the tag again with its own name, key, uniqueness, order and FOR
// condition.
void XBobjNTXFile::Reindex() {
    XBobjNTXTag* t = Tag();
    if (!t) return;
    Zap();
    const std::string name = t->Name(), key = t->KeyText(), forText = t->ForText();
    t->BuildTag(name, key, t->Unique(), t->Ascending(), forText);
}

}  // namespace xbase
