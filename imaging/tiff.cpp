/*
 * Reads and writes TIFF pages through libtiff, which tiffLib binds at run time on first use.
 * FromStart first turns input into an in-memory stream starting at offset 0. The client callbacks
 * hand that stream to the library both as a stream and as a mapped block; output goes to the
 * caller's stream through the same callbacks with no mapping. ReadTiffImage checks the page's tags
 * and then picks one of three decoding paths: the library's RGBA raster, fax scanlines, or raw
 * strips. WriteTiffImage sets the tags from the image format and compression and writes row by
 * row.
 */
#include "imaging/tiff.h"

#include <sys/mman.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/imagelib.h"
#include "platform/rtl/late_library.h"

namespace imaging {

VCL_IMPLEMENT_GRAPHIC_CLASS(TTiffGraphic, TDibGraphic, new TTiffGraphic)

void RaiseTiffError(const std::string& Text) { throw ETiffError("ETiffError " + Text); }

namespace {

// libtiff, and the many libraries it brings, are loaded when a TIFF is first read or
// written: a program that meets none starts without them.
struct TiffLibrary {
    // Each member has the type of the libtiff function it is named after, and tiffLib fills it in.
    decltype(&::TIFFClose) Close;
    decltype(&::TIFFOpenOptionsAlloc) OpenOptionsAlloc;
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
    decltype(&::TIFFClientOpenExt) ClientOpenExt;
    decltype(&::TIFFOpenOptionsFree) OpenOptionsFree;
    decltype(&::TIFFGetFieldDefaulted) GetFieldDefaulted;
    decltype(&::TIFFGetField) GetField;
    decltype(&::TIFFSetField) SetField;
    decltype(&::TIFFSetDirectory) SetDirectory;
    decltype(&::TIFFReadDirectory) ReadDirectory;
    decltype(&::TIFFIsTiled) IsTiled;
    decltype(&::TIFFReadRGBAImage) ReadRGBAImage;
    decltype(&::TIFFReadScanline) ReadScanline;
    decltype(&::TIFFReadEncodedStrip) ReadEncodedStrip;
    decltype(&::TIFFComputeStrip) ComputeStrip;
    decltype(&::TIFFWriteScanline) WriteScanline;
    decltype(&::TIFFWriteDirectory) WriteDirectory;
    decltype(&::TIFFScanlineSize64) ScanlineSize64;
    decltype(&::TIFFStripSize64) StripSize64;
};

const TiffLibrary& tiffLib() {
    // The lambda runs once and the table lives for the rest of the program; if any symbol is
    // missing the result stays null, so every later call raises the same error instead of loading
    // again.
    static const TiffLibrary* lib = [] {
        rtl::TLateLibrary library(QZ_LIBTIFF);
        auto* l = new TiffLibrary;
        library.Bind(l->Close, "TIFFClose");
        library.Bind(l->OpenOptionsAlloc, "TIFFOpenOptionsAlloc");
        library.Bind(l->OpenOptionsSetErrorHandlerExtR, "TIFFOpenOptionsSetErrorHandlerExtR");
        library.Bind(l->OpenOptionsSetWarningHandlerExtR, "TIFFOpenOptionsSetWarningHandlerExtR");
        library.Bind(l->ClientOpenExt, "TIFFClientOpenExt");
        library.Bind(l->OpenOptionsFree, "TIFFOpenOptionsFree");
        library.Bind(l->GetFieldDefaulted, "TIFFGetFieldDefaulted");
        library.Bind(l->GetField, "TIFFGetField");
        library.Bind(l->SetField, "TIFFSetField");
        library.Bind(l->SetDirectory, "TIFFSetDirectory");
        library.Bind(l->ReadDirectory, "TIFFReadDirectory");
        library.Bind(l->IsTiled, "TIFFIsTiled");
        library.Bind(l->ReadRGBAImage, "TIFFReadRGBAImage");
        library.Bind(l->ReadScanline, "TIFFReadScanline");
        library.Bind(l->ReadEncodedStrip, "TIFFReadEncodedStrip");
        library.Bind(l->ComputeStrip, "TIFFComputeStrip");
        library.Bind(l->WriteScanline, "TIFFWriteScanline");
        library.Bind(l->WriteDirectory, "TIFFWriteDirectory");
        library.Bind(l->ScanlineSize64, "TIFFScanlineSize64");
        library.Bind(l->StripSize64, "TIFFStripSize64");
        if (library.Complete()) return l;
        delete l;
        return static_cast<TiffLibrary*>(nullptr);
    }();
    if (!lib) RaiseTiffError("cannot load " QZ_LIBTIFF);
    return *lib;
}

}  // namespace


// Gives the names used in SetCompression's error text; a value outside the enumeration gives an
// empty string.
std::string TiffCompressionName(TTiffCompression Value) {
    switch (Value) {
        case tcNone: return "None";
        case tcPackbits: return "Packbits";
        case tcCcittG3_1D: return "CCITT Group 3, 1D";
        case tcCcittG3_2D: return "CCITT Group 3, 2D";
        case tcCcittG4: return "CCITT Group 4";
        case tcZLib: return "ZLib";
        case tcJpeg: return "JPEG";
    }
    return "";
}

// Stream failures become the library's own failure answers, so nothing unwinds through it.
struct TTiffClient {
    // The stream that the callbacks read, write, seek and size.
    rtl::TStream* stream;
    const uint8_t* base = nullptr;  // the whole input in memory, mapped for reading when set
    // Length of the block at base; 0 keeps the library from mapping.
    int64_t size = 0;
};

namespace {

using Client = TTiffClient;

rtl::TStream* streamOf(thandle_t h) { return static_cast<Client*>(h)->stream; }

// Each callback turns an exception from the stream into the value the library takes as failure: -1
// here and from writeProc and seekProc, 0 from sizeProc.
tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    try {
        return tmsize_t(streamOf(h)->Read(buf, int64_t(size)));
    } catch (const std::exception&) {
        return -1;
    }
}

tmsize_t writeProc(thandle_t h, void* buf, tmsize_t size) {
    try {
        return tmsize_t(streamOf(h)->Write(buf, int64_t(size)));
    } catch (const std::exception&) {
        return -1;
    }
}

// Offsets are absolute on the stream, so a TIFF read or written through it must start at the
// stream's position 0; FromStart and SaveToStream arrange that.
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    try {
        auto origin = whence == SEEK_SET ? rtl::TSeekOrigin::soBeginning
                      : whence == SEEK_CUR ? rtl::TSeekOrigin::soCurrent
                                           : rtl::TSeekOrigin::soEnd;
        return toff_t(streamOf(h)->Seek(int64_t(off), origin));
    } catch (const std::exception&) {
        return toff_t(-1);
    }
}

