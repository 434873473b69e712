/*
 * Implements fields, data sets, data sources and data links, plus exact text conversions for dates
 * and fixed-point currency. A TDataSet keeps a window of record buffers that it fills through the
 * descendant's GetRecord and Internal* hooks, moves its cursor within and past that window, and
 * drives the browse, edit and insert states. Every change is announced through DataEvent, which
 * passes it to each attached TDataSource; the source runs its handlers and forwards the change to
 * its TDataLinks. Each link views a slice of the window sized by its own buffer count, and the set
 * grows the window to the largest count among its links. TField reads and writes typed values
 * through the set's GetFieldData and SetFieldData, and converts through text where no direct path
 * exists.
 */
#include "platform/db/db.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace db {

// The exception carries the component's name as a prefix when it has one: a component named Orders
// turns "x" into "Orders: x". A null or unnamed component leaves the message unchanged.
void DatabaseError(const std::string& message, const rtl::TComponent* component) {
    if (component && !component->Name().empty()) throw EDatabaseError(component->Name() + ": " + message);
    throw EDatabaseError(message);
}

// Non-positive day numbers have no text. Other numbers are shifted by DateDelta into the library's
// date scale and written as a zero-padded four-digit year, two-digit month and two-digit day,
// joined by hyphens.
std::string DayNumberToText(int32_t day) {
    if (day <= 0) return {};
    int y, m, d;
    rtl::DecodeDate(rtl::TDateTime(day - DateDelta), y, m, d);
    return rtl::Format("%04d-%02d-%02d", y, m, d);
}

// The separators '-', '/' and '.' are dropped wherever they stand, and any other non-digit fails.
// The remaining digits must be exactly eight and are read as year, month and day in that order.
// The encoded date is shifted back by DateDelta, mirroring DayNumberToText.
bool TryTextToDayNumber(std::string_view text, int32_t& day) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
        else if (c != '-' && c != '/' && c != '.') return false;
    }
    if (digits.size() != 8) return false;
    // std::stoi cannot fail here, because each slice holds only digits.
    const int y = std::stoi(digits.substr(0, 4)), m = std::stoi(digits.substr(4, 2)), d = std::stoi(digits.substr(6, 2));
    rtl::TDateTime dt;
    // TryEncodeDate rejects impossible dates, such as month 13, and day is then left untouched.
    if (!rtl::TryEncodeDate(y, m, d, dt)) return false;
    day = int32_t(dt) + DateDelta;
    return true;
}

namespace {

// A double in ten-thousandths; false past what currency holds.
bool ScaledCurrency(double v, int64_t& scaled) {
    // Rounds to the nearest ten-thousandth, so 1.23456 becomes 12346.
    const double r = std::round(v * 10000.0);
    // The bounds are plus and minus 2^63 as doubles. A NaN fails both comparisons and is rejected
    // too, so the int64 cast only ever sees representable values.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
    scaled = int64_t(r);
    return true;
}

}  // namespace

// Scaled values are ten-thousandths and are written as the integer part, a point and always four
// decimals, so 5 prints as 0.0005.
std::string CurrencyToText(int64_t scaled) {
    // The magnitude is taken in unsigned arithmetic so that INT64_MIN, whose negation does not fit
    // an int64, still prints. For example, -12345 gives magnitude 12345 and the text -1.2345.
    const uint64_t magnitude = scaled < 0 ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
    return rtl::Format("%s%llu.%04llu", scaled < 0 ? "-" : "", static_cast<unsigned long long>(magnitude / 10000),
                       static_cast<unsigned long long>(magnitude % 10000));
}

// Parses a plain decimal, or one with an exponent, exactly and without a double. Leading zeros are
// never stored, and the exponent tracks where the point falls. For example, "12.5" gives digits
// 125 and exponent -1, which becomes 3 after the four-place shift; three zeros are appended and
// the result is 125000.
TCurrencyText TextToCurrency(std::string_view text, int64_t& scaled) {
    size_t i = 0;
    // The sign is recorded once and consumed. A lone sign leaves no digit and is reported as not a
    // number.
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    // The significant digits and the power of ten they are scaled by.
    std::string digits;
    int64_t exponent = 0;
    bool anyDigit = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (!digits.empty() || c != '0') digits += c;
            if (point) --exponent;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // An empty text, a lone point or a lone sign has no digit.
    if (!anyDigit) return TCurrencyText::NotANumber;
    // An exponent needs at least one character after its letter and sign. Its value is capped at
    // 100000, far past any count the range check could pass, so accumulating it cannot overflow.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool minus = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        if (i == text.size()) return TCurrencyText::NotANumber;
        int64_t e = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) e = std::min<int64_t>(e * 10 + (text[i] - '0'), 100000);
        exponent += minus ? -e : e;
    }
    // Anything left over, such as a second point or trailing text, makes the whole input not a
    // number.
    if (i != text.size()) return TCurrencyText::NotANumber;
    exponent += 4;  // ten-thousandths
    // Digits below a ten-thousandth must all be zero.
    while (exponent < 0 && !digits.empty()) {
        // For example, "1.50000" has digits 150000 and exponent -1; the trailing zero is dropped,
        // giving 15000 at exponent 0. "0.00001" stops at its 1 and reports too many decimals.
        if (digits.back() != '0') return TCurrencyText::TooManyDecimals;
        digits.pop_back();
        ++exponent;
    }
    // Reached when every digit was a zero, as in "0" or "-0.00", which gives zero whatever the
    // sign or exponent.
    if (digits.empty()) {
        scaled = 0;
        return TCurrencyText::Valid;
    }
    // A digit count plus appended zeros above 19 exceeds any int64. This check also bounds the
    // append below, which a huge positive exponent would otherwise turn into an enormous string.
    if (int64_t(digits.size()) + exponent > 19) return TCurrencyText::OutOfRange;
    digits.append(size_t(exponent), '0');
    uint64_t magnitude = 0;
    for (char c : digits) {
        const uint64_t d = uint64_t(c - '0');
        if (magnitude > (UINT64_MAX - d) / 10) return TCurrencyText::OutOfRange;
        magnitude = magnitude * 10 + d;
    }
    // The negative side admits one more unit so that INT64_MIN is accepted; it is negated in
    // unsigned arithmetic for the same reason.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (magnitude > limit) return TCurrencyText::OutOfRange;
    scaled = negative ? int64_t(uint64_t(0) - magnitude) : int64_t(magnitude);
    return TCurrencyText::Valid;
}

// ---- definitions ----------------------------------------------------------------

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required, int fieldNo) {
    // The returned reference points into the vector, so a later Add may invalidate it when the
    // vector reallocates.
    FItems.push_back(TFieldDef{std::move(name), type, size, fieldNo, required});
    return FItems.back();
}

// Matches names case-insensitively; the first match wins and a miss gives null.
const TIndexDef* TIndexDefs::Find(std::string_view name) const {
    for (const auto& d : FItems)
        if (rtl::SameText(d.Name, name)) return &d;
    return nullptr;
}

// ---- fields ---------------------------------------------------------------------

