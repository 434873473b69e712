// A DBF table as a data set for the data-aware controls: fields mapped from the table's
// descriptors, navigation in physical or index order, editing under record locks, memo
// fields as blob streams, filters, ranges, locate, lookup and master/detail links.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "xbase/dbhandler.h"

namespace dbfviewer {

class TXbDataSet;

using TxbFormulaMake = std::function<void(TXbDataSet* Sender, const std::string& who, const std::string& st,
                                          std::string& rsl, char& Typ, bool& Chg, bool& tf)>;
using TxbStatusReport = std::function<void(TXbDataSet* Sender, int32_t stat1, int32_t stat2, int32_t stat3)>;

// The table handler bound to one dataset: the engine's hooks become the dataset's events.
class DBFObject : public xbase::XBO_dBHandler {
public:
    DBFObject(TXbDataSet* dataSet, std::string_view fileName, std::string_view password, bool readWrite,
              bool shared);
    void ReportStatus(int32_t a, int32_t b, int32_t c) override;
    int32_t FormulaHook(std::string_view callerName, std::string_view text, xbase::TxbVariant& result,
                        char& typeLetter, bool& changed) override;
    bool RecordVisible() override;

    // Record-lock helpers: the lock offset follows the record number, so it is set without reading.
    bool LockRecordNumber(int32_t n);
    void ReleaseLocks();
    void TakeAsLastRead() { copyRecord(); }
    void SetEndFlags(bool bof, bool eof) {
        FBOF = bof;
        FEOF = eof;
    }

private:
    TXbDataSet* FDataSet;
};

class TXbDataSet : public db::TDataSet {
public:
    static constexpr int InfoSize = 19;
    static constexpr int BookmarkBytes = 11;

    explicit TXbDataSet(rtl::TComponent* owner = nullptr);
    ~TXbDataSet() override;

    std::string About() const { return "XB Engine Version 6.53"; }
    void SetAbout(const std::string&) {}
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& value);
    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& value);
    const std::string& EncryptionKey() const { return FEncryptionKey; }
    void SetEncryptionKey(const std::string& value);
    bool Exclusive = false;
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    bool UseDeleted() const { return FUseDeleted; }
    void SetUseDeleted(bool value);
    xbase::TxbLokProtocol LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(xbase::TxbLokProtocol value);
    int32_t UserID() const { return FUserID; }
    void SetUserID(int32_t value);
    bool TranslateASCII = true;
    bool ExactCount = false;
    const std::vector<std::string>& IndexFiles() const { return FIndexFiles; }
    void SetIndexFiles(const std::vector<std::string>& value);
    const std::string& IndexName() const { return FIndexName; }
    void SetIndexName(const std::string& value);
    db::TIndexDefs& IndexDefs() { return FIndexDefs; }
    void SetIndexDefs(const db::TIndexDefs& value) { FIndexDefs.Assign(value); }
    db::TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
    void SetMasterSource(db::TDataSource* value);
    const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
    void SetMasterFields(const std::string& value) { FMasterLink.SetFieldNames(value); }
    void SetFilterText(const std::string& value) override;
    void SetFiltered(bool value) override;
    void SetFilterOptions(unsigned value) override;
    TxbFormulaMake OnFormula;
    TxbStatusReport OnStatus;
    // 0 idle, 1 building an index, 2 copying.
    int Busy = 0;
    // Whether the open table was opened without write access.
    bool OpenedReadOnly() const { return FOpenedReadOnly; }
    // Why the open table is read-only though it could be written (its production index
    // cannot be kept up to date); empty otherwise.
    const std::string& ReadOnlyReason() const { return FReadOnlyReason; }

    DBFObject* Table() const { return FTable.get(); }
    std::string DatabasePath() const;
    void OpenTable(bool readWrite, bool shared);
    void IndexFilesChanged();
    void UpdateIndexDefs();
    void SetRange(const std::string& low, const std::string& high);
    void SetRangeEx(const std::string& low, const std::string& high, bool partialHigh, bool lowInclusive,
                    bool checkLowAtHigh);
    std::string BuildDetailKey();
    virtual void Recall();

    // db::TDataSet
    int32_t GetRecNo() override;
    void SetRecNo(int32_t n) override;
    int32_t GetRecordCount() override;
    bool IsSequenced() override;
    int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) override;
    bool GetFieldData(const db::TField* field, void* buffer) override;
    void SetFieldData(db::TField* field, const void* buffer) override;
    std::unique_ptr<rtl::TStream> CreateBlobStream(db::TField* field, db::TBlobStreamMode mode) override;
    std::string Translate(std::string_view source, bool toOem) override;
    size_t TranslatedLength(std::string_view source) override;
    bool Locate(const std::string& keyFields, const db::TFieldValue& keyValues, unsigned options) override;
    db::TFieldValue Lookup(const std::string& keyFields, const db::TFieldValue& keyValues,
                           const std::string& resultFields) override;
    db::TDataSource* GetDataSource() override { return MasterSource(); }
    bool GetCurrentRecord(db::TRecordBuffer buffer);
    int RecordSize() { return GetRecordSize(); }

    // The process-wide alias list: name=value entries.
    static std::vector<std::pair<std::string, std::string>>& AliasList();
    // Reads the "Alias" section of a configuration file into the list (upper case names and values).
    static void LoadAliases(const std::string& configFile);