// The stream belongs to the caller, so closing the handle leaves it open.
int closeProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t h) {
    try {
        return toff_t(streamOf(h)->Size());
    } catch (const std::exception&) {
        return 0;
    }
}

// Reading maps the whole file: the library's unmapped tile reading fails on valid tiles.
int mapProc(thandle_t h, void** base, toff_t* size) {
    const Client* c = static_cast<Client*>(h);
    // Returning 0 makes the library read through readProc instead, as it does for the writing
    // client, which has no base.
    if (!c->base || c->size == 0) return 0;
    *base = const_cast<uint8_t*>(c->base);
    *size = toff_t(c->size);
    return 1;
}
// Nothing to unmap here: FromStart owns the block and releases it in its destructor.
void unmapProc(thandle_t, void*, toff_t) {}

// The library reports through these; the calls' own results decide what fails.
int quietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Closes the TIFF when the reading or writing code leaves, whether by return or by exception.
struct TiffHandle {
    TIFF* tif = nullptr;
    ~TiffHandle() {
        if (tif) tiffLib().Close(tif);
    }
};

// Mode indexes the modes below: 0 reads, 1 writes a new file, 2 appends a page to an existing one.
// The options only carry the two quiet handlers and are freed right after the open call.
TIFF* OpenTiffStream(Client& client, int Mode) {
    static const char* const modes[] = {"r", "w", "a"};
    TIFFOpenOptions* opts = tiffLib().OpenOptionsAlloc();
    tiffLib().OpenOptionsSetErrorHandlerExtR(opts, quietHandler, nullptr);
    tiffLib().OpenOptionsSetWarningHandlerExtR(opts, quietHandler, nullptr);
    TIFF* tif = tiffLib().ClientOpenExt("", modes[Mode], &client, readProc, writeProc, seekProc, closeProc, sizeProc,
                                  mapProc, unmapProc, opts);
    tiffLib().OpenOptionsFree(opts);
    if (!tif) RaiseTiffError("TIFFOpen");
    return tif;
}

