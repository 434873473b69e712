/*
 * Connects the expression language to a table through TxbExpTableAccess. TxbDBFExpUserLink
 * registers five table functions and one field variable per field when it is built. Later it turns
 * an unknown function name into a generic function when the application's formula hook accepts
 * that name in a "FIND" request. Field variables read the current record on every evaluation,
 * mapping the field's type letter to an expression type. Generic functions ask the hook with
 * "PARSE" on each call.
 */
#include "xbase/expression_table.h"

#include <cmath>
#include <cstring>

namespace xbase {

namespace {

// RECNO, DELETED, BOF, EOF and TYPE: functions over the link's table.
class TxbTableFunction : public TxbUserDefFunction {
public:
    enum Which { fnRecNo, fnDeleted, fnBof, fnEof, fnType };
    TxbTableFunction(TxbExpTableAccess& table, Which which) : FTable(table), FWhich(which) {}
    std::string Name() const override {
        static const char* const names[] = {"RECNO", "DELETED", "BOF", "EOF", "TYPE"};
        // The array is indexed by FWhich in the order of Which, so each value there needs its name
        // here.
        return names[FWhich];
    }
    bool Execute(TxbExpFunction& call, TxbExpValue& buf) override {
        switch (FWhich) {
            case fnRecNo: buf.SetNumber(FTable.RecNo()); break;
            case fnDeleted: buf.SetBoolean(FTable.RecordDeleted()); break;
            case fnBof: buf.SetBoolean(FTable.Bof()); break;
            case fnEof: buf.SetBoolean(FTable.Eof()); break;
            case fnType: {
                // TYPE takes its first argument as a field name; a name the table does not know
                // gives n <= 0, and the call fails.
                std::string_view name = GetArgument(call, 0, xbtText).Text;
                int32_t n = FTable.FieldNumberChecked(name);
                if (n <= 0) return false;
                buf.Type = xbtText;
                // The result is one character: the field's type letter.
                buf.Text.assign(1, FTable.FieldType(n));
                break;
            }
        }
        return true;
    }
    // RECNO is a number 10 wide. DELETED, BOF and EOF are booleans 1 wide, and TYPE is one
    // character of text.
    void Describe(const TxbExpFunction&, uint8_t& type, int32_t& length, int32_t& decimals) const override {
        decimals = 0;
        if (FWhich == fnRecNo) {
            type = xbtNumber;
            length = 10;
        } else {
            type = FWhich == fnType ? xbtText : xbtBoolean;
            length = 1;
        }
    }

private:
    TxbExpTableAccess& FTable;
    Which FWhich;
};

}  // namespace

TxbDBFFieldVar::TxbDBFFieldVar(TxbExpTableAccess& table, int32_t fieldNo)
    : TxbUserDefFieldVar(table.FieldName(fieldNo), table.FieldLength(fieldNo), table.FieldDecimals(fieldNo)),
      FTable(table),
      FFieldNo(fieldNo),
      FType(table.FieldType(fieldNo)) {
    // Character fields get no decimals, whatever the table reports.
    if (FType == 'C') FDecimals = 0;
}

uint8_t TxbDBFFieldVar::ValueType() const {
    switch (FType) {
        case 'C': return xbtText;
        case 'D': return xbtDate;
        case 'F':
        case 'N': return xbtNumber;
        case 'L': return xbtBoolean;
        // Types other than C, D, F, N and L become field references: Value hands over the table
        // and field number instead of a value.
        default: return xbtFieldRef;
    }
}

bool TxbDBFFieldVar::Value(TxbExpValue& buf) {
    switch (FType) {
        case 'C': {
            std::string_view s = FTable.FieldText(FFieldNo);
            buf.Type = xbtText;
            buf.Text.assign(s.data(), s.size());
            return true;
        }
        case 'D': buf.SetDate(FTable.DateGet(FFieldNo)); return true;
        case 'F':
        // A number carries the field's width as its length.
        case 'N': buf.SetNumber(FTable.NumberGet(FFieldNo), FLength); return true;
        case 'L': buf.SetBoolean(FTable.LogicGet(FFieldNo)); return true;
        default:
            buf.Type = xbtFieldRef;
            buf.Table = &FTable;
            buf.FieldNo = FFieldNo;
            return true;
    }
}

TxbGenericFunction::TxbGenericFunction(TxbExpTableAccess& table, std::string name)
    : FTable(table), FName(std::move(name)) {}

bool TxbGenericFunction::Execute(TxbExpFunction& call, TxbExpValue& buf) {
    // FRequest is reused from call to call, so each call clears the answer fields first; otherwise
    // a type letter or value left from the last call could answer this one.
    TxbFormulaRequest& r = FRequest;
    r.Call = &call;
    r.TypeLetter = 0;
    r.Text.clear();
    r.Julian = 0;
    r.Number = 0;
    r.Logic = 0;
    // -1 means the hook did not handle the call, so it fails.
    if (FTable.FormulaHook("PARSE", FName, r) == -1) return false;
    switch (r.TypeLetter) {
        case 'C': buf.SetText(r.Text); return true;
        // A Julian day of 0 or below gives the empty date.
        case 'D': buf.SetDate(r.Julian > 0 ? double(r.Julian) : 0); return true;
        case 'F':
        // A number that is not finite is still stored, but the call reports failure.
        case 'N': buf.SetNumber(r.Number); return std::isfinite(r.Number);
        // Logic 0 is tested first because strchr finds the terminating null for a zero character
        // and would count it as true.
        case 'L': buf.SetBoolean(r.Logic != 0 && std::strchr(xbTrueChars, r.Logic) != nullptr); return true;
        default: return false;
    }
}

TxbDBFExpUserLink::TxbDBFExpUserLink(TxbExpTableAccess& table) : FTable(table) {
    // Adds the five table functions in the order of Which.
    for (int w = TxbTableFunction::fnRecNo; w <= TxbTableFunction::fnType; ++w)
        Functions.Add(std::make_unique<TxbTableFunction>(table, TxbTableFunction::Which(w)));
    int32_t count = table.FieldCount();
    // Field variables are numbered from 1, as the table access numbers its fields.
    for (int32_t n = 1; n <= count; ++n) FieldVars.Add(std::make_unique<TxbDBFFieldVar>(table, n));
}

// A name the hook does not find raises rsNoFunction. Otherwise the name is registered in upper
// case, and the function just added is returned.
TxbUserDefFunction* TxbDBFExpUserLink::UnknownFunction(std::string_view name) {
    TxbFormulaRequest r;
    if (FTable.FormulaHook("FIND", name, r) == -1)
        ExpressionError(rtl::Format(rsNoFunction, std::string(name).c_str()));
    std::string upper(name);
    UpperInPlace(upper.data(), upper.size());
    Functions.Add(std::make_unique<TxbGenericFunction>(FTable, upper));
    return Functions[Functions.Count() - 1];
}

}  // namespace xbase
