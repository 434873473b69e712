// Shared body of the index-reader fuzz targets: the input is an index file, opened beside a
// small table whose fields cover the keys of the seed files, then walked, searched and changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_files.h"
#include "platform/rtl/temp_dir.h"
#include "xbase/dbhandler.h"
#include "xbase/index.h"

namespace indexfuzz {

inline std::string tableBytes() {
    struct F {
        const char* name;
        char type;
        int length, decimals;
    };
    const F fields[] = {{"ID", 'N', 6, 0},     {"NAME", 'C', 20, 0}, {"AGE", 'N', 3, 0},
                        {"SALARY", 'N', 10, 2}, {"BORN", 'D', 8, 0},  {"ACTIVE", 'L', 1, 0}};
    int recordLength = 1;
    for (const F& f : fields) recordLength += f.length;
    const int n = int(sizeof fields / sizeof fields[0]);
    const int headerLength = 32 + 32 * n + 1;
    std::string h(32, '\0');
    h[0] = 3;
    h[1] = 124;
    h[2] = 1;
    h[3] = 1;
    h[4] = 3;  // three records
    h[8] = char(headerLength & 0xFF);
    h[9] = char(headerLength >> 8);
    h[10] = char(recordLength);
    for (const F& f : fields) {
        std::string d(32, '\0');
        for (int i = 0; f.name[i]; ++i) d[size_t(i)] = f.name[i];
        d[11] = f.type;
        d[16] = char(f.length);
        d[17] = char(f.decimals);
        h += d;
    }
    h += '\r';
    const char* rows[] = {"     1Alice                19    100.0019800101T", "     2Bob                 -3  -2000.50        F",
                          "     3                      0      0.0020240229T"};
    for (const char* r : rows) {
        std::string rec = std::string(" ") + r;
        rec.resize(size_t(recordLength), ' ');
        h += rec;
    }
    h += '\x1a';
    return h;
}

template <class File>
void run(const uint8_t* data, size_t size, const char* extension) {
    static rtl::TTempDir dir("qzfuzz_index");
    const std::string table = dir.path() + "/T.DBF", index = dir.path() + "/I" + extension;
    const std::string t = tableBytes();
    fuzzfiles::WriteFile(table, t.data(), t.size());
    fuzzfiles::WriteFile(index, data, size);
    try {
        xbase::XBO_dBHandler h(table, true, false);
        auto file = std::make_unique<File>(&h, false, false, true, false, index);
        if (!file->Opened()) return;
        for (int i = 0; i < file->TagCount() && i < 16; ++i) {
            xbase::XBobjIndexTag* tag = file->TagByNumber(i);
            try {
                int steps = 0;
                for (int32_t r = tag->Navigate(xbase::xbnFirst); r > 0 && steps < 5000; r = tag->Navigate(xbase::xbnNext))
                    ++steps;
                steps = 0;
                for (int32_t r = tag->Navigate(xbase::xbnLast); r > 0 && steps < 5000; r = tag->Navigate(xbase::xbnPrior))
                    ++steps;
                // Seeks from kept pages, each walked on a step both ways from where it stopped.
                auto seeks = [&] {
                    for (const char* k : {"", "A", "Bob", "  19", "19800101", "Bob"}) {
                        xbase::XBobjIndexKeyData key;
                        key.SetText(k);
                        tag->Seek(key);
                        tag->Navigate(xbase::xbnNext);
                        tag->Navigate(xbase::xbnPrior);
                    }
                };
                seeks();
                // A change of each record runs the key maintenance over the damaged pages,
                // then the changed kept pages are searched again.
                for (int32_t r = 1; r <= 3; ++r) {
                    h.GetRec(r);
                    tag->KeyUpdate(r, false);
                }
                seeks();
                tag->Release();
            } catch (const rtl::Exception&) {
            }
        }
    } catch (const rtl::Exception&) {
    }
}

}  // namespace indexfuzz