// getUInt32 and requireUInt16 raise when the tag is absent; getUInt16 reports false and leaves v
// as it was, so callers preset a default.
uint32_t getUInt32(TIFF* tif, uint32_t tag) {
    uint32_t v = 0;
    if (!tiffLib().GetField(tif, tag, &v)) RaiseTiffError("TIFFGetField: Tag = " + std::to_string(tag));
    return v;
}

bool getUInt16(TIFF* tif, uint32_t tag, uint16_t& v) { return tiffLib().GetField(tif, tag, &v) != 0; }

uint16_t requireUInt16(TIFF* tif, uint32_t tag) {
    uint16_t v = 0;
    if (!tiffLib().GetField(tif, tag, &v)) RaiseTiffError("TIFFGetField: Tag = " + std::to_string(tag));
    return v;
}

void setInt(TIFF* tif, uint32_t tag, uint32_t v) {
    if (!tiffLib().SetField(tif, tag, v)) RaiseTiffError("TIFFSetIntField: Tag = " + std::to_string(tag));
}

void setFloat(TIFF* tif, uint32_t tag, double v) {
    if (!tiffLib().SetField(tif, tag, v)) RaiseTiffError("TIFFSetFloatField: Tag = " + std::to_string(tag));
}

void setText(TIFF* tif, uint32_t tag, const std::string& v) {
    if (!tiffLib().SetField(tif, tag, v.c_str())) RaiseTiffError("TIFFSetField: Tag = " + std::to_string(tag));
}

// The four CCITT codings, whose pages may omit BitsPerSample and are read one scanline at a time.
bool isFax(uint16_t c) {
    return c == COMPRESSION_CCITTRLE || c == COMPRESSION_CCITTFAX3 || c == COMPRESSION_CCITTFAX4 ||
           c == COMPRESSION_CCITTRLEW;
}

// Sets which compressions each format may use: black-and-white takes any but JPEG. 8-bit gray and
// true colour take none, PackBits, ZLib or JPEG; the remaining formats take none, PackBits or
// ZLib.
bool allowed(TImageFormat f, TTiffCompression c) {
    switch (f) {
        case ifBlackWhite: return c != tcJpeg;
        case ifGray256:
        case ifTrueColor: return c == tcNone || c == tcPackbits || c == tcZLib || c == tcJpeg;
        default: return c == tcNone || c == tcPackbits || c == tcZLib;
    }
}

