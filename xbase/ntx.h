// xBase engine: the single-order NTX index (1024-byte pages, keys stored as text).
#pragma once

#include "xbase/index.h"

namespace xbase {

class XBobjNTXFile;

// One index order kept in an NTX file; it overrides the generic tag hooks for pages, header and
// key normalization, and every page spans 1024 bytes, as PageSpan reports.
class XBobjNTXTag : public XBobjIndexTag {
public:
    XBobjNTXTag(XBobjNTXFile* file, std::string_view name, int32_t headerOffset);

    void NormalizeKey(XBobjIndexKeyData& key, bool search) override;
    void BuildTag(std::string_view name, std::string_view keyExpr, bool unique, bool ascending,
                  std::string_view forExpr) override;
    int32_t ReadRoot() override;
    bool ReadPage(int32_t offset, XBobjIndexKey& page) override;
    void WritePage(XBobjIndexKey& page) override;
    void ReadHeader() override;
    void WriteHeader() override;
    void CompileKey() override;
    int32_t PageSpan() const override { return 1024; }

    int32_t Decimals() const { return FDecimals; }
    bool HeaderValid() const { return FHeaderValid; }
    // Fills the tag from the table through the sorter and the bulk loader.
    void BuildKeys();
    void SetRootOffset(int32_t offset) { FRootOffset = offset; }

protected:
    void AttachPage(XBobjIndexKey& page) override;
    bool AttachedAt(const XBobjIndexKey::TFlatKeys::TMirror& page, const XBobjIndexKey::TFlatKeys::TMirror* parent,
                    int parentPos, bool onRightPath) const override;

private:
    void writeNode(const XBobjIndexKey& page, int32_t keys);
    void setSizes();
    bool FHeaderValid = false;
};

// The NTX index file, whose Tag() returns its one tag; it adds page allocation, key updates for a
// record, reindexing and Zap on top of the generic index file.
class XBobjNTXFile : public XBobjIndexFile {
public:
    XBobjNTXFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared, std::string_view name);

    void AddTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, bool unique,
                bool ascending) override;
    int32_t NewPage() override;
    void ResetFreePage() override;
    void KeyUpdate(int32_t recNo, bool appended) override;
    bool ChangedByOthers() override;
    void Reindex() override;
    void Zap();

    uint16_t Counter() const { return FCounter; }
    void SetCounter(uint16_t c) { FCounter = c; }
    XBobjNTXTag* Tag() const;

protected:
    // Answers true, as this file keeps the 16-bit change counter FCounter, which starts at 1 and
    // is read and set through Counter and SetCounter.
    bool HasChangeCounter() const override { return true; }
    void AdoptDiskCounter() override;

private:
    uint16_t FCounter = 1;
};

}  // namespace xbase
