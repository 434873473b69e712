/*
 * Finds the temporary folder from TMPDIR and creates a uniquely named empty file there with
 * mkstemps, returning its path, or "" on failure.
 */
#include "utilities/tempfiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace utilities {

std::string GetTempDirectory() {
    const char* dir = getenv("TMPDIR");
    std::string d = dir && *dir ? dir : "/tmp";
    if (d.back() != '/') d += '/';
    return d;
}

std::string MakeTempFileName() {
    std::string tmpl = GetTempDirectory() + "TempXXXXXX.tmp";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // The 4 keeps the ".tmp" suffix out of the six replaced characters.
    int fd = mkstemps(buf.data(), 4);
    if (fd < 0) return {};
    close(fd);
    return buf.data();
}

}  // namespace utilities
