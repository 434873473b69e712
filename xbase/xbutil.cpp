/*
 * Implements the typed value TxbVariant, the chunked record bitmap TxbHugeSet, and the name and
 * buffer helpers. A TxbVariant keeps a byte buffer whose size is its capacity, a separate length
 * and a type tag. Each setter sizes the buffer through SetLength and then stamps the type. The As*
 * readers convert from whatever type is stored, and use the process-wide date converter for text
 * dates and for display. TxbHugeSet maps record numbers to bits in fixed chunks, each allocated
 * the first time a bit in it is set or toggled.
 */
#include "xbase/xbutil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace xbase {

// ---- TxbVariant ------------------------------------------------------------------------

TxbVariant::TxbVariant(int32_t capacity) {
    // A capacity of zero or less leaves the buffer unallocated; FLength is 0 either way, so the
    // variant starts empty.
    if (capacity > 0) FData.assign(size_t(capacity), 0);
}

bool TxbVariant::Assign(const TxbVariant* source) {
    // A null source clears this variant and reports false. Copying a variant onto itself copies
    // nothing and reports true.
    if (!source) {
        Clear();
        return false;
    }
    if (source == this) return true;
    // Keeps this buffer when it is large enough.
    FData = source->FData;
    FLength = source->FLength;
    FType = source->FType;
    return true;
}

void TxbVariant::Clear() {
    // release frees any heap storage and makes the size, and so the capacity, zero. IsEmpty then
    // holds until a setter grows the buffer again.
    FData.release();
    FLength = 0;
    FType = TxbVarType::None;
}

void TxbVariant::SetLength(int32_t n) {
    // The buffer only grows; shortening keeps both the capacity and the old bytes past the new
    // length.
    if (n < 0) n = 0;
    if (int32_t(FData.size()) < n) {
        FData.resize(size_t(n), 0);
        // Growing drops the type, so every caller sets FType again after SetLength. Bytes added by
        // the resize are zero.
        FType = TxbVarType::None;
    }
    FLength = n;
}

void TxbVariant::SetText(const char* text) { SetText(text, text ? int32_t(std::strlen(text)) : 0); }

void TxbVariant::SetText(const char* text, int32_t count) {
    // A null pointer or a negative count stores an empty Text value.
    if (!text || count < 0) count = 0;
    SetLength(count);
    if (count) std::memmove(FData.data(), text, size_t(count));
    FType = TxbVarType::Text;
}

void TxbVariant::SetFloat(double value) {
    SetLength(8);
    // The double's eight bytes are stored in host byte order, and readValue reads them back the
    // same way.
    std::memcpy(FData.data(), &value, 8);
    FType = TxbVarType::Float;
}

void TxbVariant::SetJulian(int32_t day) {
    SetLength(4);
    std::memcpy(FData.data(), &day, 4);
    FType = TxbVarType::Julian;
}

void TxbVariant::SetBoolean(bool value) {
    SetLength(1);
    FData[0] = value ? 1 : 0;
    FType = TxbVarType::Boolean;
}

void TxbVariant::SetRaw(const void* bytes, int32_t count) {
    if (!bytes || count < 0) count = 0;
    SetLength(count);
    if (count) std::memmove(FData.data(), bytes, size_t(count));
    FType = TxbVarType::Raw;
}

void TxbVariant::AppendRaw(const void* bytes, int32_t count) {
    if (!bytes || count <= 0) return;
    const int32_t old = FLength;
    // This check runs before anything changes. For example, a length of INT32_MAX-2 plus 5 bytes
    // would wrap the int32 length.
    if (int64_t(old) + count > INT32_MAX) throw EXbError("Variant too large");
    // The bytes may point into our own buffer, which SetLength can move.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
    SetLength(old + count);
    std::memcpy(FData.data() + old, copy.data(), size_t(count));
    // The result is Raw even when the variant held Text before.
    FType = TxbVarType::Raw;
}

