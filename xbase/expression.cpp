/*
 * Evaluates compiled xBase expression trees. Each node fills a TxbExpValue and returns the type it
 * produced; operators first evaluate their children into buffers of their own, and containers,
 * functions and field variables hand evaluation on to what they wrap. Text comparison trims
 * trailing blanks, may upper-case both sides, and may treat a leading or trailing wildcard on the
 * right as a substring match. Dates compare with every form of no date as one lowest value.
 * Numbers become fixed-width decimal text through a fast rounding path where it is sure and a
 * digit-by-digit path otherwise, and all failures raise EXbExpression.
 */
#include "xbase/expression.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace xbase {

// ---- helpers ------------------------------------------------------------------------

void ExpressionError(const std::string& message) { throw EXbExpression(message); }

void ValueInvalid(const char* what) { ExpressionError(rtl::Format(rsValueInvalid, what)); }

// Date errors from the date layer come back as EXbExpression with their message; an EXbExpression
// passes through unchanged.
int32_t ExpressionTextToJulian(std::string_view text) {
    try {
        return DBFDate().TextToJulian(text);
    } catch (const EXbExpression&) {
        throw;
    } catch (const rtl::Exception& e) {
        ExpressionError(e.Message);
    }
}

// Example: 2451545.7 gives 2451545, while 0, negatives and NaN give 0.
int32_t TxbExpValue::Julian() const {
    // Blank (1e100) and anything outside a Julian day count as no date.
    if (!(Number > 0) || Number >= 2147483647.0) return 0;
    return int32_t(Number);
}

namespace {

// ASCII letters only; every other byte is left as it is.
inline char upChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline char lowChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// A date operand for comparison: any form of no date becomes 0.
double comparableDate(uint8_t type, double v) {
    // Only the date type is mapped: a number 0 stays 0, and a date of -5 or of the blank value
    // becomes 0.
    return type == xbtDate && (!(v > 0) || v >= xbBlankDate) ? 0.0 : v;
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Byte order through memcmp, with a shorter prefix sorting first: "AB" comes before "ABC", and
// "ABD" after it.
int compareBytes(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Text comparison with scratch buffers for the upper-case copies.
int compareTexts(std::string_view left, std::string_view right, bool caseInsensitive, bool wildcard,
                 char multi, std::string& scratchL, std::string& scratchR) {
    left = trimRight(left);
    right = trimRight(right);
    if (caseInsensitive) {
        // The upper-cased copies go into the caller's scratch strings, which keep their capacity
        // from one call to the next.
        scratchL.assign(left.data(), left.size());
        scratchR.assign(right.data(), right.size());
        UpperInPlace(scratchL.data(), scratchL.size());
        UpperInPlace(scratchR.data(), scratchR.size());
        left = scratchL;
        right = scratchR;
    }
    if (!wildcard || right.empty() || (right.front() != multi && right.back() != multi))
        return compareBytes(left, right);
    if (right.size() == 1) return 0;  // only the wildcard: matches everything
    bool atStart = right.front() == multi;
    bool atEnd = right.back() == multi;
    std::string_view rest = right;
    if (atStart) rest.remove_prefix(1);
    // When right is two wildcard characters both are removed, and the empty rest is found in every
    // left.
    if (atEnd && !rest.empty()) rest.remove_suffix(1);
    if (left == rest) return 0;
    size_t pos = left.find(rest);
    // A match must start at 0 unless the pattern began with the wildcard, and must end at left's
    // end unless the pattern ended with one; "SMITH" against "SM*" gives 0, against "*MI" it does
    // not.
    if (pos != std::string_view::npos && (atStart || pos == 0) &&
        (atEnd || pos + rest.size() == left.size()))
        return 0;
    return compareBytes(left, rest);
}

void checkTextSize(size_t n) {
    if (n > xbMaxTextResult) ExpressionError(rsCannotEvaluate);
}

}  // namespace

// A C3 lead byte lowers the following byte by 0x20 when it lies in the stated range, so C3 A9
// becomes C3 89. The following byte is skipped whether or not it changed.
void UpperInPlace(char* p, size_t n) {
    // Latin-1 letters as UTF-8 pairs (C3 A0..BE without C3 B7), ASCII otherwise.
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        // i + 1 < n keeps a C3 at the very end from reading past the buffer; such a byte goes to
        // upChar, which leaves it unchanged.
        if (c == 0xC3 && i + 1 < n) {
            unsigned char d = static_cast<unsigned char>(p[i + 1]);
            if (d >= 0xA0 && d <= 0xBE && d != 0xB7) p[i + 1] = char(d - 0x20);
            ++i;
        } else {
            p[i] = upChar(p[i]);
        }
    }
}

// The mirror of UpperInPlace: continuation bytes 80 to 9E after C3, except 97, are raised by 0x20,
// and other bytes go through lowChar.
void LowerInPlace(char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == 0xC3 && i + 1 < n) {
            unsigned char d = static_cast<unsigned char>(p[i + 1]);
            if (d >= 0x80 && d <= 0x9E && d != 0x97) p[i + 1] = char(d + 0x20);
            ++i;
        } else {
            p[i] = lowChar(p[i]);
        }
    }
}

