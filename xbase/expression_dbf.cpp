/*
 * Adapts a DBF table to the expression language's table interface in two ways. TxbDBFTableAccess
 * reads through the live table and its current record. TxbDBFRecordAccess keeps its own copy of
 * the field descriptors and reads whatever record bytes the caller installs with SetRecord. In
 * both, field text is handed out as a view into record bytes, so a returned view depends on that
 * buffer staying unchanged.
 */
#include "xbase/expression_dbf.h"

namespace xbase {

std::string_view TxbDBFTableAccess::FieldText(int32_t n) {
    const int32_t offset = FTable.FieldOffset(n);
    const int32_t length = FTable.FieldLength(n);
    // Offset 0 holds the delete flag, so a field starts at 1 or later. A field that would run past
    // the record length gives an empty view, and the sum is widened to 64 bits so it cannot
    // overflow.
    if (offset < 1 || length < 0 || int64_t(offset) + length > FTable.RecordLength()) return {};
    return std::string_view(reinterpret_cast<const char*>(FTable.RecordBuffer()) + offset, size_t(length));
}

int32_t TxbDBFTableAccess::FieldNumberChecked(std::string_view name) {
    const TxbFieldDescriptor* d = FTable.FieldDescriptor(name);
    return d ? d->Number() : 0;
}

int TxbDBFTableAccess::FormulaHook(std::string_view caller, std::string_view name, TxbFormulaRequest& request) {
    TxbVariant result;
    char letter = 0;
    bool changed = false;
    // The table fills result and letter. An answer of -1 is passed straight back without touching
    // request.
    const int32_t answer = FTable.FormulaHook(caller, name, result, letter, changed);
    if (answer == -1) return -1;
    request.TypeLetter = letter;
    // Only the request member matching the type letter is set. An unknown letter leaves everything
    // but TypeLetter as it was.
    switch (letter) {
        case 'C': request.Text = result.AsString(); break;
        case 'D': request.Julian = result.AsJulian(); break;
        case 'F':
        case 'N': request.Number = result.AsFloat(); break;
        case 'L': request.Logic = result.AsBoolean() ? 'T' : 'F'; break;
        default: break;
    }
    return answer;
}

TxbDBFRecordAccess::TxbDBFRecordAccess(XBO_dBaseFld& table)
    : FRecordLength(table.RecordLength()), FVersion(table.Version()) {
    // Descriptors are copied by value and numbered from 1, so field(n) indexes n - 1.
    for (int32_t n = 1; n <= table.FieldCount(); ++n) FFields.push_back(*table.FieldDescriptorAt(n));
}

std::string_view TxbDBFRecordAccess::FieldText(int32_t n) {
    if (!valid(n) || !FRecord) return {};
    const int32_t offset = field(n).Offset(), length = field(n).Length();
    if (offset < 1 || length < 0 || int64_t(offset) + length > FRecordLength) return {};
    return std::string_view(reinterpret_cast<const char*>(FRecord) + offset, size_t(length));
}

int32_t TxbDBFRecordAccess::DateGet(int32_t n) {
    if (!valid(n) || !FRecord) return 0;
    int32_t day;
    // Unlike FieldText, a stored date that cannot be read raises EXbError naming the field.
    if (!FieldDateOf(field(n), FRecord, day)) throw EXbError("Invalid date in field " + field(n).Name());
    return day;
}

double TxbDBFRecordAccess::NumberGet(int32_t n) {
    if (!valid(n) || !FRecord) return 0;
    double value;
    if (!FieldNumberOf(field(n), FRecord, BinaryFieldForm(FVersion, field(n).Type()), value))
        throw EXbError("Invalid number in field " + field(n).Name());
    return value;
}

int32_t TxbDBFRecordAccess::FieldNumberChecked(std::string_view name) {
    // Both sides are upper-cased, so case is ignored; the first match wins and 0 means no such
    // field.
    const std::string wanted = UpperBytes(name);
    for (size_t i = 0; i < FFields.size(); ++i)
        if (UpperBytes(FFields[i].Name()) == wanted) return int32_t(i + 1);
    return 0;
}

}  // namespace xbase