TField::TField(TDataSet* dataSet, const std::string& name, TFieldType type, int size, int fieldNo, TFieldKind kind)
    : FDataSet(dataSet), FFieldName(name), FDataType(type), FSize(size), FFieldNo(fieldNo), FFieldKind(kind) {}

// Finds this field's position among the data set's fields by identity, using a linear search;
// returns -1 when the set does not list it.
int TField::Index() const {
    for (int i = 0; i < FDataSet->FieldCount(); ++i)
        if (FDataSet->Fields(i) == this) return i;
    return -1;
}

// Gives the bytes a value occupies in a record buffer. Strings include a terminating zero,
// booleans take two bytes like smallints, and all other types, blobs among them, report zero.
int TField::DataSize() const {
    switch (FDataType) {
        case TFieldType::ftString: return FSize + 1;
        case TFieldType::ftSmallint:
        case TFieldType::ftBoolean: return 2;
        case TFieldType::ftInteger:
        case TFieldType::ftDate: return 4;
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
        case TFieldType::ftDateTime: return 8;
        default: return 0;
    }
}

// Gives the characters a column needs for the text AsString produces: 10 for a YYYY-MM-DD date and
// 19 for a date with HH:MM:SS. A string column is at least as wide as its field name.
int TField::DisplayWidth() const {
    switch (FDataType) {
        case TFieldType::ftString: return std::max<int>(FSize, int(FFieldName.size()));
        case TFieldType::ftBoolean: return 5;
        case TFieldType::ftDate: return 10;
        case TFieldType::ftDateTime: return 19;
        case TFieldType::ftSmallint: return 6;
        case TFieldType::ftInteger: return 11;
        case TFieldType::ftFloat: return 10;
        case TFieldType::ftCurrency: return 14;
        default: return 10;
    }
}

bool TField::GetData(void* buffer) const { return FDataSet->GetFieldData(this, buffer); }

void TField::SetData(const void* buffer) { FDataSet->SetFieldData(this, buffer); }

bool TField::IsNull() const {
    // Blob fields are probed with a null buffer. Other types need a real buffer one byte longer
    // than the data, and a read that returns false means null.
    if (IsBlob()) return !GetData(nullptr);
    std::vector<uint8_t> tmp(size_t(DataSize()) + 1);
    return !GetData(tmp.data());
}

void TField::Validate(const void*) {
    if (OnValidate) OnValidate(this);
}

void TField::Change() {
    if (OnChange) OnChange(this);
}

std::string TField::AsString() const {
    if (IsBlob()) {
        // A blob is read whole through a read stream and sized to that stream. CreateBlobStream
        // takes a non-const field, hence the cast.
        auto s = FDataSet->CreateBlobStream(const_cast<TField*>(this), TBlobStreamMode::bmRead);
        std::string text(size_t(s->Size()), '\0');
        s->Read(text.data(), int64_t(text.size()));
        return text;
    }
    // The buffer is zeroed and one byte longer than DataSize, which leaves a zero byte past the
    // data. A null value gives an empty text.
    std::vector<uint8_t> buf(size_t(DataSize()) + 1, 0);
    if (!GetData(buf.data())) return {};
    switch (FDataType) {
        case TFieldType::ftString: {
            std::string raw(reinterpret_cast<const char*>(buf.data()));
            // With Transliterate set, the stored text goes through the data set's Translate with
            // false here and with true when SetAsString writes.
            return Transliterate ? FDataSet->Translate(raw, false) : raw;
        }
        case TFieldType::ftSmallint: {
            int16_t v;
            std::memcpy(&v, buf.data(), 2);
            return rtl::IntToStr(v);
        }
        case TFieldType::ftInteger: {
            int32_t v;
            std::memcpy(&v, buf.data(), 4);
            return rtl::IntToStr(v);
        }
        case TFieldType::ftBoolean: {
            uint16_t v;
            std::memcpy(&v, buf.data(), 2);
            return v ? "True" : "False";
        }
        case TFieldType::ftFloat: {
            double v;
            std::memcpy(&v, buf.data(), 8);
            return rtl::Format("%.15g", v);
        }
        case TFieldType::ftCurrency: {
            int64_t v;
            std::memcpy(&v, buf.data(), 8);
            return CurrencyToText(v);
        }
        case TFieldType::ftDate: {
            int32_t v;
            std::memcpy(&v, buf.data(), 4);
            return DayNumberToText(v);
        }
        case TFieldType::ftDateTime: {
            double ms;
            std::memcpy(&ms, buf.data(), 8);
            // Date-time values are milliseconds counted on the same day numbers as ftDate. Values
            // that are not finite, under one day or above 1e16 have no text. For example, 3 days
            // plus 3723000 ms splits into day 3 and 01:02:03.
            if (!std::isfinite(ms) || ms < 86400000.0 || ms > 1e16) return {};
            const double days = std::floor(ms / 86400000.0);
            const auto msOfDay = int64_t(ms - days * 86400000.0);
            const std::string date = DayNumberToText(int32_t(days));
            // A day number that DayNumberToText rejects blanks the whole value.
            if (date.empty()) return {};
            return date + rtl::Format(" %02d:%02d:%02d", int(msOfDay / 3600000), int(msOfDay / 60000 % 60),
                                      int(msOfDay / 1000 % 60));
        }
        default: return {};
    }
}

