// xBase engine: the DBF table file (header, records, locks, password scrambling) and its
// field layer (descriptors, typed gets and puts).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/diskfile.h"

namespace xbase {

class XBobjMemo;

// Version bytes of the tables the engine opens.
constexpr uint8_t xbvDBase3 = 0x03;        // dBase III, no memo file
constexpr uint8_t xbvVisualFoxPro = 0x30;  // binary field forms; an FPT memo file when flagged
constexpr uint8_t xbvDBase3Memo = 0x83;    // DBT memo file without block headers
constexpr uint8_t xbvDBase4Memo = 0x8B;    // DBT memo file with block headers and a free chain
constexpr uint8_t xbvFoxProMemo = 0xF5;    // FPT memo file

// Record events raised through RecordEvent.
enum : int32_t {
    xbeRecordBlanked = 0,
    xbeFieldChanged = 1,
    xbeTableOpened = 2,
    xbeBeforeRead = 4,
    xbeBeforeWrite = 5,
    xbeAfterRead = 6,
    xbeAfterWrite = 7,
    xbeFlushed = 8,
};

// GetRec codes.
enum : int32_t {
    xbgNone = 0,
    xbgNext = -1,
    xbgPrevious = -2,
    xbgFirst = -3,
    xbgLast = -4,
    xbgReread = -5,
};

// Table modes.
enum : int32_t { xbmNormal = 1, xbmAppending = 3 };

// Scrambles or unscrambles count bytes (the same routine does both); an empty password copies.
void ScrambleBuffer(std::string_view password, const uint8_t* source, uint8_t* destination, size_t count);

// One 32-byte field descriptor. In memory bytes 12-15 hold the field's offset within the
// record and bytes 26-27 its number.
struct TxbFieldDescriptor {
    std::array<uint8_t, 32> Bytes{};
    std::string Name() const;  // up to the first zero, at most 11 characters
    char Type() const { return char(Bytes[11]); }
    int32_t Length() const;    // for C with byte 17 as the high byte
    int32_t Decimals() const;  // 0 for C
    int32_t Offset() const;
    int32_t Number() const;
};

// Typed values of a field from a record's bytes (the delete flag first), as the field layer's
// gets read them: false when the stored text is no date or number (day or value then 0).
// binary: the version-0x30 binary form of the field's type.
bool FieldDateOf(const TxbFieldDescriptor& d, const uint8_t* record, int32_t& day);
bool FieldNumberOf(const TxbFieldDescriptor& d, const uint8_t* record, bool binary, double& value);
bool FieldLogicOf(const TxbFieldDescriptor& d, const uint8_t* record);
// Whether a table of this version stores fields of this type in binary form.
bool BinaryFieldForm(uint8_t version, char type);

class XBO_dBaseDBF : public XBO_DiskFile {
public:
    XBO_dBaseDBF(std::string_view fileName, std::string_view password, bool readWrite, bool shared);
    ~XBO_dBaseDBF() override;

    // Added in this order after those of XBO_DiskFile.
    virtual void Append();
    virtual void SetKeyTables(const TxbByteTable* a, const TxbByteTable* b, const TxbByteTable* c);
    virtual bool RecordEvent(int32_t event, int32_t recordNumber);
    virtual void GetRec(int32_t code);
    virtual bool LockAppend();
    virtual bool LockTable();
    virtual bool LockFromStart();
    bool Unlock() override;
    virtual bool LockRecord();
    virtual void PutRec(int32_t n);
    virtual void SetLockProtocol(TxbLokProtocol protocol);
    virtual bool HasIndex();

    void Flush() override;
    void Rename(std::string_view newName) override;
    void ReportStatus(int32_t a, int32_t b, int32_t c) override;

    void SetUserID(int32_t id) { FUserID = id; }
    bool RecordDeleted() const { return !FRecord.empty() && FRecord[0] == '*'; }
    void ReadHeader();
    void WriteHeader();
    // The memo file, created on first use; nullptr for tables without one (or when it failed).
    XBobjMemo* MemoFile();
    // Changes whenever an object of this process writes the table file.
    TContentVersion WriteMark() const { return contentVersion(); }
    // Every record's memo block numbers (0 for none), one per memo field, record after record.
    void ReadMemoPointers(std::vector<int32_t>& pointers, int32_t& perRecord);

