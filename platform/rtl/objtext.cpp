/*
 * Turns a binary component stream into its indented text form. Run checks the signature and hands
 * the root to convertObject, which reads an object header, its properties through properties, then
 * each child object by recursion until a zero byte. properties passes each value to value, which
 * writes lists, collections and binary data over several lines and sends every other kind to
 * simple for one line. All text gathers in buf and reaches the output stream only through flush,
 * after the whole tree has converted, so a stream that fails with EReadError writes nothing.
 */
#include "platform/rtl/objtext.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/rtl/endian.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/text.h"

namespace rtl {

namespace {

// Shared message for a wrong signature, an unknown value type and nesting past kMaxDepth.
const char* const sInvalidImage = "Invalid stream format";

// The numbering matches the stream's type byte, because valueType casts the raw byte; vaNull (0)
// ends lists and collections. A byte past vaQWord reaches the default case of simple and throws.
enum TValueType : uint8_t {
    vaNull, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent, vaFalse, vaTrue, vaBinary, vaSet,
    vaLString, vaNil, vaCollection, vaSingle, vaCurrency, vaDate, vaWString, vaInt64, vaUTF8String, vaUString,
    vaQWord
};

// Checked in value, simple and convertObject, so a deeply nested stream ends in EReadError instead
// of unbounded recursion.
constexpr int kMaxDepth = 200;  // nesting of objects, lists and collections

class Converter {
public:
    Converter(TStream& in, TStream& out) : in(in), out(out) {}

    void Run() {
        char sig[4];
        read(sig, 4);
        if (std::memcmp(sig, "TPF0", 4) != 0) throw EReadError(sInvalidImage);
        convertObject(0);
        flush();
    }

private:
    void read(void* buf, int64_t n) { in.ReadBuffer(buf, n); }
    uint8_t byte() {
        uint8_t b;
        read(&b, 1);
        return b;
    }
    TValueType valueType() { return TValueType(byte()); }
    // A length byte, then that many bytes; a zero length gives an empty string, which properties
    // and the set reader take as their end mark.
    std::string shortString() {
        uint8_t n = byte();
        std::string s(n, '\0');
        if (n) read(s.data(), n);
        return s;
    }
    // A counted block whose length is checked against what the stream still holds.
    std::string block(int64_t n) {
        // The length is compared with the remaining bytes before the string is allocated, so a
        // count of 0xFFFFFFFF with ten bytes left throws at once.
        if (n < 0 || n > in.GetSize() - in.GetPosition()) throw EReadError("Stream read error");
        std::string s(size_t(n), '\0');
        if (n) read(s.data(), n);
        return s;
    }
    uint32_t u32() {
        uint8_t b[4];
        read(b, 4);
        return LoadLE32(b);
    }
    // Each width is sign-extended to 64 bits: a vaInt8 byte 0xFF gives -1.
    int64_t integer(TValueType t) {
        uint8_t b[8];
        switch (t) {
            case vaInt8: return int8_t(byte());
            case vaInt16: read(b, 2); return int16_t(LoadLE16(b));
            case vaInt32: return int32_t(u32());
            case vaInt64: read(b, 8); return int64_t(LoadLE64(b));
            default: throw EReadError(sInvalidImage);
        }
    }
    // An 80-bit extended: 64-bit mantissa with explicit integer bit, 15-bit exponent biased by
    // 16383, and sign. The value is mant × 2^(exp − 16383 − 63); 1.0 has mant 2^63 and exp 16383,
    // giving 2^63 × 2^-63.
    long double extended() {
        uint8_t b[10];
        read(b, 10);
        uint64_t mant = LoadLE64(b);
        uint16_t se = LoadLE16(b + 8);
        int exp = se & 0x7FFF;
        if (exp == 0 && mant == 0) return (se & 0x8000) ? -0.0L : 0.0L;
        // Shifting out the integer bit leaves only fraction bits: any set one means NaN, none
        // means infinity.
        if (exp == 0x7FFF) return mant << 1 ? NAN : (se & 0x8000) ? -INFINITY : INFINITY;
        long double v = std::ldexp((long double)mant, exp - 16383 - 63);
        return (se & 0x8000) ? -v : v;
    }

    // Two spaces per indent level; every line ends in CR LF.
    void line(int indent, const std::string& text) {
        buf.append(size_t(indent) * 2, ' ');
        buf += text;
        buf += "\r\n";
    }
    // Closes a list, collection or data block on the last line written.
    void closeLast(const char* bracket) { buf.insert(buf.size() - 2, bracket); }
    // Writes the whole text in one call, then empties the buffer.
    void flush() {
        if (!buf.empty()) out.WriteBuffer(buf.data(), int64_t(buf.size()));
        buf.clear();
    }

