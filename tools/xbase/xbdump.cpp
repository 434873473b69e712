// Prints a DBF table: its version, record count and fields, then every record with each
// field's display text (memo fields: the memo's text, empty without one).
// Usage: xbdump [-p password] table [--index FILE [--tag NAME]] [--seek KEY]
//        xbdump reindex [-p password] table index...
// With --index the records come in the order of the index (its first tag unless --tag names
// one); --seek prints the record the key finds (exit 3 when none). reindex rebuilds the files.
//
// Every field is printed whole on the record's line: a NUL byte shows as \0, a line feed as
// \n, a carriage return as \r, the field separator as \| and a backslash as \\; the NUL or
// blank padding at the end of a text field is dropped, as other readers drop it. Visual
// FoxPro's binary fields show their values: integers, currency to four decimals, doubles,
// and date-times as the date followed by the time.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/rtl/endian.h"
#include "xbase/dbf.h"
#include "xbase/dbhandler.h"
#include "xbase/diskfile.h"

namespace {

void appendEscaped(std::string& out, std::string_view value) {
    static constexpr std::string_view kSpecial("\0\n\r|\\", 5);
    size_t from = 0;
    for (size_t at; (at = value.find_first_of(kSpecial, from)) != std::string_view::npos; from = at + 1) {
        out.append(value.data() + from, at - from);
        out += '\\';
        switch (value[at]) {
            case '\0': out += '0'; break;
            case '\n': out += 'n'; break;
            case '\r': out += 'r'; break;
            default: out += value[at]; break;
        }
    }
    out.append(value.data() + from, value.size() - from);
}

// Output through one buffer, written in large pieces; a line cut short by an error is
// not written.
class Output {
public:
    ~Output() { flush(); }
    std::string& buffer() { return FBuffer; }
    void lineDone() {
        FComplete = FBuffer.size();
        if (FComplete >= (1u << 16)) flush();
    }
    void flush() {
        FBuffer.resize(FComplete);
        if (!FBuffer.empty()) std::fwrite(FBuffer.data(), 1, FBuffer.size(), stdout);
        FBuffer.clear();
        FComplete = 0;
    }

private:
    std::string FBuffer;
    size_t FComplete = 0;
};

class Dumper {
public:
    explicit Dumper(xbase::XBO_dBaseFld& t) : T(t) {
        for (int32_t n = 1; n <= T.FieldCount(); ++n)
            FFields.push_back({n, T.FieldType(n), size_t(T.FieldOffset(n)), size_t(T.FieldLength(n)),
                               xbase::BinaryFieldForm(T.Version(), T.FieldType(n))});
    }

    void record(std::string& out) {
        out += std::to_string(T.RecNum());
        out += T.RecordDeleted() ? '*' : ' ';
        const char* rec = reinterpret_cast<const char*>(T.RecordBuffer());
        for (const Field& f : FFields) {
            out += '|';
            const std::string_view raw(rec + f.Offset, f.Length);
            if (f.Binary && binaryValue(out, f, raw)) continue;
            switch (f.Type) {
                case 'C': {
                    size_t end = raw.size();
                    while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\0')) --end;
                    appendEscaped(out, raw.substr(0, end));
                    break;
                }
                case 'N':
                case 'F': {
                    // The display text of a number is its stored text without blanks.
                    size_t end = raw.size(), begin = 0;
                    while (end > 0 && raw[end - 1] == ' ') --end;
                    while (begin < end && static_cast<unsigned char>(raw[begin]) <= ' ') ++begin;
                    if (begin < end) appendEscaped(out, raw.substr(begin, end - begin));
                    else appendEscaped(out, T.StringGet(f.Number));
                    break;
                }
                case 'D': appendEscaped(out, date(f, raw)); break;
                case 'M':
                case 'G':
                case 'B': {
                    std::string value = T.StringGet(f.Number);
                    if (value == "---MEMO---") {
                        value.assign(size_t(T.MemoSize(f.Number)), '\0');
                        value.resize(size_t(T.MemoRead(f.Number, value.data(), int32_t(value.size()))));
                    } else if (value == "---memo---" || value == "--binary--" || value == "-general--") {
                        value.clear();  // no memo: empty, as other readers give it
                    }
                    appendEscaped(out, value);
                    break;
                }
                default: appendEscaped(out, T.StringGet(f.Number)); break;
            }
        }
        out += '\n';
    }

private:
    struct Field {
        int32_t Number;
        char Type;
        size_t Offset, Length;
        bool Binary;  // stored as a binary number (Visual FoxPro)
    };