template <class V>
V TxbVariant::readValue() const {
    uint8_t b[sizeof(V)] = {};
    // At most FLength bytes are copied, and the rest stay zero. A two-byte Raw value read as
    // int32_t gives those two bytes with zero high bytes.
    std::memcpy(b, FData.data(), std::min<size_t>(sizeof(V), size_t(FLength)));
    V v;
    std::memcpy(&v, b, sizeof(V));
    return v;
}

bool TxbVariant::AsBoolean() const {
    if (IsEmpty()) return false;
    switch (FType) {
        case TxbVarType::Text: return IsTrueChar(char(FData[0]));
        // Only the integer part counts, so 0.7 is false and -1.2 is true. Julian values fall to
        // the default and read as false.
        case TxbVarType::Float: return std::trunc(readValue<double>()) != 0;
        case TxbVarType::Boolean:
        case TxbVarType::Raw: return FData[0] != 0;
        default: return false;
    }
}

int32_t TxbVariant::AsJulian() const {
    if (IsEmpty()) return 0;
    switch (FType) {
        // Text is parsed with the user's short date format and can raise EConvertError.
        case TxbVarType::Text: return DBFDate().TextToJulian(Bytes());
        case TxbVarType::Float: {
            double v = std::trunc(readValue<double>());
            // The value is truncated: 2451545.9 gives 2451545. Zero, negatives and NaN give 0 (no
            // date), and anything above INT32_MAX is clamped.
            if (!(v > 0)) return 0;
            return v > double(INT32_MAX) ? INT32_MAX : int32_t(v);
        }
        case TxbVarType::Julian:
        case TxbVarType::Raw: return readValue<int32_t>();
        default: return 0;
    }
}

double TxbVariant::AsFloat() const {
    if (IsEmpty()) return 0;
    switch (FType) {
        case TxbVarType::Text: return rtl::StrToFloat(Bytes());
        case TxbVarType::Float:
        // Raw bytes are read as a double from their first eight bytes, zero-filled if shorter.
        case TxbVarType::Raw: return readValue<double>();
        case TxbVarType::Julian: return readValue<int32_t>();
        case TxbVarType::Boolean: return FData[0] ? 1 : 0;
        default: return 0;
    }
}

std::string TxbVariant::AsString() const {
    if (IsEmpty()) return std::string();
    switch (FType) {
        case TxbVarType::Text:
        case TxbVarType::Raw: return std::string(Bytes());
        case TxbVarType::Float: return rtl::FloatToStr(readValue<double>());
        case TxbVarType::Julian: return DBFDate().JulianToDisplay(readValue<int32_t>());
        case TxbVarType::Boolean: return FData[0] ? "T" : "F";
        default: return std::string();
    }
}

int32_t TxbVariant::AsPChar(char* dest, size_t destSize) const {
    if (!dest || destSize == 0) return 0;
    std::string s = AsString();
    // One byte is kept for the terminator, so a destSize of 1 writes only the terminator and
    // returns 0.
    size_t n = std::min(s.size(), destSize - 1);
    std::memcpy(dest, s.data(), n);
    dest[n] = 0;
    return int32_t(n);
}

int32_t TxbVariant::CopyTo(void* dest, int32_t count) const {
    if (IsEmpty() || !dest || count <= 0) return 0;
    // The bytes are not terminated; the copy is min(count, length) bytes.
    int32_t n = std::min(count, FLength);
    std::memcpy(dest, FData.data(), size_t(n));
    return n;
}

void TxbVariant::Translate(const TxbByteTable* table) {
    // This acts only on non-empty Text. A table maps each byte through it, and a null table
    // upper-cases the bytes instead.
    if (FType != TxbVarType::Text || IsEmpty()) return;
    if (table) {
        for (int32_t i = 0; i < FLength; ++i) FData[size_t(i)] = (*table)[FData[size_t(i)]];
    } else {
        UpperBuffer(reinterpret_cast<char*>(FData.data()), size_t(FLength));
    }
}

