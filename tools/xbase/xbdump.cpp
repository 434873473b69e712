// Prints a DBF table: its version, record count and fields, then every record with each
// field's display text (memo fields: the memo's text). Usage: xbdump [-p password] table
#include <cstdio>
#include <cstring>
#include <string>

#include "xbase/dbf.h"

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
    try {
        xbase::XBO_dBaseFld t(table, password, false, true);
        std::printf("version 0x%02X, %d records, %d fields\n", t.Version(), t.RecordCount(), t.FieldCount());
        for (int32_t n = 1; n <= t.FieldCount(); ++n)
            std::printf("%-11s %c %5d %3d\n", t.FieldName(n).c_str(), t.FieldType(n), t.FieldLength(n),
                        t.FieldDecimals(n));
        for (t.GetRec(xbase::xbgFirst); !t.IsEOF(); t.GetRec(xbase::xbgNext)) {
            std::string line = std::to_string(t.RecNum()) + (t.RecordDeleted() ? "*" : " ");
            for (int32_t n = 1; n <= t.FieldCount(); ++n) {
                const char ty = t.FieldType(n);
                std::string value = t.StringGet(n);
                if ((ty == 'M' || ty == 'G' || ty == 'B') && value.find("---MEMO---") == 0) {
                    value.assign(size_t(t.MemoSize(n)), '\0');
                    value.resize(size_t(t.MemoRead(n, value.data(), int32_t(value.size()))));
                }
                line += "|" + value;
            }
            std::printf("%s\n", line.c_str());
        }
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "xbdump: %s\n", e.Message.c_str());
        return 1;
    }
    return 0;
}
