// The small archive the ZIP tests read, and an archive's entries as a set of names.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "zip/test_support.h"

namespace ziptest {

// 2020-06-15 10:30:00 as an MS-DOS date and time.
inline constexpr uint32_t kDos2020 = (uint32_t(40 << 9 | 6 << 5 | 15) << 16) | (10 << 11 | 30 << 5);

// Five entries (two in folders, one folder) in t.zip, with the archive's comment and the
// first entry's comment and time.
inline std::string Sample(const TempDir& d) {
    RawEntry a{"a.txt", "alpha"};
    a.comment = "first";
    a.dosTime = kDos2020;
    RawEntry b{"docs/a.txt", "docs alpha"};
    RawEntry c{"docs/sub/c.bin", "charlie!"};
    c.dosTime = 0x58000000;
    RawEntry folder{"docs/empty/", ""};
    RawEntry p{"Projects/src/x.c", "int x;"};
    WriteFile(d / "t.zip", BuildZip({a, b, c, folder, p}, "archive note"));
    return d / "t.zip";
}

inline std::set<std::string> Names(const std::string& archive) {
    auto v = EntryNames(archive);
    return {v.begin(), v.end()};
}

}  // namespace ziptest