void TxbVariant::PadTo(int32_t n) {
    // This only lengthens Text, filling with spaces: "AB" padded to 5 becomes "AB   ".
    if (FType != TxbVarType::Text || n <= FLength) return;
    const int32_t old = FLength;
    SetLength(n);
    std::memset(FData.data() + old, ' ', size_t(n - old));
    // The type is set again because SetLength dropped it if the buffer had to grow.
    FType = TxbVarType::Text;
}

void TxbVariant::TrimRight() {
    if (FType != TxbVarType::Text) return;
    while (FLength > 0 && FData[size_t(FLength - 1)] == ' ') --FLength;
}

int TxbVariant::Compare(const TxbVariant* other, int32_t& comparedCount, const TxbByteTable* collation,
                        int partialResult) const {
    comparedCount = 0;
    if (!other) return 1;
    TxbVarType kind;
    // Types must match, or one side must be Raw, which then takes the other's type. Any other mix
    // throws unless one side is untyped and empty.
    if (FType == other->FType) kind = FType;
    else if (FType == TxbVarType::Raw) kind = other->FType;
    else if (other->FType == TxbVarType::Raw) kind = FType;
    // A cleared variant has no type yet; it is simply empty.
    else if ((FType == TxbVarType::None && IsEmpty()) || (other->FType == TxbVarType::None && other->IsEmpty()))
        kind = TxbVarType::None;
    else throw EXbError(rsVariantMismatch);

    const bool selfEmpty = IsEmpty(), otherEmpty = other->IsEmpty();
    // Empty values sort before any non-empty one, and two empty values are equal.
    if (selfEmpty && otherEmpty) return 0;
    if (selfEmpty) return -1;
    if (otherEmpty) return 1;

    auto sign = [](auto d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); };
    switch (kind) {
        case TxbVarType::Float: {
            double a = readValue<double>(), b = other->readValue<double>();
            return a < b ? -1 : (a > b ? 1 : 0);
        }
        // The 64-bit subtraction keeps far-apart days from overflowing int32.
        case TxbVarType::Julian: return sign(int64_t(readValue<int32_t>()) - other->readValue<int32_t>());
        case TxbVarType::Boolean: {
            if (FData[0] == other->FData[0]) return 0;
            return FData[0] ? 1 : -1;
        }
        default: break;
    }
    // Text, raw bytes, and two untyped values compare byte by byte.
    const bool text = kind == TxbVarType::Text;
    const int32_t common = std::min(FLength, other->FLength);
    // With no collation, or for non-text values, bytes are compared directly.
    if (!(text && collation)) {
        // Plain bytes: the first difference decides.
        const uint8_t *a = FData.data(), *b = other->FData.data();
        const int32_t at = int32_t(std::mismatch(a, a + common, b).first - a);
        if (at < common) {
            // comparedCount is the 1-based position of the first differing byte. When one value is
            // a prefix of the other, it is the common length plus 1.
            comparedCount = at + 1;
            return a[at] < b[at] ? -1 : 1;
        }
        comparedCount = common + 1;
        const int d = sign(int64_t(FLength) - other->FLength);
        // A shorter Text that is a prefix of the other gives sign(partialResult) instead of -1.
        // "AB" against "ABC" with partialResult 0 counts as equal; the short Compare overload
        // passes -1.
        if (d < 0 && text) return sign(partialResult);
        return d;
    }
    // Text with a collation table: each byte is mapped before comparing, and the same prefix rule
    // applies.
    for (int32_t i = 0; i < common; ++i) {
        ++comparedCount;
        uint8_t a = FData[size_t(i)], b = other->FData[size_t(i)];
        if (text && collation) {
            a = (*collation)[a];
            b = (*collation)[b];
        }
        if (a != b) return a < b ? -1 : 1;
    }
    ++comparedCount;
    int d = sign(int64_t(FLength) - other->FLength);
    if (d < 0 && text) return sign(partialResult);
    return d;
}

