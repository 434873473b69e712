// xBase engine: the compound CDX index (512-byte nodes, compressed leaves, a directory tag).
#pragma once

#include "xbase/index.h"

namespace xbase {

class XBobjCDXFile;

class XBobjCDXTag : public XBobjIndexTag {
public:
    XBobjCDXTag(XBobjCDXFile* file, std::string_view name, int32_t headerOffset, bool directory);

    void NormalizeKey(XBobjIndexKeyData& key, bool search) override;
    int32_t ReadRoot() override;
    bool ReadPage(int32_t offset, XBobjIndexKey& page) override;
    void WritePage(XBobjIndexKey& page) override;
    // Gives whether the header was accepted.
    bool ReadHeaderAccepted();
    void ReadHeader() override { ReadHeaderAccepted(); }

    int Collation() const { return FCollation; }
    uint32_t Counter() const { return FCounter; }

private:
    bool FDirectory;
    int FCollation = 1;
    uint8_t FOptions = 0;
    uint32_t FCounter = 0;
};

class XBobjCDXFile : public XBobjIndexFile {
public:
    XBobjCDXFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared, std::string_view name);

    bool ChangedByOthers() override;
    XBobjCDXTag* Directory() const { return FDirectory.get(); }

private:
    std::unique_ptr<XBobjCDXTag> FDirectory;
};

}  // namespace xbase
