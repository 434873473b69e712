/*
 * Makes a unique folder under the system temporary directory with mkdtemp, raising Exception with
 * errno's text on failure; the destructor removes it recursively and ignores errors.
 */
#include "platform/rtl/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/rtl/sysutils.h"

namespace rtl {

TTempDir::TTempDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        throw Exception("cannot create a temporary folder " + tmpl + ": " + std::strerror(errno));
    FPath = tmpl;
}

TTempDir::~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

}  // namespace rtl