// ---- TxbHugeSet ---------------------------------------------------------------------------

void TxbHugeSet::Clear() {
    // Allocated chunks are zeroed but kept, so the slot count and AllocatedChunks do not change.
    for (auto& c : FChunks)
        if (c) c->fill(0);
    FHighest = -1;
}

void TxbHugeSet::Change(int32_t n, int operation) {
    if (n < 0) return;
    // For n = 200000 this is chunk 1, byte 25000 % 16384 = 8616, bit 0.
    const size_t chunk = size_t(n / ChunkRecords);
    if (FChunks.size() <= chunk) FChunks.resize(chunk + 1);
    // Chunks no record was ever set in stay unallocated, so a high record number costs one chunk.
    auto& c = FChunks[chunk];
    // Clearing a bit in a chunk that was never allocated allocates nothing.
    if (!c && operation != hsClear) {
        c = std::make_unique<std::array<uint8_t, ChunkBytes>>();
        c->fill(0);
    }
    if (c) {
        uint8_t& byte = (*c)[size_t((n / 8) % ChunkBytes)];
        const uint8_t bit = uint8_t(1u << (n % 8));
        switch (operation) {
            case hsClear: byte &= uint8_t(~bit); break;
            case hsSet: byte |= bit; break;
            case hsToggle: byte ^= bit; break;
            default: break;
        }
    }
    // FHighest rises even when clearing, so Test checks against it as an upper bound only.
    if (n > FHighest) FHighest = n;
}

bool TxbHugeSet::Test(int32_t n) const {
    // Numbers above the highest one touched are false without looking at the chunks.
    if (n < 0 || n > FHighest) return false;
    const size_t chunk = size_t(n / ChunkRecords);
    if (chunk >= FChunks.size() || !FChunks[chunk]) return false;
    return ((*FChunks[chunk])[size_t((n / 8) % ChunkBytes)] >> (n % 8)) & 1;
}

int32_t TxbHugeSet::AllocatedChunks() const {
    int32_t n = 0;
    for (const auto& c : FChunks)
        if (c) ++n;
    return n;
}

// ---- helpers ------------------------------------------------------------------------------

std::string DefaultExtension(std::string_view fileName, std::string_view extension) {
    // The extension is appended only when the name has none.
    if (!rtl::ExtractFileExt(fileName).empty()) return std::string(fileName);
    return std::string(fileName) + std::string(extension);
}

std::string NameWithoutExtension(std::string_view path) {
    // The directory is dropped first, then the extension ExtractFileExt reports.
    std::string name = rtl::ExtractFileName(path);
    return name.substr(0, name.size() - rtl::ExtractFileExt(name).size());
}

void PadBuffer(char* buffer, char c, size_t n) {
    // This never shortens: a string already n bytes or longer is left as it is.
    size_t len = std::strlen(buffer);
    while (len < n) buffer[len++] = c;
    buffer[len] = 0;
}

void TrimBuffer(char* buffer) {
    size_t len = std::strlen(buffer);
    while (len > 0 && buffer[len - 1] == ' ') --len;
    buffer[len] = 0;
}

std::string UpperBytes(std::string_view s) {
    std::string u = rtl::AnsiUpperCase(s);
    // If the locale-aware upper case changes the byte count, plain UpperCase is used instead so
    // that fixed-width buffers keep their length.
    if (u.size() != s.size()) u = rtl::UpperCase(s);
    return u;
}

void UpperBuffer(char* buffer, size_t count) {
    if (!buffer || count == 0) return;
    std::string u = UpperBytes(std::string_view(buffer, count));
    // Exactly count bytes are copied back, which relies on UpperBytes keeping the length.
    std::memcpy(buffer, u.data(), count);
}

}  // namespace xbase
