#include "xbase/cdx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/rtl/endian.h"
#include "xbase/sort.h"

namespace xbase {

namespace {

constexpr int32_t cdxNode = 512;

}  // namespace

XBobjCDXTag::XBobjCDXTag(XBobjCDXFile* file, std::string_view name, int32_t headerOffset, bool directory)
    : XBobjIndexTag(file, name, headerOffset), FDirectory(directory) {
    FType = "CDX";
}

void XBobjCDXTag::NormalizeKey(XBobjIndexKeyData& key, bool search) {
    if (FKeyType == 'C' || FDirectory) {
        if (key.Type() != TxbVarType::Text && key.Type() != TxbVarType::Raw) key.SetText(key.AsString());
        else if (key.Type() == TxbVarType::Raw) key.SetText(std::string(key.Bytes()));
        if (search) key.TrimRight();
        return;
    }
    double value = 0;
    if (key.Type() == TxbVarType::Text) {
        const std::string s = key.AsString();
        if (FKeyType == 'D') {
            const std::string t = s.substr(0, std::min<size_t>(s.size(), 8));
            // "yyyymmdd" as stored in tables.
            int y = 0, m = 0, d = 0;
            if (t.size() == 8 && std::sscanf(t.c_str(), "%4d%2d%2d", &y, &m, &d) == 3) {
                const int32_t a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
                value = double(d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045);
            }
        } else {
            value = std::strtod(s.c_str(), nullptr);
        }
    } else if (key.Type() == TxbVarType::Julian) {
        value = key.AsJulian();
    } else if (key.Type() == TxbVarType::Raw) {
        return;
    } else {
        value = key.AsFloat();
    }
    uint8_t b[8];
    DoubleToSortable(value, b);
    int32_t n = 8;
    // Leaves store zero bytes at the end as a trailing count, for negative numbers too.
    while (n > 0 && b[n - 1] == 0) --n;
    key.SetRaw(b, n);
}

int32_t XBobjCDXTag::ReadRoot() {
    uint8_t b[4];
    if (!FFile->ReadBlock(FHeaderOffset, b, 4)) return 0;
    const int32_t root = int32_t(rtl::LoadLE32(b));
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    if (root <= 0 || root % cdxNode != 0 || root + int64_t(cdxNode) > size) {
        FFile->FoundError(xbeHeaderInvalid, xbsIndex, FFile->FileName());
        return 0;
    }
    FRootOffset = root;
    return root;
}

bool XBobjCDXTag::ReadHeaderAccepted() {
    uint8_t h[1024];
    if (FHeaderOffset < 0 || !FFile->ReadBlock(FHeaderOffset, h, 1024)) return false;
    const int32_t root = int32_t(rtl::LoadLE32(h));
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    if (root == 0) return false;
    if (FFile->Disk() && (root % cdxNode != 0 || root < 0 || root + int64_t(cdxNode) > size)) return false;
    const int32_t keyLength = int16_t(rtl::LoadLE16(h + 12));
    if (keyLength < 1 || keyLength > 240) return false;
    FRootOffset = root;
    FKeyLength = keyLength;
    FMaxKeys = 500 / (keyLength + 8);
    FItemSize = keyLength + 8;
    FOptions = h[14];
    FCounter = rtl::LoadLE32(h + 8);
    FUnique = (FOptions & 0x01) != 0;
    FHasFor = (FOptions & 0x08) != 0;
    FAscending = rtl::LoadLE16(h + 502) == 0;
    FDescNavigate = !FAscending;
    const std::string coll(reinterpret_cast<const char*>(h + 494), strnlen(reinterpret_cast<const char*>(h + 494), 8));
    FCollation = coll == "GENERAL" ? 2 : (coll == "MACHINE" ? 1 : 0);
    const char* exprs = reinterpret_cast<const char*>(h + 512);
    const size_t keyLen = strnlen(exprs, 512);
    FKeyExpr.assign(exprs, keyLen);
    FForExpr.clear();
    if (FHasFor && keyLen + 1 < 512) FForExpr.assign(exprs + keyLen + 1, strnlen(exprs + keyLen + 1, 512 - keyLen - 1));
    if (FDirectory) {
        FKeyType = 'C';
        return true;
    }
    if (FKeyExpr.empty()) return false;
    CompileKey();
    CompileFor();
    FKeyType = 'C';
    setKeyTypeFromEvaluation();
    // Keys of 8 bytes that are no text are numbers or dates; an expression this engine
    // cannot evaluate leaves the stored form to decide.
    if (!FKeyHandler && keyLength == 8) FKeyType = 'N';
    return true;
}

bool XBobjCDXTag::ReadPage(int32_t offset, XBobjIndexKey& page) {
    const int64_t size = FFile->Disk() ? FFile->Disk()->FileSize() : 0;
    auto bad = [&] {
        page.Clear();
        FFile->FoundError(xbeHeaderInvalid, xbsIndex, FFile->FileName());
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
        if (12 + int64_t(n) * item > cdxNode) return bad();
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* p = b + 12 + i * item;
            int32_t len = FKeyLength;
            while (len > 0 && p[len - 1] == (text ? ' ' : 0)) --len;
            auto* e = new XBobjIndexKeyData(FKeyLength);
            if (text) e->SetText(reinterpret_cast<const char*>(p), len);
            else e->SetRaw(p, len);
            e->RecNo = int32_t(rtl::LoadBE32(p + FKeyLength));
            e->Ref = int32_t(rtl::LoadBE32(p + FKeyLength + 4));
            page.Add(e);
            if (e->Ref <= 0 || e->Ref % cdxNode != 0) return bad();
        }
        return true;
    }
    page.NodeKind = xbkLeaf;
    const uint32_t recMask = rtl::LoadLE32(b + 14);
    const uint8_t dupMask = b[18], trailMask = b[19], recBits = b[20], dupBits = b[21], trailBits = b[22];
    const int32_t e = b[23];
    if (e < 1 || e > 8 || recBits + dupBits + trailBits > 8 * e || recBits > 32 || 24 + int64_t(n) * e > cdxNode)
        return bad();
    uint8_t prev[256];
    const uint8_t pad = text ? ' ' : 0;
    std::memset(prev, pad, sizeof prev);
    int32_t keyEnd = cdxNode;
    const int32_t floor = 24 + n * e;
    for (int32_t i = 0; i < n; ++i) {
        uint64_t v = 0;
        for (int32_t k = e - 1; k >= 0; --k) v = (v << 8) | b[24 + i * e + k];
        const int32_t rec = int32_t(uint32_t(v) & recMask);
        const int32_t dup = int32_t((v >> recBits) & dupMask);
        const int32_t trail = int32_t((v >> (recBits + dupBits)) & trailMask);
        const int32_t stored = FKeyLength - dup - trail;
        if (stored < 0 || keyEnd - stored < floor) return bad();
        keyEnd -= stored;
        std::memcpy(prev + dup, b + keyEnd, size_t(stored));
        std::memset(prev + dup + stored, pad, size_t(trail));
        auto* entry = new XBobjIndexKeyData(FKeyLength);
        if (text) {
            int32_t len = FKeyLength;
            while (len > 0 && prev[len - 1] == ' ') --len;
            entry->SetText(reinterpret_cast<const char*>(prev), len);
        } else {
            entry->SetRaw(prev, FKeyLength - trail);
        }
        entry->RecNo = entry->Ref = rec;
        page.Add(entry);
    }
    return true;
}