void TField::SetAsString(const std::string& text) {
    if (IsBlob()) {
        auto s = FDataSet->CreateBlobStream(this, TBlobStreamMode::bmWrite);
        s->Write(text.data(), int64_t(text.size()));
        return;
    }
    // An empty text clears every field except a string field, which stores the empty text instead.
    if (text.empty() && FDataType != TFieldType::ftString) {
        Clear();
        return;
    }
    switch (FDataType) {
        case TFieldType::ftString: {
            std::string v = Transliterate ? FDataSet->Translate(text, true) : text;
            // Translation may change the length, so truncation to FSize happens after it; the
            // terminator is then appended to the copy.
            if (int(v.size()) > FSize) v.resize(size_t(FSize));
            std::vector<char> buf(v.begin(), v.end());
            buf.push_back('\0');
            SetData(buf.data());
            return;
        }
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger: {
            int64_t v;
            // Both integer types are parsed as int64 and limited to int32 here; SetAsInteger then
            // applies the narrower smallint range.
            if (!rtl::TryStrToInt64(rtl::Trim(text), v) || v < INT32_MIN || v > INT32_MAX)
                throw rtl::EConvertError(rtl::Format(SInvalidIntegerValue, text.c_str()));
            SetAsInteger(int32_t(v));
            return;
        }
        case TFieldType::ftFloat: {
            double v;
            if (!rtl::TryStrToFloat(rtl::Trim(text), v))
                throw rtl::EConvertError(rtl::Format(SInvalidFloatValue, text.c_str()));
            SetAsFloat(v);
            return;
        }
        case TFieldType::ftCurrency: {
            int64_t v = 0;
            // TextToCurrency parses the text exactly, and each failure kind raises its own
            // message. Out of range reports the int64 limits as currency text.
            switch (TextToCurrency(rtl::Trim(text), v)) {
                case TCurrencyText::Valid: break;
                case TCurrencyText::NotANumber: throw rtl::EConvertError(rtl::Format(SInvalidFloatValue, text.c_str()));
                case TCurrencyText::TooManyDecimals: throw rtl::EConvertError(rtl::Format(SCurrencyDecimals, text.c_str()));
                case TCurrencyText::OutOfRange: throwCurrencyRange(text);
            }
            SetAsCurrency(v);
            return;
        }
        case TFieldType::ftBoolean: {
            // The words are compared case-insensitively after trimming. YES and NO are accepted
            // here besides TRUE, FALSE, T, F, Y and N.
            const std::string t = rtl::UpperCase(rtl::Trim(text));
            if (t == "TRUE" || t == "T" || t == "Y" || t == "YES") SetAsBoolean(true);
            else if (t == "FALSE" || t == "F" || t == "N" || t == "NO") SetAsBoolean(false);
            else throw rtl::EConvertError(rtl::Format(SInvalidBoolValue, text.c_str()));
            return;
        }
        case TFieldType::ftDate: {
            int32_t day;
            if (!TryTextToDayNumber(rtl::Trim(text), day))
                throw rtl::EConvertError(rtl::Format(SInvalidDateValue, text.c_str()));
            SetAsDayNumber(day);
            return;
        }
        case TFieldType::ftDateTime: {
            const std::string t = rtl::Trim(text);
            int32_t day;
            // The first ten characters must form a date. An optional time may follow as hours and
            // minutes with optional seconds, so " 14:30" gives 14, 30 and 0. A time with fewer
            // than two numbers fails.
            if (!TryTextToDayNumber(t.substr(0, 10), day))
                throw rtl::EConvertError(rtl::Format(SInvalidDateValue, text.c_str()));
            int h = 0, mi = 0, se = 0;
            if (t.size() > 10 && std::sscanf(t.c_str() + 10, " %d:%d:%d", &h, &mi, &se) < 2)
                throw rtl::EConvertError(rtl::Format(SInvalidDateValue, text.c_str()));
            // Stored as day times 86400000 plus the time of day in milliseconds, which is the
            // layout AsString splits apart again.
            const double ms = double(day) * 86400000.0 + ((h * 60.0 + mi) * 60.0 + se) * 1000.0;
            SetData(&ms);
            return;
        }
        default: return;
    }
}

int32_t TField::AsInteger() const {
    // Sized for the largest fixed type plus one byte. Only the integer-like cases read into it,
    // and a null value leaves 0.
    std::vector<uint8_t> buf(size_t(std::max(DataSize(), 8)) + 1, 0);
    switch (FDataType) {
        case TFieldType::ftSmallint: {
            int16_t v = 0;
            if (GetData(buf.data())) std::memcpy(&v, buf.data(), 2);
            return v;
        }
        case TFieldType::ftInteger:
        case TFieldType::ftDate: {
            int32_t v = 0;
            if (GetData(buf.data())) std::memcpy(&v, buf.data(), 4);
            return v;
        }
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency: {
            // Float and currency values go through AsFloat. The range test also rejects NaN, and
            // lround rounds halves away from zero, so 2.5 gives 3.
            const double f = AsFloat();
            if (!(f >= INT32_MIN && f <= INT32_MAX)) throw rtl::EConvertError(rtl::Format(SInvalidIntegerValue, AsString().c_str()));
            return int32_t(std::lround(f));
        }
        case TFieldType::ftBoolean: return AsBoolean() ? 1 : 0;
        default: {
            // Other types convert through text: an empty text gives 0, and unparsable text raises
            // from StrToInt.
            const std::string s = rtl::Trim(AsString());
            if (s.empty()) return 0;
            return rtl::StrToInt(s);
        }
    }
}

void TField::SetAsInteger(int32_t v) {
    switch (FDataType) {
        case TFieldType::ftSmallint: {
            // Values are checked against the int16 range before narrowing, so 40000 raises instead
            // of wrapping.
            if (v < INT16_MIN || v > INT16_MAX)
                throw EDatabaseError(rtl::Format("%d is not a valid value for field '%s'. The allowed range is %d to %d",
                                                   v, FFieldName.c_str(), INT16_MIN, INT16_MAX));
            const int16_t s = int16_t(v);
            SetData(&s);
            return;
        }
        case TFieldType::ftInteger: SetData(&v); return;
        case TFieldType::ftFloat: SetAsFloat(v); return;
        case TFieldType::ftBoolean: SetAsBoolean(v != 0); return;
        // Remaining types receive the decimal text. For example, a currency field gets "7", which
        // TextToCurrency stores as 70000.
        default: SetAsString(rtl::IntToStr(v)); return;
    }
}

// The allowed range is reported as the int64 limits formatted as currency text.
void TField::throwCurrencyRange(const std::string& text) const {
    throw EDatabaseError(rtl::Format(SFieldRangeError, text.c_str(), FFieldName.c_str(), CurrencyToText(INT64_MIN).c_str(),
                                     CurrencyToText(INT64_MAX).c_str()));
}

int64_t TField::AsCurrency() const {
    if (FDataType == TFieldType::ftCurrency) {
        int64_t v = 0;
        return GetData(&v) ? v : 0;
    }
    int64_t scaled = 0;
    // Non-currency fields go through AsFloat and are rounded to ten-thousandths. A value beyond
    // int64 raises the range error, quoting the field's text.
    if (!ScaledCurrency(AsFloat(), scaled)) throwCurrencyRange(AsString());
    return scaled;
}

void TField::SetAsCurrency(int64_t scaled) {
    if (FDataType == TFieldType::ftCurrency) {
        SetData(&scaled);
        return;
    }
    // Non-currency fields receive the exact decimal text, which SetAsString then parses according
    // to the field's own type.
    SetAsString(CurrencyToText(scaled));
}

double TField::AsFloat() const {
    if (FDataType == TFieldType::ftCurrency) {
        int64_t v = 0;
        // Scaled integers are divided back, so 125000 gives 12.5; a null value reads as 0.
        return GetData(&v) ? double(v) / 10000.0 : 0;
    }
    if (FDataType == TFieldType::ftFloat || FDataType == TFieldType::ftDateTime) {
        double v = 0;
        if (GetData(&v)) return v;
        return 0;
    }
    if (FDataType == TFieldType::ftSmallint || FDataType == TFieldType::ftInteger) return AsInteger();
    // Remaining types parse their text: an empty text reads as 0, and unparsable text raises from
    // StrToFloat.
    const std::string s = rtl::Trim(AsString());
    return s.empty() ? 0 : rtl::StrToFloat(s);
}

