// xBase engine: the multiple-order MDX index (1024-byte pages in 512-byte blocks, up to 48 tags).
#pragma once

#include "xbase/index.h"

namespace xbase {

class XBobjMDXFile;

// One tag's tree inside an XBobjMDXFile; its page references are counted in the file's 512-byte
// blocks, as PageOffset shows.
class XBobjMDXTag : public XBobjIndexTag {
public:
    XBobjMDXTag(XBobjMDXFile* file, std::string_view name, int32_t headerBlock);

    void NormalizeKey(XBobjIndexKeyData& key, bool search) override;
    void BuildTag(std::string_view name, std::string_view keyExpr, bool unique, bool ascending,
                  std::string_view forExpr) override;
    int32_t ReadRoot() override;
    bool ReadPage(int32_t block, XBobjIndexKey& page) override;
    void WritePage(XBobjIndexKey& page) override;
    void ReadHeader() override;
    void WriteHeader() override;
    // A page reference is a block number: ref 4 starts at byte 4 * 512 = 2048. The 64-bit product
    // keeps large references from overflowing 32 bits.
    int64_t PageOffset(int32_t ref) const override { return int64_t(ref) * 512; }
    // A page may cover more than one 512-byte block; by default pages are 1024 bytes, which is two
    // blocks.
    int32_t PageSpan() const override { return pageBytes(); }
    bool HeaderValid() const { return FHeaderValid; }

private:
    void writeNode(const XBobjIndexKey& page, bool leaf, uint32_t link);
    void putKey(uint8_t* at, const TxbVariant& key) const;
    void buildKeys();
    int32_t allocate();
    int32_t pageBytes() const;
    bool FHeaderValid = false;
    int32_t FFirst = 0, FLast = 0;
};

class XBobjMDXFile : public XBobjIndexFile {
public:
    static constexpr int MaxTags = 48;
    XBobjMDXFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared, std::string_view name);
    ~XBobjMDXFile() override;

    void AddTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, bool unique,
                bool ascending) override;
    bool DeleteTag(std::string_view name) override;
    int32_t NewPage() override;
    void ResetFreePage() override;
    void Reindex() override;
    void Rename(std::string_view newName) override;

    int32_t PageBytes() const { return FPageBytes; }
    int32_t PageBlocks() const { return FPageBlocks; }

protected:
    // The bytes at the start of the file that a rebuild keeps in place: the whole header, 2048
    // bytes by default.
    int64_t RebuildKeeps() const override { return FHeaderBytes; }

private:
    void writeTagTable();
    void writeNewHeader();
    // By default one 1024-byte page covers two 512-byte blocks, and the header takes 2048 bytes,
    // which is four blocks.
    int32_t FPageBytes = 1024, FPageBlocks = 2, FHeaderBytes = 2048;
    bool FChanged = false;
};

// The 12-byte packed decimal of a number and back (the stored form of numeric MDX keys).
void NumberToMdx(double value, uint8_t out[12]);
double MdxToNumber(const uint8_t in[12]);

}  // namespace xbase
