// The content-type tables a user or package may write: a globs2 list and a type's XML file.
// Input: the globs2 text, a zero byte, then the XML text of "application/x-fuzz".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_files.h"
#include "platform/rtl/temp_dir.h"
#include "platform/shell/mimetypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static rtl::TTempDir dir("qzfuzz_mime");
    static int turn = 0;
    if (dir.path().empty()) return 0;
    // The tables are read again when the folder list changes: two folders taken in turn.
    const std::string home = dir.path() + (turn++ % 2 ? "/a" : "/b");
    std::filesystem::create_directories(home + "/mime/application");
    const std::string in(reinterpret_cast<const char*>(data), size);
    const size_t cut = in.find('\0');
    const std::string globs = in.substr(0, cut);
    const std::string xml = cut == std::string::npos ? "" : in.substr(cut + 1);
    fuzzfiles::WriteFile(home + "/mime/globs2", globs.data(), globs.size());
    fuzzfiles::WriteFile(home + "/mime/application/x-fuzz.xml", xml.data(), xml.size());
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir.path() + "/none").c_str(), 1);
    for (const char* name : {"a.fuzz", "README", "x.tar.gz", "A.FUZZ", ".fuzz", ""}) (void)winshell::MimeTypeForName(name, false);
    (void)winshell::MimeTypeDescription("application/x-fuzz");
    (void)winshell::MimeTypeDescription(winshell::MimeTypeForName("a.fuzz", false));
    return 0;
}