void TField::SetAsFloat(double v) {
    switch (FDataType) {
        case TFieldType::ftFloat:
        // Date-time fields take the double directly as milliseconds.
        case TFieldType::ftDateTime: SetData(&v); return;
        case TFieldType::ftCurrency: {
            int64_t scaled = 0;
            // Doubles that fall outside int64 after scaling, NaN and infinities included, raise
            // the currency range error.
            if (!ScaledCurrency(v, scaled)) throwCurrencyRange(rtl::FloatToStr(v));
            SetAsCurrency(scaled);
            return;
        }
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
            // The range test rejects NaN and values beyond int32; SetAsInteger then narrows
            // further for smallints.
            if (!(v >= INT32_MIN && v <= INT32_MAX))
                throw rtl::EConvertError(rtl::Format(SInvalidIntegerValue, rtl::FloatToStr(v).c_str()));
            SetAsInteger(int32_t(std::lround(v)));
            return;
        // %.15g keeps fifteen significant digits, the same format AsString uses for floats.
        default: SetAsString(rtl::Format("%.15g", v)); return;
    }
}

bool TField::AsBoolean() const {
    if (FDataType == TFieldType::ftBoolean) {
        uint16_t v = 0;
        return GetData(&v) && v != 0;
    }
    const std::string s = rtl::UpperCase(rtl::Trim(AsString()));
    // For other types, only TRUE, T and Y (case-insensitive, after trimming) read as true;
    // everything else reads as false, null included.
    return s == "TRUE" || s == "T" || s == "Y";
}

void TField::SetAsBoolean(bool v) {
    if (FDataType == TFieldType::ftBoolean) {
        const uint16_t b = v ? 1 : 0;
        SetData(&b);
        return;
    }
    SetAsString(v ? "True" : "False");
}

int32_t TField::AsDayNumber() const {
    if (FDataType == TFieldType::ftDate) {
        int32_t v = 0;
        return GetData(&v) ? v : 0;
    }
    // Date-time milliseconds are floored to whole days, so 3 days plus 1 ms gives 3.
    if (FDataType == TFieldType::ftDateTime) return int32_t(std::floor(AsFloat() / 86400000.0));
    int32_t day = 0;
    // Other types parse their text, and a text that is not a date gives 0.
    return TryTextToDayNumber(AsString(), day) ? day : 0;
}

void TField::SetAsDayNumber(int32_t day) {
    if (FDataType == TFieldType::ftDate) {
        SetData(&day);
        return;
    }
    if (FDataType == TFieldType::ftDateTime) {
        // A day stored into a date-time field becomes midnight of that day.
        SetAsFloat(double(day) * 86400000.0);
        return;
    }
    SetAsString(DayNumberToText(day));
}

std::string TField::DisplayText() const {
    try {
        // Memo and blob fields show a placeholder instead of their content: lowercase when null,
        // uppercase when a value is present.
        if (FDataType == TFieldType::ftMemo) return IsNull() ? "(memo)" : "(MEMO)";
        if (FDataType == TFieldType::ftBlob) return IsNull() ? "(blob)" : "(BLOB)";
        return AsString();
    } catch (const rtl::Exception&) {
        // One value the data set cannot read must not keep the rest of the table from showing.
        return {};
    }
}

size_t TField::StoredLength(std::string_view text) const {
    // Gives the length the text will have once stored; it differs from the text's size when
    // Translate changes the length.
    return Transliterate ? FDataSet->TranslatedLength(text) : text.size();
}

// Filters keystrokes by character only, not by their order. Integer types accept digits and signs,
// float and currency also accept a point and exponent letters, and other types accept any
// character.
bool TField::IsValidChar(char c) const {
    switch (FDataType) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger: return (c >= '0' && c <= '9') || c == '+' || c == '-';
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency: return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
        default: return true;
    }
}

// ---- data set -------------------------------------------------------------------

TDataSet::TDataSet(rtl::TComponent* owner) : rtl::TComponent(owner) {}

size_t TDataSet::TranslatedLength(std::string_view source) {
    try {
        // Gives the length after translating for writing; when Translate raises, the untranslated
        // length is reported instead.
        return Translate(source, true).size();
    } catch (const rtl::Exception&) {
        return source.size();
    }
}

TDataSet::~TDataSet() {
    // A descendant closes itself while its own parts still exist; here only what is ours.
    freeBuffers();
    // Each attached source forgets this set, so no source refers to it after destruction.
    for (TDataSource* s : FDataSources) s->FDataSet = nullptr;
}

// A set in insert state never counts as empty.
bool TDataSet::IsEmpty() const { return Active() && FRecordCount == 0 && FState != TDataSetState::dsInsert; }

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError(SDataSetOpen, this);
}

void TDataSet::SetActive(bool value) {
    // Setting the current value does nothing, so no events fire.
    if (value == Active()) return;
    // A failed open closes the cursor again and swallows any error from closing, so the original
    // exception is the one rethrown; AfterOpen is then not fired.
    if (value) {
        fire(BeforeOpen);
        try {
            openCursor();
        } catch (...) {
            try {
                closeCursor();
            } catch (...) {
            }
            throw;
        }
        fire(AfterOpen);
    } else {
        fire(BeforeClose);
        // The state becomes inactive, which notifies the links, before the cursor and buffers are
        // released.
        SetState(TDataSetState::dsInactive);
        closeCursor();
        fire(AfterClose);
    }
}

void TDataSet::openCursor() {
    // Records whether the set opened without any field objects.
    FDefaultFields = FFields.empty();
    InternalOpen();
    FCalcFieldsSize = 0;
    // Calculated fields are packed one after another, each taking one byte more than its data. For
    // example, an integer and then a float calculated field get offsets 0 and 5 and a total size
    // of 14.
    for (auto& f : FFields)
        if (f->Calculated()) {
            f->Offset = FCalcFieldsSize;
            FCalcFieldsSize += 1 + f->DataSize();
        }
    FBOF = true;
    FEOF = true;
    FState = TDataSetState::dsBrowse;
    updateBufferCount();
    DataEvent(TDataEvent::deUpdateState, 0);
    First();
}

void TDataSet::closeCursor() {
    freeBuffers();
    FBufferCount = 0;
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    // InternalClose runs only while the cursor is open, which lets closeCursor follow a failed
    // open.
    if (IsCursorOpen()) InternalClose();
    FState = TDataSetState::dsInactive;
    FBOF = FEOF = true;
    DataEvent(TDataEvent::deUpdateState, 0);
}

// Frees every buffer of the window, the spare at the end included, and the temporary buffer.
void TDataSet::freeBuffers() {
    for (auto& b : FBuffers)
        if (b) FreeRecordBuffer(b);
    FBuffers.clear();
    if (FTempBuffer) FreeRecordBuffer(FTempBuffer);
    FTempBuffer = nullptr;
}

void TDataSet::updateBufferCount() {
    // The window is as large as the largest buffer count asked for by any link of any attached
    // source, and never smaller than one.
    int n = 1;
    for (TDataSource* s : FDataSources)
        for (TDataLink* l : s->FLinks) n = std::max(n, l->FBufferCount);
    setBufferCount(n);
}