// Fresh scratch strings on each call, whereas operator nodes keep theirs between evaluations.
int CompareExpressionText(std::string_view left, std::string_view right, bool caseInsensitive,
                          bool wildcard, char multiWildcard) {
    std::string a, b;
    return compareTexts(left, right, caseInsensitive, wildcard, multiWildcard, a, b);
}

namespace {

// The digits of n, at least minDigits of them, right-aligned before end; returns the start.
char* writeDigits(uint64_t n, int minDigits, char* end) {
    char* p = end;
    do {
        *--p = char('0' + n % 10);
        n /= 10;
        --minDigits;
    } while (n != 0 || minDigits > 0);
    return p;
}

// The common case of STR in keys: a value of a few decimals well inside the double's
// precision. Scaled to whole units, the value lies within 2^-9 of its shortest decimal form
// scaled alike, so away from a half unit both round to the same whole number. Gives false
// where only the digit-by-digit form decides.
bool formatFixedFast(double value, int32_t width, int32_t decimals, std::string& out) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
    if (decimals < 0 || decimals > 12 || !std::isfinite(value)) return false;
    const double scaled = std::fabs(value) * kPow10[decimals];
    if (!(scaled < 8.0e12)) return false;  // below 2^43: a unit's 2^-10 is still exact
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    // Within 0.01 of a half, the double may sit on either side of the true decimal, so the digit
    // path decides.
    if (std::fabs(fraction - 0.5) < 0.01) return false;
    const uint64_t units = uint64_t(whole) + (fraction > 0.5 ? 1 : 0);
    char buf[32];
    char* end = buf + sizeof buf;
    char* start = end;
    if (decimals > 0) {
        static constexpr uint64_t kUnits[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                              100000000, 1000000000, 10000000000, 100000000000,
                                              1000000000000};
        const uint64_t unit = kUnits[decimals];
        start = writeDigits(units % unit, decimals, end);
        *--start = '.';
        start = writeDigits(units / unit, 1, start);
    } else {
        start = writeDigits(units, 1, end);
    }
    // A negative value that rounds to no units prints without a minus: -0.001 with 2 decimals
    // gives "0.00".
    if (std::signbit(value) && units != 0) *--start = '-';
    const size_t len = size_t(end - start);
    // Text that does not fit becomes width asterisks.
    if (len > size_t(width)) {
        out.assign(size_t(width), '*');
        return true;
    }
    out.assign(size_t(width) - len, ' ');
    out.append(start, len);
    return true;
}

}  // namespace

// A width of 0 or less gives empty text, and a width above xbMaxTextCount throws. Decimals are
// clamped to 0..60 before either path runs.
void FormatNumberFixed(double value, int32_t width, int32_t decimals, std::string& out) {
    out.clear();
    if (width <= 0) return;
    if (width > xbMaxTextCount) ValueInvalid("number");
    decimals = std::clamp<int32_t>(decimals, 0, 60);
    if (formatFixedFast(value, width, decimals, out)) return;
    FormatNumberFixedDigits(value, width, decimals, out);
}

