// The built-in functions of the expression language.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "xbase/expression.h"
#include "xbase/expression_table.h"

namespace xbase {

namespace {

using ExecFn = bool (*)(TxbExpFunction& call, TxbExpValue& buf);
using DescribeFn = void (*)(const TxbExpFunction& call, uint8_t& type, int32_t& length, int32_t& decimals);

// Wraps a pair of plain function pointers as a registered function: an evaluator that writes into
// the result buffer, and a describer that gives result type and width when compiling.
class TxbBuiltinFunction : public TxbUserDefFunction {
public:
    TxbBuiltinFunction(const char* name, ExecFn exec, DescribeFn describe)
        : FName(name), FExec(exec), FDescribe(describe) {}
    std::string Name() const override { return FName; }
    bool Execute(TxbExpFunction& call, TxbExpValue& buf) override { return FExec(call, buf); }
    // Outputs are reset first, so a describer that sets only type and length leaves decimals at 0.
    void Describe(const TxbExpFunction& call, uint8_t& type, int32_t& length, int32_t& decimals) const override {
        type = xbtNone;
        length = 0;
        decimals = 0;
        FDescribe(call, type, length, decimals);
    }

private:
    std::string FName;
    ExecFn FExec;
    DescribeFn FDescribe;
};

// ---- argument helpers ------------------------------------------------------------------

std::string_view textArg(TxbExpFunction& c, int i) { return GetArgument(c, i, xbtText).Text; }
double numArg(TxbExpFunction& c, int i) { return GetArgument(c, i, xbtNumber).Number; }
// An argument counts as present only when its index is below ArgCount and its slot holds a node;
// optional arguments are tested this way.
bool hasArg(const TxbExpFunction& c, int i) { return i < c.ArgCount() && c.Args[size_t(i)]; }

// Whole part of a number as a bounded integer (no overflow for huge values).
int64_t wholeArg(double v) {
    // NaN fails v == v and becomes 0. The bounds keep the conversion inside int64_t, so 1e30 gives
    // 4e18 and -7.9 gives -7.
    if (!(v == v)) return 0;
    v = std::trunc(v);
    if (v > 4e18) return int64_t(4e18);
    if (v < -4e18) return int64_t(-4e18);
    return int64_t(v);
}

// A count of characters to produce; refused beyond the longest field.
int32_t countArg(double v) {
    // Negative counts become 0, while a count above xbMaxTextCount goes to ValueInvalid instead of
    // being clamped.
    int64_t n = wholeArg(v);
    if (n > xbMaxTextCount) ValueInvalid("number");
    return n < 0 ? 0 : int32_t(n);
}

// Only ASCII letters change; bytes above 127 pass as they are.
char upChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string_view trimLeftView(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}
std::string_view trimRightView(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// A date counts as blank when it is zero, negative, NaN, or at or above xbBlankDate.
bool isBlankDate(double d) { return !(d > 0) || d >= xbBlankDate; }

// Assigns a view that may point into buf.Text itself.
void setTextFrom(TxbExpValue& buf, std::string_view s) {
    buf.Type = xbtText;
    // When the view lies inside buf.Text, the prefix is erased and the tail cut instead of
    // assigning from itself. With Text "  ab  " and a view of "ab" at offset 2, erase gives "ab  "
    // and resize gives "ab".
    if (s.data() >= buf.Text.data() && s.data() <= buf.Text.data() + buf.Text.size()) {
        size_t off = size_t(s.data() - buf.Text.data());
        buf.Text.erase(0, off);
        buf.Text.resize(s.size());
    } else {
        buf.Text.assign(s.data(), s.size());
    }
}

// Value of a constant argument known when compiling, for widths.
bool constNumber(const TxbExpFunction& c, int i, double& out) {
    // Only constant argument nodes are evaluated here. A non-numeric result, or an rtl::Exception
    // while evaluating, means no usable value, and the describer falls back.
    if (!hasArg(c, i) || !c.Args[size_t(i)]->IsConstant()) return false;
    TxbExpValue v;
    try {
        if (!IsNumericType(c.Args[size_t(i)]->Evaluate(v))) return false;
    } catch (const rtl::Exception&) {
        return false;
    }
    out = v.Number;
    return true;
}

int32_t argLength(const TxbExpFunction& c, int i) { return hasArg(c, i) ? c.Args[size_t(i)]->ResultLength : 0; }
int32_t argDecimals(const TxbExpFunction& c, int i) { return hasArg(c, i) ? c.Args[size_t(i)]->Decimals : 0; }
uint8_t argType(const TxbExpFunction& c, int i) { return hasArg(c, i) ? c.Args[size_t(i)]->ResultType : xbtNone; }

// ---- descriptions --------------------------------------------------------------------------

void dSameText(const TxbExpFunction& c, uint8_t& t, int32_t& l, int32_t&) { t = xbtText; l = argLength(c, 0); }
void dNumber(const TxbExpFunction&, uint8_t& t, int32_t& l, int32_t&) { t = xbtNumber; l = 10; }
// Width follows the argument's, so CEILING, FLOOR or INT of a 6-wide field is 6 wide.
void dNumberLikeArg(const TxbExpFunction& c, uint8_t& t, int32_t& l, int32_t&) {
    t = xbtNumber;
    l = argLength(c, 0);
}
void dDate(const TxbExpFunction&, uint8_t& t, int32_t& l, int32_t&) { t = xbtDate; l = 8; }
void dBoolean(const TxbExpFunction&, uint8_t& t, int32_t& l, int32_t&) { t = xbtBoolean; l = 1; }
void dChar(const TxbExpFunction&, uint8_t& t, int32_t& l, int32_t&) { t = xbtText; l = 1; }

// Width of a count argument when it is constant, else fallback.
int32_t constCount(const TxbExpFunction& c, int i, int32_t fallback) {
    double v;
    if (!constNumber(c, i, v)) return fallback;
    int64_t n = wholeArg(v);
    // A constant count is clamped to 0..xbMaxTextCount here rather than refused, since it only
    // sizes the result.
    return int32_t(std::clamp<int64_t>(n, 0, xbMaxTextCount));
}

// ---- text functions ----------------------------------------------------------------------------

bool fAlltrim(TxbExpFunction& c, TxbExpValue& b) {
    // Trailing then leading spaces are dropped; only the space byte counts.
    setTextFrom(b, trimLeftView(trimRightView(textArg(c, 0))));
    return true;
}
bool fLtrim(TxbExpFunction& c, TxbExpValue& b) {
    setTextFrom(b, trimLeftView(textArg(c, 0)));
    return true;
}
bool fTrim(TxbExpFunction& c, TxbExpValue& b) {
    setTextFrom(b, trimRightView(textArg(c, 0)));
    return true;
}
bool fUpper(TxbExpFunction& c, TxbExpValue& b) {
    // The argument is copied into b first, and the case is then changed in place there.
    setTextFrom(b, textArg(c, 0));
    UpperInPlace(b.Text.data(), b.Text.size());
    return true;
}
bool fLower(TxbExpFunction& c, TxbExpValue& b) {
    setTextFrom(b, textArg(c, 0));
    LowerInPlace(b.Text.data(), b.Text.size());
    return true;
}

// Bytes after which PROPER starts a capital. The value 0 is included, so the first character is
// always raised.
bool properBreak(unsigned char p) {
    return p == 0 || p == 32 || (p >= 33 && p <= 38) || (p >= 40 && p <= 47) || (p >= 58 && p <= 64) ||
           (p >= 91 && p <= 95) || (p >= 123 && p <= 127);
}

bool fProper(TxbExpFunction& c, TxbExpValue& b) {
    setTextFrom(b, textArg(c, 0));
    unsigned char prev = 0;
    for (char& ch : b.Text) {
        unsigned char orig = static_cast<unsigned char>(ch);
        // The test uses the previous byte as it was before conversion. Each letter after a break
        // byte is raised and every other one lowered.
        if (properBreak(prev)) UpperInPlace(&ch, 1);
        else LowerInPlace(&ch, 1);
        prev = orig;
    }
    return true;
}

bool fAsc(TxbExpFunction& c, TxbExpValue& b) {
    std::string_view s = textArg(c, 0);
    // The first byte is read as unsigned, so high bytes give 128..255; empty text gives 0.
    b.SetNumber(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
    return true;
}

// Position (from 1) of occurrence n of search in text; the last one found when fewer exist.
int64_t findOccurrence(std::string_view search, std::string_view text, int64_t n) {
    if (n < 1 || search.empty()) return 0;
    int64_t found = 0;
    size_t from = 0;
    // Search restarts one byte past each hit, so matches may overlap: "aa" in "aaa" with n 2 gives
    // 2. "a" in "banana" with n 5 finds only three and returns the last, 6.
    for (int64_t k = 0; k < n; ++k) {
        size_t p = text.find(search, from);
        if (p == std::string_view::npos) break;
        found = int64_t(p) + 1;
        from = p + 1;
    }
    return found;
}

bool atImpl(TxbExpFunction& c, TxbExpValue& b, bool ignoreCase) {
    TxbExpValue& s = GetArgument(c, 0, xbtText);
    TxbExpValue& t = GetArgument(c, 1, xbtText);
    // The occurrence defaults to 1. For ATC both texts are upper-cased before the search, so case
    // is ignored.
    int64_t n = hasArg(c, 2) ? wholeArg(numArg(c, 2)) : 1;
    if (ignoreCase) {
        UpperInPlace(s.Text.data(), s.Text.size());
        UpperInPlace(t.Text.data(), t.Text.size());
    }
    b.SetNumber(double(findOccurrence(s.Text, t.Text, n)));
    return true;
}
bool fAt(TxbExpFunction& c, TxbExpValue& b) { return atImpl(c, b, false); }
bool fAtc(TxbExpFunction& c, TxbExpValue& b) { return atImpl(c, b, true); }

bool fChr(TxbExpFunction& c, TxbExpValue& b) {
    double v = std::trunc(numArg(c, 0));
    // Truncation comes first, so 65.9 gives byte 65. NaN fails both comparisons and is refused
    // like any value outside 0..255.
    if (!(v >= 0 && v <= 255)) ValueInvalid("Byte");
    b.Type = xbtText;
    b.Text.assign(1, char(static_cast<unsigned char>(v)));
    return true;
}

bool fLeft(TxbExpFunction& c, TxbExpValue& b) {
    std::string_view s = textArg(c, 0);
    double n = numArg(c, 1);
    // Counts up to 0.01 give empty text; above that the whole part is used. LEFT("abcdef", 2.7) is
    // "ab", and a count past the end returns the whole text.
    if (n <= 0.01) {
        b.SetText({});
        return true;
    }
    int64_t k = wholeArg(n);
    setTextFrom(b, s.substr(0, size_t(std::min<int64_t>(k, int64_t(s.size())))));
    return true;
}
void dLeft(const TxbExpFunction& c, uint8_t& t, int32_t& l, int32_t&) {
    t = xbtText;
    // Width is the constant count, or the text's width when the count is not constant, capped by
    // the text's width when that is positive. RIGHT shares this describer.
    l = std::min(constCount(c, 1, argLength(c, 0)), argLength(c, 0) > 0 ? argLength(c, 0) : xbMaxTextCount);
}

bool fRight(TxbExpFunction& c, TxbExpValue& b) {
    std::string_view s = textArg(c, 0);
    int64_t n = wholeArg(numArg(c, 1));
    // RIGHT("abcdef", 2) takes the suffix from index 4, giving "ef". Counts at or beyond the
    // length return the whole text.
    if (n < 1) {
        b.SetText({});
        return true;
    }
    if (n >= int64_t(s.size())) setTextFrom(b, s);
    else setTextFrom(b, s.substr(s.size() - size_t(n)));
    return true;
}

bool fLen(TxbExpFunction& c, TxbExpValue& b) {
    // Length in bytes, trailing spaces included.
    b.SetNumber(double(textArg(c, 0).size()));
    return true;
}

// PADC, PADL, PADR: side 0 centre, 1 left, 2 right.
template <int Side>
bool fPad(TxbExpFunction& c, TxbExpValue& b) {
    std::string_view s = textArg(c, 0);
    int32_t n = countArg(numArg(c, 1));
    char fill = ' ';
    if (hasArg(c, 2)) {
        std::string_view f = textArg(c, 2);
        if (f.size() != 1) ValueInvalid("Char");
        fill = f[0];
    }
    // Text already as long as the target is cut to it, not padded.
    if (s.size() >= size_t(n)) {
        setTextFrom(b, s.substr(0, size_t(n)));
        return true;
    }
    size_t extra = size_t(n) - s.size();
    // PADC puts the odd extra byte after the text: PADC("ab", 5) has extra 3, before 1 and after
    // 2, giving " ab  ".
    size_t before = Side == 0 ? extra / 2 : (Side == 1 ? extra : 0);
    size_t after = extra - before;
    // The source may live in b.Text (an argument never shares b, but stay safe).
    b.Type = xbtText;
    if (s.data() >= b.Text.data() && s.data() <= b.Text.data() + b.Text.size()) {
        std::string tmp(s);
        b.Text.assign(before, fill);
        b.Text.append(tmp);
    } else {
        b.Text.assign(before, fill);
        b.Text.append(s);
    }
    b.Text.append(after, fill);
    return true;
}
void dPad(const TxbExpFunction& c, uint8_t& t, int32_t& l, int32_t&) {
    t = xbtText;
    l = constCount(c, 1, argLength(c, 0));
}

bool fSoundex(TxbExpFunction& c, TxbExpValue& b) {
    std::string_view s = textArg(c, 0);
    b.Type = xbtText;
    b.Text.clear();
    if (!s.empty()) {
        // The first character is kept and upper-cased, and the loop stops once four characters are
        // built.
        b.Text.push_back(s[0]);
        UpperInPlace(b.Text.data(), 1);
        for (size_t i = 1; i < s.size() && b.Text.size() < 4; ++i) {
            char code = 0;
            switch (upChar(s[i])) {
                case 'B': case 'F': case 'P': case 'V': code = '1'; break;
                case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': code = '2'; break;
                case 'D': case 'T': code = '3'; break;
                case 'L': code = '4'; break;
                case 'M': case 'N': code = '5'; break;
                case 'R': code = '6'; break;
                default: break;
            }
            // A code equal to the last one pushed is skipped. Letters without a code add nothing
            // and do not reset that check, so "Robert" gives R, 1, 6, 3 as "R163"; empty text
            // gives "0000".
            if (code && code != b.Text.back()) b.Text.push_back(code);
        }
    }
    while (b.Text.size() < 4) b.Text.push_back('0');
    return true;
}

bool fSpace(TxbExpFunction& c, TxbExpValue& b) {
    int32_t n = countArg(numArg(c, 0));
    b.Type = xbtText;
    b.Text.assign(size_t(n), ' ');
    return true;
}
void dSpace(const TxbExpFunction& c, uint8_t& t, int32_t& l, int32_t&) {
    t = xbtText;
    // Width is 0 when the count is not a constant.
    l = constCount(c, 0, 0);
}

// The stored bytes of argument 0 when it is a table field of one of types read through a
// record source that offers them (index builds on worker threads); else empty, and its value
// is to be evaluated.
const TxbDBFFieldVar* storedField(const TxbExpFunction& c, std::string_view types, std::string_view& stored) {
    // Only a table-field node whose variable is a TxbDBFFieldVar of one of the listed type letters
    // qualifies. An empty StoredText also means the value must be evaluated.
    if (c.ArgCount() < 1 || !c.Args[0] || c.Args[0]->Kind() != xbkTableField) return nullptr;
    const auto* node = dynamic_cast<const TxbExpFieldvar*>(c.Args[0].get());
    const auto* field = node ? dynamic_cast<const TxbDBFFieldVar*>(node->Variable()) : nullptr;
    if (!field || types.find(field->Type()) == std::string_view::npos) return nullptr;
    stored = field->StoredText();
    return stored.empty() ? nullptr : field;
}

// STR of a stored number that is an exact decimal of up to 15 digits and at most decimals
// places, which its double keeps: the digits as they stand, laid out as the formatting lays
// them. False where only the formatting decides (rounding, a sign of zero, too wide).
bool strOfStored(std::string_view t, int32_t width, int32_t decimals, std::string& out) {
    size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    const bool negative = i < t.size() && t[i] == '-';
    if (negative) ++i;
    const size_t intFrom = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    size_t intTo = i, fracFrom = i, fracTo = i;
    if (i < t.size() && t[i] == '.') {
        fracFrom = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        fracTo = i;
    }
    // The text must be spaces, an optional minus, at least one integer digit, and an optional
    // point with digits, with nothing after. So ".5" and "12 " both fail.
    if (i != t.size() || intTo == intFrom) return false;
    size_t lead = intFrom;
    while (lead < intTo && t[lead] == '0') ++lead;
    const size_t intDigits = intTo - lead, fracDigits = fracTo - fracFrom;
    // Leading zeros are dropped before counting, so "007.25" counts 3 digits. More than 15 digits,
    // or more fraction digits than decimals, is left to the formatting.
    if (intDigits + fracDigits > 15 || fracDigits > size_t(decimals)) return false;
    bool nonZero = false;
    for (size_t k = lead; k < fracTo; ++k)
        if (t[k] >= '1' && t[k] <= '9') nonZero = true;
    // A negative zero such as "-0.00" is left to the formatting, which decides its sign.
    if (negative && !nonZero) return false;
    // The laid-out length is the sign, at least one integer digit, and a point plus decimals. For
    // "  12.5" with width 8 and decimals 2 it is 5, so three spaces go before "12.50".
    const size_t len = (negative ? 1 : 0) + std::max<size_t>(intDigits, 1) + (decimals > 0 ? size_t(decimals) + 1 : 0);
    if (len > size_t(width)) return false;
    out.assign(size_t(width) - len, ' ');
    if (negative) out.push_back('-');
    if (intDigits) out.append(t.substr(lead, intDigits));
    else out.push_back('0');
    if (decimals > 0) {
        out.push_back('.');
        out.append(t.substr(fracFrom, fracDigits));
        out.append(size_t(decimals) - fracDigits, '0');
    }
    return true;
}

// Width STR and STRZERO use without a length argument.
int32_t defaultStrWidth(const TxbExpFunction& c, int32_t fieldLength) {
    // Without a handler or link the width is 10. A link value of -1 asks for the field's length,
    // or 10 when that is not positive.
    int32_t w = c.Handler() && c.Handler()->Link() ? c.Handler()->Link()->DefaultStrWidth : 10;
    if (w == -1) w = fieldLength > 0 ? fieldLength : 10;
    return w;
}

bool strImpl(TxbExpFunction& c, TxbExpValue& b, bool zeros) {
    std::string_view stored;
    // For N and F fields with stored digits, the text is built from those digits rather than from
    // a double; otherwise argument 0 is evaluated.
    const TxbDBFFieldVar* field = storedField(c, "NF", stored);
    TxbExpValue* v = field ? nullptr : &GetArgument(c, 0, xbtNumber);
    int32_t fieldLength = v ? v->FieldLength : field->Length();
    int32_t width = hasArg(c, 1) ? countArg(numArg(c, 1)) : defaultStrWidth(c, fieldLength);
    int32_t decimals = 0;
    // Decimals are clamped to 0..60.
    if (hasArg(c, 2)) decimals = int32_t(std::clamp<int64_t>(wholeArg(numArg(c, 2)), 0, 60));
    b.Type = xbtText;
    // When the stored digits cannot be laid out exactly, the argument is evaluated after all and
    // formatted.
    if (!v && !strOfStored(stored, width, decimals, b.Text)) v = &GetArgument(c, 0, xbtNumber);
    if (v) FormatNumberFixed(v->Number, width, decimals, b.Text);
    // STRZERO turns only leading spaces into '0' and stops at the first other byte: "   42"
    // becomes "00042".
    if (zeros)
        for (char& ch : b.Text) {
            if (ch != ' ') break;
            ch = '0';
        }
    return true;
}
bool fStr(TxbExpFunction& c, TxbExpValue& b) { return strImpl(c, b, false); }
bool fStrZero(TxbExpFunction& c, TxbExpValue& b) { return strImpl(c, b, true); }
void dStr(const TxbExpFunction& c, uint8_t& t, int32_t& l, int32_t&) {
    t = xbtText;
    if (hasArg(c, 1)) {
        // With a length argument the width is its constant value, or 10 when it is not constant.
        l = constCount(c, 1, 10);
        return;
    }
    int32_t fieldLength = -1;
    // The field length is passed only when argument 0 is a table field; any other expression
    // passes -1 and gets the default width.
    if (hasArg(c, 0) && c.Args[0]->Kind() == xbkTableField) fieldLength = argLength(c, 0);
    l = defaultStrWidth(c, fieldLength);
}

bool fSubstr(TxbExpFunction& c, TxbExpValue& b) {
    std::string_view s = textArg(c, 0);
    int64_t start = wholeArg(numArg(c, 1));
    // A negative start is refused. Start 0, a start past the end, or a count of 0 or less gives
    // empty text. SUBSTR("abcdef", 3, 2) is "cd", and without a count the rest is taken.
    if (start < 0) ValueInvalid("number");
    int64_t count = hasArg(c, 2) ? wholeArg(numArg(c, 2)) : int64_t(s.size());
    if (start == 0 || start > int64_t(s.size()) || count <= 0) {
        b.SetText({});
        return true;
    }
    size_t from = size_t(start - 1);
    setTextFrom(b, s.substr(from, size_t(std::min<int64_t>(count, int64_t(s.size() - from)))));
    return true;
}
void dSubstr(const TxbExpFunction& c, uint8_t& t, int32_t& l, int32_t&) {
    t = xbtText;
    int32_t len = argLength(c, 0);
    double start = 1;
    if (constNumber(c, 1, start)) {
        int64_t s = wholeArg(start);
        // A constant start shrinks the width: a 10-wide text from 3 leaves 8, and a start below 1
        // gives 0. A start that is not constant keeps the full width.
        len = s >= 1 ? int32_t(std::max<int64_t>(0, int64_t(len) - s + 1)) : 0;
    }
    if (hasArg(c, 2)) l = std::min(len, constCount(c, 2, len));
    else l = len;
}

bool fVal(TxbExpFunction& c, TxbExpValue& b) {
    std::string_view s = textArg(c, 0);
    std::string t = rtl::Trim(s);
    double v = 0;
    // Empty text, text that does not parse, or text that parses to infinity or NaN gives 0.
    if (!t.empty() && (!rtl::TryStrToFloat(t, v) || !std::isfinite(v))) v = 0;
    b.SetNumber(v);
    return true;
}

// ---- numbers ---------------------------------------------------------------------------------

bool finishNumber(TxbExpValue& b, double v) {
    // Infinite or NaN results are refused rather than stored.
    if (!std::isfinite(v)) ValueInvalid("number");
    b.SetNumber(v);
    return true;
}
bool fCeiling(TxbExpFunction& c, TxbExpValue& b) { return finishNumber(b, std::ceil(numArg(c, 0))); }
bool fFloor(TxbExpFunction& c, TxbExpValue& b) { return finishNumber(b, std::floor(numArg(c, 0))); }
bool fInt(TxbExpFunction& c, TxbExpValue& b) { return finishNumber(b, std::trunc(numArg(c, 0))); }

bool fMod(TxbExpFunction& c, TxbExpValue& b) {
    // Both operands are truncated first, and std::fmod keeps the dividend's sign. MOD(7.9, 2.5)
    // works on 7 and 2 and gives 1, and MOD(-7, 3) gives -1.
    double a = std::trunc(numArg(c, 0));
    double d = std::trunc(numArg(c, 1));
    if (d == 0) ValueInvalid("number");
    return finishNumber(b, std::fmod(a, d));
}

// ---- dates -------------------------------------------------------------------------------------

bool fCtod(TxbExpFunction& c, TxbExpValue& b) {
    std::string_view s = textArg(c, 0);
    // Text that is empty or only spaces is the blank date, not a conversion error.
    if (trimRightView(s).empty()) {
        b.SetDate(xbBlankDate);
        return true;
    }
    b.SetDate(ExpressionTextToJulian(s));
    return true;
}

bool fDate(TxbExpFunction&, TxbExpValue& b) {
    b.SetDate(DBFDate().Today());
    return true;
}

// Blank dates become day 0 before any conversion.
int32_t julianOf(const TxbExpValue& v) { return isBlankDate(v.Number) ? 0 : v.Julian(); }

bool fDow(TxbExpFunction& c, TxbExpValue& b) {
    b.SetNumber(DBFDate().DayOfWeekOf(julianOf(GetArgument(c, 0, xbtDate))));
    return true;
}

bool fDtos(TxbExpFunction& c, TxbExpValue& b) {
    // A stored day that exists is its own DTOS.
    std::string_view stored;
    int y, m, d;
    // Only a D field with stored text qualifies. A stored value that StoredDateParts rejects goes
    // through the evaluated Julian day instead.
    if (storedField(c, "D", stored) && StoredDateParts(stored, y, m, d)) {
        b.Type = xbtText;
        b.Text.assign(stored);
        return true;
    }
    const int32_t day = julianOf(GetArgument(c, 0, xbtDate));
    b.Type = xbtText;
    // The 8 bytes are sized first because JulianToStorage writes straight into the buffer.
    b.Text.resize(8);
    DBFDate().JulianToStorage(day, b.Text.data());
    return true;
}
void dDtos(const TxbExpFunction&, uint8_t& t, int32_t& l, int32_t&) {
    t = xbtText;
    l = 8;
}

bool fDtoc(TxbExpFunction& c, TxbExpValue& b) {
    int32_t j = julianOf(GetArgument(c, 0, xbtDate));
    // Only a second argument equal to exactly 1 selects the storage form; any other value gives
    // the display form.
    bool storage = hasArg(c, 1) && numArg(c, 1) == 1;
    b.SetText(storage ? DBFDate().JulianToStorage(j) : DBFDate().JulianToDisplay(j));
    return true;
}
void dDtoc(const TxbExpFunction& c, uint8_t& t, int32_t& l, int32_t&) {
    t = xbtText;
    double v = 0;
    // Width is 8 for a constant 1, otherwise the length of the display format string.
    l = constNumber(c, 1, v) && v == 1 ? 8 : int32_t(DBFDate().DisplayFormat().size());
}

// ---- any type ----------------------------------------------------------------------------------

bool fDescend(TxbExpFunction& c, TxbExpValue& b) {
    TxbExpValue& v = GetArgument(c, 0, xbtAny);
    switch (v.Type) {
        case xbtDate:
            // Every form of no date stays no date.
            b.SetDate(isBlankDate(v.Number) ? v.Number : 5231808.0 - v.Number);
            break;
        case xbtText:
            b.Type = xbtText;
            b.Text.assign(v.Text);
            // Each byte b becomes 256 - b modulo 256, so bytes 1..255 compare in reverse order and
            // a zero byte stays zero.
            for (char& ch : b.Text) ch = char(uint8_t(256 - static_cast<unsigned char>(ch)));
            break;
        case xbtBoolean: b.SetBoolean(!v.Boolean); break;
        default:
            if (IsNumericType(v.Type)) {
                b.Type = v.Type;
                b.Number = -v.Number;
                // FieldLength is set to -1 for the negated number instead of carrying the
                // argument's.
                b.FieldLength = -1;
            } else {
                // Any other type gives a missing value.
                b.SetMissing();
            }
    }
    return true;
}
void dDescend(const TxbExpFunction& c, uint8_t& t, int32_t& l, int32_t& d) {
    // The result keeps the argument's type, width and decimals.
    t = argType(c, 0);
    l = argLength(c, 0);
    d = argDecimals(c, 0);
}

bool fEmpty(TxbExpFunction& c, TxbExpValue& b) {
    TxbExpValue& v = GetArgument(c, 0, xbtAny);
    bool e = false;
    switch (v.Type) {
        case xbtDate: e = isBlankDate(v.Number); break;
        // Text is empty when only spaces remain. A non-numeric type other than these is never
        // empty.
        case xbtText: e = trimRightView(v.Text).empty(); break;
        case xbtBoolean: e = !v.Boolean; break;
        default: e = IsNumericType(v.Type) && v.Number == 0; break;
    }
    b.SetBoolean(e);
    return true;
}

bool fIif(TxbExpFunction& c, TxbExpValue& b) {
    bool cond = GetArgument(c, 0, xbtBoolean).Boolean;
    // Only the argument picked by the condition is fetched, and its members are copied one by one
    // into b.
    TxbExpValue& v = GetArgument(c, cond ? 1 : 2, xbtAny);
    b.Type = v.Type;
    b.Text.assign(v.Text);
    b.Number = v.Number;
    b.Boolean = v.Boolean;
    b.FieldLength = v.FieldLength;
    b.Table = v.Table;
    b.FieldNo = v.FieldNo;
    return true;
}
void dIif(const TxbExpFunction& c, uint8_t& t, int32_t& l, int32_t& d) {
    // Type comes from the true branch; width and decimals come from the larger of the two
    // branches.
    t = argType(c, 1);
    l = std::max(argLength(c, 1), argLength(c, 2));
    d = std::max(argDecimals(c, 1), argDecimals(c, 2));
}

}  // namespace

const TxbFunctionReg& BuiltinFunctions() {
    // Built once on first use as a function-local static, then shared by every later caller.
    static const TxbFunctionReg reg = [] {
        TxbFunctionReg r;
        auto add = [&](const char* n, ExecFn e, DescribeFn d) {
            r.Add(std::make_unique<TxbBuiltinFunction>(n, e, d));
        };
        add("ALLTRIM", fAlltrim, dSameText);
        add("ASC", fAsc, dNumber);
        add("AT", fAt, dNumber);
        add("ATC", fAtc, dNumber);
        add("CEILING", fCeiling, dNumberLikeArg);
        add("CHR", fChr, dChar);
        add("CTOD", fCtod, dDate);
        add("DATE", fDate, dDate);
        add("DESCEND", fDescend, dDescend);
        add("DOW", fDow, dNumber);
        add("DTOC", fDtoc, dDtoc);
        add("DTOS", fDtos, dDtos);
        add("EMPTY", fEmpty, dBoolean);
        add("FLOOR", fFloor, dNumberLikeArg);
        add("IIF", fIif, dIif);
        add("INT", fInt, dNumberLikeArg);
        add("LEFT", fLeft, dLeft);
        add("LEN", fLen, dNumber);
        add("LOWER", fLower, dSameText);
        add("LTRIM", fLtrim, dSameText);
        add("MOD", fMod, dNumber);
        add("PADC", fPad<0>, dPad);
        add("PADL", fPad<1>, dPad);
        add("PADR", fPad<2>, dPad);
        add("PROPER", fProper, dSameText);
        add("RIGHT", fRight, dLeft);
        // RTRIM and TRIM share one evaluator, and RIGHT reuses the LEFT describer.
        add("RTRIM", fTrim, dSameText);
        add("SOUNDEX", fSoundex, [](const TxbExpFunction&, uint8_t& t, int32_t& l, int32_t&) {
            t = xbtText;
            l = 4;
        });
        add("SPACE", fSpace, dSpace);
        add("STR", fStr, dStr);
        add("STRZERO", fStrZero, dStr);
        add("SUBSTR", fSubstr, dSubstr);
        add("TRIM", fTrim, dSameText);
        add("UPPER", fUpper, dSameText);
        add("VAL", fVal, dNumber);
        return r;
    }();
    return reg;
}

}  // namespace xbase
