// xBase expression language: index keys, FOR conditions, filters and master/detail keys.
// A text is compiled once into a tree of nodes and evaluated against the current record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/classes.h"
#include "xbase/xberror.h"
#include "xbase/xbutil.h"

namespace xbase {

// ---- value types -------------------------------------------------------------------

constexpr uint8_t xbtNone = 0;
constexpr uint8_t xbtMissing = 1;  // an argument not given, or a failed evaluation
constexpr uint8_t xbtAny = 2;      // only as a wanted argument type
constexpr uint8_t xbtText = 3;
constexpr uint8_t xbtNumber = 4;
constexpr uint8_t xbtDate = 6;
constexpr uint8_t xbtBoolean = 8;
constexpr uint8_t xbtFieldRef = 9;  // a field without a value form (memo and the like)

// Types 4 to 7 mix freely in arithmetic and comparisons.
inline bool IsNumericType(uint8_t t) { return t >= 4 && t <= 7; }

// A date value of no date.
constexpr double xbBlankDate = 1e100;
// Longest text a count may ask for (SPACE, PADC, STR...): the longest field.
constexpr int32_t xbMaxTextCount = 65535;
// Longest text any evaluation may produce (concatenations of long fields).
constexpr size_t xbMaxTextResult = 1u << 20;
// Longest expression text accepted.
constexpr size_t xbMaxExpressionText = 4096;

// Node kinds.
constexpr int xbkBoundOperator = 2;
constexpr int xbkOperator = 3;
constexpr int xbkFunction = 4;
constexpr int xbkFieldVar = 5;
constexpr int xbkTextLit = 6;
constexpr int xbkNumLit = 7;
constexpr int xbkDateLit = 8;
constexpr int xbkBlnLit = 9;
// Field-variable kinds.
constexpr int xbkUserVar = 16;
constexpr int xbkTableField = 17;

class TxbExpTableAccess;

// One evaluation buffer. Text keeps its capacity between evaluations, so a steady-state
// evaluation allocates nothing.
struct TxbExpValue {
    uint8_t Type = xbtNone;
    std::string Text;
    double Number = 0;         // number, or the Julian day of a date (xbBlankDate: none)
    bool Boolean = false;
    int32_t FieldLength = -1;  // width of the table field a number came from, -1 otherwise
    TxbExpTableAccess* Table = nullptr;  // field reference: table and field number
    int32_t FieldNo = 0;

    void SetText(std::string_view s) { Type = xbtText; Text.assign(s.data(), s.size()); }
    void SetNumber(double v, int32_t fieldLength = -1) {
        Type = xbtNumber;
        Number = v;
        FieldLength = fieldLength;
    }
    void SetDate(double julian) { Type = xbtDate; Number = julian; FieldLength = -1; }
    void SetBoolean(bool b) { Type = xbtBoolean; Boolean = b; }
    void SetMissing() { Type = xbtMissing; }
    // A date as a whole Julian day, 0 for no date.
    int32_t Julian() const;
};

class TxbExpHandler;
class TxbExpFunction;
class TxbUserDefFunction;
class TxbUserDefFieldVar;
class TxbExpUserLink;

// ---- nodes ----------------------------------------------------------------------------

class TxbExpBaseObject : public rtl::TObject {
public:
    TxbExpBaseObject() = default;
    TxbExpBaseObject(const TxbExpBaseObject&) = delete;
    TxbExpBaseObject& operator=(const TxbExpBaseObject&) = delete;

    virtual std::string Text() const { return {}; }
    virtual int Kind() const { return -1; }
    virtual std::string ToText() const;
    // Texts of every node of that kind, each followed by ";", left to right.
    virtual void ListByKind(int kind, std::string& out) const;
    virtual uint8_t Evaluate(TxbExpValue& buf) = 0;
    // Whether the value cannot depend on the record (literals and operators over them).
    virtual bool IsConstant() const { return false; }

    int NodeKind = -1;
    uint8_t ResultType = xbtNone;  // statically known where possible, else of the last evaluation
    int32_t ResultLength = 0;      // width a key of this expression takes
    int32_t Decimals = 0;
    std::unique_ptr<TxbExpBaseObject> Left;
    std::unique_ptr<TxbExpBaseObject> Right;
};

// A parenthesised sub-expression.
class TxbExpContainer : public TxbExpBaseObject {
public:
    explicit TxbExpContainer(std::unique_ptr<TxbExpBaseObject> inner);
    int Kind() const override { return NodeKind; }
    std::string ToText() const override;
    void ListByKind(int kind, std::string& out) const override;
    uint8_t Evaluate(TxbExpValue& buf) override;
    bool IsConstant() const override { return Inner && Inner->IsConstant(); }
    std::unique_ptr<TxbExpBaseObject> Inner;
};

class TxbExpFunction : public TxbExpBaseObject {
public:
    TxbExpFunction(TxbUserDefFunction* function, std::string name, TxbExpHandler* handler);
    std::string Text() const override { return FName; }
    int Kind() const override { return xbkFunction; }
    std::string ToText() const override;
    void ListByKind(int kind, std::string& out) const override;
    uint8_t Evaluate(TxbExpValue& buf) override;