// Example: 2.675 with 2 decimals has the shortest form "2.675". The third decimal is 5, so the
// kept digits "267" round up to "268", giving "2.68".
void FormatNumberFixedDigits(double value, int32_t width, int32_t decimals, std::string& out) {
    out.clear();
    if (width <= 0) return;
    if (width > xbMaxTextCount) ValueInvalid("number");
    decimals = std::clamp<int32_t>(decimals, 0, 60);
    // Far below the last decimal: zero (and the shortest form stays short).
    if (std::fabs(value) < 1e-70) value = 0;
    // Shortest exact decimal form, then rounded half away from zero at the decimals.
    char digits[400];
    char* p = digits;
    char* end = digits + sizeof digits;
    // Values from 1e300 up, infinities and NaN print as asterisks; below that bound the fixed form
    // fits the buffer.
    bool ok = std::isfinite(value) && std::fabs(value) < 1e300;
    if (ok) {
        auto r = std::to_chars(p, end - 80, std::fabs(value), std::chars_format::fixed);
        ok = r.ec == std::errc();
        end = r.ptr;
    }
    if (!ok) {
        out.assign(size_t(width), '*');
        return;
    }
    // Split into integer digits and fraction digits.
    std::string_view all(digits, size_t(end - digits));
    size_t dot = all.find('.');
    std::string_view intPart = dot == std::string_view::npos ? all : all.substr(0, dot);
    std::string_view fracPart = dot == std::string_view::npos ? std::string_view() : all.substr(dot + 1);
    char buf[480];
    size_t n = 0;
    // Example: 9.99 at 1 decimal fills "099"; the dropped 9 carries through both 9s into this
    // zero, giving "100", which prints as "10.0".
    buf[n++] = '0';  // room for a carry
    for (char c : intPart) buf[n++] = c;
    size_t intEnd = n;
    for (int32_t i = 0; i < decimals; ++i) buf[n++] = size_t(i) < fracPart.size() ? fracPart[size_t(i)] : '0';
    // Only the first dropped digit decides: 5 or more rounds the kept digits up, and the carry
    // moves left through 9s.
    if (size_t(decimals) < fracPart.size() && fracPart[size_t(decimals)] >= '5') {
        size_t i = n;
        while (i > 0) {
            --i;
            if (buf[i] == '9') {
                buf[i] = '0';
            } else {
                ++buf[i];
                break;
            }
        }
    }
    size_t start = 0;
    while (start + 1 < intEnd && buf[start] == '0') ++start;
    bool nonZero = false;
    for (size_t i = start; i < n; ++i)
        if (buf[i] != '0') nonZero = true;
    // The minus appears only when some printed digit is non-zero, so -0.0001 at 2 decimals gives
    // "0.00".
    bool negative = std::signbit(value) && nonZero;
    size_t len = (negative ? 1 : 0) + (intEnd - start) + (decimals > 0 ? size_t(decimals) + 1 : 0);
    if (len > size_t(width)) {
        out.assign(size_t(width), '*');
        return;
    }
    out.assign(size_t(width) - len, ' ');
    if (negative) out.push_back('-');
    out.append(buf + start, intEnd - start);
    if (decimals > 0) {
        out.push_back('.');
        out.append(buf + intEnd, size_t(decimals));
    }
}

// ---- operators --------------------------------------------------------------------------

const char* OperatorText(TxbOperator op) {
    switch (op) {
        case TxbOperator::Power: return "^";
        case TxbOperator::Multiply: return "*";
        case TxbOperator::Divide: return "/";
        case TxbOperator::Add: return "+";
        case TxbOperator::Subtract: return "-";
        case TxbOperator::Equal: return "=";
        case TxbOperator::NotEqual: return "#";
        case TxbOperator::Greater: return ">";
        case TxbOperator::Less: return "<";
        case TxbOperator::GreaterEqual: return ">=";
        case TxbOperator::LessEqual: return "<=";
        case TxbOperator::ExactlyEqual: return "exactly equal";
        case TxbOperator::InString: return "in string";
        case TxbOperator::Not: return ".NOT.";
        case TxbOperator::And: return ".AND.";
        case TxbOperator::Or: return ".OR.";
        case TxbOperator::None: break;
    }
    return "";
}

// Every comparison, ExactlyEqual and InString included, falls to the default class 5, which
// isComparison relies on. None is 0.
int OperatorClass(TxbOperator op) {
    switch (op) {
        case TxbOperator::Power: return 2;
        case TxbOperator::Multiply:
        case TxbOperator::Divide: return 3;
        case TxbOperator::Add:
        case TxbOperator::Subtract: return 4;
        case TxbOperator::Not: return 6;
        case TxbOperator::And: return 7;
        case TxbOperator::Or: return 8;
        case TxbOperator::None: return 0;
        default: return 5;
    }
}

