// Compresses the input at every level; zlib and our inflate must both restore it.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zip/decoders.h"
#include "zip/deflate.h"

namespace {

// Collects everything the project's Inflate writes, so the result can be compared with the input
// as a whole.
struct StringSink : zip::TByteSink {
    std::string out;
    void Write(const uint8_t* d, size_t n) override { out.append(reinterpret_cast<const char*>(d), n); }
};

// Raw deflate, because window bits of -15 mean no zlib header. The buffer has one byte more than
// expected, so surplus output lengthens the string and fails the comparison. Trailing unread
// input, or a stream that does not end, aborts.
std::string ZlibInflate(const std::string& packed, size_t expected) {
    std::string out(expected + 1, '\0');
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    int rc = inflate(&z, Z_FINISH);
    // Shrinks the buffer to the bytes actually produced.
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    if (rc != Z_STREAM_END || z.avail_in != 0) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A single deflater serves every run and level, so output that depended on an earlier call
    // would show up as a mismatch.
    static zip::TDeflater deflater;
    for (int level = 1; level <= 9; ++level) {
        size_t pos = 0;
        std::string packed;
        auto r = deflater.Deflate(
            level,
            [&](uint8_t* b, size_t max) {
                // Uneven reads, so refills happen at odd places.
                size_t n = std::min(max, std::min(size - pos, size_t(1000 + level * 997)));
                // Skips the copy once the input is used up.
                if (n) std::memcpy(b, data + pos, n);
                pos += n;
                return n;
            },
            [&](const uint8_t* b, size_t n) { packed.append(reinterpret_cast<const char*>(b), n); });
        std::string in(reinterpret_cast<const char*>(data), size);
        if (r.InputSize != size || r.CompressedSize != packed.size()) std::abort();
        // Method 0 keeps the data unpacked, so the packed bytes must equal the input exactly and
        // no decoder is run.
        if (r.Method == 0) {
            if (packed != in) std::abort();
            continue;
        }
        // zlib decodes first, then the project's Inflate; the latter must also report Complete.
        if (ZlibInflate(packed, size) != in) std::abort();
        zip::TDecodeBuffers buffers;
        zip::TMemorySource src(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
        StringSink sink;
        if (zip::Inflate(src, sink, buffers) != zip::TDecodeResult::Complete || sink.out != in) std::abort();
    }
    return 0;
}