    int ArgCount() const { return int(Args.size()); }
    TxbUserDefFunction* Function() const { return FFunction; }
    TxbExpHandler* Handler() const { return FHandler; }

    std::vector<std::unique_ptr<TxbExpBaseObject>> Args;  // an empty argument is null
    std::vector<std::unique_ptr<TxbExpValue>> ArgBuffers;  // one evaluation buffer per argument

private:
    TxbUserDefFunction* FFunction;
    std::string FName;
    TxbExpHandler* FHandler;
};

class TxbExpFieldvar : public TxbExpBaseObject {
public:
    explicit TxbExpFieldvar(TxbUserDefFieldVar* var);
    std::string Text() const override;
    int Kind() const override;
    std::string ToText() const override { return Text(); }
    uint8_t Evaluate(TxbExpValue& buf) override;
    TxbUserDefFieldVar* Variable() const { return FVar; }

private:
    TxbUserDefFieldVar* FVar;
};

enum class TxbOperator : uint8_t {
    None,
    Power,
    Multiply,
    Divide,
    Add,
    Subtract,
    Equal,
    NotEqual,
    Greater,
    Less,
    GreaterEqual,
    LessEqual,
    ExactlyEqual,
    InString,
    Not,
    And,
    Or,
};

const char* OperatorText(TxbOperator op);
int OperatorClass(TxbOperator op);

class TxbExpOperator : public TxbExpBaseObject {
public:
    TxbExpOperator(TxbOperator op, const TxbExpHandler& handler);
    std::string Text() const override { return OperatorText(Op); }
    int Kind() const override { return NodeKind; }
    uint8_t Evaluate(TxbExpValue& buf) override;
    bool IsConstant() const override;
    // Sets result type, length and decimals from the bound operands.
    void Bound();

    TxbOperator Op;
    int PrecedenceClass;
    bool CaseInsensitive;
    bool Wildcard;
    char MultiWildcard;
    char SingleWildcard;

private:
    TxbExpValue FLeftBuf, FRightBuf;
    std::string FScratchL, FScratchR;  // upper-case copies for the case option
};

// A sign written directly before a name, a call or a group: -AMOUNT.
class TxbExpSign : public TxbExpBaseObject {
public:
    TxbExpSign(bool negate, std::unique_ptr<TxbExpBaseObject> operand);
    std::string Text() const override { return FNegate ? "-" : "+"; }
    int Kind() const override { return xbkBoundOperator; }
    std::string ToText() const override { return Text() + (Right ? Right->ToText() : std::string()); }
    uint8_t Evaluate(TxbExpValue& buf) override;
    bool IsConstant() const override { return Right && Right->IsConstant(); }

private:
    bool FNegate;
};

class TxbExpTextLit : public TxbExpBaseObject {
public:
    explicit TxbExpTextLit(std::string value);
    std::string Text() const override { return Value; }
    int Kind() const override { return xbkTextLit; }
    std::string ToText() const override { return "\"" + Value + "\""; }
    uint8_t Evaluate(TxbExpValue& buf) override;
    bool IsConstant() const override { return true; }
    std::string Value;
};

class TxbExpNumLit : public TxbExpBaseObject {
public:
    explicit TxbExpNumLit(std::string_view text);
    std::string Text() const override;
    int Kind() const override { return xbkNumLit; }
    std::string ToText() const override { return Text(); }
    uint8_t Evaluate(TxbExpValue& buf) override;
    bool IsConstant() const override { return true; }
    double Value = 0;
};

class TxbExpDateLit : public TxbExpBaseObject {
public:
    explicit TxbExpDateLit(std::string_view text);
    std::string Text() const override;
    int Kind() const override { return xbkDateLit; }
    std::string ToText() const override {
        std::string text(1, '{');
        text += Text();
        text += '}';
        return text;
    }
    uint8_t Evaluate(TxbExpValue& buf) override;
    bool IsConstant() const override { return true; }
    int32_t Value = 0;
};

class TxbExpBlnLit : public TxbExpBaseObject {
public:
    explicit TxbExpBlnLit(bool value);
    std::string Text() const override { return Value ? ".T." : ".F."; }
    int Kind() const override { return xbkBlnLit; }
    std::string ToText() const override { return Text(); }
    uint8_t Evaluate(TxbExpValue& buf) override;
    bool IsConstant() const override { return true; }
    bool Value;
};

// ---- functions, variables and links -------------------------------------------------

class TxbUserDefFunction : public rtl::TObject {
public:
    virtual std::string Name() const { return {}; }
    // Fills buf (with its type); false refuses.
    virtual bool Execute(TxbExpFunction& call, TxbExpValue& buf);
    // Result type, width and decimals of a call, known before any record is read.
    virtual void Describe(const TxbExpFunction& call, uint8_t& type, int32_t& length, int32_t& decimals) const;
};

// Owns its functions.
class TxbFunctionReg : public rtl::TObjectList<TxbUserDefFunction> {
public:
    TxbUserDefFunction* Find(std::string_view name) const;
};

// The process-wide list of the built-in functions.
const TxbFunctionReg& BuiltinFunctions();

class TxbUserDefFieldVar : public rtl::TObject {
public:
    TxbUserDefFieldVar(std::string name, int32_t length, int32_t decimals = 0);
    virtual std::string Name() const { return FName; }
    virtual int Kind() const { return xbkUserVar; }
    // Fills buf (with its type); false refuses.
    virtual bool Value(TxbExpValue& buf) = 0;
    // The type Value gives, known before any record is read.
    virtual uint8_t ValueType() const { return xbtNone; }
    int32_t Length() const { return FLength; }
    int32_t Decimals() const { return FDecimals; }

protected:
    std::string FName;  // upper case
    int32_t FLength;
    int32_t FDecimals;
};

class TxbFieldVarReg : public rtl::TObjectList<TxbUserDefFieldVar> {
public:
    TxbUserDefFieldVar* Find(std::string_view name) const;
};

class TxbExpUserLink : public rtl::TObject {
public:
    TxbFunctionReg Functions;
    TxbFieldVarReg FieldVars;
    // Width STR uses without a length; -1: the width of the numeric field it formats.
    int32_t DefaultStrWidth = 10;