static bool isComparison(TxbOperator op) { return OperatorClass(op) == 5; }

// ---- base nodes ---------------------------------------------------------------------------

std::string TxbExpBaseObject::ToText() const {
    std::string s;
    if (Left) s += Left->ToText();
    s += Text();
    if (Right) s += Right->ToText();
    return s;
}

// Appends Text and ';' for each node of that kind, from left to right, so two matching fields A
// and B give "A;B;".
void TxbExpBaseObject::ListByKind(int kind, std::string& out) const {
    if (Left) Left->ListByKind(kind, out);
    if (Kind() == kind) {
        out += Text();
        out += ';';
    }
    if (Right) Right->ListByKind(kind, out);
}

// Takes the inner node's kind and result description; an empty container has kind -1.
TxbExpContainer::TxbExpContainer(std::unique_ptr<TxbExpBaseObject> inner) : Inner(std::move(inner)) {
    NodeKind = Inner ? Inner->Kind() : -1;
    if (Inner) {
        ResultType = Inner->ResultType;
        ResultLength = Inner->ResultLength;
        Decimals = Inner->Decimals;
    }
}

std::string TxbExpContainer::ToText() const {
    std::string text(1, '(');
    if (Inner) text += Inner->ToText();
    text += ')';
    return text;
}

void TxbExpContainer::ListByKind(int kind, std::string& out) const {
    if (Inner) Inner->ListByKind(kind, out);
}

// An empty container evaluates to missing.
uint8_t TxbExpContainer::Evaluate(TxbExpValue& buf) {
    if (!Inner) {
        buf.SetMissing();
        return xbtMissing;
    }
    ResultType = Inner->Evaluate(buf);
    return ResultType;
}

TxbExpFunction::TxbExpFunction(TxbUserDefFunction* function, std::string name, TxbExpHandler* handler)
    : FFunction(function), FName(std::move(name)), FHandler(handler) {
    NodeKind = xbkFunction;
}

std::string TxbExpFunction::ToText() const {
    std::string s = FName + "(";
    for (size_t i = 0; i < Args.size(); ++i) {
        if (i) s += ',';
        if (Args[i]) s += Args[i]->ToText();
    }
    return s + ")";
}

void TxbExpFunction::ListByKind(int kind, std::string& out) const {
    if (kind == xbkFunction) {
        out += FName;
        out += ';';
    }
    for (auto& a : Args)
        if (a) a->ListByKind(kind, out);
}

uint8_t TxbExpFunction::Evaluate(TxbExpValue& buf) {
    // The type is reset before the call, so a function that returns true without setting a type
    // still yields missing.
    buf.FieldLength = -1;
    buf.Type = xbtNone;
    if (!FFunction || !FFunction->Execute(*this, buf) || buf.Type == xbtNone) buf.SetMissing();
    ResultType = buf.Type;
    return ResultType;
}

// Evaluates the argument afresh into its own buffer on each call. An index out of range or a null
// argument gives a missing value. Any numeric type satisfies a numeric request, and xbtAny accepts
// everything. Any other mismatch throws, naming the wanted type, the 1-based position and the
// call.
TxbExpValue& GetArgument(TxbExpFunction& call, int index, uint8_t wanted) {
    // thread_local, so evaluations on different threads never fill one shared missing value.
    static thread_local TxbExpValue missing;
    TxbExpValue* v = &missing;
    if (index >= 0 && index < call.ArgCount() && call.Args[size_t(index)]) {
        v = call.ArgBuffers[size_t(index)].get();
        call.Args[size_t(index)]->Evaluate(*v);
    } else {
        missing.SetMissing();
    }
    if (wanted != xbtAny && v->Type != wanted && !(IsNumericType(v->Type) && IsNumericType(wanted))) {
        const char* name = wanted == xbtText      ? "Text"
                           : wanted == xbtNumber  ? "Number"
                           : wanted == xbtDate    ? "Date"
                           : wanted == xbtBoolean ? "Boolean"
                                                  : "Unknown Value";
        ExpressionError(rtl::Format(rsArgumentNeeded, name, index + 1, call.Text().c_str()));
    }
    return *v;
}

