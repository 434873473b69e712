// The class library's data-set contract: states, record buffers, bookmarks, fields with
// display and edit texts, blob streams, data sources and data links, master links.
// A descendant supplies the cursor through the Internal* operations and the record buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/sysutils.h"

namespace db {

RTL_EXCEPTION(EDatabaseError, rtl::Exception);

enum class TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
    dsCurValue, dsBlockRead, dsInternalCalc
};
// ftCurrency holds an amount exactly, as a 64-bit integer of ten-thousandths, and shows it
// with four decimals.
enum class TFieldType { ftUnknown, ftString, ftSmallint, ftInteger, ftBoolean, ftFloat, ftDate, ftDateTime, ftMemo, ftBlob, ftCurrency };
enum class TFieldKind { fkData, fkCalculated };
enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum class TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
    deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl
};
// Filter and locate options, as bit sets.
constexpr unsigned foCaseInsensitive = 1, foNoPartialCompare = 2;
constexpr unsigned loCaseInsensitive = 1, loPartialKey = 2;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;
// A field value passed as text; nullopt is the null value.
using TFieldValue = std::optional<std::string>;

// The class library's day number of a date: days since 1 January of year 1, plus 1.
constexpr int32_t DateDelta = 693594;  // day number of 30 December 1899
// Text of a day number as the grid shows it ("yyyy-mm-dd"); empty for an invalid day.
std::string DayNumberToText(int32_t day);
// Parses "yyyy-mm-dd" (or "yyyymmdd"); false for no valid date.
bool TryTextToDayNumber(std::string_view text, int32_t& day);

// Text of a currency amount (ten-thousandths) with four decimals, exactly.
std::string CurrencyToText(int64_t scaled);
enum class TCurrencyText { Valid, NotANumber, TooManyDecimals, OutOfRange };
// Reads a decimal number (an exponent allowed) as ten-thousandths without rounding.
TCurrencyText TextToCurrency(std::string_view text, int64_t& scaled);

// Messages of the class library's data layer.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SNotIndexField = "Field '%s' is not indexed and cannot be modified";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SInvalidIntegerValue = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloatValue = "'%s' is not a valid floating point value";
inline constexpr const char* SCurrencyDecimals = "'%s' is not a valid currency value: it has more than four decimals";
inline constexpr const char* SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value";
inline constexpr const char* SInvalidDateValue = "'%s' is not a valid date";

// Raises EDatabaseError with the message, prefixed with the component's name when it has one.
[[noreturn]] void DatabaseError(const std::string& message, const rtl::TComponent* component = nullptr);

class TDataSet;

struct TFieldDef {
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0;
    int FieldNo = 0;
    bool Required = false;
};

class TFieldDefs {
public:
    TFieldDef& Add(std::string name, TFieldType type, int size, bool required, int fieldNo);
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    const TFieldDef& Items(int i) const { return FItems.at(size_t(i)); }

private:
    std::vector<TFieldDef> FItems;
};

struct TIndexDef {
    std::string Name;
    std::string Fields;
    bool Expression = false;
};

class TIndexDefs {
public:
    void Add(TIndexDef def) { FItems.push_back(std::move(def)); }
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    const TIndexDef& Items(int i) const { return FItems.at(size_t(i)); }
    const TIndexDef* Find(std::string_view name) const;
    void Assign(const TIndexDefs& other) { FItems = other.FItems; }

private:
    std::vector<TIndexDef> FItems;
};

// One field of a dataset. The value lives in the dataset's record buffers; the field reads
// and writes it through the dataset in the field type's native form: strings zero-terminated
// in Size + 1 bytes, small integers int16, integers int32, booleans uint16, floats double,
// dates the int32 day number, date-and-time double milliseconds, currency int64
// ten-thousandths; memos and blobs through blob streams.
class TField : public rtl::TObject {
public:
    TField(TDataSet* dataSet, const std::string& name, TFieldType type, int size, int fieldNo,
           TFieldKind kind = TFieldKind::fkData);

    TDataSet* DataSet() const { return FDataSet; }
    const std::string& FieldName() const { return FFieldName; }
    TFieldType DataType() const { return FDataType; }
    int Size() const { return FSize; }
    int FieldNo() const { return FFieldNo; }
    TFieldKind FieldKind() const { return FFieldKind; }
    bool Calculated() const { return FFieldKind == TFieldKind::fkCalculated; }
    int Index() const;
    // Bytes of the native form in a record buffer; 0 for memos and blobs.
    int DataSize() const;
    bool IsBlob() const { return FDataType == TFieldType::ftMemo || FDataType == TFieldType::ftBlob; }

    bool ReadOnly = false;
    bool Visible = true;
    bool Required = false;
    bool Transliterate = true;  // strings and memos pass through the dataset's Translate
    int DisplayWidth() const;
    // Offset of the has-data byte within the calculated area (calculated fields).
    int Offset = 0;

    // Native form. GetData answers whether there is a value; buffer may be null.
    bool GetData(void* buffer) const;
    void SetData(const void* buffer);  // null: the null value
    bool IsNull() const;
    void Clear() { SetData(nullptr); }