// The stream from its current position, in memory, as a stream of its own starting at 0:
// a file is mapped, other streams are copied.
class FromStart {
public:
    // mmap maps from the file's start, since its offset must be page-aligned, and the view then
    // begins at the stream's position. The source is moved to its end, as if the rest had been
    // read.
    explicit FromStart(rtl::TStream& s) {
        const int64_t at = s.Position(), size = s.Size();
        if (auto* file = dynamic_cast<rtl::THandleStream*>(&s); file && size > at) {
            void* m = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, file->Handle(), 0);
            if (m != MAP_FAILED) {
                FMap = m, FMapSize = size_t(size);
                ::madvise(m, FMapSize, MADV_SEQUENTIAL);
                set(static_cast<const uint8_t*>(m) + at, size - at);
                s.SetPosition(size);
                return;
            }
        }
        // Streams that are not files, files with nothing left, and failed mappings are copied into
        // memory from the current position.
        FCopy.CopyFrom(s, size - at);
        set(FCopy.Memory(), FCopy.Size());
    }
    ~FromStart() {
        if (FMap) ::munmap(FMap, FMapSize);
    }
    FromStart(const FromStart&) = delete;
    FromStart& operator=(const FromStart&) = delete;
    // The library keeps a pointer to this, so each caller declares FromStart before its TiffHandle
    // and the handle is closed first.
    Client client{nullptr};

private:
    void set(const uint8_t* base, int64_t size) {
        FView = std::make_unique<rtl::TBytesStream>(base, size);
        client = Client{FView.get(), base, size};
    }
    rtl::TMemoryStream FCopy;
    std::unique_ptr<rtl::TBytesStream> FView;
    void* FMap = nullptr;
    size_t FMapSize = 0;
};

}  // namespace

void TTiffGraphic::NewImage(int Width, int Height, TImageFormat Format, const TPaletteRecord* Palette, uint16_t XDpi,
                            uint16_t YDpi) {
    TDibGraphic::NewImage(Width, Height, Format, Palette, XDpi, YDpi);
    // A fresh image gets CCITT Group 4 if it is black-and-white, else PackBits; reading replaces
    // this through SetCompression right after.
    FCompression = Format == ifBlackWhite ? tcCcittG4 : tcPackbits;
}

void TTiffGraphic::SetCompression(TTiffCompression Value) {
    if (!allowed(FImageFormat, Value))
        throw EEnvisionError(rtl::Format("%s compression not supported with %s images", TiffCompressionName(Value).c_str(),
                                         ImageFormatName(FImageFormat).c_str()));
    FCompression = Value;
}

// Directory 0 is the first page, and each further directory the library can read adds one.
int TTiffGraphic::GetImageCount(rtl::TStream& Stream) {
    FromStart s(Stream);
    TiffHandle h;
    h.tif = OpenTiffStream(s.client, 0);
    tiffLib().SetDirectory(h.tif, 0);
    int count = 1;
    while (tiffLib().ReadDirectory(h.tif)) ++count;
    return count;
}

void TTiffGraphic::LoadImageFromStream(rtl::TStream& Stream, int Index) {
    FromStart s(Stream);
    ReadTiffImage(s.client, Index);
}

void TTiffGraphic::SaveToStream(rtl::TStream& Stream) {
    // The library's offsets count from position 0, so a file written at a later position is built
    // in memory first and then copied in.
    if (Stream.Position() == 0) {
        WriteTiffImage(Stream, 1);
        return;
    }
    rtl::TMemoryStream tmp;
    WriteTiffImage(tmp, 1);
    tmp.SetPosition(0);
    Stream.CopyFrom(tmp, tmp.Size());
}

void TTiffGraphic::AppendToStream(rtl::TStream& Stream) {
    // An empty stream has no file to append to, so the page is written as a new file; otherwise
    // mode 2 adds a page to the file starting at position 0.
    if (Stream.Size() == 0) {
        SaveToStream(Stream);
        return;
    }
    Stream.SetPosition(0);
    WriteTiffImage(Stream, 2);
}

