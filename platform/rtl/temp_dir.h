// A private temporary folder (mode 0700 under $TMPDIR), removed with everything in it when
// the object goes: for tests, benchmarks, fuzz targets and tools that need scratch space.
#pragma once

#include <string>

namespace rtl {

class TTempDir {
public:
    // prefix names the folder's owner, as in "qztest" → /tmp/qztest.XXXXXX.
    explicit TTempDir(const std::string& prefix = "qz");
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& path() const { return FPath; }
    std::string file(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

}  // namespace rtl