    std::string AsString() const;
    void SetAsString(const std::string& text);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t v);
    double AsFloat() const;
    void SetAsFloat(double v);
    // Currency: the amount in ten-thousandths; 0 without a value.
    int64_t AsCurrency() const;
    void SetAsCurrency(int64_t scaled);
    bool AsBoolean() const;
    void SetAsBoolean(bool v);
    // Date: the day number; 0 without a value.
    int32_t AsDayNumber() const;
    void SetAsDayNumber(int32_t day);
    // The text the grid shows: a stored value that cannot be read shows empty (reading it
    // through AsString or the other getters raises the data set's error).
    std::string DisplayText() const;
    // The text an editor starts with.
    std::string Text() const { return AsString(); }
    void SetText(const std::string& text) { SetAsString(text); }
    // How much of a string field's Size a text takes once stored (in the data set's code page).
    size_t StoredLength(std::string_view text) const;
    // Whether the text would be accepted for this field (editors check before they store).
    bool IsValidChar(char c) const;

    std::function<void(TField* Sender)> OnValidate;
    std::function<void(TField* Sender)> OnChange;
    void Validate(const void* buffer);
    void Change();

private:
    [[noreturn]] void throwCurrencyRange(const std::string& text) const;

    TDataSet* FDataSet;
    std::string FFieldName;
    TFieldType FDataType;
    int FSize;
    int FFieldNo;
    TFieldKind FFieldKind;
};

class TDataSource;
class TDataLink;

class TDataSet : public rtl::TComponent {
public:
    explicit TDataSet(rtl::TComponent* owner = nullptr);
    ~TDataSet() override;

    // ---- state ----
    bool Active() const { return FState != TDataSetState::dsInactive; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return FState; }
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    bool Modified() const { return FModified; }
    void SetModified(bool v) { FModified = v; }
    bool IsEmpty() const;
    bool CanModify() { return GetCanModify(); }
    void CheckActive() const;
    void CheckInactive() const;
    void CheckBrowseMode();

    // ---- navigation ----
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);
    void Refresh();
    void Resync(bool exact, bool center);
    void UpdateCursorPos();
    virtual int32_t GetRecNo() { return -1; }
    virtual void SetRecNo(int32_t) {}
    int32_t RecNo() { return GetRecNo(); }
    virtual int32_t GetRecordCount() { return -1; }
    int32_t RecordCount() { return GetRecordCount(); }
    virtual bool IsSequenced() { return true; }

    // ---- bookmarks ----
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bookmark);
    bool BookmarkValid(const TBookmark& bookmark) { return !bookmark.empty(); }
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

    // ---- editing ----
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    void UpdateRecord();

    // ---- fields ----
    TFieldDefs& FieldDefs() { return FFieldDefs; }
    int FieldCount() const { return int(FFields.size()); }
    TField* Fields(int i) const { return FFields.at(size_t(i)).get(); }
    TField* FindField(std::string_view name) const;
    TField* FieldByName(std::string_view name) const;
    TField* AddField(std::unique_ptr<TField> field);
    void ClearFields() { FFields.clear(); }
    virtual bool GetFieldData(const TField* field, void* buffer) = 0;
    virtual void SetFieldData(TField* field, const void* buffer) = 0;
    virtual std::unique_ptr<rtl::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) = 0;
    // Converts between the stored and the shown code page.
    virtual std::string Translate(std::string_view source, bool /*toOem*/) { return std::string(source); }
    // Bytes a text takes once translated for storing; a character the stored code page
    // cannot hold counts as one.
    virtual size_t TranslatedLength(std::string_view source);
    // The record buffer fields read and write in the current state; null when there is none.
    TRecordBuffer ActiveRecordBuffer();
    TRecordBuffer ActiveBuffer() const;
    void SetTempState(TDataSetState state, TRecordBuffer buffer);
    void RestoreState(TDataSetState state) { FState = state; }
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }

    // ---- searching, filtering ----
    virtual bool Locate(const std::string& keyFields, const TFieldValue& keyValues, unsigned options) = 0;
    virtual TFieldValue Lookup(const std::string& keyFields, const TFieldValue& keyValues,
                               const std::string& resultFields) = 0;
    const std::string& Filter() const { return FFilterText; }
    virtual void SetFilterText(const std::string& value) { FFilterText = value; }
    bool Filtered() const { return FFiltered; }
    virtual void SetFiltered(bool value) { FFiltered = value; }
    unsigned FilterOptions() const { return FFilterOptions; }
    virtual void SetFilterOptions(unsigned value) { FFilterOptions = value; }
    std::function<void(TDataSet* DataSet, bool& Accept)> OnFilterRecord;

    // ---- data sources ----
    void DataEvent(TDataEvent event, intptr_t info);
    virtual TDataSource* GetDataSource() { return nullptr; }
    int BufferCount() const { return FBufferCount; }
    int BufferedRecordCount() const { return FRecordCount; }
    int ActiveRecordIndex() const { return FActiveRecord; }
    void SetActiveRecordIndex(int index);
    TRecordBuffer Buffer(int index) const { return FBuffers.at(size_t(index)); }

    // ---- events ----
    rtl::TNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
        AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
        AfterScroll, OnCalcFields, OnNewRecord;

