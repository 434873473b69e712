/*
 * Loads and saves Targa and PCX pictures by passing a stream to the bitmap kit with a fixed file
 * name whose extension selects the kit's handler. ReadGraphicWithBmk reads the kit's header, maps
 * its bit depth to a TDibGraphic format, copies any palette, then fills the image's bits.
 * WriteGraphicWithBmk works the other way round. Loaders first wrap the stream in FromStart so the
 * kit sees data at offset 0. The PCX class also carries the resolution through header bytes 12 to
 * 15: it reads them before the kit runs and patches them after the kit writes.
 */
#include "imaging/bmkgraphic.h"

#include <cstring>

#include "platform/bmk/bmk.h"
#include "platform/rtl/endian.h"

namespace imaging {

VCL_IMPLEMENT_GRAPHIC_CLASS(TTgaGraphic, TDibGraphic, new TTgaGraphic)
VCL_IMPLEMENT_GRAPHIC_CLASS(TPcxGraphic, TDibGraphic, new TPcxGraphic)

namespace {

// The stream from its current position as one starting at 0: the stream itself when it
// is there already, else a copy of its rest.
class FromStart {
public:
    // When the stream is not at 0, the rest of it is copied into FCopy and reads go there. Either
    // way, the chosen stream is rewound so that offset 0 is the picture's start.
    explicit FromStart(rtl::TStream& s) : FStream(&s) {
        if (s.Position() != 0) {
            FCopy.CopyFrom(s, s.Size() - s.Position());
            FStream = &FCopy;
        }
        FStream->SetPosition(0);
    }
    rtl::TStream& operator*() { return *FStream; }

private:
    // Points either at the caller's stream or at FCopy, so this object must outlive every use of
    // operator*.
    rtl::TStream* FStream;
    rtl::TMemoryStream FCopy;
};

}  // namespace

void ReadGraphicWithBmk(rtl::TStream& Stream, TDibGraphic& Image, const std::string& FileName,
                        const std::string& Options) {
    // The kit picks its handler only by FileName's extension, and any non-zero kit return becomes
    // EBmkError.
    int fileType = 0;
    if (bmk::bmk_guess_filetype(FileName.c_str(), fileType) != 0) throw EBmkError("bmk_guess_filetype failed.");
    bmk::BMK_BITMAP_DESC desc;
    // Zeroed so that fields the header reader does not set start at 0.
    std::memset(&desc, 0, sizeof desc);
    if (bmk::bmk_read_header(FileName.c_str(), Stream, fileType, desc, Options.c_str()) != 0)
        throw EBmkError("bmk_read_header failed.");
    TImageFormat format;
    // Only 1, 4, 8 and 24 bits a pixel are accepted, and grey pictures come in as paletted colour
    // formats.
    switch (desc.bits_per_pixel) {
        case 1: format = ifBlackWhite; break;
        case 4: format = ifColor16; break;
        case 8: format = ifColor256; break;
        case 24: format = ifTrueColor; break;
        default: throw EBmkError("Internal error: Invalid image format");
    }
    TPaletteRecord pal{};
    const TPaletteRecord* palette = nullptr;
    if (format != ifTrueColor) {
        bmk::BMK_PALETTE kit;
        if (bmk::bmk_read_palette(Stream, fileType, desc, kit) != 0) throw EBmkError("bmk_read_header failed.");
        pal.palVersion = 0x300;
        // A full table for the depth: 2 entries at 1 bit, 16 at 4 bits, 256 at 8 bits.
        pal.palNumEntries = uint16_t(1 << desc.bits_per_pixel);
        // The kit's first three bytes are taken in reverse order into RGBQUAD's first three
        // fields, and the fourth byte is zero.
        for (int i = 0; i < pal.palNumEntries; ++i) pal.palPalEntry[i] = gdi::RGBQUAD{kit[i][2], kit[i][1], kit[i][0], 0};
        palette = &pal;
    }
    // Must come before bmk_read_data, which writes straight into the freshly sized Bits().
    Image.NewImage(desc.width, desc.height, format, palette, 0, 0);
    if (bmk::bmk_read_data(Stream, fileType, desc, Image.Bits()) != 0) throw EBmkError("bmk_read_data failed.");
}

void WriteGraphicWithBmk(rtl::TStream& Stream, TDibGraphic& Image, const std::string& FileName) {
    int fileType = 0;
    if (bmk::bmk_guess_filetype(FileName.c_str(), fileType) != 0) throw EBmkError("bmk_guess_filetype failed.");
    bmk::BMK_BITMAP_DESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.width = Image.GetWidth();
    desc.height = Image.GetHeight();
    // Grey formats share the bit depth of their colour counterparts; only the palette tells them
    // apart.
    switch (Image.ImageFormat()) {
        case ifBlackWhite: desc.bits_per_pixel = 1; break;
        case ifGray16:
        case ifColor16: desc.bits_per_pixel = 4; break;
        case ifGray256:
        case ifColor256: desc.bits_per_pixel = 8; break;
        case ifTrueColor: desc.bits_per_pixel = 24; break;
        default: throw EBmkError("Internal error: Invalid image format");
    }
    bmk::BMK_PALETTE kit;
    // Zeroed so that entries past the image's palette, and the whole table for true colour, go out
    // as zeros.
    std::memset(kit, 0, sizeof kit);
    if (Image.ImageFormat() != ifTrueColor) {
        const TPaletteRecord& pal = Image.LogPalette();
        // Copies at most 256 entries, even if the record's count is larger.
        for (int i = 0; i < pal.palNumEntries && i < 256; ++i) {
            kit[i][0] = pal.palPalEntry[i].rgbRed;
            kit[i][1] = pal.palPalEntry[i].rgbGreen;
            kit[i][2] = pal.palPalEntry[i].rgbBlue;
        }
    }
    // An empty image is refused before the kit is called. The empty string passes no write
    // options.
    if (Image.GetEmpty() ||
        bmk::bmk_write(FileName.c_str(), Stream, fileType, desc, kit, Image.Bits(), "") != 0)
        throw EBmkError("bmk_write failed.");
}

void TTgaGraphic::LoadFromStream(rtl::TStream& Stream) {
    FromStart s(Stream);
    ReadGraphicWithBmk(*s, *this, "File.tga", "");
}

void TTgaGraphic::SaveToStream(rtl::TStream& Stream) {
    // 1-bit and 4-bit images raise ETgaError before anything is written.
    if (FImageFormat != ifGray256 && FImageFormat != ifColor256 && FImageFormat != ifTrueColor)
        throw ETgaError("TARGA image must be true color or 8 bit with palette");
    WriteGraphicWithBmk(Stream, *this, "File.tga");
}

void TPcxGraphic::LoadImageFromStream(rtl::TStream& Stream, int) {
    FromStart s(Stream);
    uint8_t header[16];
    (*s).ReadBuffer(header, sizeof header);
    const uint16_t xDpi = rtl::LoadLE16(header + 12), yDpi = rtl::LoadLE16(header + 14);
    (*s).SetPosition(0);
    ReadGraphicWithBmk(*s, *this, "File.pcx", "");
    SetXDpi(xDpi);
    SetYDpi(yDpi);
}

void TPcxGraphic::SaveToStream(rtl::TStream& Stream) {
    // The kit writes the header at the current position, so the resolution is patched at start +
    // 12 afterwards. Values above 65535 are truncated by the casts.
    const int64_t start = Stream.Position();
    WriteGraphicWithBmk(Stream, *this, "File.pcx");
    const int64_t end = Stream.Position();
    uint8_t dpi[4];
    rtl::StoreLE16(dpi, uint16_t(GetXDpi()));
    rtl::StoreLE16(dpi + 2, uint16_t(GetYDpi()));
    Stream.SetPosition(start + 12);
    Stream.WriteBuffer(dpi, sizeof dpi);
    // left at the end of what was written, so that more can follow
    Stream.SetPosition(end);
}

}  // namespace imaging