void XBobjCDXTag::WritePage(XBobjIndexKey&) {
    // Compound indexes are read here; writing them is not supported yet.
    throw EXbError("Index file " + FFile->FileName() + " cannot be updated");
}

// ---- XBobjCDXFile ------------------------------------------------------------------------------

XBobjCDXFile::XBobjCDXFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared,
                           std::string_view name)
    : XBobjIndexFile(table, create, force, readWrite, shared, name, ".CDX") {
    FRecordOrdered = true;
    if (!FDisk) return;
    if (FDisk->FileSize() <= cdxNode) {
        // Building new compound files is not supported yet.
        FDisk.reset();
        return;
    }
    FDirectory = std::make_unique<XBobjCDXTag>(this, "", 0, true);
    if (!FDirectory->ReadHeaderAccepted()) {
        FRefused = true;
        FDisk.reset();
        return;
    }
    std::vector<std::pair<std::string, int32_t>> names;
    for (int32_t r = FDirectory->Navigate(xbnFirst); r > 0; r = FDirectory->Navigate(xbnNext)) {
        names.emplace_back(UpperBytes(FDirectory->CurrentKey().AsString()), r);
        if (names.size() > 100000) break;
    }
    FDirectory->Release();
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
    FOpened = true;
}

bool XBobjCDXFile::ChangedByOthers() {
    if (!FDisk || !FDisk->Shared() || !FDirectory) return false;
    uint8_t b[4];
    if (!ReadBlock(8, b, 4)) return false;
    return rtl::LoadLE32(b) != FDirectory->Counter();
}

}  // namespace xbase
