#include "imaging/jpeg.h"

#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace imaging {

VCL_IMPLEMENT_GRAPHIC_CLASS(TJpegGraphic, TDibGraphic, new TJpegGraphic)

namespace {

constexpr size_t kBufferSize = 65536;

// libjpeg-turbo reads and writes the DIB's blue-green-red rows itself; plain libjpeg
// takes red first and the rows are swapped around the call.
#ifdef JCS_EXTENSIONS
constexpr J_COLOR_SPACE kRowOrder = JCS_EXT_BGR;
#else
constexpr J_COLOR_SPACE kRowOrder = JCS_RGB;
#endif

// A fatal library error unwinds to the caller instead of ending the process; the
// library's objects are destroyed by the guards on the way out.
[[noreturn]] void errorExit(j_common_ptr) { throw rtl::Exception("C RTL exit called"); }
void outputMessage(j_common_ptr) {}

struct StreamSource {
    jpeg_source_mgr pub;
    rtl::TStream* stream;
    JOCTET buffer[kBufferSize];
};

void initSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    int64_t n = src->stream->Read(src->buffer, kBufferSize);
    if (n <= 0) {
        // as the library's own file source does: warn and end the data with an EOI marker
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = size_t(n);
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        fillInputBuffer(cinfo);
    }
    if (count > 0) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= size_t(count);
    }
}

void termSource(j_decompress_ptr) {}

struct StreamDest {
    jpeg_destination_mgr pub;
    rtl::TStream* stream;
    JOCTET buffer[kBufferSize];
};

void initDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StreamDest*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kBufferSize;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StreamDest*>(cinfo->dest);
    d->stream->WriteBuffer(d->buffer, kBufferSize);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kBufferSize;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StreamDest*>(cinfo->dest);
    d->stream->WriteBuffer(d->buffer, int64_t(kBufferSize - d->pub.free_in_buffer));
}

struct Decompressor {
    jpeg_error_mgr err{};
    jpeg_decompress_struct cinfo{};
    // the buffer is left as it comes: only what a read fills is touched
    std::unique_ptr<StreamSource> src = std::make_unique_for_overwrite<StreamSource>();
    bool created = false;
    explicit Decompressor(rtl::TStream& s) {
        cinfo.err = jpeg_std_error(&err);
        err.error_exit = errorExit;
        err.output_message = outputMessage;
        jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
        created = true;
        src->stream = &s;
        src->pub.init_source = initSource;
        src->pub.fill_input_buffer = fillInputBuffer;
        src->pub.skip_input_data = skipInputData;
        src->pub.resync_to_restart = jpeg_resync_to_restart;
        src->pub.term_source = termSource;
        src->pub.bytes_in_buffer = 0;
        src->pub.next_input_byte = nullptr;
        cinfo.src = &src->pub;
    }
    ~Decompressor() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

struct Compressor {
    jpeg_error_mgr err{};
    jpeg_compress_struct cinfo{};
    std::unique_ptr<StreamDest> dest = std::make_unique_for_overwrite<StreamDest>();
    bool created = false;
    explicit Compressor(rtl::TStream& s) {
        cinfo.err = jpeg_std_error(&err);
        err.error_exit = errorExit;
        err.output_message = outputMessage;
        jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
        created = true;
        dest->stream = &s;
        dest->pub.init_destination = initDestination;
        dest->pub.empty_output_buffer = emptyOutputBuffer;
        dest->pub.term_destination = termDestination;
        cinfo.dest = &dest->pub;
    }
    ~Compressor() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

}  // namespace

namespace {

// Reads the header and starts decoding in the given colour order for three samples; refuses
// what no bitmap could hold and what has neither one nor three samples per pixel.
void startDecoding(jpeg_decompress_struct& c, J_COLOR_SPACE colorOrder) {
    jpeg_read_header(&c, TRUE);
    // the library buffers a whole progressive image before we see a row: refuse sizes no
    // bitmap could hold before it allocates
    if (uint64_t(c.image_width) * c.image_height * uint64_t(std::max(c.num_components, 1)) > gdi::MaxBitmapBytes())
        throw EEnvisionError("CreateDibSection failed");
    // four-component files keep their own colour space, which the library cannot turn into
    // RGB; they then fail with the sample count instead of a library error
    if (c.num_components == 1) c.out_color_space = JCS_GRAYSCALE;
    else if (c.jpeg_color_space != JCS_CMYK && c.jpeg_color_space != JCS_YCCK) c.out_color_space = colorOrder;
    jpeg_start_decompress(&c);
    if (c.output_components != 1 && c.output_components != 3)
        throw EJpegError("Invalid number of samples, " + std::to_string(c.output_components));
}

}  // namespace

void TJpegGraphic::LoadImageFromStream(rtl::TStream& Stream, int) {
    Decompressor d(Stream);
    jpeg_decompress_struct& c = d.cinfo;
    startDecoding(c, kRowOrder);
    const TImageFormat format = c.output_components == 1 ? ifGray256 : ifTrueColor;
    uint16_t xDpi = 0, yDpi = 0;
    if (c.density_unit == 1) {
        xDpi = c.X_density;
        yDpi = c.Y_density;
    } else if (c.density_unit == 2) {
        xDpi = uint16_t(std::min(std::lround(c.X_density * 2.54), 65535L));
        yDpi = uint16_t(std::min(std::lround(c.Y_density * 2.54), 65535L));
    }
    NewImage(int(c.output_width), int(c.output_height), format, nullptr, xDpi, yDpi);
    const int64_t rowBytes = int64_t(c.output_width) * c.output_components;
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = ScanLine(int(c.output_scanline));
        if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
        if (format == ifTrueColor && kRowOrder == JCS_RGB) SwapRedBlue(row, rowBytes);
    }
    jpeg_finish_decompress(&c);
}

