// Rebuilds the input as an archive: adds two files (copying every old entry; the second
// holds the input's bytes and is packed ahead) and deletes them; any damage must end in an
// exception with the old file left as it was, and an update that succeeds keeps every old
// entry that tested whole before it whole.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/rtl/temp_dir.h"
#include "zip/zip_writer.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stored names of the entries that decode whole, as the reader sees the archive.
std::set<std::string> WholeEntries(const std::string& archive) {
    std::set<std::string> whole;
    try {
        zip::TQZUnZip z;
        z.OnInCompleteZip = [](rtl::TObject*, zip::TIncompleteZipMode& m) { m = zip::TIncompleteZipMode::izAssumeBad; };
        z.SetZipName(archive);
        z.DoAll = true;
        z.OnEndUnZip = [&](rtl::TObject*, int index, const std::string&) { whole.insert(z.Entry(index)->FullName()); };
        z.TestFiles();
    } catch (const std::exception&) {
    }
    return whole;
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
        std::set<std::string> wholeBefore = WholeEntries(archive);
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
            std::set<std::string> wholeAfter = WholeEntries(archive);
            for (const auto& name : wholeBefore)
                if (name.rfind('a', 0) != 0 && !wholeAfter.count(name)) std::abort();
        } catch (const std::exception&) {
            // A failed rebuild leaves the old archive untouched.
            if (Slurp(archive) != before) std::abort();
        }
    }
    return 0;
}
