// The encrypted-file reader on arbitrary files, decrypted with the empty password (the
// seeds use it, so mutations get past the password check). A file either is refused with
// a message and leaves nothing, or gives exactly one file 574 bytes shorter.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/rtl/temp_dir.h"
#include "utilities/encrypted_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    static rtl::TTempDir dir("qzfuzz");
    const std::string in = dir.file("in.QZX");
    const std::string out = dir.file("out");
    fs::remove_all(out);
    fs::create_directory(out);
    {
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    bool tagged = utilities::TQZECrypto::IsFile_QZE_Encrypted(in);
    bool decrypted = false;
    try {
        utilities::TQZECrypto engine;
        decrypted = engine.DecryptFile(in, out, "");
    } catch (const rtl::Exception&) {
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        ++files;
        if (!decrypted || e.file_size() + utilities::QZE_HeaderSize != size) std::abort();
        auto name = e.path().filename().string();
        if (name == "." || name == ".." || name.find('/') != std::string::npos) std::abort();
    }
    if (decrypted && (files != 1 || !tagged)) std::abort();
    if (!decrypted && files != 0) std::abort();
    return 0;
}
