#include "xbase/memo.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "platform/rtl/endian.h"
#include "platform/rtl/scope_guard.h"
#include "platform/win/filelock.h"
#include "xbase/dbf.h"

namespace xbase {

namespace {

// Memo file headers:
//
// | format           | offset | size | meaning                                                 |
// |------------------|--------|------|---------------------------------------------------------|
// | DBT (0x83)       | 0      | 4    | next free block, little-endian                          |
// |                  | 8      | 9    | table name, upper case, at most 8 characters, zero-filled |
// | DBT (0x8B)       | 0      | 4    | first free block (head of the free chain), little-endian |
// |                  | 4      | 4    | set to 0 when a memo is freed                           |
// |                  | 8      | 9    | table name as above                                     |
// |                  | 20     | 4    | block size in bytes, little-endian                      |
// | FPT (0x30, 0xF5) | 0      | 4    | next free block, big-endian                             |
// |                  | 6      | 2    | block size in bytes, big-endian                         |
//
// A 0x83 memo is its text and two end marks (with a password: a 4-byte length first). A 0x8B
// memo block starts with 0xFF 0xFF, the 16-bit block-header length 8 and the 32-bit text
// length + 8; a free run of blocks starts with the next free run and its length in blocks.
// An FPT memo block starts with its type (1 text) and the text length, both big-endian.
constexpr int32_t kMemoHeaderSize = 512;
constexpr int32_t kDefaultBlockSize = 512;
constexpr uint64_t kHdrNextFree = 0;
constexpr uint64_t kHdrTableName = 8;
constexpr int32_t kTableNameSize = 9;
constexpr size_t kTableNameChars = 8;
constexpr size_t kHdr4BlockSize = 20;
constexpr size_t kHdrFptBlockSize = 6;
constexpr int32_t kBlockHeaderSize = 8;
constexpr size_t kBlockLength = 4;   // in a 0x8B or FPT block header
constexpr size_t kRunLength = 4;     // in a free run's first 8 bytes
constexpr uint32_t kFptText = 1;
constexpr uint32_t kFptOldText = 0;  // also read as text
constexpr int32_t kEndMarks = 2;     // 0x83: the text ends with two end-of-file marks
constexpr int32_t kLengthPrefix = 4; // 0x83 with a password: the text's length first
// Read at the start of a memo: enough for every block header.
constexpr int32_t kBlockPeek = 32;

// A 0x8B block header: 0xFF 0xFF, then the block-header length 8.
bool isMemo4BlockHeader(const uint8_t* p) { return p[0] == 0xFF && p[1] == 0xFF; }
void putMemo4BlockHeader(uint8_t* p, uint32_t length) {
    p[0] = 0xFF;
    p[1] = 0xFF;
    rtl::StoreLE16(p + 2, uint16_t(kBlockHeaderSize));
    rtl::StoreLE32(p + kBlockLength, length + uint32_t(kBlockHeaderSize));
}

const char* memoExtension(uint8_t version) { return (version == xbvVisualFoxPro || version == xbvFoxProMemo) ? ".FPT" : ".DBT"; }

// Block sizes beyond this are taken for damage rather than a format.
constexpr int32_t kMaxBlockSize = 1 << 20;
// The longest text a dBase III memo without password is scanned for.
constexpr int32_t kMaxPlainMemo = 65519;

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

// ---- TxbLiveMemos ------------------------------------------------------------------------------

void TxbLiveMemos::Assign(std::vector<int32_t> pointers, int32_t perRecord) {
    FRows = std::move(pointers);
    FPerRecord = perRecord;
    FMoved.clear();
    FStarts.clear();
    for (int32_t p : FRows)
        if (p > 0) FStarts.push_back(p);
    std::sort(FStarts.begin(), FStarts.end());
    FBuilt = true;
}

void TxbLiveMemos::Reset() {
    FBuilt = false;
    FRows = {};
    FStarts = {};
    FMoved.clear();
}

void TxbLiveMemos::add(int32_t block) {
    if (block > 0) FStarts.insert(std::upper_bound(FStarts.begin(), FStarts.end(), block), block);
}

void TxbLiveMemos::remove(int32_t block) {
    if (block <= 0) return;
    auto it = std::lower_bound(FStarts.begin(), FStarts.end(), block);
    if (it != FStarts.end() && *it == block) FStarts.erase(it);
}

void TxbLiveMemos::Moved(int32_t from, int32_t to) {
    if (!FBuilt) return;
    remove(from);
    add(to);
    FMoved.emplace_back(from, to);
}

void TxbLiveMemos::RecordWritten(int32_t n, const int32_t* pointers) {
    if (!FBuilt) return;
    // The record now says where its memos are: the moves made ahead of it are in its row.
    for (auto it = FMoved.rbegin(); it != FMoved.rend(); ++it) {
        remove(it->second);
        add(it->first);
    }
    FMoved.clear();
    if (n < 1 || FPerRecord < 1) return;
    const size_t at = size_t(n - 1) * size_t(FPerRecord);
    if (FRows.size() < at + size_t(FPerRecord)) FRows.resize(at + size_t(FPerRecord), 0);
    for (size_t i = 0; i < size_t(FPerRecord); ++i) {
        remove(FRows[at + i]);
        FRows[at + i] = pointers[i];
        add(pointers[i]);
    }
}

size_t TxbLiveMemos::Count(int32_t block) const {
    auto [lo, hi] = std::equal_range(FStarts.begin(), FStarts.end(), block);
    return size_t(hi - lo);
}

int32_t TxbLiveMemos::NextAfter(int32_t block) const {
    auto it = std::upper_bound(FStarts.begin(), FStarts.end(), block);
    return it == FStarts.end() ? INT32_MAX : *it;
}

int32_t TxbLiveMemos::Before(int32_t block) const {
    auto it = std::lower_bound(FStarts.begin(), FStarts.end(), block);
    return it == FStarts.begin() ? 0 : *(it - 1);
}

bool TxbLiveMemos::AnyWithin(int64_t first, int64_t count) const {
    if (first > INT32_MAX) return false;
    auto it = std::lower_bound(FStarts.begin(), FStarts.end(), int32_t(std::max<int64_t>(first, 0)));
    return it != FStarts.end() && *it < first + count;
}

// ---- XBobjMemo ---------------------------------------------------------------------------------

std::string XBobjMemo::MemoFileName(std::string_view tableFileName, uint8_t version) {
    return rtl::ChangeFileExt(rtl::Trim(tableFileName), memoExtension(version));
}

XBobjMemo::XBobjMemo(XBO_dBaseDBF* table, uint8_t version, bool shared, bool readWrite, std::string_view password,
                     std::string_view tableFileName)
    : XBO_DiskFile(UpperBytes(MemoFileName(tableFileName, version)), readWrite, shared),
      FTable(table),
      FVersion(version),
      FEncrypted(!password.empty()),
      FReadPassword(password),
      FWritePassword(password) {
    FPath = ResolveFileCase(XbFullPath(MemoFileName(tableFileName, version)));
    FExisted = rtl::FileExists(FPath);
    FBlockSize = kDefaultBlockSize;
    FBlockHeaderLength = 0;
    if (!FExisted) {
        FoundError(xbeFileNotFound, xbsMemoHeader, FPath.c_str());
        return;
    }
    Open();
}

void XBobjMemo::FoundError(int32_t code, int32_t subcode, const char* info) {
    if (FTable) FTable->FoundError(code, subcode, info);
    else XBO_DiskFile::FoundError(code, subcode, info);
}

void XBobjMemo::refuseBlockSize() {
    FoundError(xbeMemoFormat, xbsMemoHeader, FPath.c_str());
    Close();
}

void XBobjMemo::SetPasswords(std::string_view readPassword, std::string_view writePassword) {
    FReadPassword = readPassword;
    FWritePassword = writePassword;
    FEncrypted = !readPassword.empty() || !writePassword.empty();
}

void XBobjMemo::SetLockProtocol(TxbLokProtocol protocol) {
    FLockProtocol = protocol;
    FLockBases = LockBasesOf(protocol);
}

bool XBobjMemo::LockMemo() {
    uint32_t offset = FLockBases.RecordBase - 1, length = 1;
    if (FLockProtocol == TxbLokProtocol::DB4Lock) length = 2;
    else if (FLockProtocol == TxbLokProtocol::ClipLock) offset = 1000000000u;
    if (WaitForLock([&] { return LockRegion(offset, length); })) return true;
    FoundError(FLastError ? FLastError : int32_t(win::ERROR_LOCK_VIOLATION), xbsMemoLock, FPath.c_str());
    return false;
}

int64_t XBobjMemo::fileBlocks() {
    // A last block that other programs left short still holds a memo's tail.
    int64_t size = FileSize();
    return size < 0 ? 0 : ceilDiv(size, FBlockSize);
}

bool XBobjMemo::readAt(uint64_t pos, void* buffer, int32_t length) {
    if (pos + uint64_t(length) > UINT32_MAX) {
        std::memset(buffer, 0, size_t(length));
        return false;
    }
    int32_t got = Read(uint32_t(pos), buffer, length);
    if (got < length) std::memset(static_cast<uint8_t*>(buffer) + got, 0, size_t(length - got));
    return got == length;
}

void XBobjMemo::writeAt(uint64_t pos, const void* buffer, int32_t length) {
    if (pos + uint64_t(length) > UINT32_MAX) {
        FoundError(xbeMemoFormat, xbsWrite, FPath.c_str());
        return;
    }
    Write(uint32_t(pos), buffer, length);
}

int32_t XBobjMemo::MemoLength(int32_t block) {
    if (block <= 0) return FBlockHeaderLength;
    FFirstBlock = block;
    const uint64_t pos = uint64_t(block) * uint64_t(FBlockSize);
    FHeaderBuf.fill(0);
    readAt(pos, FHeaderBuf.data(), kBlockPeek);
    int64_t length = BlockLength();
    // A stored length cannot reach past the end of the file.
    const int64_t size = FileSize();
    const int64_t available = size - int64_t(pos) - (prefixedLength() ? kLengthPrefix : 0);
    if (length > available) length = std::max<int64_t>(available, FBlockHeaderLength);
    if (length < FBlockHeaderLength) length = FBlockHeaderLength;
    return int32_t(std::min<int64_t>(length, INT32_MAX));
}

int32_t XBobjMemo::BlockLength() {
    if (FEncrypted) {
        int32_t n = int32_t(rtl::LoadLE32(FHeaderBuf.data()));
        return n < 0 ? 0 : n;
    }
    // Text up to the first end mark, block after block.
    uint64_t pos = uint64_t(FFirstBlock) * uint64_t(FBlockSize);
    std::vector<uint8_t> buf(static_cast<size_t>(FBlockSize));
    int32_t count = 0;
    while (count < kMaxPlainMemo) {
        if (pos + buf.size() > UINT32_MAX) break;
        int32_t got = Read(uint32_t(pos), buf.data(), FBlockSize);
        if (got <= 0) break;
        for (int32_t i = 0; i < got && count < kMaxPlainMemo; ++i) {
            if (buf[size_t(i)] == xbEOFMark) return count;
            ++count;
        }
        if (got < FBlockSize) break;
        pos += uint64_t(FBlockSize);
    }
    return count;
}

void XBobjMemo::ReadMemo(void* buffer, int32_t block, int32_t& length) {
    if (length <= 0 || !buffer) return;
    if (block <= 0) {
        length = 0;
        static_cast<uint8_t*>(buffer)[0] = 0;
        return;
    }
    const int32_t textLength = MemoLength(block) - FBlockHeaderLength;
    const int32_t count = std::max(0, std::min(length, textLength));
    const uint64_t pos = uint64_t(block) * uint64_t(FBlockSize) + uint64_t(textOffset());
    int32_t got = 0;
    if (count > 0 && pos + uint64_t(count) <= UINT32_MAX) got = Read(uint32_t(pos), buffer, count);
    if (FEncrypted && got > 0) {
        auto* p = static_cast<uint8_t*>(buffer);
        ScrambleBuffer(FReadPassword, p, p, size_t(got));
    }
    length = got;
}

bool XBobjMemo::isReadPartOfLongerMemo(int32_t block, const void* buffer, int32_t length) {
    if (FBlockHeaderLength != 0 || prefixedLength() || length != kMaxPlainMemo) return false;
    // Only a memo whose text goes on past the limit (no end mark there) was read short.
    const uint64_t pos = uint64_t(block) * uint64_t(FBlockSize);
    if (MemoLength(block) != kMaxPlainMemo || pos + uint64_t(length) + 1 > UINT32_MAX) return false;
    std::vector<uint8_t> stored(size_t(length) + 1);
    if (Read(uint32_t(pos), stored.data(), length + 1) != length + 1) return false;
    if (stored[size_t(length)] == xbEOFMark) return false;
    return std::memcmp(stored.data(), buffer, size_t(length)) == 0;
}

int32_t XBobjMemo::occupiedBlocks(int32_t block) {
    if (block <= 0) return 0;
    const int64_t length = MemoLength(block);
    return int32_t(ceilDiv(int64_t(textOffset()) + length + kEndMarks, FBlockSize));
}

int64_t XBobjMemo::firstUsableBlock() const { return std::max<int64_t>(1, ceilDiv(kMemoHeaderSize, FBlockSize)); }

bool XBobjMemo::writableBlock(int64_t block) {
    // A pointer into the header (a small block size puts low blocks there) or beyond the
    // file is damage: writing there would overwrite the header or leave a hole.
    return block >= firstUsableBlock() && block * int64_t(FBlockSize) < FileSize();
}

XBobjMemo::TFileStamp XBobjMemo::stampOf(int handle, TContentVersion writes) {
    TFileStamp stamp;
    struct stat st {};
    if (handle < 0 || fstat(handle, &st) != 0) return stamp;
    stamp.Size = int64_t(st.st_size);
    stamp.Mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.Inode = int64_t(st.st_ino);
    stamp.Writes = writes;
    int err = 0;
    ReadFileAt(handle, stamp.Head.data(), int32_t(stamp.Head.size()), 0, err);
    return stamp;
}

XBobjMemo::TFileStamp XBobjMemo::memoStamp() const { return stampOf(Handle(), contentVersion()); }

XBobjMemo::TFileStamp XBobjMemo::tableStamp() const { return FTable ? stampOf(FTable->Handle(), FTable->WriteMark()) : TFileStamp{}; }

void XBobjMemo::refreshLiveMemos() {
    const TFileStamp memo = memoStamp();
    const TFileStamp table = tableStamp();
    if (FLive.Built() && memo == FMemoStamp && table == FTableStamp) return;
    std::vector<int32_t> pointers;
    int32_t perRecord = 0;
    if (FTable) FTable->ReadMemoPointers(pointers, perRecord);
    FLive.Assign(std::move(pointers), perRecord);
    FMemoStamp = memo;
    FTableStamp = table;
}

void XBobjMemo::TableWriting() {
    // A table changed by someone else since the map was built needs a new map.
    if (FLive.Built() && tableStamp() != FTableStamp) FLive.Reset();
}

void XBobjMemo::RecordWritten(int32_t n, const int32_t* pointers) {
    if (!FLive.Built()) return;
    FLive.RecordWritten(n, pointers);
    FTableStamp = tableStamp();
}

int64_t XBobjMemo::claimedBlocks(int32_t block) {
    if (block <= 0) return -1;
    const int32_t first = FFirstBlock;
    const auto header = FHeaderBuf;
    FFirstBlock = block;
    FHeaderBuf.fill(0);
    readAt(uint64_t(block) * uint64_t(FBlockSize), FHeaderBuf.data(), kBlockPeek);
    const int64_t length = BlockLength();
    FFirstBlock = first;
    FHeaderBuf = header;
    return ceilDiv(int64_t(textOffset()) + length + kEndMarks, FBlockSize);
}

bool XBobjMemo::onFreeChain(int64_t, int64_t) { return false; }

bool XBobjMemo::outsideLiveMemos(int64_t first, int64_t count) {
    if (!FLive.Built()) return true;
    if (FLive.AnyWithin(first, count)) return false;
    // Nor inside the memo before them (pointers into the header are no memos this file keeps).
    const int32_t before = FLive.Before(int32_t(std::min<int64_t>(first, INT32_MAX)));
    return before < firstUsableBlock() || before + std::max<int64_t>(1, claimedBlocks(before)) <= first;
}

bool XBobjMemo::ownsBlocks(int32_t block) {
    if (!writableBlock(block)) return false;
    const int64_t claim = claimedBlocks(block);
    if (claim < 1 || block + claim > fileBlocks()) return false;
    if (FLive.Built()) {
        if (FLive.Count(block) > 1 || FLive.NextAfter(block) < block + claim) return false;
        const int32_t before = FLive.Before(block);
        if (before >= firstUsableBlock() && before + std::max<int64_t>(1, claimedBlocks(before)) > block) return false;
    }
    return !onFreeChain(block, claim);
}

void XBobjMemo::placeAtNextFree(int32_t needed, bool bigEndian) {
    uint8_t h[4] = {};
    // Block 0 (and the whole 512-byte header of a memo file) is never a memo's.
    const int64_t firstUsable = firstUsableBlock();
    // Without a free chain nothing below the end of the file is known to be free: a pointer
    // into used blocks (a damaged file, a careless writer) is repaired to the file's end; so
    // is one past it, which would leave a hole of any size.
    const int64_t next = std::max(firstUsable, fileBlocks());
    if (next + needed > INT32_MAX) {
        FoundError(xbeMemoFormat, xbsWrite, FPath.c_str());
        FFirstBlock = 0;
        return;
    }
    FFirstBlock = int32_t(next);
    if (bigEndian) rtl::StoreBE32(h, uint32_t(next + needed));
    else rtl::StoreLE32(h, uint32_t(next + needed));
    writeAt(kHdrNextFree, h, 4);
}

void XBobjMemo::AllocateBlocks(int32_t length) {
    const int32_t needed = int32_t(ceilDiv(int64_t(textOffset()) + length + kEndMarks, FBlockSize));
    if (FFirstBlock < 1 || FBlockCount < needed) placeAtNextFree(needed, false);
}

void XBobjMemo::FreeBlocks(int32_t) {}

int32_t XBobjMemo::WriteTerminator(uint8_t* buffer, int32_t pos) {
    buffer[pos] = xbEOFMark;
    buffer[pos + 1] = xbEOFMark;
    return kEndMarks;
}

int32_t XBobjMemo::WriteMemo(const void* buffer, int32_t block, int32_t length) {
    if (length < 0) length = 0;
    if (length == 0 && block <= 0) return 0;
    if (length > 0 && !buffer) return 0;
    if (FClosed) {
        FoundError(xbeFileNotOpen, xbsWrite, FPath.c_str());
        return 0;
    }
    if (FShared && !LockMemo()) return 0;
    rtl::ScopeGuard release([this] {
        if (FShared) Unlock();
    });

    refreshLiveMemos();
    // The old memo's blocks are reused only where they are its alone; otherwise the memo
    // goes to new blocks, as a new memo does, and the old ones stay as they are.
    const int32_t old = ownsBlocks(block) ? block : 0;
    // Writing back the first part of a memo longer than this format is read (what a reader
    // got from it) must not cut the memo: it stays as it is.
    if (old > 0 && isReadPartOfLongerMemo(old, buffer, length)) return old;

    // The record's memo leaves its old blocks (freed ones are free to take).
    FLive.Moved(block, 0);
    FFirstBlock = old;
    FBlockCount = occupiedBlocks(FFirstBlock);
    FFirstBlock = old;
    FPendingLength = length;
    AllocateBlocks(length);
    if (FFirstBlock < 1) {
        FLive.Moved(0, block);
        return 0;
    }
    FLive.Moved(0, FFirstBlock);

    const int32_t terminator = FBlockHeaderLength == 0 ? kEndMarks : 0;
    const int64_t total = int64_t(textOffset()) + length + terminator;
    const int64_t size = ceilDiv(total, FBlockSize) * FBlockSize;
    if (size > INT32_MAX || uint64_t(FFirstBlock) * uint64_t(FBlockSize) + uint64_t(size) > UINT32_MAX) {
        FoundError(xbeMemoFormat, xbsWrite, FPath.c_str());
        return 0;
    }
    std::vector<uint8_t> out(size_t(size), 0);
    if (FBlockHeaderLength > 0) std::memcpy(out.data(), FHeaderBuf.data(), size_t(FBlockHeaderLength));
    else if (prefixedLength()) rtl::StoreLE32(out.data(), uint32_t(length));  // the length prefix
    const int32_t at = textOffset();
    if (length > 0) {
        const auto* src = static_cast<const uint8_t*>(buffer);
        if (FEncrypted) ScrambleBuffer(FWritePassword, src, out.data() + at, size_t(length));
        else std::memcpy(out.data() + at, src, size_t(length));
    }
    WriteTerminator(out.data(), at + length);
    writeAt(uint64_t(FFirstBlock) * uint64_t(FBlockSize), out.data(), int32_t(size));
    if (FLive.Built()) FMemoStamp = memoStamp();
    return FFirstBlock;
}

void XBobjMemo::writeTableName(std::string_view tableFileName) {
    uint8_t name[kTableNameSize] = {};
    std::string base = UpperBytes(NameWithoutExtension(tableFileName)).substr(0, kTableNameChars);
    std::memcpy(name, base.data(), base.size());
    writeAt(kHdrTableName, name, kTableNameSize);
}

void XBobjMemo::RenameMemo(std::string_view newTableName) {
    XBO_DiskFile::Rename(MemoFileName(newTableName, FVersion));
    if (!FClosed && FReadWrite) writeTableName(newTableName);
}

// ---- XBobjMemo4 ------------------------------------------------------------------------------

XBobjMemo4::XBobjMemo4(XBO_dBaseDBF* table, uint8_t version, bool shared, bool readWrite, std::string_view password,
                       std::string_view tableFileName)
    : XBobjMemo(table, version, shared, readWrite, password, tableFileName) {
    if (FClosed) return;
    uint8_t header[kBlockPeek] = {};
    readAt(0, header, kBlockPeek);
    int64_t blockSize = rtl::LoadLE32(header + kHdr4BlockSize);
    const int64_t size = FileSize();
    if (blockSize == 0 && size < kMemoHeaderSize) {
        blockSize = kDefaultBlockSize;  // a fresh file: dBase IV's default block
        rtl::StoreLE32(header + kHdr4BlockSize, uint32_t(kDefaultBlockSize));
    }
    if (blockSize < 1 || blockSize > kMaxBlockSize) {
        refuseBlockSize();
        return;
    }
    FBlockSize = int32_t(blockSize);
    if (size < FBlockSize && FReadWrite) {
        std::vector<uint8_t> first(std::max(size_t(FBlockSize), sizeof header), 0);
        std::memcpy(first.data(), header, sizeof header);
        writeAt(0, first.data(), FBlockSize);
    }
    FBlockHeaderLength = kBlockHeaderSize;
}

int32_t XBobjMemo4::BlockLength() {
    if (isMemo4BlockHeader(FHeaderBuf.data())) {
        uint32_t n = rtl::LoadLE32(&FHeaderBuf[kBlockLength]);
        return n > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(n);
    }
    FoundError(xbeMemoFormat, xbsMemoBlock, FPath.c_str());
    return kBlockHeaderSize;
}

int32_t XBobjMemo4::occupiedBlocks(int32_t block) {
    if (block <= 0) return 0;
    return int32_t(ceilDiv(MemoLength(block), FBlockSize));
}

int64_t XBobjMemo4::claimedBlocks(int32_t block) {
    if (block <= 0) return -1;
    uint8_t h[kBlockHeaderSize] = {};
    readAt(uint64_t(block) * uint64_t(FBlockSize), h, kBlockHeaderSize);
    if (!isMemo4BlockHeader(h)) return -1;
    return ceilDiv(int64_t(rtl::LoadLE32(h + kBlockLength)), FBlockSize);
}

bool XBobjMemo4::onFreeChain(int64_t first, int64_t count) {
    const int64_t blocks = fileBlocks();
    uint8_t h[4] = {};
    readAt(kHdrNextFree, h, 4);
    int64_t cur = rtl::LoadLE32(h);
    // A chain longer than the file has blocks is a loop.
    for (int64_t steps = 0; steps <= blocks && cur >= firstUsableBlock() && cur < blocks; ++steps) {
        uint8_t run[kBlockHeaderSize] = {};
        readAt(uint64_t(cur) * uint64_t(FBlockSize), run, kBlockHeaderSize);
        if (isMemo4BlockHeader(run)) break;  // the chain is cut here
        const int64_t runLength = std::min<int64_t>(rtl::LoadLE32(run + kRunLength), blocks - cur);
        if (cur < first + count && first < cur + std::max<int64_t>(1, runLength)) return true;
        cur = rtl::LoadLE32(run);
    }
    return false;
}

int32_t XBobjMemo4::WriteTerminator(uint8_t*, int32_t) { return 0; }

void XBobjMemo4::FreeBlocks(int32_t block) {
    if (!writableBlock(block)) return;
    uint8_t h[kBlockHeaderSize] = {};
    readAt(uint64_t(block) * uint64_t(FBlockSize), h, kBlockHeaderSize);
    // Only a real memo block goes back to the chain.
    if (!isMemo4BlockHeader(h)) return;
    const int64_t count = std::max<int64_t>(1, ceilDiv(int64_t(rtl::LoadLE32(h + kBlockLength)), FBlockSize));
    // The run goes to the front of the chain: (old head, its length); the header gets
    // (this run, 0).
    uint8_t head[4] = {};
    readAt(kHdrNextFree, head, 4);
    uint8_t run[kBlockHeaderSize];
    std::memcpy(run, head, 4);
    rtl::StoreLE32(run + kRunLength, uint32_t(std::min<int64_t>(count, UINT32_MAX)));
    writeAt(uint64_t(block) * uint64_t(FBlockSize), run, kBlockHeaderSize);
    uint8_t newHead[8] = {};
    rtl::StoreLE32(newHead, uint32_t(block));
    writeAt(kHdrNextFree, newHead, 8);
}

void XBobjMemo4::AllocateBlocks(int32_t length) {
    if (FFirstBlock >= 1) FreeBlocks(FFirstBlock);
    const int64_t needed = ceilDiv(int64_t(length) + kBlockHeaderSize, FBlockSize);
    int64_t size = FileSize();
    if (size < FBlockSize) {
        // A file shorter than one block is one block: its header first.
        uint8_t header[kBlockPeek] = {};
        readAt(0, header, kBlockPeek);
        rtl::StoreLE32(header + kHdr4BlockSize, uint32_t(FBlockSize));
        std::vector<uint8_t> first(std::max(size_t(FBlockSize), sizeof header), 0);
        std::memcpy(first.data(), header, sizeof header);
        writeAt(0, first.data(), int32_t(first.size()));
    }
    const int64_t blocks = std::max<int64_t>(1, fileBlocks());
    const int64_t firstUsable = firstUsableBlock();

    uint8_t h[4] = {};
    readAt(kHdrNextFree, h, 4);
    uint64_t prevLink = kHdrNextFree;  // where the pointer to the current run is stored
    int64_t cur = rtl::LoadLE32(h);
    int64_t placed = -1, link = 0;
    // A chain longer than the file has blocks is a loop.
    for (int64_t steps = 0; steps <= blocks && cur >= firstUsable && cur < blocks; ++steps) {
        uint8_t run[kBlockHeaderSize] = {};
        readAt(uint64_t(cur) * uint64_t(FBlockSize), run, kBlockHeaderSize);
        const int64_t next = rtl::LoadLE32(run);
        const int64_t runLength = rtl::LoadLE32(run + kRunLength);
        // Only a run that lies inside the file and is not a memo's block is free; a link
        // to anything else is damage, and the chain is cut there.
        const bool memoBlock = isMemo4BlockHeader(run) && rtl::LoadLE16(run + 2) == kBlockHeaderSize;
        if (memoBlock || runLength < 1 || cur + runLength > blocks || !outsideLiveMemos(cur, runLength)) break;
        if (runLength >= needed) {
            placed = cur;
            if (runLength > needed) {
                uint8_t rest[kBlockHeaderSize];
                rtl::StoreLE32(rest, uint32_t(next));
                rtl::StoreLE32(rest + kRunLength, uint32_t(runLength - needed));
                writeAt(uint64_t(cur + needed) * uint64_t(FBlockSize), rest, kBlockHeaderSize);
                link = cur + needed;
            } else {
                link = next;
            }
            break;
        }
        prevLink = uint64_t(cur) * uint64_t(FBlockSize);
        cur = next;
    }
    if (placed < 0) {
        // Nothing fits: the memo goes at the end of the file, never into its header.
        placed = std::max(blocks, firstUsable);
        link = placed + needed;
    }
    if (placed + needed > INT32_MAX) {
        FoundError(xbeMemoFormat, xbsWrite, FPath.c_str());
        FFirstBlock = 0;
        return;
    }
    uint8_t l[4];
    rtl::StoreLE32(l, uint32_t(link));
    writeAt(prevLink, l, 4);
    FFirstBlock = int32_t(placed);
    FHeaderBuf.fill(0);
    putMemo4BlockHeader(FHeaderBuf.data(), uint32_t(length));
}

// ---- XBobjFXMemo20 -----------------------------------------------------------------------------

XBobjFXMemo20::XBobjFXMemo20(XBO_dBaseDBF* table, uint8_t version, bool shared, bool readWrite,
                             std::string_view password, std::string_view tableFileName)
    : XBobjMemo(table, version, shared, readWrite, password, tableFileName) {
    if (FClosed) return;
    uint8_t header[8] = {};
    readAt(0, header, 8);
    const int32_t blockSize = rtl::LoadBE16(header + kHdrFptBlockSize);
    if (blockSize < 1) {
        refuseBlockSize();
        return;
    }
    FBlockSize = blockSize;
    FBlockHeaderLength = kBlockHeaderSize;
}

int32_t XBobjFXMemo20::BlockLength() {
    const uint32_t type = rtl::LoadBE32(FHeaderBuf.data());
    if (type == kFptText || type == kFptOldText) {
        const int64_t n = int64_t(rtl::LoadBE32(&FHeaderBuf[kBlockLength])) + kBlockHeaderSize;
        return int32_t(std::min<int64_t>(n, INT32_MAX));
    }
    FoundError(xbeMemoFormat, xbsMemoBlock, FPath.c_str());
    return kBlockHeaderSize;
}

int32_t XBobjFXMemo20::occupiedBlocks(int32_t block) {
    if (block <= 0) return 0;
    return int32_t(ceilDiv(MemoLength(block), FBlockSize));
}

void XBobjFXMemo20::AllocateBlocks(int32_t length) {
    const int32_t needed = int32_t(ceilDiv(int64_t(length) + kBlockHeaderSize, FBlockSize));
    if (FFirstBlock < 1 || FBlockCount < needed) placeAtNextFree(needed, true);
    FHeaderBuf.fill(0);
    rtl::StoreBE32(FHeaderBuf.data(), kFptText);
    rtl::StoreBE32(&FHeaderBuf[kBlockLength], uint32_t(length));
}

int64_t XBobjFXMemo20::claimedBlocks(int32_t block) {
    if (block <= 0) return -1;
    uint8_t h[kBlockHeaderSize] = {};
    readAt(uint64_t(block) * uint64_t(FBlockSize), h, kBlockHeaderSize);
    const uint32_t type = rtl::LoadBE32(h);
    if (type != kFptText && type != kFptOldText) return -1;
    return ceilDiv(int64_t(rtl::LoadBE32(h + kBlockLength)) + kBlockHeaderSize, FBlockSize);
}

int32_t XBobjFXMemo20::WriteTerminator(uint8_t*, int32_t) { return 0; }

void XBobjFXMemo20::RenameMemo(std::string_view newTableName) {
    XBO_DiskFile::Rename(MemoFileName(newTableName, FVersion));
}

}  // namespace xbase
