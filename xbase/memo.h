// xBase engine: memo files. XBobjMemo reads and writes dBase III ".DBT" files (texts ended
// by two 0x1A bytes), XBobjMemo4 dBase IV ".DBT" files (block headers, free-block chain),
// XBobjFXMemo20 FoxPro ".FPT" files (big-endian header and block headers).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbase/diskfile.h"

namespace xbase {

class XBO_dBaseDBF;

// Where every record's memos start: what an edit of one memo must keep clear of. Built from
// one pass over the table and kept up to date by this process's own writes.
class TxbLiveMemos {
public:
    // pointers: perRecord block numbers for each record, record after record.
    void Assign(std::vector<int32_t> pointers, int32_t perRecord);
    void Reset();
    bool Built() const { return FBuilt; }
    // Record n (from 1) now holds these perRecord block numbers; memos moved since the
    // last record write belonged to it.
    void RecordWritten(int32_t n, const int32_t* pointers);
    // A memo written ahead of its record: one reference moves from block from to block to.
    void Moved(int32_t from, int32_t to);
    // How many pointers name block.
    size_t Count(int32_t block) const;
    // The first start after block, or INT32_MAX.
    int32_t NextAfter(int32_t block) const;
    // The last start before block, or 0.
    int32_t Before(int32_t block) const;
    // Whether a start lies in [first, first + count).
    bool AnyWithin(int64_t first, int64_t count) const;

private:
    void add(int32_t block);
    void remove(int32_t block);

    bool FBuilt = false;
    int32_t FPerRecord = 0;
    std::vector<int32_t> FRows;    // perRecord pointers per record
    std::vector<int32_t> FStarts;  // the pointers above 0, sorted
    std::vector<std::pair<int32_t, int32_t>> FMoved;  // not yet in FRows
};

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
    // The table is about to write a record, and wrote record n holding these block numbers
    // (one per memo field).
    void TableWriting();
    void RecordWritten(int32_t n, const int32_t* pointers);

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
    // The blocks the memo at block claims (its stored length), or -1 when no memo starts there.
    virtual int64_t claimedBlocks(int32_t block);
    // Whether free runs cover any of count blocks from first.
    virtual bool onFreeChain(int64_t first, int64_t count);
    // Whether the memo at block may be rewritten in its blocks: they are its alone (its claim
    // ends inside the file and before the next memo, the memo before it ends before it, no
    // other pointer names it, no free run covers it).
    bool ownsBlocks(int32_t block);
    // Whether count blocks from first lie outside every live memo.
    bool outsideLiveMemos(int64_t first, int64_t count);
    // Builds the live memo map when there is none or either file changed under us.
    void refreshLiveMemos();
    // What tells that a file changed: its size, time and first bytes (the count and change
    // stamp of a table, the free pointer of a memo file, that other programs update) and the
    // writes of this process to it.
    struct TFileStamp {
        int64_t Size = -1, Mtime = 0, Inode = 0;
        TContentVersion Writes;
        std::array<uint8_t, 24> Head{};
        bool operator==(const TFileStamp&) const = default;
    };
    static TFileStamp stampOf(int handle, TContentVersion writes);
    TFileStamp memoStamp() const;
    TFileStamp tableStamp() const;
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
    TxbLiveMemos FLive;
    TFileStamp FMemoStamp, FTableStamp;  // of both files as the map knows them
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
    int64_t claimedBlocks(int32_t block) override;
    bool onFreeChain(int64_t first, int64_t count) override;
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
    int64_t claimedBlocks(int32_t block) override;
};

}  // namespace xbase