void TTiffGraphic::ReadTiffImage(TTiffClient& client, int Index) {
    TiffHandle h;
    h.tif = OpenTiffStream(client, 0);
    TIFF* tif = h.tif;
    // a page that does not exist fails instead of showing the first
    if (Index < 1 || !tiffLib().SetDirectory(tif, tdir_t(Index - 1))) RaiseTiffError("TIFFSetDirectory");

    const uint32_t width = getUInt32(tif, TIFFTAG_IMAGEWIDTH);
    const uint32_t height = getUInt32(tif, TIFFTAG_IMAGELENGTH);
    uint16_t photometric = 0;
    // A missing tag leaves 0, the value of PHOTOMETRIC_MINISWHITE, so such a page is treated as
    // white-is-zero.
    getUInt16(tif, TIFFTAG_PHOTOMETRIC, photometric);
    const uint16_t compression = requireUInt16(tif, TIFFTAG_COMPRESSION);
    const bool fax = isFax(compression);
    uint16_t bitsPerSample = 0;
    // A fax page may leave BitsPerSample out; it is then taken as one bit a sample.
    if (!getUInt16(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample)) {
        if (!fax) RaiseTiffError("TIFFGetField: Tag = 258");
        bitsPerSample = 1;
    }
    const uint16_t planar = requireUInt16(tif, TIFFTAG_PLANARCONFIG);
    uint16_t unit = RESUNIT_INCH;
    getUInt16(tif, TIFFTAG_RESOLUTIONUNIT, unit);
    // Any unit other than inch is taken as centimetres, so 118.11 per centimetre gives about
    // 299.9994 and rounds to 300 dpi. Missing, zero, negative or NaN values give 0, and results
    // are capped at 65535.
    auto dpiOf = [&](uint32_t tag) -> uint16_t {
        float v = 0;
        if (!tiffLib().GetField(tif, tag, &v) || !(v > 0)) return 0;
        double d = unit == RESUNIT_INCH ? v : v * 2.54;
        return uint16_t(std::min(std::lround(std::min(d, 65535.0)), 65535L));
    };
    const uint16_t xDpi = dpiOf(TIFFTAG_XRESOLUTION), yDpi = dpiOf(TIFFTAG_YRESOLUTION);

    // LZW pages are refused before any size check or allocation.
    if (compression == COMPRESSION_LZW) RaiseLzwNotSupported();
    if (width == 0 || height == 0 || width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX))
        RaiseTiffError("TIFFGetField: Tag = 256");

    uint16_t samplesPerPixel = 1;
    tiffLib().GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    samplesPerPixel = std::max<uint16_t>(samplesPerPixel, 1);
    // The cap of 24 makes 8-bit RGBA (32 bits) count as true colour; the strip path then drops the
    // fourth sample.
    const int bitCount = int(std::min<int64_t>(int64_t(bitsPerSample) * samplesPerPixel, 24));
    const int64_t scanlineSize = int64_t(tiffLib().ScanlineSize64(tif));

    // The generic path lets the library convert whatever it can to 8-bit RGBA. The other paths
    // copy the file's samples and need contiguous, untiled strips of at most 8 bits a sample.
    bool generic = compression == COMPRESSION_JPEG || tiffLib().IsTiled(tif) || photometric == PHOTOMETRIC_SEPARATED ||
                   photometric == PHOTOMETRIC_YCBCR || bitsPerSample > 8 || planar != PLANARCONFIG_CONTIG;
    if (!generic) {
        if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
            RaiseTiffError("Unsupported bit count: " + std::to_string(bitCount));
        // rows are copied as they are only when the library's rows have the image's layout
        const int64_t expected = (int64_t(width) * bitsPerSample * samplesPerPixel + 7) / 8;
        // For example, a 10-pixel 1-bit row expects (10 + 7) / 8 = 2 bytes; any other size from
        // the library sends the page to the generic path.
        if (scanlineSize != expected) generic = true;
    }
    // A fax page is handled as white-is-zero whatever it declares, so the inversion at the end
    // applies to it.
    if (fax && photometric == PHOTOMETRIC_MINISBLACK) photometric = PHOTOMETRIC_MINISWHITE;

    TImageFormat format = ifTrueColor;
    TPaletteRecord pal{};
    const TPaletteRecord* palette = nullptr;
    bool invert = false;
    // Only single-sample pages of at most 8 bits get a palette; other palette pages fall through
    // to true colour.
    if (photometric == PHOTOMETRIC_PALETTE && bitsPerSample <= 8 && samplesPerPixel == 1) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!tiffLib().GetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) RaiseTiffError("TIFFGetField3: Tag = 320");
        // the map holds one entry for each value of the sample, no more
        const int n = 1 << bitsPerSample;
        // When every entry fits in 8 bits the entries are taken as they are; otherwise each is
        // scaled from 16 bits, so 65535 gives 255 and 32896 gives 128.
        bool eightBit = true;
        for (int i = 0; i < n; ++i)
            if (r[i] >= 256 || g[i] >= 256 || b[i] >= 256) eightBit = false;
        auto scale = [&](uint16_t v) { return uint8_t(eightBit ? v : uint32_t(v) * 255 / 65535); };
        pal.palVersion = 0x300;
        pal.palNumEntries = uint16_t(n);
        for (int i = 0; i < n; ++i) pal.palPalEntry[i] = gdi::RGBQUAD{scale(b[i]), scale(g[i]), scale(r[i]), 0};
        palette = &pal;
        // One bit gives black-and-white, up to four bits a 16-colour image, and more a 256-colour
        // one.
        format = bitCount == 1 ? ifBlackWhite : bitCount <= 4 ? ifColor16 : ifColor256;
    } else if (samplesPerPixel == 1 && (bitCount == 1 || bitCount == 4 || bitCount == 8)) {
        format = bitCount == 1 ? ifBlackWhite : bitCount == 4 ? ifGray16 : ifGray256;
        // the generic path already gives the colours the photometric means
        invert = !generic && photometric == PHOTOMETRIC_MINISWHITE;
    }

    // The format must be set before SetCompression, which checks the compression against it, so a
    // pairing the format does not allow raises once the image has been sized.
    NewImage(int(width), int(height), format, palette, xDpi, yDpi);
    switch (compression) {
        case COMPRESSION_NONE: SetCompression(tcNone); break;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW: SetCompression(tcCcittG3_1D); break;
        case COMPRESSION_CCITTFAX3: {
            uint32_t options = 0;
            tiffLib().GetField(tif, TIFFTAG_T4OPTIONS, &options);
            // Bit 0 of T4Options marks two-dimensional coding.
            SetCompression(options & 1 ? tcCcittG3_2D : tcCcittG3_1D);
            break;
        }
        case COMPRESSION_CCITTFAX4: SetCompression(tcCcittG4); break;
        case COMPRESSION_JPEG: SetCompression(tcJpeg); break;
        case COMPRESSION_PACKBITS: SetCompression(tcPackbits); break;
        case COMPRESSION_DEFLATE: SetCompression(tcZLib); break;
        default: throw ETiffError(rtl::Format("Unsupported compression tag, %d", int(compression)));
    }

    if (generic) {
        const uint64_t pixels = uint64_t(width) * height;
        // The library's raster takes four bytes a pixel, so it is held to the same limit as a
        // bitmap.
        if (pixels * 4 > gdi::MaxBitmapBytes()) throw EEnvisionError("CreateDibSection failed");
        std::vector<uint32_t> raster(pixels);
        // If the library cannot convert the page, the image keeps what NewImage gave it.
        if (tiffLib().ReadRGBAImage(tif, width, height, raster.data(), 0)) {
            for (uint32_t y = 0; y < height; ++y) {
                // The raster's first row is the picture's bottom row, so image row y comes from
                // raster row height - 1 - y.
                const uint32_t* src = raster.data() + size_t(height - 1 - y) * width;
                if (format == ifTrueColor) {
                    uint8_t* dst = ScanLine(int(y));
                    for (uint32_t x = 0; x < width; ++x, dst += 3)
                        dst[0] = uint8_t(TIFFGetB(src[x])), dst[1] = uint8_t(TIFFGetG(src[x])), dst[2] = uint8_t(TIFFGetR(src[x]));
                    continue;
                }
                // Gray and palette images take each pixel through SetPixel rather than as raw
                // bytes.
                for (uint32_t x = 0; x < width; ++x) {
                    uint32_t p = src[x];
                    SetPixel(int(x), int(y), MakeRgb(uint8_t(TIFFGetB(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetR(p))));
                }
            }
        }
    } else if (fax) {
        std::vector<uint8_t> buf(static_cast<size_t>(scanlineSize));
        // Rows longer than the image's line are cut to fit it. Reading stops at the first row the
        // library fails on, and later rows stay as NewImage made them.
        const size_t n = std::min(buf.size(), size_t(FBytesPerLine));
        for (uint32_t y = 0; y < height; ++y) {
            if (tiffLib().ReadScanline(tif, buf.data(), y, 0) < 0) break;
            std::memcpy(ScanLine(int(y)), buf.data(), n);
        }
    } else {
        uint32_t rowsPerStrip = getUInt32(tif, TIFFTAG_ROWSPERSTRIP);
        // 0 rows a strip would never advance: take the image as one strip
        if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
        // The buffer takes the larger of the library's strip size and the rows the loop asks for,
        // so both the declared strip and a shorter last strip fit.
        const uint64_t stripBytes = std::max<uint64_t>(uint64_t(tiffLib().StripSize64(tif)), uint64_t(scanlineSize) * rowsPerStrip);
        if (stripBytes > gdi::MaxBitmapBytes()) throw EEnvisionError("CreateDibSection failed");
        std::vector<uint8_t> buf(stripBytes);
        const size_t copy = std::min<size_t>(size_t(scanlineSize), size_t(FBytesPerLine));
        for (uint32_t row = 0; row < height; row += rowsPerStrip) {
            const uint32_t rows = std::min(rowsPerStrip, height - row);
            // ComputeStrip gives the strip that holds the row, and only that strip's rows are
            // requested: with 100 rows and 16 a strip, the last read asks for 4 rows.
            if (tiffLib().ReadEncodedStrip(tif, tiffLib().ComputeStrip(tif, row, 0), buf.data(), tmsize_t(scanlineSize) * rows) < 0)
                RaiseTiffError("TIFFReadEncodedStrip");
            for (uint32_t i = 0; i < rows; ++i) {
                const uint8_t* src = buf.data() + size_t(i) * size_t(scanlineSize);
                const int y = int(row + i);
                if (samplesPerPixel == 3 || samplesPerPixel == 4) {
                    // red, green, blue (and one more) to the row's blue, green, red
                    uint8_t* dst = ScanLine(y);
                    for (uint32_t x = 0; x < width; ++x, src += samplesPerPixel, dst += 3)
                        dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
                } else {
                    std::memcpy(ScanLine(y), src, copy);
                }
            }
        }
    }
    if (invert) {
        // Inverts the rows that were copied as they are from a white-is-zero page.
        TNegativeTransform t;
        t.Apply(this);
    }
}

