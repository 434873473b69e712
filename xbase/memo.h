// xBase engine: memo files. XBobjMemo reads and writes dBase III ".DBT" files (texts ended
// by two 0x1A bytes), XBobjMemo4 dBase IV ".DBT" files (block headers, free-block chain),
// XBobjFXMemo20 FoxPro ".FPT" files (big-endian header and block headers).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "xbase/diskfile.h"

namespace xbase {

class XBO_dBaseDBF;

class XBobjMemo : public XBO_DiskFile {
public:
    XBobjMemo(XBO_dBaseDBF* table, uint8_t version, bool shared, bool readWrite, std::string_view password,
              std::string_view tableFileName);

    // Added in this order after those of XBO_DiskFile.
    virtual void AllocateBlocks(int32_t length);
    virtual void FreeBlocks(int32_t block);
    // Appends the end-of-text mark to the block buffer at pos; gives the bytes written.
    virtual int32_t WriteTerminator(uint8_t* buffer, int32_t pos);
    // The memo length (block header included) from the block header just read.
    virtual int32_t BlockLength();
    virtual void SetLockProtocol(TxbLokProtocol protocol);
    virtual void RenameMemo(std::string_view newTableName);

    void FoundError(int32_t code, int32_t subcode, const char* info) override;

    bool LockMemo();
    int32_t MemoLength(int32_t block);
    // length in: the most to read; out: the bytes read.
    void ReadMemo(void* buffer, int32_t block, int32_t& length);
    // Gives the block where the memo now starts (0 when nothing was written).
    int32_t WriteMemo(const void* buffer, int32_t block, int32_t length);
    void SetPasswords(std::string_view readPassword, std::string_view writePassword);

    int32_t BlockSize() const { return FBlockSize; }
    int32_t BlockHeaderLength() const { return FBlockHeaderLength; }
    int32_t FirstBlock() const { return FFirstBlock; }
    int32_t BlockCount() const { return FBlockCount; }
    static std::string MemoFileName(std::string_view tableFileName, uint8_t version);

protected:
    // Bytes in front of the text inside the memo's first block.
    int32_t textOffset() const { return FBlockHeaderLength + (prefixedLength() ? 4 : 0); }
    bool prefixedLength() const { return FEncrypted && FBlockHeaderLength == 0; }
    // Blocks the memo starting at block occupies now (0 for none).
    virtual int32_t occupiedBlocks(int32_t block);
    // Whether buffer is exactly the part a reader gets of a longer dBase III memo at block.
    bool isReadPartOfLongerMemo(int32_t block, const void* buffer, int32_t length);
    // The first block past the file header (the header takes block 0 and its 512 bytes).
    int64_t firstUsableBlock() const;
    // Whether a memo pointer names blocks of this file that a write may reuse: not the
    // header's and not past the end of the file.
    bool writableBlock(int64_t block);
    // Places the memo at the header's next free block, moving that on by needed.
    void placeAtNextFree(int32_t needed, bool bigEndian);
    int64_t fileBlocks();
    bool readAt(uint64_t pos, void* buffer, int32_t length);
    void writeAt(uint64_t pos, const void* buffer, int32_t length);
    void writeTableName(std::string_view tableFileName);
    void refuseBlockSize();

    XBO_dBaseDBF* FTable;
    uint8_t FVersion;
    int32_t FFirstBlock = 0;
    int32_t FBlockCount = 0;
    int32_t FBlockSize = 512;
    std::array<uint8_t, 32> FHeaderBuf{};
    int32_t FBlockHeaderLength = 0;
    TxbLokProtocol FLockProtocol = TxbLokProtocol::Default;
    TxbLockBases FLockBases = LockBasesOf(TxbLokProtocol::Default);
    bool FEncrypted = false;
    std::string FReadPassword;
    std::string FWritePassword;
    int32_t FPendingLength = 0;  // set by AllocateBlocks for the block header
};

class XBobjMemo4 : public XBobjMemo {
public:
    XBobjMemo4(XBO_dBaseDBF* table, uint8_t version, bool shared, bool readWrite, std::string_view password,
               std::string_view tableFileName);
    void AllocateBlocks(int32_t length) override;
    void FreeBlocks(int32_t block) override;
    int32_t WriteTerminator(uint8_t* buffer, int32_t pos) override;
    int32_t BlockLength() override;

protected:
    int32_t occupiedBlocks(int32_t block) override;
};

class XBobjFXMemo20 : public XBobjMemo {
public:
    XBobjFXMemo20(XBO_dBaseDBF* table, uint8_t version, bool shared, bool readWrite, std::string_view password,
                  std::string_view tableFileName);
    void AllocateBlocks(int32_t length) override;
    int32_t WriteTerminator(uint8_t* buffer, int32_t pos) override;
    int32_t BlockLength() override;
    void RenameMemo(std::string_view newTableName) override;

protected:
    int32_t occupiedBlocks(int32_t block) override;
};

}  // namespace xbase
