// Thumbnails of hostile pictures: the first byte picks the file's extension (and so the
// graphic class that reads it), the rest is the file. Whatever the bytes, the worker's
// rendering answers a framed thumbnail of the asked size: the picture or the icon.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/imagelib.h"
#include "platform/rtl/temp_dir.h"
#include "explorer/listview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kExtensions[] = {"png", "gif", "jpg", "tif", "tga", "pcx", "bmp", "ico", "dcx"};
    static rtl::TTempDir* temp = [] {
        imaging::StartImageLibrary();
        return new rtl::TTempDir("qzfuzz");
    }();
    if (size < 1) return 0;
    std::string path = temp->file(std::string("input.") + kExtensions[data[0] % 9]);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    auto bmp = shell::TQZThumbThread::Render(path, nullptr, 60, 80);
    if (!bmp || bmp->Width() != 60 || bmp->Height() != 80) std::abort();
    std::remove(path.c_str());
    return 0;
}