    // The value of a binary number field; false for the kinds shown as other fields are.
    bool binaryValue(std::string& out, const Field& f, std::string_view raw) {
        char text[64];
        const auto* b = reinterpret_cast<const uint8_t*>(raw.data());
        switch (f.Type) {
            case 'I':
                if (raw.size() < 4) return false;
                std::snprintf(text, sizeof text, "%d", int(int32_t(rtl::LoadLE32(b))));
                break;
            case 'Y': {
                if (raw.size() < 8) return false;
                const int64_t v = int64_t(rtl::LoadLE64(b));
                const uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
                std::snprintf(text, sizeof text, "%s%llu.%04llu", v < 0 ? "-" : "",
                              static_cast<unsigned long long>(magnitude / 10000),
                              static_cast<unsigned long long>(magnitude % 10000));
                break;
            }
            case 'B': {
                if (raw.size() < 8) return false;
                double v;
                std::memcpy(&v, raw.data(), 8);
                std::snprintf(text, sizeof text, "%.15g", v);
                break;
            }
            case 'T': {
                if (raw.size() < 8) return false;
                const int32_t day = int32_t(rtl::LoadLE32(b));
                const int32_t ms = int32_t(rtl::LoadLE32(b + 4));
                // a blank or zero date-time shows empty, as an empty date does
                if (day <= 0 || raw.substr(0, 4) == "    ") return true;
                const std::string date = xbase::DBFDate().JulianToDisplay(day);
                const int32_t s = ms > 0 && ms < 86400000 ? ms / 1000 : 0;
                std::snprintf(text, sizeof text, " %02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
                appendEscaped(out, date + text);
                return true;
            }
            default: return false;
        }
        out += text;
        return true;
    }

    // Display dates repeat: each stored form is converted once.
    const std::string& date(const Field& f, std::string_view raw) {
        if (raw.size() != 8) {
            FOddDate = T.StringGet(f.Number);
            return FOddDate;
        }
        uint64_t key;
        std::memcpy(&key, raw.data(), 8);
        auto it = FDates.find(key);
        if (it == FDates.end()) it = FDates.emplace(key, T.StringGet(f.Number)).first;
        return it->second;
    }

    xbase::XBO_dBaseFld& T;
    std::vector<Field> FFields;
    std::unordered_map<uint64_t, std::string> FDates;
    std::string FOddDate;
};

}  // namespace

int reindex(const std::string& table, const std::string& password, const std::vector<std::string>& files) {
    try {
        xbase::XBO_dBHandler t(table, true, false, password);
        for (const std::string& f : files)
            if (t.OpenIndex(f) > 0) return 1;
        t.Reindex();
        std::printf("reindexed %zu index file%s\n", files.size(), files.size() == 1 ? "" : "s");
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "xbdump: %s\n", e.Message.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    std::string password, table, index, tag, seek;
    bool seeking = false, reindexing = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc) password = argv[++i];
        else if (std::strcmp(argv[i], "--index") == 0 && i + 1 < argc) index = argv[++i];
        else if (std::strcmp(argv[i], "--tag") == 0 && i + 1 < argc) tag = argv[++i];
        else if (std::strcmp(argv[i], "--seek") == 0 && i + 1 < argc) {
            seek = argv[++i];
            seeking = true;
        } else if (i == 1 && std::strcmp(argv[i], "reindex") == 0) reindexing = true;
        else if (table.empty()) table = argv[i];
        else rest.push_back(argv[i]);
    }
    if (table.empty() || (reindexing && rest.empty()) || (!reindexing && !rest.empty()) ||
        (seeking && index.empty())) {
        std::fprintf(stderr,
                     "usage: xbdump [-p password] table.dbf [--index FILE [--tag NAME]] [--seek KEY]\n"
                     "       xbdump reindex [-p password] table.dbf index...\n");
        return 2;
    }
    if (reindexing) return reindex(table, password, rest);
    Output output;
    try {
        xbase::XBO_dBHandler t(table, false, true, password);
        if (!index.empty()) {
            if (t.OpenIndex(index) > 0) return 1;
            if (tag.empty() && t.TagByNumber(1)) tag = t.TagByNumber(1)->Name();
            t.SetOrder(tag);
        }
        // The table lock keeps writers out for the dump, so that records are read in blocks;
        // when a writer keeps it, the table is read record by record as it changes.
        const bool locked = xbase::WaitForLock([&] { return t.LockTable(); });
        std::string& out = output.buffer();
        out += "version 0x";
        char line[96];
        std::snprintf(line, sizeof line, "%02X, %d records, %d fields\n", t.Version(), t.RecordCount(), t.FieldCount());
        out += line;
        for (int32_t n = 1; n <= t.FieldCount(); ++n) {
            std::snprintf(line, sizeof line, "%-11s %c %5d %3d\n", t.FieldName(n).c_str(), t.FieldType(n),
                          t.FieldLength(n), t.FieldDecimals(n));
            out += line;
        }
        output.lineDone();
        Dumper dumper(t);
        if (seeking) {
            const bool found = t.Find(seek);
            if (found) {
                dumper.record(out);
                output.lineDone();
            }
            if (locked) t.Unlock();
            if (!found) {
                output.flush();
                std::fprintf(stderr, "xbdump: key not found\n");
                return 3;
            }
            return 0;
        }
        for (t.GetRec(xbase::xbgFirst); !t.IsEOF(); t.GetRec(xbase::xbgNext)) {
            dumper.record(out);
            output.lineDone();
        }
        if (locked) t.Unlock();
    } catch (const rtl::Exception& e) {
        output.flush();
        std::fprintf(stderr, "xbdump: %s\n", e.Message.c_str());
        return 1;
    }
    return 0;
}