    // Rewrites the C exponent: "1e+20" becomes "1E+20" and "1.5e-07" becomes "1.5E-7", since atoi
    // drops the leading zero.
    static std::string floatText(long double v) {
        if (std::isnan(v)) return "NAN";
        if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
        // fifteen significant digits, general format, as the class library's float text
        char s[64];
        std::snprintf(s, sizeof s, "%.15Lg", v);
        std::string t = s;
        size_t e = t.find('e');
        if (e != std::string::npos) {
            std::string mant = t.substr(0, e), ex = t.substr(e + 1);
            int n = std::atoi(ex.c_str());
            t = mant + "E" + (n < 0 ? "-" : "+") + std::to_string(n < 0 ? -n : n);
        }
        return t;
    }

    // A string in quotes; control characters and non-ASCII characters as #n.
    static std::string quoted(const std::u32string& s) {
        // Runs of printable ASCII go inside quotes and every other code point becomes #n in
        // decimal: "a", tab, "b" gives 'a'#9'b', and "it's" gives 'it''s'. An empty string gives
        // ''.
        std::string r;
        bool inQuote = false;
        for (char32_t c : s) {
            if (c >= ' ' && c < 0x7F) {
                if (!inQuote) r += '\'';
                inQuote = true;
                if (c == '\'') r += "''";
                else r += char(c);
            } else {
                if (inQuote) r += '\'';
                inQuote = false;
                r.append("#").append(std::to_string(uint32_t(c)));
            }
        }
        if (inQuote) r += '\'';
        if (r.empty()) r = "''";
        return r;
    }
    // Each byte becomes its own code point, so a byte 0xE9 prints as #233.
    static std::u32string bytes(const std::string& s) {
        std::u32string r;
        for (unsigned char c : s) r += char32_t(c);
        return r;
    }
    // Code points of UTF-16 text, surrogate pairs joined.
    static std::u32string codePoints(std::u16string_view w) {
        // D83D followed by DE00 joins to 0x1F600; a surrogate without its partner stays a code
        // point of its own.
        std::u32string r;
        for (size_t i = 0; i < w.size(); ++i) {
            char32_t u = w[i];
            if (u >= 0xD800 && u < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (char32_t(w[i + 1]) - 0xDC00);
                ++i;
            }
            r += u;
        }
        return r;
    }
    static std::u32string utf8(const std::string& s) { return codePoints(Utf8ToWide(s)); }
    std::u32string wide(int64_t count) {
        // count is in UTF-16 units; comparing it with half the remaining bytes before doubling
        // keeps count * 2 within the stream size.
        if (count < 0 || count > (in.GetSize() - in.GetPosition()) / 2) throw EReadError("Stream read error");
        std::string raw = block(count * 2);
        std::u16string w(size_t(count), u'\0');
        for (size_t i = 0; i < w.size(); ++i) w[i] = char16_t(LoadLE16(reinterpret_cast<const uint8_t*>(raw.data()) + 2 * i));
        return codePoints(w);
    }

    // A property value (or list element) with what comes before it on its line; lists,
    // collections and binary data go on lines of their own.
    void value(TValueType t, const std::string& head, int indent, int depth) {
        // head is "Name = " for a property and empty for a list element.
        if (depth > kMaxDepth) throw EReadError(sInvalidImage);
        switch (t) {
            case vaList: {
                line(indent, head + "(");
                for (;;) {
                    TValueType e = valueType();
                    if (e == vaNull) break;
                    value(e, "", indent + 1, depth + 1);
                }
                // An empty list closes on its opening line, giving "Items = ()".
                closeLast(")");
                return;
            }
            // Each item is an optional integer index, then a vaList marker, then properties up to
            // an empty name: index 3 gives "item [3]".
            case vaCollection: {
                line(indent, head + "<");
                for (;;) {
                    TValueType e = valueType();
                    if (e == vaNull) break;
                    std::string item = "item";
                    if (e == vaInt8 || e == vaInt16 || e == vaInt32 || e == vaInt64) {
                        item += " [" + std::to_string(integer(e)) + "]";
                        e = valueType();
                    }
                    if (e != vaList) throw EReadError(sInvalidImage);
                    line(indent + 1, item);
                    properties(indent + 2, depth + 1);
                    line(indent + 1, "end");
                }
                closeLast(">");
                return;
            }
            case vaBinary: {
                // A 32-bit length, then the bytes, written as hex, 32 bytes (64 digits) per line.
                std::string data = block(int64_t(u32()));
                line(indent, head + "{");
                static const char hex[] = "0123456789ABCDEF";
                if (data.empty()) {
                    closeLast("}");
                    return;
                }
                for (size_t i = 0; i < data.size(); i += 32) {
                    std::string l;
                    for (size_t k = i; k < std::min(data.size(), i + 32); ++k) {
                        unsigned char c = static_cast<unsigned char>(data[k]);
                        l += hex[c >> 4];
                        l += hex[c & 15];
                    }
                    // Only the last chunk gets the brace: for 40 bytes the chunks start at 0 and
                    // 32, and 32 + 32 >= 40 marks the second.
                    if (i + 32 >= data.size()) l += "}";
                    line(indent + 1, l);
                }
                return;
            }
            default: line(indent, head + simple(t, depth)); return;
        }
    }