// FBuffers always holds value + 1 buffers. Slots 0 to FRecordCount - 1 hold buffered records, and
// the slot at FRecordCount is the spare that the next fetch fills. The first call allocates all of
// them plus the temporary buffer, and it returns without an event.
void TDataSet::setBufferCount(int value) {
    if (!Active()) return;
    if (value == FBufferCount && !FBuffers.empty()) return;
    const int oldCount = FBufferCount;
    if (FBuffers.empty()) {
        FBuffers.resize(size_t(value) + 1);
        for (auto& b : FBuffers) b = AllocRecordBuffer();
        FTempBuffer = AllocRecordBuffer();
        FBufferCount = value;
        return;
    }
    if (value < oldCount) {
        // Keep the active record inside the window: drop records before it first, then after.
        while (FRecordCount > value && FActiveRecord > 0) {
            // Rotating slot 0 to the end drops the oldest record. For example, five records with
            // the last one active, shrunk to two: three rotations leave the last two records, with
            // active index 1.
            moveBuffer(0, FRecordCount);
            --FRecordCount;
            --FActiveRecord;
            if (FCurrentRecord >= 0) FCurrentRecord = FCurrentRecord > 0 ? FCurrentRecord - 1 : -1;
        }
        // Records still beyond the new size lie after the active one and are cut off; a cursor
        // index pointing at one of them is reset.
        if (FRecordCount > value) {
            FRecordCount = value;
            if (FCurrentRecord >= value) FCurrentRecord = -1;
        }
        for (int i = value + 1; i <= oldCount; ++i) FreeRecordBuffer(FBuffers[size_t(i)]);
        FBuffers.resize(size_t(value) + 1);
        FBufferCount = value;
    } else {
        // When growing, the spare moves to the new last slot and fresh buffers fill the gap. A
        // browsing window then fetches more records after its contents and then before them.
        TRecordBuffer spare = FBuffers[size_t(oldCount)];
        FBuffers.resize(size_t(value) + 1);
        for (int i = oldCount; i < value; ++i) FBuffers[size_t(i)] = AllocRecordBuffer();
        FBuffers[size_t(value)] = spare;
        FBufferCount = value;
        if (FState == TDataSetState::dsBrowse && FRecordCount > 0) {
            getNextRecords();
            getPriorRecords();
        }
    }
    DataEvent(TDataEvent::deDataSetChange, 0);
}

// Moves a buffer pointer to another slot and shifts the ones in between; no record data is copied.
// For example, moving 0 to 3 in ABCD gives BCDA.
void TDataSet::moveBuffer(int from, int to) {
    if (from == to) return;
    TRecordBuffer b = FBuffers[size_t(from)];
    FBuffers.erase(FBuffers.begin() + from);
    FBuffers.insert(FBuffers.begin() + to, b);
}

// Forgets every buffered record without freeing any buffer or moving the cursor.
void TDataSet::ClearBuffers() {
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = FEOF = true;
}

// Positions the underlying cursor on the record held in a buffer, according to that buffer's
// bookmark flag. Fetched and inserted records are reached through their record; BOF and EOF
// markers move to the first or the last record. Nothing happens when the cursor is already known
// to be there.
void TDataSet::setCurrentRecord(int index) {
    if (FCurrentRecord == index) return;
    TRecordBuffer b = FBuffers[size_t(index)];
    switch (GetBookmarkFlag(b)) {
        case TBookmarkFlag::bfCurrent:
        case TBookmarkFlag::bfInserted: InternalSetToRecord(b); break;
        case TBookmarkFlag::bfBOF: InternalFirst(); break;
        case TBookmarkFlag::bfEOF: InternalLast(); break;
    }
    FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
    if (FRecordCount > 0) setCurrentRecord(FActiveRecord);
}

// Fetches the record after the last buffered one into the spare slot. When the window is full, the
// oldest record rotates out and the active index drops by one, so it still names the same record.
bool TDataSet::getNextRecord() {
    TGetMode mode = TGetMode::gmNext;
    if (FRecordCount > 0) {
        setCurrentRecord(FRecordCount - 1);
        if (FState == TDataSetState::dsInsert && FCurrentRecord == FActiveRecord &&
            GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent)
            mode = TGetMode::gmCurrent;
    }
    const bool ok = GetRecord(FBuffers[size_t(FRecordCount)], mode, true) == TGetResult::grOK;
    if (ok) {
        if (FRecordCount == 0) {
            FRecordCount = 1;
            FActiveRecord = 0;
        } else if (FRecordCount < FBufferCount) {
            ++FRecordCount;
        } else {
            moveBuffer(0, FRecordCount);
            if (FActiveRecord > 0) --FActiveRecord;
        }
        FCurrentRecord = FRecordCount - 1;
        GetCalcFields(FBuffers[size_t(FCurrentRecord)]);
    } else {
        CursorPosChanged();
    }
    return ok;
}

// Fetches the record before the first buffered one, and the spare moves to slot 0. The active
// index moves up so it names the same record, unless that was the last record, which a full window
// drops.
bool TDataSet::getPriorRecord() {
    if (FRecordCount > 0) setCurrentRecord(0);
    const bool ok = GetRecord(FBuffers[size_t(FRecordCount)], TGetMode::gmPrior, true) == TGetResult::grOK;
    if (ok) {
        if (FRecordCount == 0) {
            FRecordCount = 1;
            FActiveRecord = 0;
        } else {
            moveBuffer(FRecordCount, 0);
            if (FRecordCount < FBufferCount) ++FRecordCount;
            if (FActiveRecord < FRecordCount - 1) ++FActiveRecord;
        }
        FCurrentRecord = 0;
        GetCalcFields(FBuffers[0]);
    } else {
        CursorPosChanged();
    }
    return ok;
}

// Keeps fetching in one direction until the window is full or the cursor runs out of records.
void TDataSet::getNextRecords() {
    while (FRecordCount < FBufferCount && getNextRecord()) {
    }
}

void TDataSet::getPriorRecords() {
    while (FRecordCount < FBufferCount && getPriorRecord()) {
    }
}

// Links first write their pending edits through deCheckBrowseMode. An edit or insert then posts if
// anything was modified, and is cancelled otherwise.
void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(TDataEvent::deCheckBrowseMode, 0);
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) {
        UpdateRecord();
        if (FModified) Post();
        else Cancel();
    }
}

// Rebuilds the window from the first record by fetching forward, with the first record active. On
// failure the links still receive a data set change before the exception continues.
void TDataSet::First() {
    CheckBrowseMode();
    fire(BeforeScroll);
    ClearBuffers();
    try {
        InternalFirst();
        getNextRecord();
        getNextRecords();
    } catch (...) {
        DataEvent(TDataEvent::deDataSetChange, 0);
        throw;
    }
    FBOF = true;
    // EOF is set only when nothing was fetched, that is, when the set is empty.
    FEOF = FRecordCount == 0;
    DataEvent(TDataEvent::deDataSetChange, 0);
    fire(AfterScroll);
}

void TDataSet::Last() {
    CheckBrowseMode();
    fire(BeforeScroll);
    ClearBuffers();
    try {
        InternalLast();
        getPriorRecord();
        getPriorRecords();
    } catch (...) {
        DataEvent(TDataEvent::deDataSetChange, 0);
        throw;
    }
    FEOF = true;
    FBOF = FRecordCount == 0;
    // Records were fetched backwards, so the last record sits at the end of the window and is made
    // active.
    FActiveRecord = std::max(0, FRecordCount - 1);
    DataEvent(TDataEvent::deDataSetChange, 0);
    fire(AfterScroll);
}