// Length, decimals and type are taken from the variable once, when the node is built.
TxbExpFieldvar::TxbExpFieldvar(TxbUserDefFieldVar* var) : FVar(var) {
    NodeKind = xbkFieldVar;
    ResultLength = var->Length();
    Decimals = var->Decimals();
    ResultType = var->ValueType();
}

std::string TxbExpFieldvar::Text() const { return FVar->Name(); }
int TxbExpFieldvar::Kind() const { return FVar->Kind(); }

uint8_t TxbExpFieldvar::Evaluate(TxbExpValue& buf) {
    if (!FVar->Value(buf)) buf.SetMissing();
    ResultType = buf.Type;
    return ResultType;
}

TxbExpOperator::TxbExpOperator(TxbOperator op, const TxbExpHandler& handler)
    : Op(op),
      PrecedenceClass(OperatorClass(op)),
      CaseInsensitive(handler.CaseInsensitive),
      Wildcard(handler.Wildcard),
      MultiWildcard(handler.MultiWildcard),
      SingleWildcard(handler.SingleWildcard) {
    NodeKind = xbkOperator;
}

// Only a bound operator can be constant: its right side must be constant, and its left side absent
// or constant.
bool TxbExpOperator::IsConstant() const {
    return NodeKind == xbkBoundOperator && Right && Right->IsConstant() && (!Left || Left->IsConstant());
}

// Comparisons and logical operators give a boolean of length 1. Text plus text adds the lengths,
// so 10 and 5 give 15. Other pairs take the right side's type and the larger length and decimals.
void TxbExpOperator::Bound() {
    NodeKind = xbkBoundOperator;
    if (isComparison(Op) || Op == TxbOperator::Not || Op == TxbOperator::And || Op == TxbOperator::Or) {
        ResultType = xbtBoolean;
        ResultLength = 1;
        return;
    }
    if (!Left || !Right) return;
    ResultType = Right->ResultType;
    if (Left->ResultType == xbtText && Right->ResultType == xbtText) {
        ResultLength = Left->ResultLength + Right->ResultLength;
    } else {
        ResultLength = std::max(Left->ResultLength, Right->ResultLength);
        Decimals = std::max(Left->Decimals, Right->Decimals);
    }
}

