// The expression link of a table: field variables, the table functions RECNO, DELETED,
// BOF, EOF and TYPE, and functions the application supplies through its formula hook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xbase/expression.h"

namespace xbase {

// What the application's formula hook is given. For "PARSE" the hook evaluates the call's
// arguments with GetArgument(*Call, i, type) and answers through TypeLetter and a value.
struct TxbFormulaRequest {
    TxbExpFunction* Call = nullptr;  // the calling function node ("PARSE" only)
    char TypeLetter = 0;             // 'C' text, 'D' date, 'F' or 'N' number, 'L' logical
    std::string Text;
    int32_t Julian = 0;
    double Number = 0;
    char Logic = 0;  // true when one of "TtYyJj"
};

// What an expression needs of a table: the field layout and the current record.
class TxbExpTableAccess {
public:
    virtual ~TxbExpTableAccess() = default;
    virtual int32_t FieldCount() = 0;
    virtual std::string FieldName(int32_t n) = 0;
    virtual char FieldType(int32_t n) = 0;
    virtual int32_t FieldLength(int32_t n) = 0;  // C fields: up to 65535
    virtual int32_t FieldDecimals(int32_t n) = 0;
    // All the characters of field n in the current record, as stored.
    virtual std::string_view FieldText(int32_t n) = 0;
    virtual int32_t DateGet(int32_t n) = 0;  // 0 for no date
    virtual double NumberGet(int32_t n) = 0;
    virtual bool LogicGet(int32_t n) = 0;
    virtual int32_t RecNo() = 0;
    virtual bool RecordDeleted() = 0;
    virtual bool Bof() = 0;
    virtual bool Eof() = 0;
    // Field number (from 1) of a name; raises the table's field-name error when none.
    virtual int32_t FieldNumberChecked(std::string_view name) = 0;
    // Field n's bytes as stored, where a record source offers them for functions that can
    // take a value's stored form as it stands (DTOS of a date, STR of a number); else empty.
    virtual std::string_view StoredText(int32_t n) {
        (void)n;
        return {};
    }
    // The application's formula hook; -1 when not handled.
    virtual int FormulaHook(std::string_view caller, std::string_view name, TxbFormulaRequest& request) {
        (void)caller, (void)name, (void)request;
        return -1;
    }
};

// A field of the table as an expression variable (kind 17).
class TxbDBFFieldVar : public TxbUserDefFieldVar {
public:
    TxbDBFFieldVar(TxbExpTableAccess& table, int32_t fieldNo);
    int Kind() const override { return xbkTableField; }
    bool Value(TxbExpValue& buf) override;
    uint8_t ValueType() const override;
    int32_t FieldNo() const { return FFieldNo; }
    char Type() const { return FType; }
    std::string_view StoredText() const { return FTable.StoredText(FFieldNo); }

private:
    TxbExpTableAccess& FTable;
    int32_t FFieldNo;
    char FType;
};

// A function the application evaluates through the formula hook ("PARSE").
class TxbGenericFunction : public TxbUserDefFunction {
public:
    TxbGenericFunction(TxbExpTableAccess& table, std::string name);
    std::string Name() const override { return FName; }
    bool Execute(TxbExpFunction& call, TxbExpValue& buf) override;

private:
    TxbExpTableAccess& FTable;
    std::string FName;
    TxbFormulaRequest FRequest;
};

class TxbDBFExpUserLink : public TxbExpUserLink {
public:
    // Registers the table functions and one variable per field of the table.
    explicit TxbDBFExpUserLink(TxbExpTableAccess& table);
    // Asks the formula hook ("FIND"); a name it handles becomes a generic function.
    TxbUserDefFunction* UnknownFunction(std::string_view name) override;
    TxbExpTableAccess& Table() const { return FTable; }

private:
    TxbExpTableAccess& FTable;
};

}  // namespace xbase