    virtual TxbUserDefFunction* FindFunction(std::string_view name);
    virtual TxbUserDefFieldVar* FindFieldVar(std::string_view name);
    // A function for a name nobody knows; raises "There is no function for %s" here.
    virtual TxbUserDefFunction* UnknownFunction(std::string_view name);
};

// ---- handler ---------------------------------------------------------------------------

class TxbExpHandler : public rtl::TObject {
public:
    explicit TxbExpHandler(TxbExpUserLink* link = nullptr, bool sqlStyle = false,
                           std::string_view text = {});
    TxbExpHandler(const TxbExpHandler&) = delete;
    TxbExpHandler& operator=(const TxbExpHandler&) = delete;

    void Compile(std::string_view text);
    virtual std::string Text() const;
    // Evaluates into buf; nullptr when there is no tree.
    virtual TxbExpValue* Evaluate(TxbExpValue& buf);
    // Evaluates into the handler's own buffer.
    TxbExpValue* Evaluate() { return Evaluate(FValue); }
    // Stores a text, a number, a date (whole Julian day) or a boolean; any other result
    // sets the last result type to 0 and gives false.
    virtual bool EvaluateVariant(TxbVariant& v);
    std::string ListByKind(int kind) const;

    uint8_t ResultType() const { return FResultType; }
    TxbExpBaseObject* Tree() const { return FTree.get(); }
    TxbExpUserLink* Link() const { return FLink; }

    // Result type, width and decimals of the expression, known without evaluating.
    uint8_t ExpressionType() const { return FTree ? FTree->ResultType : xbtNone; }
    int32_t ExpressionLength() const { return FTree ? FTree->ResultLength : 0; }
    int32_t ExpressionDecimals() const { return FTree ? FTree->Decimals : 0; }
    // Largest width and decimals over the field variables and number literals.
    int32_t MaxLength() const { return FMaxLength; }
    int32_t MaxDecimals() const { return FMaxDecimals; }
    int32_t LeafCount() const { return FLeafCount; }

    bool CaseInsensitive = false;
    bool Wildcard = true;
    char MultiWildcard = '*';
    char SingleWildcard = '?';

private:
    friend class TxbExpParser;
    TxbExpUserLink* FLink;
    std::unique_ptr<TxbExpBaseObject> FTree;
    uint8_t FResultType = xbtNone;
    int32_t FMaxLength = 0;
    int32_t FMaxDecimals = 0;
    int32_t FLeafCount = 0;
    TxbExpValue FValue;
};

// Evaluates argument index (from 0) of a call into its buffer. A missing argument has
// type 1. Unless wanted is xbtAny, another type than wanted (numeric types stand for each
// other) raises "%s needed for Argument %d of %s".
TxbExpValue& GetArgument(TxbExpFunction& call, int index, uint8_t wanted);

// Raises EXbExpression with a message formatted from one of the engine's texts.
[[noreturn]] void ExpressionError(const std::string& message);
[[noreturn]] void ValueInvalid(const char* what);
// TxbDBFDate::TextToJulian with its conversion errors raised as expression errors.
int32_t ExpressionTextToJulian(std::string_view text);

// Compares two texts as the operators do (wildcards, case option); <0, 0, >0.
int CompareExpressionText(std::string_view left, std::string_view right, bool caseInsensitive,
                          bool wildcard, char multiWildcard);

// Number formatting of STR: right-aligned in width characters with decimals, rounding half
// away from zero; too long a result becomes width "*".
void FormatNumberFixed(double value, int32_t width, int32_t decimals, std::string& out);
// The same through the value's shortest decimal form digit by digit, for every value;
// FormatNumberFixed takes a shorter way where the result is sure to be the same.
void FormatNumberFixedDigits(double value, int32_t width, int32_t decimals, std::string& out);

// Upper and lower case in place with the system's character-case rules, length kept.
void UpperInPlace(char* p, size_t n);
void LowerInPlace(char* p, size_t n);

}  // namespace xbase
