// Rebuilds the input as an archive: adds two files (copying every old entry; the second
// holds the input's bytes and is packed ahead) and deletes them; any damage must end in an
// exception with the old file left as it was.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/rtl/temp_dir.h"
#include "zip/zip_writer.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static rtl::TTempDir dir("qzfuzz");
    std::string archive = dir.file("in.zip");
    std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(input.data(), std::streamsize(size));
        std::ofstream add(dir.file("added.txt"), std::ios::trunc);
        add << "added by the fuzz target\n";
        // A second file, so that the files are read and packed ahead on worker threads.
        std::ofstream again(dir.file("again.bin"), std::ios::binary | std::ios::trunc);
        again.write(input.data(), std::streamsize(size));
    }
    for (int step = 0; step < 2; ++step) {
        std::string before = Slurp(archive);
        try {
            zip::TQZZip z;
            z.OnInCompleteZip = [](rtl::TObject*, zip::TIncompleteZipMode& m) { m = zip::TIncompleteZipMode::izAssumeBad; };
            z.SetZipName(archive);
            if (step == 0) {
                z.FilesList().Add(dir.file("added.txt"));
                z.FilesList().Add(dir.file("again.bin"));
                z.ZipFiles();
            } else {
                z.FilesList().Add("a*");
                z.DeleteFiles();
            }
        } catch (const std::exception&) {
            // A failed rebuild leaves the old archive untouched.
            if (Slurp(archive) != before) std::abort();
        }
    }
    return 0;
}
