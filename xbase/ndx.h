// xBase engine: the single-order NDX index (512-byte blocks; numbers and dates as doubles).
#pragma once

#include "xbase/index.h"

namespace xbase {

class XBobjNDXFile;

class XBobjNDXTag : public XBobjIndexTag {
public:
    XBobjNDXTag(XBobjNDXFile* file, std::string_view name, int32_t headerBlock);

    void NormalizeKey(XBobjIndexKeyData& key, bool search) override;
    void BuildTag(std::string_view name, std::string_view keyExpr, bool unique, bool ascending,
                  std::string_view forExpr) override;
    bool AddKey(const XBobjIndexKeyData& key) override;
    int32_t ReadRoot() override;
    bool ReadPage(int32_t block, XBobjIndexKey& page) override;
    void WritePage(XBobjIndexKey& page) override;
    void ReadHeader() override;
    void WriteHeader() override;
    int64_t PageOffset(int32_t ref) const override { return int64_t(ref) * 512; }
    bool HeaderValid() const { return FHeaderValid; }

private:
    void writeNode(const XBobjIndexKey& page, bool leaf);
    void putKey(uint8_t* at, const TxbVariant& key) const;
    void buildKeys();
    bool FHeaderValid = false;
    bool FBigEndian = false;  // numbers written most significant byte first (some Java writers)
};

class XBobjNDXFile : public XBobjIndexFile {
public:
    XBobjNDXFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared, std::string_view name);

    void AddTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, bool unique,
                bool ascending) override;
    int32_t NewPage() override;
    void ResetFreePage() override;
    void Reindex() override;
    void Zap();
    int32_t NextFree() {
        if (FNextFree < 0) ResetFreePage();
        return FNextFree;
    }
};

// Julian day of a "yyyymmdd" text, 0 when it is no date.
int32_t StorageToJulian(std::string_view text);

}  // namespace xbase
