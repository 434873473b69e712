// The expression link over a DBF table of the field layer.
#pragma once

#include <vector>

#include "xbase/dbf.h"
#include "xbase/expression_table.h"

namespace xbase {

// What the expression language reads of an XBO_dBaseFld: fields and the current record.
class TxbDBFTableAccess : public TxbExpTableAccess {
public:
    explicit TxbDBFTableAccess(XBO_dBaseFld& table) : FTable(table) {}

    int32_t FieldCount() override { return FTable.FieldCount(); }
    std::string FieldName(int32_t n) override { return FTable.FieldName(n); }
    char FieldType(int32_t n) override { return FTable.FieldType(n); }
    int32_t FieldLength(int32_t n) override { return FTable.FieldLength(n); }
    int32_t FieldDecimals(int32_t n) override { return FTable.FieldDecimals(n); }
    // A view into the record buffer: no copy per evaluation.
    std::string_view FieldText(int32_t n) override;
    int32_t DateGet(int32_t n) override { return FTable.DateGet(n); }
    double NumberGet(int32_t n) override { return FTable.NumberGet(n); }
    bool LogicGet(int32_t n) override { return FTable.LogicGet(n); }
    int32_t RecNo() override { return FTable.RecNum(); }
    bool RecordDeleted() override { return FTable.RecordDeleted(); }
    bool Bof() override { return FTable.IsBOF(); }
    bool Eof() override { return FTable.IsEOF(); }
    int32_t FieldNumberChecked(std::string_view name) override;
    // Forwards to the table's formula hook, which answers with a variant. An application
    // that evaluates the call's arguments overrides this and uses request.Call.
    int FormulaHook(std::string_view caller, std::string_view name, TxbFormulaRequest& request) override;

    XBO_dBaseFld& Table() const { return FTable; }

private:
    XBO_dBaseFld& FTable;
};

// What the expression language reads of one record held apart from its table: the field
// layout copied from the table, and the bytes and number of a record the caller provides.
// It never touches the table, so each thread of a build evaluates through one of its own. A
// stored value the table would report as invalid raises EXbError here; such a record is read
// again through the table, which reports it as it always does.
class TxbDBFRecordAccess : public TxbExpTableAccess {
public:
    explicit TxbDBFRecordAccess(XBO_dBaseFld& table);

    // record: the delete flag and the fields, as many bytes as the table's records.
    void SetRecord(const uint8_t* record, int32_t recNo) {
        FRecord = record;
        FRecNo = recNo;
    }

    int32_t FieldCount() override { return int32_t(FFields.size()); }
    std::string FieldName(int32_t n) override { return valid(n) ? field(n).Name() : std::string(); }
    char FieldType(int32_t n) override { return valid(n) ? field(n).Type() : char(0); }
    int32_t FieldLength(int32_t n) override { return valid(n) ? field(n).Length() : 0; }
    int32_t FieldDecimals(int32_t n) override { return valid(n) ? field(n).Decimals() : 0; }
    std::string_view FieldText(int32_t n) override;
    int32_t DateGet(int32_t n) override;
    double NumberGet(int32_t n) override;
    bool LogicGet(int32_t n) override { return valid(n) && FRecord && FieldLogicOf(field(n), FRecord); }
    int32_t RecNo() override { return FRecNo; }
    bool RecordDeleted() override { return FRecord && FRecord[0] == '*'; }
    bool Bof() override { return false; }
    bool Eof() override { return false; }
    int32_t FieldNumberChecked(std::string_view name) override;
    std::string_view StoredText(int32_t n) override { return FieldText(n); }

private:
    bool valid(int32_t n) const { return n >= 1 && size_t(n) <= FFields.size(); }
    const TxbFieldDescriptor& field(int32_t n) const { return FFields[size_t(n - 1)]; }

    std::vector<TxbFieldDescriptor> FFields;
    int32_t FRecordLength;
    uint8_t FVersion;
    const uint8_t* FRecord = nullptr;
    int32_t FRecNo = 0;
};

// A table's expression link together with the access it reads through.
class TxbDBFTableLink {
public:
    explicit TxbDBFTableLink(XBO_dBaseFld& table) : Access(table), Link(Access) {}
    TxbDBFTableLink(const TxbDBFTableLink&) = delete;
    TxbDBFTableLink& operator=(const TxbDBFTableLink&) = delete;

    TxbDBFTableAccess Access;
    TxbDBFExpUserLink Link;
};

}  // namespace xbase