// Moves one record at a time, within the window where possible and by fetching past its edges
// otherwise. Returns the signed distance actually moved, which falls short when BOF or EOF is
// reached.
int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int result = 0;
    if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
        fire(BeforeScroll);
        FBOF = FEOF = false;
        const int oldCount = FRecordCount;
        int scroll = 0;
        while (distance > 0) {
            if (FActiveRecord < FRecordCount - 1) {
                ++FActiveRecord;
            } else {
                // Each fetch into a full window shifts its contents by one, and scroll counts
                // these shifts so links can move their first record to match: negative going
                // forward, positive going back. For example, a full window of three with the last
                // record active, moved by 2, gives scroll -2 and result 2.
                const bool full = FRecordCount >= FBufferCount;
                if (!getNextRecord()) {
                    FEOF = true;
                    break;
                }
                if (full) --scroll;
                FActiveRecord = FRecordCount - 1;
            }
            --distance;
            ++result;
        }
        while (distance < 0) {
            if (FActiveRecord > 0) {
                --FActiveRecord;
            } else {
                const bool full = FRecordCount >= FBufferCount;
                if (!getPriorRecord()) {
                    FBOF = true;
                    break;
                }
                if (full) ++scroll;
                FActiveRecord = 0;
            }
            ++distance;
            --result;
        }
        // A window that grew cannot be described as a scroll, so the links rebuild instead.
        if (FRecordCount != oldCount) DataEvent(TDataEvent::deDataSetChange, 0);
        else DataEvent(TDataEvent::deDataSetScroll, scroll);
        fire(AfterScroll);
    }
    return result;
}

// Rebuilds the window around the cursor's record. An exact resync demands the record the cursor is
// on and raises otherwise. An inexact one falls back to the next and then the prior record, and
// empties the window when none is left.
void TDataSet::Resync(bool exact, bool center) {
    if (exact) {
        CursorPosChanged();
        if (GetRecord(FBuffers[size_t(FRecordCount)], TGetMode::gmCurrent, true) != TGetResult::grOK)
            DatabaseError("Record not found", this);
    } else {
        if (FRecordCount > 0) setCurrentRecord(FActiveRecord);
        TRecordBuffer spare = FBuffers[size_t(FRecordCount)];
        if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
            GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
            GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
            ClearBuffers();
            DataEvent(TDataEvent::deDataSetChange, 0);
            return;
        }
    }
    // Gives the number of records to keep before the fetched one: half the window when centering
    // (2 for a window of 5), otherwise the active row's index, so the record stays on the same
    // row.
    int before = center ? (FBufferCount - 1) / 2 : FActiveRecord;
    // The record just fetched into the spare becomes the only buffered record, in slot 0.
    moveBuffer(FRecordCount, 0);
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBOF = FEOF = false;
    GetCalcFields(FBuffers[0]);
    try {
        while (before > 0 && getPriorRecord()) --before;
        getNextRecords();
        getPriorRecords();
    } catch (...) {
        DataEvent(TDataEvent::deDataSetChange, 0);
        throw;
    }
    DataEvent(TDataEvent::deDataSetChange, 0);
}

// Pending edits are resolved and the cursor is placed on the active record before the descendant
// refreshes. The inexact resync can then find that record, or its nearest neighbour, again.
void TDataSet::Refresh() {
    CheckBrowseMode();
    UpdateCursorPos();
    InternalRefresh();
    Resync(false, false);
}

// Indexes outside the buffered records are ignored.
void TDataSet::SetActiveRecordIndex(int index) {
    if (index >= 0 && index < FRecordCount) FActiveRecord = index;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
    if (FBuffers.empty()) return nullptr;
    // The index is clamped to the window, spare slot included; the result is null before any
    // buffer exists.
    return FBuffers[size_t(std::clamp(FActiveRecord, 0, FBufferCount))];
}

// Gives the buffer that the current state works on. Browsing a non-empty set, editing or inserting
// use the active window row. Calculation and filter states use the buffer given to SetTempState or
// GetCalcFields. All other states have none.
TRecordBuffer TDataSet::ActiveRecordBuffer() {
    switch (FState) {
        case TDataSetState::dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsNewValue: return ActiveBuffer();
        case TDataSetState::dsCalcFields:
        case TDataSetState::dsInternalCalc:
        case TDataSetState::dsFilter: return FCalcBuffer;
        default: return nullptr;
    }
}

void TDataSet::SetTempState(TDataSetState state, TRecordBuffer buffer) {
    FState = state;
    FCalcBuffer = buffer;
}

// Runs OnCalcFields in dsCalcFields with the given buffer current, so the handler's field writes
// land in that buffer. The previous state and buffer are restored afterwards, also when the
// handler raises. FState is assigned directly, so the links never hear of the temporary state.
void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    if (FCalcFieldsSize == 0 || !OnCalcFields) return;
    const TDataSetState saved = FState;
    TRecordBuffer savedBuffer = FCalcBuffer;
    FState = TDataSetState::dsCalcFields;
    FCalcBuffer = buffer;
    try {
        ClearCalcFields(buffer);
        OnCalcFields(this);
    } catch (...) {
        FState = saved;
        FCalcBuffer = savedBuffer;
        throw;
    }
    FState = saved;
    FCalcBuffer = savedBuffer;
}

// Only a fetched record, while browsing or editing, has a bookmark. An inserted, BOF or EOF
// record, or an empty or closed set, gives an empty one.
TBookmark TDataSet::GetBookmark() {
    if (!Active() || FRecordCount == 0 || (FState != TDataSetState::dsBrowse && FState != TDataSetState::dsEdit))
        return {};
    if (GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return {};
    TBookmark b(static_cast<size_t>(BookmarkSize()));
    GetBookmarkData(ActiveBuffer(), b.data());
    return b;
}

// An empty bookmark is ignored. Otherwise the window is rebuilt centred on the target, and Resync
// raises when that record no longer exists.
void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    fire(BeforeScroll);
    InternalGotoBookmark(bookmark.data());
    Resync(true, true);
    fire(AfterScroll);
}

int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// Every change of state clears FModified and notifies the links; setting the same state again does
// neither.
void TDataSet::SetState(TDataSetState value) {
    if (FState == value) return;
    FState = value;
    FModified = false;
    DataEvent(TDataEvent::deUpdateState, 0);
}

// A new record is initialized, its calculated part is cleared and it is flagged as inserted;
// Insert and Append then adjust the flag.
void TDataSet::initRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::Edit() {
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
    // Editing an empty set starts an insert instead.
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    if (!GetCanModify()) DatabaseError(SDataSetReadOnly, this);
    fire(BeforeEdit);
    // The cursor is placed on the active record before the descendant starts editing it.
    UpdateCursorPos();
    InternalEdit();
    GetCalcFields(ActiveBuffer());
    SetState(TDataSetState::dsEdit);
    DataEvent(TDataEvent::deRecordChange, 0);
    fire(AfterEdit);
}