void ReadJpegRows(rtl::TStream& Stream, const TJpegSizeHandler& OnSize, const TJpegRowsHandler& OnRows) {
    Decompressor d(Stream);
    jpeg_decompress_struct& c = d.cinfo;
    startDecoding(c, JCS_RGB);
    const int w = int(c.output_width), h = int(c.output_height);
    OnSize(w, h, c.output_components);
    // strips of a few hundred kilobytes: one buffer, warm in the cache, for every strip
    const size_t rowBytes = size_t(w) * size_t(c.output_components);
    const int strip = int(std::min(std::max<size_t>((size_t(1) << 18) / rowBytes, 16), size_t(h)));
    std::vector<uint8_t> buf(rowBytes * size_t(strip));
    std::vector<JSAMPROW> rows(static_cast<size_t>(strip));
    for (int i = 0; i < strip; ++i) rows[size_t(i)] = buf.data() + size_t(i) * rowBytes;
    int done = 0;
    while (done < h) {
        int n = 0;
        const int want = std::min(strip, h - done);
        while (n < want && c.output_scanline < c.output_height) {
            JDIMENSION got = jpeg_read_scanlines(&c, rows.data() + n, JDIMENSION(want - n));
            if (got == 0) break;
            n += int(got);
        }
        // rows the library did not give stay black, as in a loaded picture
        if (n < want) {
            std::memset(rows[size_t(n)], 0, rowBytes * size_t(want - n));
            n = want;
        }
        OnRows(buf.data(), n);
        done += n;
    }
    jpeg_finish_decompress(&c);
}

void TJpegGraphic::SaveToStream(rtl::TStream& Stream) {
    int components;
    J_COLOR_SPACE space;
    if (FImageFormat == ifGray256 && !GetEmpty()) {
        components = 1;
        space = JCS_GRAYSCALE;
    } else if (FImageFormat == ifTrueColor && !GetEmpty()) {
        components = 3;
        space = kRowOrder;
    } else {
        throw EJpegError("JPEG image must be gray scale or true color");
    }
    std::vector<uint8_t> buffer(size_t(components) * size_t(GetWidth()));
    Compressor k(Stream);
    jpeg_compress_struct& c = k.cinfo;
    c.image_width = JDIMENSION(GetWidth());
    c.image_height = JDIMENSION(GetHeight());
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    c.density_unit = 1;
    c.X_density = uint16_t(std::clamp(GetXDpi(), 0, 65535));
    c.Y_density = uint16_t(std::clamp(GetYDpi(), 0, 65535));
    jpeg_set_quality(&c, Quality, TRUE);
    if (Progressive) jpeg_simple_progression(&c);
    c.optimize_coding = Optimize ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < GetHeight(); ++y) {
        std::memcpy(buffer.data(), ScanLine(y), buffer.size());
        if (components == 3 && kRowOrder == JCS_RGB) SwapRedBlue(buffer.data(), int64_t(buffer.size()));
        JSAMPROW row = buffer.data();
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
}

}  // namespace imaging
