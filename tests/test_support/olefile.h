// Compound files as python3-olefile, an independent reader, sees them; and whole-file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace qztest {

// Opens in binary mode so no bytes are translated. A file that cannot be opened gives an empty
// string, because both iterators then compare equal at once.
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Creates the file or truncates it, and writes the bytes unchanged. A failure to open is not
// reported.
inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// Each byte becomes two lowercase hex digits, so "\x01\xab" gives "01ab". Reading through unsigned
// char keeps bytes above 0x7f from printing as sign-extended values, and h holds the two digits
// plus the terminator.
inline std::string Hex(const std::string& s) {
    std::string r;
    for (unsigned char c : s) {
        char h[3];
        snprintf(h, sizeof h, "%02x", c);
        r += h;
    }
    return r;
}

// Every stream as a "storage/stream=hex" line, in name order.
inline std::string OlefileDump(const std::string& path) {
    // The script is written into a folder of its own, which is removed with it when this function
    // returns.
    TempDir dir;
    std::string script = dir.file("dump.py");
    WriteWholeFile(script,
                   "import sys, olefile\n"
                   "o = olefile.OleFileIO(sys.argv[1])\n"
                   "for e in sorted(o.listdir()):\n"
                   "    print('/'.join(e) + '=' + o.openstream(e).read().hex())\n");
    // run merges standard error into the output, so a Python traceback appears both in the failed
    // expectation's message and in the returned text.
    auto r = run("/usr/bin/python3 " + q(script) + " " + q(path));
    EXPECT_EQ(r.code, 0) << r.out;
    return r.out;
}

}  // namespace qztest