protected:
    db::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
    void GetBookmarkData(db::TRecordBuffer buffer, void* data) override;
    db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) override;
    db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override;
    int BookmarkSize() const override { return BookmarkBytes; }
    void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
    void InternalClose() override;
    void InternalDelete() override;
    void InternalFirst() override;
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalInitFieldDefs() override;
    void InternalInitRecord(db::TRecordBuffer buffer) override;
    void InternalLast() override;
    void InternalOpen() override;
    void InternalPost() override;
    void InternalEdit() override;
    void InternalCancel() override;
    void InternalRefresh() override;
    void InternalSetToRecord(db::TRecordBuffer buffer) override;
    bool IsCursorOpen() override { return FTable != nullptr; }
    void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;
    void SetBookmarkData(db::TRecordBuffer buffer, const void* data) override;
    bool GetCanModify() override;
    void ClearCalcFields(db::TRecordBuffer buffer) override;
    void DoAfterInsert() override;

private:
    friend class DBFObject;
    friend class THCBlobStream;
    uint8_t* info(db::TRecordBuffer buffer) const { return buffer + FRecordSize + CalcFieldsSize(); }
    int32_t bufferRecNo(db::TRecordBuffer buffer) const;
    void setInfo(db::TRecordBuffer buffer, int32_t recNo);
    void toTable(const uint8_t* buffer);
    void fromTable(uint8_t* buffer);
    void gotoRecord(int32_t n);
    void openIndexList(bool refuseOpen);
    // Opens the table's production index, or else the table again read-only.
    void openProductionIndex(bool shared);
    void applyScope();
    void masterChanged();
    void masterDisabled();
    void applyFilter();
    void deleteOrRecall(bool recall);
    xbase::XBobjIndexTag* findTagFor(const std::string& keyFields);
    bool filterRecord();
    void releaseLock();
    // Text in the table's code page for a search or a range; what it cannot hold becomes '?'.
    std::string searchText(std::string_view text) const;

    std::unique_ptr<DBFObject> FTable;
    // The code page of the table's text: the one its language byte names, else the OEM one.
    int FCodePage = 437;
    std::string FDatabaseName, FGivenName, FTableName, FEncryptionKey, FIndexName, FReadOnlyReason;
    bool FReadOnly = false, FOpenedReadOnly = false, FUseDeleted = false;
    xbase::TxbLokProtocol FLockProtocol = xbase::TxbLokProtocol::Default;
    int32_t FUserID = 0;
    std::vector<std::string> FIndexFiles;
    db::TIndexDefs FIndexDefs;
    db::TMasterDataLink FMasterLink;
    int FRecordSize = 0;
    bool FFirstPending = false, FLastPending = false;
    bool FLocked = false;
    std::vector<uint8_t> FFilterBuffer;
    // Memo texts set while editing, written when the record is posted.
    std::map<int32_t, std::string> FPendingMemos;
};

// The stream over one memo field of the dataset's current record.
class THCBlobStream : public rtl::TStream {
public:
    THCBlobStream(db::TField* field, db::TBlobStreamMode mode);
    ~THCBlobStream() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
    int64_t GetSize() override { return int64_t(FText.size()); }

private:
    db::TField* FField;
    int32_t FFieldNo;
    TXbDataSet* FDataSet;
    std::string FText;
    int64_t FPosition = 0;
    bool FModified = false;
};

}  // namespace dbfviewer