void TTiffGraphic::WriteTiffImage(rtl::TStream& Stream, int Mode) {
    // An empty image is refused before the file is opened.
    if (GetEmpty()) RaiseTiffError("TIFFWriteScanLine");
    Client client{&Stream};
    TiffHandle h;
    h.tif = OpenTiffStream(client, Mode);
    TIFF* tif = h.tif;
    // Indexed by FCompression, one entry for each compression from tcNone to tcJpeg. Both Group 3
    // codings share one tag and are told apart by T4Options.
    static const uint16_t tags[] = {COMPRESSION_NONE,     COMPRESSION_PACKBITS,  COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX3,
                                    COMPRESSION_CCITTFAX4, COMPRESSION_DEFLATE, COMPRESSION_JPEG};
    // Rows per strip for the same compressions: 256 for the fax codings, 8 for JPEG, 16 for the
    // rest.
    static const uint32_t rowsPerStrip[] = {16, 16, 256, 256, 256, 16, 8};
    const uint16_t tag = tags[FCompression];
    const bool fax = FCompression == tcCcittG3_1D || FCompression == tcCcittG3_2D || FCompression == tcCcittG4;
    // T4Options belongs to the Group 3 codec, so the compression is set before it.
    if (FCompression == tcCcittG3_1D || FCompression == tcCcittG3_2D) {
        setInt(tif, TIFFTAG_COMPRESSION, tag);
        setInt(tif, TIFFTAG_T4OPTIONS, FCompression == tcCcittG3_2D ? 1 : 0);
    }
    setInt(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip[FCompression]);
    setInt(tif, TIFFTAG_COMPRESSION, tag);
    setInt(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    setText(tif, TIFFTAG_SOFTWARE, "Envision Image Library");
    const rtl::TDateTime now = rtl::Now();
    setText(tif, TIFFTAG_DATETIME, DateToStrWithFormat("yyyy:mm:dd", now) + " " + TimeToStrWithFormat("hh:nn:ss", now));
    setInt(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    setFloat(tif, TIFFTAG_XRESOLUTION, GetXDpi());
    setFloat(tif, TIFFTAG_YRESOLUTION, GetYDpi());
    setInt(tif, TIFFTAG_IMAGEWIDTH, uint32_t(GetWidth()));
    setInt(tif, TIFFTAG_IMAGELENGTH, uint32_t(GetHeight()));

    std::vector<uint16_t> map;
    switch (FImageFormat) {
        case ifBlackWhite:
            setInt(tif, TIFFTAG_BITSPERSAMPLE, 1);
            setInt(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            // Fax pages are written white-is-zero with their bytes inverted below, which reading
            // inverts back.
            setInt(tif, TIFFTAG_PHOTOMETRIC, fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
            break;
        case ifGray16:
        case ifGray256:
            setInt(tif, TIFFTAG_BITSPERSAMPLE, FImageFormat == ifGray16 ? 4 : 8);
            setInt(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            setInt(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            break;
        case ifColor16:
        case ifColor256: {
            const int bits = FImageFormat == ifColor16 ? 4 : 8, n = 1 << bits;
            setInt(tif, TIFFTAG_BITSPERSAMPLE, uint32_t(bits));
            setInt(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            setInt(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            // 8-bit components widened by 257, so that reading (× 255 div 65535) gives them back
            map.assign(size_t(3 * n), 0);
            for (int i = 0; i < n && i < FLogPalette.palNumEntries; ++i) {
                const gdi::RGBQUAD& e = FLogPalette.palPalEntry[i];
                map[size_t(i)] = uint16_t(e.rgbRed * 257);
                map[size_t(n + i)] = uint16_t(e.rgbGreen * 257);
                map[size_t(2 * n + i)] = uint16_t(e.rgbBlue * 257);
            }
            if (!tiffLib().SetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n))
                RaiseTiffError("TIFFSetColormap");
            break;
        }
        case ifTrueColor:
            setInt(tif, TIFFTAG_BITSPERSAMPLE, 8);
            setInt(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            setInt(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            break;
    }

    // the library may change the row it is given, so it always gets a copy
    const size_t rowBytes = size_t(gdi::DibRowBytes(GetWidth(), ImageFormatBitCount(FImageFormat)));
    // At least as long as the library's scanline, in case that is longer than the DIB row.
    std::vector<uint8_t> row(std::max<size_t>(rowBytes, size_t(tiffLib().ScanlineSize64(tif))));
    for (int y = 0; y < GetHeight(); ++y) {
        std::memcpy(row.data(), ScanLine(y), rowBytes);
        if (FImageFormat == ifBlackWhite && fax)
            for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~row[i]);
        else if (FImageFormat == ifTrueColor)
            SwapRedBlue(row.data(), int64_t(GetWidth()) * 3);
        if (tiffLib().WriteScanline(tif, row.data(), uint32_t(y), 0) < 0) RaiseTiffError("TIFFWriteScanLine");
    }
    // closing writes the directory; a failure there is a failed write
    if (!tiffLib().WriteDirectory(tif)) RaiseTiffError("TIFFWriteScanLine");
}

}  // namespace imaging