// NOT is the only unary operator handled here, and it needs a boolean. Every other operator needs
// both sides of one type, or both numeric; a missing side throws before any type check.
uint8_t TxbExpOperator::Evaluate(TxbExpValue& buf) {
    const bool unary = Op == TxbOperator::Not;
    if (NodeKind != xbkBoundOperator || !Right || (!unary && !Left))
        ExpressionError(rtl::Format(rsTargetMissing, OperatorText(Op)));
    uint8_t lt = unary ? xbtNone : Left->Evaluate(FLeftBuf);
    uint8_t rt = Right->Evaluate(FRightBuf);
    if (rt == xbtMissing || (!unary && lt == xbtMissing))
        ExpressionError(rtl::Format(rsTargetMissing, OperatorText(Op)));
    if (unary) {
        if (rt != xbtBoolean) ValueInvalid("boolean");
        buf.SetBoolean(!FRightBuf.Boolean);
        return ResultType = xbtBoolean;
    }
    if (lt != rt && !(IsNumericType(lt) && IsNumericType(rt))) ExpressionError(rsSidesMismatch);
    const TxbExpValue& L = FLeftBuf;
    const TxbExpValue& R = FRightBuf;
    // Booleans allow only =, #, AND and OR; arithmetic and every other operator throw.
    if (lt == xbtBoolean) {
        switch (Op) {
            case TxbOperator::Equal: buf.SetBoolean(L.Boolean == R.Boolean); break;
            case TxbOperator::NotEqual: buf.SetBoolean(L.Boolean != R.Boolean); break;
            case TxbOperator::And: buf.SetBoolean(L.Boolean && R.Boolean); break;
            case TxbOperator::Or: buf.SetBoolean(L.Boolean || R.Boolean); break;
            case TxbOperator::Power:
            case TxbOperator::Multiply:
            case TxbOperator::Divide:
            case TxbOperator::Add:
            case TxbOperator::Subtract: ValueInvalid("number");
            default: ValueInvalid("assigned");
        }
        return ResultType = xbtBoolean;
    }
    if (IsNumericType(lt)) {
        const double l = L.Number, r = R.Number;
        // Every form of no date (a blank field's 0, CTOD('')'s blank) compares as one value
        // below every real date.
        const double cl = comparableDate(lt, l), cr = comparableDate(rt, r);
        double v = 0;
        switch (Op) {
            case TxbOperator::Equal: buf.SetBoolean(cl == cr); return ResultType = xbtBoolean;
            case TxbOperator::NotEqual: buf.SetBoolean(cl != cr); return ResultType = xbtBoolean;
            case TxbOperator::Greater: buf.SetBoolean(cl > cr); return ResultType = xbtBoolean;
            case TxbOperator::Less: buf.SetBoolean(cl < cr); return ResultType = xbtBoolean;
            case TxbOperator::GreaterEqual: buf.SetBoolean(cl >= cr); return ResultType = xbtBoolean;
            case TxbOperator::LessEqual: buf.SetBoolean(cl <= cr); return ResultType = xbtBoolean;
            case TxbOperator::Add: v = l + r; break;
            case TxbOperator::Subtract: v = l - r; break;
            case TxbOperator::Multiply: v = l * r; break;
            case TxbOperator::Divide:
                if (r == 0) ValueInvalid("number");
                v = l / r;
                break;
            case TxbOperator::Power: v = std::pow(l, r); break;
            default: ValueInvalid("assigned");
        }
        if (!std::isfinite(v)) ValueInvalid("number");
        // The result takes the right operand's type, so a number plus a date is a date and a date
        // plus a number is a number.
        buf.Type = rt;
        buf.Number = v;
        buf.FieldLength = -1;
        return ResultType = rt;
    }
    if (lt == xbtText) {
        switch (Op) {
            case TxbOperator::Add:
                checkTextSize(L.Text.size() + R.Text.size());
                buf.Type = xbtText;
                buf.Text.assign(L.Text);
                buf.Text.append(R.Text);
                return ResultType = xbtText;
            // Text minus text moves the left side's trailing blanks to the end: "AB  " - "CD"
            // gives "ABCD  ".
            case TxbOperator::Subtract: {
                checkTextSize(L.Text.size() + R.Text.size());
                std::string_view l = trimRight(L.Text);
                size_t blanks = L.Text.size() - l.size();
                buf.Type = xbtText;
                buf.Text.assign(l.data(), l.size());
                buf.Text.append(R.Text);
                buf.Text.append(blanks, ' ');
                return ResultType = xbtText;
            }
            default: break;
        }
        // Arithmetic other than + and -, ExactlyEqual and InString throw on text.
        if (!isComparison(Op) || Op == TxbOperator::ExactlyEqual || Op == TxbOperator::InString)
            ValueInvalid("assigned");
        int c = compareTexts(L.Text, R.Text, CaseInsensitive, Wildcard, MultiWildcard, FScratchL, FScratchR);
        bool b = false;
        switch (Op) {
            case TxbOperator::Equal: b = c == 0; break;
            case TxbOperator::NotEqual: b = c != 0; break;
            case TxbOperator::Greater: b = c > 0; break;
            case TxbOperator::Less: b = c < 0; break;
            case TxbOperator::GreaterEqual: b = c >= 0; break;
            case TxbOperator::LessEqual: b = c <= 0; break;
            default: break;
        }
        buf.SetBoolean(b);
        return ResultType = xbtBoolean;
    }
    ValueInvalid("assigned");
}

// Takes the operand's result description; the sign changes only the value.
TxbExpSign::TxbExpSign(bool negate, std::unique_ptr<TxbExpBaseObject> operand) : FNegate(negate) {
    NodeKind = xbkBoundOperator;
    Right = std::move(operand);
    ResultType = Right->ResultType;
    ResultLength = Right->ResultLength;
    Decimals = Right->Decimals;
}

// Evaluates into the caller's buffer and negates in place; a non-numeric operand throws.
uint8_t TxbExpSign::Evaluate(TxbExpValue& buf) {
    uint8_t t = Right->Evaluate(buf);
    if (t == xbtMissing) ExpressionError(rtl::Format(rsTargetMissing, FNegate ? "-" : "+"));
    if (!IsNumericType(t)) ValueInvalid("number");
    if (FNegate) buf.Number = -buf.Number;
    buf.FieldLength = -1;
    return ResultType = t;
}

