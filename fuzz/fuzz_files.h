// Files fuzz targets write their input into, for readers that open files by name.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace fuzzfiles {

// Writes the bytes to the path; a file that cannot be made is left out (the reader then
// meets a missing file, which is one more case to survive).
inline void WriteFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace fuzzfiles