    uint8_t Version() const { return FVersion; }
    uint8_t OpenedVersion() const { return FOpenedVersion; }
    int32_t RecordCount() const { return FRecordCount; }
    int32_t HeaderLength() const { return FHeaderLength; }
    // The header's date of the last update as a Julian day; 0 when it is no date.
    int32_t LastUpdate() const;
    int32_t RecordLength() const { return FRecordLength; }
    int32_t FieldCount() const { return FFieldCount; }
    int32_t RecNum() const { return FRecNum; }
    bool IsBOF() const { return FBOF; }
    bool IsEOF() const { return FEOF; }
    int32_t Mode() const { return FMode; }
    void SetMode(int32_t mode) { FMode = mode; }
    bool TableLocked() const { return FTableLocked; }
    bool HeaderDirty() const { return FHeaderDirty; }
    bool ChangedByOthers() const { return FChangedByOthers; }
    bool RecordChanged() const { return FRecordChanged; }
    bool Encrypted() const { return FEncrypted; }
    bool HasMemo() const { return FHasMemo; }
    bool ProductionIndex() const { return FProductionIndex; }
    void SetProductionIndex(bool v) { FProductionIndex = v; }
    bool ShowDeleted() const { return FShowDeleted; }
    void SetShowDeleted(bool v) { FShowDeleted = v; }
    bool ExactKeyMatch() const { return FExactKeyMatch; }
    void SetExactKeyMatch(bool v) { FExactKeyMatch = v; }
    uint8_t HeaderFlags() const { return FHeaderFlags; }
    // The language driver byte: the code page the table's text is in (0: not said).
    uint8_t LanguageDriver() const { return FHeader[29]; }
    TxbLokProtocol LockProtocol() const { return FLockProtocol; }
    const TxbLockBases& LockBases() const { return FLockBases; }
    const std::string& ReadPassword() const { return FReadPassword; }
    const std::string& WritePassword() const { return FWritePassword; }
    void SetPasswords(std::string_view readPassword, std::string_view writePassword);
    const std::array<uint8_t, 32>& HeaderImage() const { return FHeader; }
    const TxbByteTable* KeyTable(int i) const { return i >= 0 && i < 3 ? FKeyTables[size_t(i)] : nullptr; }

    // The current record (RecordLength bytes, then 0x1A) and the copy as last read or written.
    uint8_t* RecordBuffer() { return FRecord.data(); }
    const uint8_t* RecordBuffer() const { return FRecord.data(); }
    const uint8_t* LastRecord() const { return FRecordCopy.data(); }
    // Changed flags: 0 the delete flag, 1..FieldCount the fields.
    bool FieldChanged(int32_t n) const { return n >= 0 && size_t(n) < FChanged.size() && FChanged[size_t(n)]; }

protected:
    uint32_t recordOffset(int32_t n) const;
    // Reads record n (at pos) into the record buffer; gives the bytes read. A table that no
    // other program writes meanwhile (not shared, or under this object's table lock) is
    // read ahead in blocks while it is scanned forward.
    int32_t readRecord(int32_t n, uint32_t pos, bool forward);
    // Writes to the table file, keeping the records read ahead in step with what it wrote.
    void writeTable(uint32_t pos, const uint8_t* data, int32_t length);
    void copyRecord();
    void tableLockTaken();
    void mapNullFlags();
    bool memoField(const TxbFieldDescriptor& d) const;
    void memoPointersOf(const uint8_t* record, std::vector<int32_t>& out) const;
    // Tells the memo file which memos record n (just written from the record buffer) holds.
    void memoRecordWritten(int32_t n);
    std::string baseName() const;  // the file name without path and extension

    std::array<uint8_t, 32> FHeader{};
    uint8_t FOpenedVersion = 0;
    uint8_t FVersion = 0;
    int32_t FRecordCount = 0;
    int32_t FHeaderLength = 0;
    int32_t FRecordLength = 0;
    int32_t FFieldCount = 0;
    std::vector<TxbFieldDescriptor> FFields;
    int32_t FRecNum = 0;
    std::vector<uint8_t> FRecord;
    std::vector<uint8_t> FRecordCopy;
    std::vector<uint8_t> FScramble;
    std::vector<bool> FChanged;
    bool FBOF = true;
    bool FEOF = false;
    bool FHeaderDirty = false;
    int32_t FMode = xbmNormal;
    bool FTableLocked = false;
    uint8_t FHeaderFlags = 0;
    uint32_t FLastStamp = 0;
    int32_t FLastCount = 0;
    bool FChangedByOthers = false;
    bool FRecordChanged = false;
    bool FShowDeleted = true;
    bool FExactKeyMatch = false;
    bool FProductionIndex = false;
    bool FEncrypted = false;
    std::string FReadPassword;
    std::string FWritePassword;
    int32_t FUserID = 0;
    bool FHasMemo = false;
    TxbLokProtocol FLockProtocol = TxbLokProtocol::Default;
    TxbLockBases FLockBases = LockBasesOf(TxbLokProtocol::Default);
    std::array<const TxbByteTable*, 3> FKeyTables{};
    std::unique_ptr<XBobjMemo> FMemo;
    std::vector<uint8_t> FAhead;
    int32_t FAheadFirst = 0;  // record number of the first record in FAhead
    int32_t FAheadCount = 0;
    TContentVersion FAheadVersion;
    // Visual FoxPro's _NullFlags field (0: none) and each field's NULL bit in it (-1: none).
    int32_t FNullFlagsField = 0;
    std::vector<int32_t> FNullBit;
};

class XBO_dBaseFld : public XBO_dBaseDBF {
public:
    XBO_dBaseFld(std::string_view fileName, std::string_view password, bool readWrite, bool shared);
    ~XBO_dBaseFld() override;

