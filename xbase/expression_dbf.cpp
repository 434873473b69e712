#include "xbase/expression_dbf.h"

namespace xbase {

std::string_view TxbDBFTableAccess::FieldText(int32_t n) {
    const int32_t offset = FTable.FieldOffset(n);
    const int32_t length = FTable.FieldLength(n);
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
    const int32_t answer = FTable.FormulaHook(caller, name, result, letter, changed);
    if (answer == -1) return -1;
    request.TypeLetter = letter;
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

}  // namespace xbase
