// The expression link over a DBF table of the field layer.
#pragma once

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