// ---- literals --------------------------------------------------------------------------------

TxbExpTextLit::TxbExpTextLit(std::string value) : Value(std::move(value)) {
    NodeKind = xbkTextLit;
    ResultType = xbtText;
    ResultLength = int32_t(Value.size());
}

uint8_t TxbExpTextLit::Evaluate(TxbExpValue& buf) {
    buf.SetText(Value);
    return xbtText;
}

// One leading '+' is allowed, and the whole text must parse to a finite value: "+1.5" gives 1.5,
// while "1.5x" and "" fail.
static bool parseDecimal(std::string_view s, double& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    double v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Decimals counts the digits after the first dot, up to the first non-digit, so "12.50" gives 2.
// Text that does not parse gives the value 0 instead of an error.
TxbExpNumLit::TxbExpNumLit(std::string_view text) {
    NodeKind = xbkNumLit;
    ResultType = xbtNumber;
    ResultLength = int32_t(text.size());
    size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        size_t i = dot + 1;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        Decimals = int32_t(i - dot - 1);
    }
    if (!parseDecimal(text, Value)) Value = 0;
}

// Formats at width 20 with the literal's decimals, then drops the leading blanks, so "12.50" comes
// back as "12.50".
std::string TxbExpNumLit::Text() const {
    std::string s;
    FormatNumberFixed(Value, 20, Decimals, s);
    size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? std::string() : s.substr(i);
}

uint8_t TxbExpNumLit::Evaluate(TxbExpValue& buf) {
    buf.SetNumber(Value);
    return xbtNumber;
}

// Converted when the node is built, so bad date text throws while the expression is being built,
// not when it is evaluated.
TxbExpDateLit::TxbExpDateLit(std::string_view text) {
    NodeKind = xbkDateLit;
    ResultType = xbtDate;
    ResultLength = 8;
    Value = ExpressionTextToJulian(text);
}

std::string TxbExpDateLit::Text() const { return DBFDate().JulianToDisplay(Value); }

uint8_t TxbExpDateLit::Evaluate(TxbExpValue& buf) {
    buf.SetDate(Value);
    return xbtDate;
}

TxbExpBlnLit::TxbExpBlnLit(bool value) : Value(value) {
    NodeKind = xbkBlnLit;
    ResultType = xbtBoolean;
    ResultLength = 1;
}

uint8_t TxbExpBlnLit::Evaluate(TxbExpValue& buf) {
    buf.SetBoolean(Value);
    return xbtBoolean;
}

// ---- functions, variables, links -----------------------------------------------------------

bool TxbUserDefFunction::Execute(TxbExpFunction&, TxbExpValue&) { return false; }

void TxbUserDefFunction::Describe(const TxbExpFunction&, uint8_t& type, int32_t& length, int32_t& decimals) const {
    type = xbtNone;
    length = 0;
    decimals = 0;
}

// First exact, case-sensitive name match, or null.
TxbUserDefFunction* TxbFunctionReg::Find(std::string_view name) const {
    for (auto& f : FItems)
        if (f->Name() == name) return f.get();
    return nullptr;
}

// The name is stored upper-cased.
TxbUserDefFieldVar::TxbUserDefFieldVar(std::string name, int32_t length, int32_t decimals)
    : FName(rtl::UpperCase(name)), FLength(length), FDecimals(decimals) {}

TxbUserDefFieldVar* TxbFieldVarReg::Find(std::string_view name) const {
    for (auto& v : FItems)
        if (v->Name() == name) return v.get();
    return nullptr;
}

TxbUserDefFunction* TxbExpUserLink::FindFunction(std::string_view name) { return Functions.Find(name); }
TxbUserDefFieldVar* TxbExpUserLink::FindFieldVar(std::string_view name) { return FieldVars.Find(name); }

// Always throws rsNoFunction with the name.
TxbUserDefFunction* TxbExpUserLink::UnknownFunction(std::string_view name) {
    ExpressionError(rtl::Format(rsNoFunction, std::string(name).c_str()));
}

}  // namespace xbase
