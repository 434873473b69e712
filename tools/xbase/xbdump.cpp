// Prints a DBF table: its version, record count and fields, then every record with each
// field's display text (memo fields: the memo's text). Usage: xbdump [-p password] table
//
// Every field is printed whole: a NUL byte shows as \0, and the NUL or blank padding at the
// end of a text field is dropped, as other readers drop it.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "xbase/dbf.h"
#include "xbase/diskfile.h"

namespace {

void appendEscaped(std::string& out, std::string_view value) {
    size_t from = 0;
    for (size_t nul; (nul = value.find('\0', from)) != std::string_view::npos; from = nul + 1) {
        out.append(value.data() + from, nul - from);
        out += "\\0";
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
    explicit Dumper(xbase::XBO_dBaseFld& t) : T(t) {}

    void record(std::string& out) {
        out += std::to_string(T.RecNum());
        out += T.RecordDeleted() ? '*' : ' ';
        const uint8_t* rec = T.RecordBuffer();
        for (int32_t n = 1; n <= T.FieldCount(); ++n) {
            out += '|';
            const char type = T.FieldType(n);
            const std::string_view raw(reinterpret_cast<const char*>(rec) + T.FieldOffset(n), size_t(T.FieldLength(n)));
            switch (type) {
                case 'C': {
                    size_t end = raw.size();
                    while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\0')) --end;
                    appendEscaped(out, raw.substr(0, end));
                    break;
                }
                case 'D': appendEscaped(out, date(n, raw)); break;
                case 'M':
                case 'G':
                case 'B': {
                    std::string value = T.StringGet(n);
                    if (value.find("---MEMO---") == 0) {
                        value.assign(size_t(T.MemoSize(n)), '\0');
                        value.resize(size_t(T.MemoRead(n, value.data(), int32_t(value.size()))));
                    }
                    appendEscaped(out, value);
                    break;
                }
                default: appendEscaped(out, T.StringGet(n)); break;
            }
        }
        out += '\n';
    }

private:
    // Display dates repeat: each stored form is converted once.
    const std::string& date(int32_t n, std::string_view raw) {
        auto it = FDates.find(std::string(raw));
        if (it == FDates.end()) it = FDates.emplace(std::string(raw), T.StringGet(n)).first;
        return it->second;
    }

    xbase::XBO_dBaseFld& T;
    std::unordered_map<std::string, std::string> FDates;
};

}  // namespace

int main(int argc, char** argv) {
    std::string password, table;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc) password = argv[++i];
        else table = argv[i];
    }
    if (table.empty()) {
        std::fprintf(stderr, "usage: xbdump [-p password] table.dbf\n");
        return 2;
    }
    Output output;
    try {
        xbase::XBO_dBaseFld t(table, password, false, true);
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