    // Added in this order.
    virtual const TxbFieldDescriptor* FieldDescriptor(std::string_view name);
    virtual void BlankRecord();
    virtual int32_t DateGet(std::string_view name);
    virtual int32_t DateGet(int32_t n);
    virtual void DatePut(std::string_view name, int32_t day);
    virtual void DatePut(int32_t n, int32_t day);
    virtual void DeleteRec();
    virtual std::string FieldGet(std::string_view name);
    virtual std::string FieldGet(int32_t n);
    virtual void FieldPut(std::string_view name, std::string_view text);
    virtual void FieldPut(int32_t n, std::string_view text);
    virtual int32_t FieldDecimals(int32_t n);
    virtual int32_t FieldLength(int32_t n);
    virtual int32_t FieldOffset(int32_t n);
    virtual std::string FieldName(int32_t n);
    virtual char FieldType(int32_t n);
    // Asks the application for a function the expression language does not know; -1: not handled.
    virtual int32_t FormulaHook(std::string_view callerName, std::string_view text, TxbVariant& result,
                                char& typeLetter, bool& changed);
    virtual bool LogicGet(std::string_view name);
    virtual bool LogicGet(int32_t n);
    virtual void LogicPut(std::string_view name, bool value);
    virtual void LogicPut(int32_t n, bool value);
    virtual double NumberGet(std::string_view name);
    virtual double NumberGet(int32_t n);
    virtual bool NumberPut(std::string_view name, double value);
    virtual bool NumberPut(int32_t n, double value);
    virtual std::string StringGet(std::string_view name);
    virtual std::string StringGet(int32_t n);
    virtual bool StringPut(std::string_view name, std::string_view text);
    virtual bool StringPut(int32_t n, std::string_view text);
    virtual void UndeleteRec();

    void GetRec(int32_t code) override;

    // A Visual FoxPro Y field's amount × 10000 as stored, exactly (NumberGet and NumberPut
    // carry it through a double, which holds only 15 to 16 digits).
    int64_t CurrencyGet(int32_t n);
    bool CurrencyPut(int32_t n, int64_t scaled);
    // Stores no date-time in a T or @ field (of any version): zero bytes, as other xBase
    // programs write and read it. False for a field of another type.
    bool DateTimeClear(int32_t n);

    int32_t FieldNumber(std::string_view name);
    // Field n's descriptor (from 1); nullptr when there is none.
    const TxbFieldDescriptor* FieldDescriptorAt(int32_t n) const { return field(n); }
    // Whether field n is NULL: a Visual FoxPro nullable field whose bit in _NullFlags is set.
    bool FieldIsNull(int32_t n);
    int32_t MemoSize(int32_t n);
    // Reads at most length bytes of the memo into buffer; gives the bytes read.
    int32_t MemoRead(int32_t n, void* buffer, int32_t length);
    void MemoWrite(int32_t n, const void* buffer, int32_t length);
    // Blanks buffer (resized to the record) and fills the named fields through StringPut:
    // one name takes values[0], otherwise name i takes values[i]; a missing value is empty text.
    void PutFieldList(std::vector<uint8_t>& buffer, std::string_view fieldList,
                      const std::vector<std::optional<std::string>>& values);

protected:
    const TxbFieldDescriptor* field(int32_t n) const;
    // The field of that name when its type is one of types (error 1004/1299 otherwise).
    int32_t fieldOfType(std::string_view name, std::string_view types);
    bool binaryField(char type) const;  // version-0x30 binary storage
    std::string fieldText(int32_t n) const;
    void storeBytes(int32_t n, const void* bytes, size_t count);
    // Field n now holds a value: it is no longer NULL, and it is marked changed.
    void valueStored(int32_t n);
    // The _NullFlags byte holding field n's NULL bit (mask: the bit), or nullptr.
    uint8_t* nullFlagByte(int32_t n, uint8_t& mask);
    std::string badValueInfo(const char* what, int32_t n, const std::string& text) const;
};

// The single-byte code page a language driver byte names, as dBase, FoxPro and their
// successors write it; 0 for none, an unknown byte or a double-byte code page.
int CodePageOfLanguageDriver(uint8_t id);

}  // namespace xbase
