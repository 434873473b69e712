// Compiles and evaluates arbitrary expression texts against a one-record table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/expression.h"
#include "xbase/expression_table.h"

namespace {

using namespace xbase;

// A fixed table of one record that the expression engine reads through TxbExpTableAccess. Every
// accessor indexes kFields with n - 1, so field numbers run from 1 to FieldCount.
class FuzzTable : public TxbExpTableAccess {
public:
    struct F {
        const char* Name;
        char Type;
        int32_t Length, Decimals;
        const char* Value;
    };
    // Values are the stored field texts at their full lengths; AMOUNT's "  123.45" fills its 8
    // places, and NODATE is all blanks, so DateGet hands TextToJulian a blank date.
    static constexpr F kFields[] = {
        {"NAME", 'C', 10, 0, "Robert    "}, {"AGE", 'N', 3, 0, " 42"},       {"AMOUNT", 'N', 8, 2, "  123.45"},
        {"BORN", 'D', 8, 0, "19800115"},    {"NODATE", 'D', 8, 0, "        "}, {"ACTIVE", 'L', 1, 0, "T"},
        {"NOTES", 'M', 10, 0, "         5"}, {"T", 'C', 1, 0, "t"},
    };
    // The count is taken from the array, which gives 8 here.
    int32_t FieldCount() override { return int32_t(sizeof kFields / sizeof kFields[0]); }
    std::string FieldName(int32_t n) override { return kFields[n - 1].Name; }
    char FieldType(int32_t n) override { return kFields[n - 1].Type; }
    int32_t FieldLength(int32_t n) override { return kFields[n - 1].Length; }
    int32_t FieldDecimals(int32_t n) override { return kFields[n - 1].Decimals; }
    std::string_view FieldText(int32_t n) override { return kFields[n - 1].Value; }
    int32_t DateGet(int32_t n) override { return DBFDate().TextToJulian(FieldText(n)); }
    double NumberGet(int32_t n) override {
        double v = 0;
        // When the trimmed text does not parse, v keeps its 0, so a field that is not a number
        // reads as 0.
        rtl::TryStrToFloat(rtl::Trim(FieldText(n)), v);
        return v;
    }
    // Only the first character decides the truth value.
    bool LogicGet(int32_t n) override { return IsTrueChar(FieldText(n)[0]); }
    int32_t RecNo() override { return 1; }
    bool RecordDeleted() override { return false; }
    bool Bof() override { return false; }
    bool Eof() override { return false; }
    // Matches names without regard to case and ignores trailing blanks in the asked name, so "age
    // " finds field 2. An unknown name is reported, and 0 is answered if the report returns.
    int32_t FieldNumberChecked(std::string_view name) override {
        for (int32_t n = 1; n <= FieldCount(); ++n)
            if (rtl::SameText(kFields[n - 1].Name, rtl::TrimRight(name))) return n;
        ReportEngineError(xbeBadFieldName, xbsFieldNotFound, std::string(name));
        return 0;
    }
    // Every unknown function is the application's: it doubles its first number.
    int FormulaHook(std::string_view caller, std::string_view, TxbFormulaRequest& r) override {
        // FIND is answered with 0 and the request left as it came.
        if (caller == "FIND") return 0;
        r.TypeLetter = 'N';
        // The first argument is read as a number and doubled, so FOO(21) gives 42.
        r.Number = GetArgument(*r.Call, 0, xbtNumber).Number * 2;
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    FuzzTable table;
    TxbDBFExpUserLink link(table);
    // Each text is compiled twice, as an ordinary expression and as SQL with case-insensitive
    // names. Exceptions are caught inside the loop, so a failure in the first pass still lets the
    // second run.
    for (bool sql : {false, true}) {
        try {
            TxbExpHandler h(&link, sql, {});
            h.CaseInsensitive = sql;
            h.Compile(text);
            TxbVariant v;
            h.EvaluateVariant(v);
            (void)h.Text();
            (void)h.ListByKind(xbkTableField);
            // Printed text may not compile again; it must not crash either.
            TxbExpHandler again(&link, sql, h.Text());
            TxbExpValue buf;
            again.Evaluate(buf);
        } catch (const rtl::Exception&) {
        }
    }
    return 0;
}