void TDataSet::beginInsertAppend() {
    CheckBrowseMode();
    if (!GetCanModify()) DatabaseError(SDataSetReadOnly, this);
    fire(BeforeInsert);
    fire(BeforeScroll);
}

void TDataSet::endInsertAppend() {
    SetState(TDataSetState::dsInsert);
    try {
        // If OnNewRecord raises, the unposted record is abandoned: the temporary buffer is
        // replaced, the state returns to browse and the window is rebuilt before the exception
        // continues.
        if (OnNewRecord) OnNewRecord(this);
    } catch (...) {
        UpdateCursorPos();
        FreeRecordBuffer(FTempBuffer);
        FTempBuffer = AllocRecordBuffer();
        SetState(TDataSetState::dsBrowse);
        Resync(false, false);
        throw;
    }
    // Values assigned in OnNewRecord set FModified through field change events. Clearing it
    // afterwards makes CheckBrowseMode cancel, rather than post, an insert that holds only those
    // defaults.
    FModified = false;
    DataEvent(TDataEvent::deDataSetChange, 0);
    DoAfterInsert();
    fire(AfterScroll);
}

// The spare buffer rotates into the active row, so the new record appears before the current one,
// which moves down a row. The new record carries the current record's bookmark, or is flagged BOF
// in an empty set. In a full window the count stays the same and the last record drops out.
void TDataSet::Insert() {
    beginInsertAppend();
    const TBookmark oldCurrent = GetBookmark();
    moveBuffer(FRecordCount, FActiveRecord);
    TRecordBuffer b = ActiveBuffer();
    initRecord(b);
    if (FRecordCount == 0) SetBookmarkFlag(b, TBookmarkFlag::bfBOF);
    else if (!oldCurrent.empty()) SetBookmarkData(b, oldCurrent.data());
    if (FRecordCount < FBufferCount) ++FRecordCount;
    InternalInsert();
    endInsertAppend();
}

// Discards the window and starts it with the new record, flagged EOF, in slot 0. It then fetches
// backwards to fill the rows before it, which leaves the new record last and active.
void TDataSet::Append() {
    beginInsertAppend();
    ClearBuffers();
    TRecordBuffer b = FBuffers[0];
    initRecord(b);
    SetBookmarkFlag(b, TBookmarkFlag::bfEOF);
    FRecordCount = 1;
    FBOF = false;
    getPriorRecords();
    FActiveRecord = FRecordCount - 1;
    InternalInsert();
    endInsertAppend();
}

// dsSetKey is accepted too. deUpdateRecord lets each link write its pending value into the record.
void TDataSet::UpdateRecord() {
    if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert && FState != TDataSetState::dsSetKey)
        DatabaseError(SNotEditing, this);
    DataEvent(TDataEvent::deUpdateRecord, 0);
}

void TDataSet::Post() {
    UpdateRecord();
    // Reached in dsSetKey, which UpdateRecord accepts but which has nothing to post.
    if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
    DataEvent(TDataEvent::deCheckBrowseMode, 0);
    fire(BeforePost);
    // Posting needs the cursor on the active record. Afterwards the set returns to browse, and the
    // window is rebuilt around the posted record or its nearest neighbour.
    UpdateCursorPos();
    InternalPost();
    SetState(TDataSetState::dsBrowse);
    Resync(false, false);
    fire(AfterPost);
}

void TDataSet::Cancel() {
    if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
    DataEvent(TDataEvent::deCheckBrowseMode, 0);
    fire(BeforeCancel);
    UpdateCursorPos();
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    Resync(false, false);
    fire(AfterCancel);
}

void TDataSet::Delete() {
    CheckActive();
    // Deleting a record that was inserted but not yet posted only cancels it.
    if (FState == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (FRecordCount == 0) DatabaseError(SDataSetEmpty, this);
    DataEvent(TDataEvent::deCheckBrowseMode, 0);
    fire(BeforeDelete);
    fire(BeforeScroll);
    UpdateCursorPos();
    InternalDelete();
    SetState(TDataSetState::dsBrowse);
    Resync(false, false);
    fire(AfterDelete);
    fire(AfterScroll);
}

// Matches field names case-insensitively in field order; a miss gives null.
TField* TDataSet::FindField(std::string_view name) const {
    for (const auto& f : FFields)
        if (rtl::SameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

// Works like FindField but raises, naming the set, when the field is missing.
TField* TDataSet::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (!f) DatabaseError(rtl::Format(SFieldNotFound, std::string(name).c_str()), this);
    return f;
}

TField* TDataSet::AddField(std::unique_ptr<TField> field) {
    FFields.push_back(std::move(field));
    return FFields.back().get();
}

void TDataSet::InitFieldDefs() { InternalInitFieldDefs(); }

// Creates one plain data field per definition, in definition order, each carrying its required
// flag.
void TDataSet::CreateFields() {
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& d = FFieldDefs.Items(i);
        auto f = std::make_unique<TField>(this, d.Name, d.DataType, d.Size, d.FieldNo);
        f->Required = d.Required;
        AddField(std::move(f));
    }
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
    // A field change marks the record modified and runs the field's OnChange before any source
    // hears of it. When a data field changed outside a calculation, the calculated fields are
    // recomputed first; the dsCalcFields test keeps OnCalcFields from triggering itself.
    if (event == TDataEvent::deFieldChange) {
        FModified = true;
        auto* f = reinterpret_cast<TField*>(info);
        if (f && f->FieldKind() == TFieldKind::fkData && FCalcFieldsSize > 0 && FState != TDataSetState::dsCalcFields)
            GetCalcFields(ActiveBuffer());
        if (f) f->Change();
    }
    // Sources are notified from a copy of the list, so a handler that attaches or detaches a
    // source does not disturb the loop.
    const std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* s : sources) s->notifyLinks(event, info);
}

// ---- data sources and links -----------------------------------------------------

TDataSource::~TDataSource() {
    // Detaches from its set and leaves every link without a source, so neither refers to this
    // source afterwards.
    SetDataSet(nullptr);
    for (TDataLink* l : FLinks) l->FDataSource = nullptr;
}

// Moves this source from the old set's list to the new set's list, then refreshes every link's
// active and editing state. An active set also resizes its window for the links it has gained.
void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    if (FDataSet) {
        auto& v = FDataSet->FDataSources;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FDataSet = dataSet;
    if (FDataSet) FDataSet->FDataSources.push_back(this);
    for (TDataLink* l : FLinks) l->updateState();
    if (FDataSet && FDataSet->Active()) FDataSet->updateBufferCount();
}

void TDataSource::Edit() {
    if (AutoEdit && FDataSet && FDataSet->State() == TDataSetState::dsBrowse) FDataSet->Edit();
}