protected:
    // ---- what a descendant supplies ----
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual int GetRecordSize() = 0;
    virtual int BookmarkSize() const = 0;
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
    virtual void InternalClose() = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalGotoBookmark(const void* bookmark) = 0;
    virtual void InternalHandleException() {}
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual void InternalLast() = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalPost() = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual bool IsCursorOpen() = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    virtual void InternalRefresh() {}
    virtual bool GetCanModify() { return true; }
    virtual void ClearCalcFields(TRecordBuffer) {}
    virtual void DoAfterInsert() { if (AfterInsert) AfterInsert(this); }
    virtual void DataSourceRemoved() {}

    void InitFieldDefs();
    // One field per definition; a dataset opened without fields gets these and drops them at close.
    void CreateFields();
    bool DefaultFields() const { return FDefaultFields; }
    void DestroyFields() { FFields.clear(); }
    int CalcFieldsSize() const { return FCalcFieldsSize; }
    void GetCalcFields(TRecordBuffer buffer);
    void ClearBuffers();
    void CursorPosChanged() { FCurrentRecord = -1; }
    void SetState(TDataSetState value);
    bool FilterStateActive() const { return FState == TDataSetState::dsFilter; }

private:
    friend class TDataSource;
    friend class TDataLink;
    void openCursor();
    void closeCursor();
    void setBufferCount(int value);
    void updateBufferCount();
    void freeBuffers();
    bool getNextRecord();
    bool getPriorRecord();
    void getNextRecords();
    void getPriorRecords();
    void setCurrentRecord(int index);
    void moveBuffer(int from, int to);
    void beginInsertAppend();
    void endInsertAppend();
    void initRecord(TRecordBuffer buffer);
    void fire(const rtl::TNotifyEvent& e) { if (e) e(this); }

    TDataSetState FState = TDataSetState::dsInactive;
    bool FBOF = true, FEOF = true, FModified = false, FDefaultFields = false;
    TFieldDefs FFieldDefs;
    std::vector<std::unique_ptr<TField>> FFields;
    std::vector<TRecordBuffer> FBuffers;  // FBufferCount + 1: the last is a spare
    int FBufferCount = 0, FRecordCount = 0, FActiveRecord = 0, FCurrentRecord = -1;
    int FCalcFieldsSize = 0;
    TRecordBuffer FCalcBuffer = nullptr;
    TRecordBuffer FTempBuffer = nullptr;
    std::string FFilterText;
    bool FFiltered = false;
    unsigned FFilterOptions = 0;
    std::vector<TDataSource*> FDataSources;
};

class TDataSource : public rtl::TComponent {
public:
    explicit TDataSource(rtl::TComponent* owner = nullptr) : rtl::TComponent(owner) {}
    ~TDataSource() override;
    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* dataSet);
    TDataSetState State() const { return FDataSet ? FDataSet->State() : TDataSetState::dsInactive; }
    bool AutoEdit = true;
    bool Enabled = true;
    // Puts the dataset into edit state when AutoEdit allows it.
    void Edit();
    rtl::TNotifyEvent OnStateChange;
    std::function<void(rtl::TObject* Sender, TField* Field)> OnDataChange;
    rtl::TNotifyEvent OnUpdateData;

private:
    friend class TDataLink;
    friend class TDataSet;
    void notifyLinks(TDataEvent event, intptr_t info);
    TDataSet* FDataSet = nullptr;
    std::vector<TDataLink*> FLinks;
};

// A control's window onto a data source: BufferCount records from FirstRecord on, with the
// dataset's active record inside that window.
class TDataLink : public rtl::TObject {
public:
    TDataLink() = default;
    ~TDataLink() override;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
    bool Active() const { return FActive; }
    bool Editing() const { return FEditing; }
    int ActiveRecord() const;
    void SetActiveRecord(int value);
    int BufferCount() const { return FBufferCount; }
    void SetBufferCount(int value);
    int RecordCount() const;
    bool Edit();
    void UpdateRecord();
    bool ReadOnly = false;

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField*) {}
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    friend class TDataSet;
    void dataEvent(TDataEvent event, intptr_t info);
    void updateRange();
    void setActive(bool value);
    void updateState();
    TDataSource* FDataSource = nullptr;
    int FFirstRecord = 0;
    int FBufferCount = 1;
    bool FActive = false;
    bool FEditing = false;
    bool FUpdating = false;
};

// The link of a detail dataset to its master: the master's fields named in FieldNames.
class TMasterDataLink : public TDataLink {
public:
    explicit TMasterDataLink(TDataSet* detail) : FDetail(detail) {}
    const std::string& FieldNames() const { return FFieldNames; }
    void SetFieldNames(const std::string& names);
    // The master's fields, in the order of FieldNames; empty when a name is unknown.
    std::vector<TField*> Fields() const;
    rtl::TNotifyEvent OnMasterChange;
    rtl::TNotifyEvent OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override { ActiveChanged(); }
    void RecordChanged(TField* field) override;

private:
    TDataSet* FDetail;
    std::string FFieldNames;
};

}  // namespace db