    // A value that fits on one line.
    std::string simple(TValueType t, int depth) {
        if (depth > kMaxDepth) throw EReadError(sInvalidImage);
        switch (t) {
            case vaInt8:
            case vaInt16:
            case vaInt32:
            case vaInt64: return std::to_string(integer(t));
            case vaQWord: {
                uint8_t b[8];
                read(b, 8);
                return std::to_string(LoadLE64(b));
            }
            case vaExtended: return floatText(extended());
            case vaSingle: {
                uint32_t bits = u32();
                float f;
                std::memcpy(&f, &bits, 4);
                return floatText(f) + "s";
            }
            case vaCurrency: {
                uint8_t b[8];
                read(b, 8);
                // The stored integer counts ten-thousandths: 12345 prints as "1.2345c".
                return floatText((long double)int64_t(LoadLE64(b)) / 10000) + "c";
            }
            case vaDate: {
                uint8_t b[8];
                read(b, 8);
                uint64_t bits = LoadLE64(b);
                double d;
                std::memcpy(&d, &bits, 8);
                return floatText(d) + "d";
            }
            // Short strings have a one-byte length; vaLString and vaUTF8String have a 32-bit byte
            // count; the wide kinds have a 32-bit count of UTF-16 units.
            case vaString: return quoted(bytes(shortString()));
            case vaLString: return quoted(bytes(block(int64_t(u32()))));
            case vaUTF8String: return quoted(utf8(block(int64_t(u32()))));
            case vaWString:
            case vaUString: return quoted(wide(int64_t(u32())));
            case vaIdent: return shortString();
            case vaFalse: return "False";
            case vaTrue: return "True";
            case vaNil: return "nil";
            // Element names run up to an empty one: two names a and b give "[a, b]", none gives
            // "[]".
            case vaSet: {
                std::string s = "[";
                for (bool first = true;; first = false) {
                    std::string e = shortString();
                    if (e.empty()) break;
                    if (!first) s += ", ";
                    s += e;
                }
                return s + "]";
            }
            default: throw EReadError(sInvalidImage);
        }
    }

    // Each property is a name, a type byte and its value; an empty name ends the list.
    void properties(int indent, int depth) {
        for (;;) {
            std::string name = shortString();
            if (name.empty()) break;
            value(valueType(), name + " = ", indent, depth + 1);
        }
    }

    void convertObject(int depth) {
        if (depth > kMaxDepth) throw EReadError(sInvalidImage);
        int indent = depth;
        uint8_t flags = 0;
        int64_t position = 0;
        bool hasPosition = false;
        uint8_t b = byte();
        std::string className;
        // A high nibble of F marks a flags byte: bit 1 writes "inherited", bit 4 "inline" (bit 1
        // wins when both are set), and bit 2 means a position integer precedes the class name. Any
        // other byte is itself the class name's length.
        if ((b & 0xF0) == 0xF0) {
            flags = b & 0x0F;
            if (flags & 2) {
                position = integer(valueType());
                hasPosition = true;
            }
            className = shortString();
        } else {
            className = std::string(b, '\0');
            if (b) read(className.data(), b);
        }
        std::string objectName = shortString();
        std::string head = (flags & 1) ? "inherited " : (flags & 4) ? "inline " : "object ";
        if (!objectName.empty()) head += objectName + ": ";
        head += className;
        if (hasPosition) head += " [" + std::to_string(position) + "]";
        line(indent, head);
        properties(indent + 1, depth);
        // Each child starts with its own header byte, so the peeked byte is stepped back over
        // before recursing. Reaching the end before a zero byte throws.
        while (in.GetPosition() < in.GetSize()) {
            // a zero byte ends the children
            uint8_t peek = byte();
            if (peek == 0) {
                line(indent, "end");
                return;
            }
            in.Seek(-1, TSeekOrigin::soCurrent);
            convertObject(depth + 1);
        }
        throw EReadError("Stream read error");
    }

    TStream& in;
    TStream& out;
    std::string buf;
};

}  // namespace

void ObjectBinaryToText(TStream& Input, TStream& Output) { Converter(Input, Output).Run(); }

// A header of 0xFF and type 10 as a little-endian word, then the resource name and six bytes of
// flags and size, all skipped before the object stream itself.
void ObjectResourceToText(TStream& Input, TStream& Output) {
    uint8_t b[3];
    Input.ReadBuffer(b, 3);
    if (b[0] != 0xFF || LoadLE16(b + 1) != 10) throw EReadError(sInvalidImage);
    // the resource name: a number (0xFF and a word) or a string ended by a zero
    uint8_t c;
    Input.ReadBuffer(&c, 1);
    if (c == 0xFF) {
        Input.ReadBuffer(b, 2);
    } else {
        while (c != 0) Input.ReadBuffer(&c, 1);
    }
    uint8_t tail[6];  // flags and size
    Input.ReadBuffer(tail, 6);
    ObjectBinaryToText(Input, Output);
}

}  // namespace rtl