void TDataSource::notifyLinks(TDataEvent event, intptr_t info) {
    if (event == TDataEvent::deUpdateState && OnStateChange) OnStateChange(this);
    // OnDataChange receives the changed field only for a field change; record, data set and scroll
    // changes pass null.
    if ((event == TDataEvent::deFieldChange || event == TDataEvent::deRecordChange ||
         event == TDataEvent::deDataSetChange || event == TDataEvent::deDataSetScroll) &&
        OnDataChange)
        OnDataChange(this, event == TDataEvent::deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
    if (event == TDataEvent::deUpdateRecord && OnUpdateData) OnUpdateData(this);
    // Links are notified from a copy for the same reason as sources.
    const std::vector<TDataLink*> links = FLinks;
    for (TDataLink* l : links) l->dataEvent(event, info);
}

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source) {
    if (source == FDataSource) return;
    if (FDataSource) {
        auto& v = FDataSource->FLinks;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FDataSource = source;
    if (FDataSource) FDataSource->FLinks.push_back(this);
    updateState();
}

// A link is active only with an enabled source on an active set, and editing only while that set
// edits or inserts. EditingChanged fires only when the editing flag flips.
void TDataLink::updateState() {
    TDataSet* ds = DataSet();
    const bool active = FDataSource && FDataSource->Enabled && ds && ds->Active();
    setActive(active);
    const bool editing = active && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
    if (editing != FEditing) {
        FEditing = editing;
        EditingChanged();
    }
}

void TDataLink::setActive(bool value) {
    if (value == FActive) return;
    FActive = value;
    if (value) {
        // A newly active link starts viewing at the first buffered record and grows the set's
        // window if it needs more rows.
        FFirstRecord = 0;
        if (DataSet()->BufferCount() < FBufferCount) DataSet()->updateBufferCount();
        updateRange();
    }
    ActiveChanged();
}

void TDataLink::SetBufferCount(int value) {
    // Every link needs at least one row.
    if (value < 1) value = 1;
    if (value == FBufferCount) return;
    FBufferCount = value;
    if (FActive) {
        DataSet()->updateBufferCount();
        updateRange();
    }
}

// Keeps the link's slice, FFirstRecord up to FFirstRecord + FBufferCount, over the active record
// and inside the buffered records. For example, with 3 rows, 5 buffered records, active index 4
// and first 0, the active record lies past the slice; first becomes 2 and the link's active row is
// 2.
void TDataLink::updateRange() {
    TDataSet* ds = DataSet();
    const int active = ds->ActiveRecordIndex();
    const int count = ds->BufferedRecordCount();
    if (FFirstRecord > active) FFirstRecord = active;
    if (FFirstRecord + FBufferCount <= active) FFirstRecord = active - FBufferCount + 1;
    if (FFirstRecord + FBufferCount > std::max(count, FBufferCount)) FFirstRecord = std::max(0, count - FBufferCount);
    if (FFirstRecord > active) FFirstRecord = active;
    if (FFirstRecord < 0) FFirstRecord = 0;
}

// Gives the active row relative to the link's slice, or 0 when the link is inactive.
int TDataLink::ActiveRecord() const {
    if (!FActive) return 0;
    return DataSet()->ActiveRecordIndex() - FFirstRecord;
}

// Converts a slice row back to the set's window index.
void TDataLink::SetActiveRecord(int value) {
    if (FActive) DataSet()->SetActiveRecordIndex(value + FFirstRecord);
}

int TDataLink::RecordCount() const {
    if (!FActive) return 0;
    // Gives the rows actually available in the slice, from 0 up to the link's buffer count.
    return std::clamp(DataSet()->BufferedRecordCount() - FFirstRecord, 0, FBufferCount);
}

// Asks the source to start editing unless the link is read-only, and reports whether the set is
// now editing.
bool TDataLink::Edit() {
    if (!ReadOnly && FDataSource) FDataSource->Edit();
    return FEditing;
}

void TDataLink::UpdateRecord() {
    // FUpdating suppresses RecordChanged while UpdateData writes the link's values back, so the
    // change events this causes do not return to this link. The flag is cleared on failure too.
    FUpdating = true;
    try {
        UpdateData();
    } catch (...) {
        FUpdating = false;
        throw;
    }
    FUpdating = false;
}

void TDataLink::dataEvent(TDataEvent event, intptr_t info) {
    // Inactive links handle state changes too, since a state change may be what makes the link
    // active.
    if (event == TDataEvent::deUpdateState) {
        updateState();
        return;
    }
    if (!FActive) return;
    switch (event) {
        case TDataEvent::deFieldChange:
        case TDataEvent::deRecordChange:
            if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
            break;
        case TDataEvent::deDataSetChange:
            updateRange();
            DataSetChanged();
            break;
        case TDataEvent::deDataSetScroll: {
            const int oldFirst = FFirstRecord;
            // The set's scroll count shifts this slice by the same amount, and updateRange then
            // puts it back over the active record; DataSetScrolled receives the net shift.
            FFirstRecord += int(info);
            updateRange();
            DataSetScrolled(FFirstRecord - oldFirst);
            break;
        }
        case TDataEvent::deLayoutChange: LayoutChanged(); break;
        case TDataEvent::deUpdateRecord: UpdateRecord(); break;
        case TDataEvent::deCheckBrowseMode: CheckBrowseMode(); break;
        default: break;
    }
}

void TMasterDataLink::SetFieldNames(const std::string& names) {
    // The new names take effect at once, because ActiveChanged runs again.
    FFieldNames = names;
    ActiveChanged();
}

// Resolves the semicolon-separated names, trimmed and with empty entries skipped, so "ID; Code;"
// gives ID and Code. A single unknown name makes the whole list empty, and so does a closed set.
std::vector<TField*> TMasterDataLink::Fields() const {
    std::vector<TField*> out;
    TDataSet* ds = DataSet();
    if (!ds || !ds->Active()) return out;
    size_t start = 0;
    // Using <= lets the segment after the last semicolon, or the whole string when there is none,
    // be read.
    while (start <= FFieldNames.size()) {
        size_t end = FFieldNames.find(';', start);
        if (end == std::string::npos) end = FFieldNames.size();
        const std::string name = rtl::Trim(FFieldNames.substr(start, end - start));
        if (!name.empty()) {
            TField* f = ds->FindField(name);
            if (!f) return {};
            out.push_back(f);
        }
        start = end + 1;
    }
    return out;
}

// Acts only while the detail set is active: a usable master runs OnMasterChange, otherwise
// OnMasterDisable runs.
void TMasterDataLink::ActiveChanged() {
    if (!FDetail->Active()) return;
    if (Active() && !Fields().empty()) {
        if (OnMasterChange) OnMasterChange(this);
    } else if (OnMasterDisable) {
        OnMasterDisable(this);
    }
}

// The detail resolves its pending edits when the master asks for browse mode.
void TMasterDataLink::CheckBrowseMode() {
    if (FDetail->Active()) FDetail->CheckBrowseMode();
}

// Reacts to a whole-record change or to a change in one of the master fields; changes to other
// fields are ignored.
void TMasterDataLink::RecordChanged(TField* field) {
    if (!FDetail->Active() || !OnMasterChange) return;
    const auto fields = Fields();
    if (fields.empty()) return;
    if (field && std::find(fields.begin(), fields.end(), field) == fields.end()) return;
    OnMasterChange(this);
}

}  // namespace db
