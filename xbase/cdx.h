// xBase engine: the compound CDX index (512-byte nodes, compressed leaves, a directory tag).
#pragma once

#include "xbase/index.h"

namespace xbase {

class XBobjCDXFile;

// The GENERAL collation string of a text: primary weights, then the secondary marks.
std::string GeneralCollation(std::string_view text);

class XBobjCDXTag : public XBobjIndexTag {
public:
    XBobjCDXTag(XBobjCDXFile* file, std::string_view name, int32_t headerOffset, bool directory);

    void NormalizeKey(XBobjIndexKeyData& key, bool search) override;
    int32_t ReadRoot() override;
    bool ReadPage(int32_t offset, XBobjIndexKey& page) override;
    void WritePage(XBobjIndexKey& page) override;
    void BuildTag(std::string_view name, std::string_view keyExpr, bool unique, bool ascending,
                  std::string_view forExpr) override;
    void WriteHeader() override;
    // Gives whether the header was accepted.
    bool ReadHeaderAccepted();
    void ReadHeader() override { ReadHeaderAccepted(); }
    void IncrementCounter() {
        ++FCounter;
        FHeaderChanged = true;
    }

    int Collation() const { return FCollation; }
    uint32_t Counter() const { return FCounter; }
    void SetCounter(uint32_t c) { FCounter = c; }

protected:
    int32_t KeyTextLength() const override { return FCollation == 2 && !FDirectory ? FKeyLength / 2 : FKeyLength; }

private:
    struct TLeafParams {
        uint32_t RecMask;
        uint8_t DupMask, TrailMask, RecBits, DupBits, TrailBits, Bytes;
    };
    TLeafParams leafParams(int32_t highestRecord) const;
    // The key padded to the key length, as the leaf compression sees it.
    void fullKey(const XBobjIndexKeyData& e, uint8_t* out) const;
    // GENERAL weights: trailing bytes stored without their upper bits get them back.
    void restoreGeneral(uint8_t* key, int32_t length) const;
    // Encodes count leaf entries into buf; false when they do not fit.
    bool encodeLeaf(const std::vector<std::pair<const uint8_t*, int32_t>>& keys, uint8_t* buf, bool root,
                    uint32_t left, uint32_t right) const;
    void writeInterior(const XBobjIndexKey& page, bool root);
    void relinkLeft(uint32_t left, uint32_t to);
    void buildKeys();
    bool FDirectory;
    int FCollation = 1;
    uint8_t FOptions = 0;
    uint32_t FCounter = 0;
};

class XBobjCDXFile : public XBobjIndexFile {
public:
    XBobjCDXFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared, std::string_view name);

    void AddTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, bool unique,
                bool ascending) override;
    bool DeleteTag(std::string_view name) override;
    int32_t NewPage() override;
    void ResetFreePage() override;
    void KeyUpdate(int32_t recNo, bool appended) override;
    bool ChangedByOthers() override;
    void Reindex() override;
    XBobjCDXTag* Directory() const { return FDirectory.get(); }

protected:
    bool HasChangeCounter() const override { return true; }
    void AdoptDiskCounter() override;

private:
    void createDirectory();
    std::unique_ptr<XBobjCDXTag> FDirectory;
};

}  // namespace xbase
