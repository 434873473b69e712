/*
 * Implements a paletted or true-colour picture held in a GDI DIB section, with per-depth pixel
 * accessors, built-in default palettes and optional multi-frame animation. NewImage builds the
 * memory DC, header, colour table, DIB section, logical palette and canvas, and FreeImage tears
 * them down; every load, assign or clipboard path ends in NewImage followed by a copy of raw rows.
 * Formats override GetImageCount and LoadImageFromStream; LoadFromStream either loads one image or
 * loads every image into a separate object of the same class. SetCurrentFrame copies a frame into
 * the visible image, and a timer steps through the frames.
 */
#include "imaging/dibgraphic.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/icon.h"

namespace imaging {

using namespace gdi;

namespace {

// Converts between DPI and the header's pixels per metre; for example, 96 dpi becomes lround(96 ×
// 39.37…) = 3780, and 3780 ÷ 39.37… = 96.01 rounds back to 96.
constexpr double kInchesPerMetre = 39.370078740157480317;

// Indexed by the TImageFormat value 0..5; these names and the bit counts below must stay in the
// same order.
const char* const kFormatNames[] = {"Black and white", "16 shades of gray", "256 shades of gray",
                                    "16 color",        "256 color",         "True color"};
const int kFormatBits[] = {1, 4, 8, 4, 8, 24};

// Widens a 6-bit level to 8 bits by copying its top two bits into the low two, so 0 → 0, 32 → 130
// and 63 → 255 (full scale stays full).
uint8_t widen6(int v) { return uint8_t((v << 2) | (v >> 4)); }

// Built once; entries are RGBQUADs (blue, green, red, reserved), and any entry left unset stays
// zero, which is black.
struct DefaultPalettes {
    TPaletteRecord bw{}, gray16{}, gray256{}, color16{}, color256{};
    DefaultPalettes() {
        auto init = [](TPaletteRecord& p, int n) {
            p.palVersion = 0x300;
            p.palNumEntries = uint16_t(n);
        };
        init(bw, 2);
        // Entry 0 is black from the zero initialisation.
        bw.palPalEntry[1] = RGBQUAD{255, 255, 255, 0};
        init(gray16, 16);
        // i × 17 spreads 16 shades evenly from 0 to 255 (15 × 17 = 255).
        for (int i = 0; i < 16; ++i) gray16.palPalEntry[i] = RGBQUAD{uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17), 0};
        init(gray256, 256);
        for (int i = 0; i < 256; ++i) gray256.palPalEntry[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        // Each row gives the blue, green and red fields in RGBQUAD order.
        static const uint8_t c16[16][3] = {{0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
                                           {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
                                           {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
                                           {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
        init(color16, 16);
        for (int i = 0; i < 16; ++i) color16.palPalEntry[i] = RGBQUAD{c16[i][0], c16[i][1], c16[i][2], 0};
        init(color256, 256);
        for (int i = 0; i < 16; ++i) color256.palPalEntry[i] = color16.palPalEntry[i];
        // Sixteen 6-bit grey levels for entries 16..31.
        static const int ramp[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
        for (int i = 0; i < 16; ++i) {
            uint8_t v = widen6(ramp[i]);
            color256.palPalEntry[16 + i] = RGBQUAD{v, v, v, 0};
        }
        static const int rings[9][5] = {{0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                        {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                        {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
        // levels a..e as 0..4, each ring step as (red, green, blue)
        static const int steps[24][3] = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3},
                                         {4, 0, 2}, {4, 0, 1}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},
                                         {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0}, {0, 4, 1},
                                         {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
        // Each of the 9 rings yields 24 entries, so 9 × 24 = 216 entries fill indices 32..247.
        int k = 32;
        for (auto& ring : rings)
            for (auto& s : steps)
                color256.palPalEntry[k++] =
                    RGBQUAD{widen6(ring[s[0]]), widen6(ring[s[1]]), widen6(ring[s[2]]), 0};
        // 248-255 stay black
    }
};

// A function-local static, so the tables are built on the first call and shared read-only after
// that.
const DefaultPalettes& defaults() {
    static const DefaultPalettes p;
    return p;
}

// One bit per pixel, with the most significant bit leftmost: x = 10 reads byte 1, shift 5.
uint32_t get1(const uint8_t* r, int x) { return (r[x >> 3] >> (7 - (x & 7))) & 1; }
void set1(uint8_t* r, int x, uint32_t v) {
    uint8_t bit = uint8_t(0x80 >> (x & 7));
    // SetPixelIndex passes 0..255, so index 0 clears the bit and any other index sets it.
    if (int32_t(v) > 0) r[x >> 3] |= bit;
    else r[x >> 3] &= uint8_t(~bit);
}
// Two pixels per byte with the even x in the high nibble: x = 3 reads the low nibble of byte 1.
uint32_t get4(const uint8_t* r, int x) { return (x & 1) ? (r[x >> 1] & 0x0F) : (r[x >> 1] >> 4); }
void set4(uint8_t* r, int x, uint32_t v) {
    if (x & 1) r[x >> 1] = uint8_t((r[x >> 1] & 0xF0) | (v & 0x0F));
    else r[x >> 1] = uint8_t((r[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
}
uint32_t get8(const uint8_t* r, int x) { return r[x]; }
void set8(uint8_t* r, int x, uint32_t v) { r[x] = uint8_t(v); }
// Packs the stored blue, green, red bytes as blue in bits 0–7, green in 8–15 and red in 16–23,
// which is the layout NearestPaletteIndex unpacks.
uint32_t get24(const uint8_t* r, int x) {
    const uint8_t* p = r + 3 * x;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}
void set24(uint8_t* r, int x, uint32_t v) {
    uint8_t* p = r + 3 * x;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

// Rounds to the nearest whole DPI rather than truncating.
int dpiFromPpm(int32_t ppm) { return int(std::lround(ppm / kInchesPerMetre)); }

}  // namespace

int ImageFormatBitCount(TImageFormat Format) {
    // Bit 7 is ignored here, so a format with that bit set still maps to its base depth;
    // ImageFormatName does not mask it.
    unsigned v = unsigned(Format) & 0x7F;
    if (v > 5) throw EEnvisionError("Internal error: Invalid image format");
    return kFormatBits[v];
}

std::string ImageFormatName(TImageFormat Format) {
    unsigned v = unsigned(Format);
    // Out-of-range formats give an empty name instead of an exception.
    return v <= 5 ? kFormatNames[v] : "";
}

// Points into the shared static tables; true colour and unknown formats get null.
const TPaletteRecord* DefaultPalette(TImageFormat Format) {
    const auto& d = defaults();
    switch (Format) {
        case ifBlackWhite: return &d.bw;
        case ifGray16: return &d.gray16;
        case ifGray256: return &d.gray256;
        case ifColor16: return &d.color16;
        case ifColor256: return &d.color256;
        default: return nullptr;
    }
}

void SwapRedBlue(uint8_t* Buffer, int64_t ByteCount) {
    // Only whole triples are swapped: a ByteCount of 7 swaps bytes 0↔2 and 3↔5 and leaves byte 6
    // alone.
    int64_t n = ByteCount / 3 * 3;
    for (int64_t i = 0; i < n; i += 3) std::swap(Buffer[i], Buffer[i + 2]);
}

// ---- TRgbToPaletteConverter ------------------------------------------------------

TRgbToPaletteConverter::TRgbToPaletteConverter(const TPaletteRecord* Palette) : FPalette(Palette) {
    // Index −1 marks a slot as empty, because colour 0 (black) is a valid key.
    for (auto& s : FCache) s = Slot{0, -1};
}

// Direct-mapped cache keyed by Color % kSlots; a different colour landing in the same slot
// overwrites it. A miss does a linear search by squared RGB distance.
int TRgbToPaletteConverter::NearestPaletteIndex(uint32_t Color) {
    // The top byte is dropped, so colours that differ only there share one cache entry.
    Color &= 0xFFFFFF;
    Slot& slot = FCache[Color % kSlots];
    if (slot.Index >= 0 && slot.Color == Color) return slot.Index;
    int best = 0;
    int bestDist = INT_MAX;
    // A null palette or one with no entries makes the search empty, so the result is 0.
    int n = FPalette ? FPalette->palNumEntries : 0;
    if (n > 256) n = 256;
    const int b = int(Color & 0xFF), g = int((Color >> 8) & 0xFF), r = int((Color >> 16) & 0xFF);
    for (int i = 0; i < n; ++i) {
        const RGBQUAD& e = FPalette->palPalEntry[i];
        int db = b - e.rgbBlue, dg = g - e.rgbGreen, dr = r - e.rgbRed;
        int d = db * db + dg * dg + dr * dr;
        // Strictly less keeps the lowest index on ties, and an exact match ends the search early.
        if (d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0) break;
        }
    }
    slot = Slot{Color, int16_t(best)};
    return best;
}

// ---- TDibGraphic ------------------------------------------------------------------

VCL_IMPLEMENT_GRAPHIC_CLASS(TDibGraphic, vcl::TGraphic, new TDibGraphic)

TDibGraphic::TDibGraphic() : FFrameTimer(std::make_unique<vcl::TTimer>()) {
    // Animation stays off until SetAnimate turns it on, and each tick moves to the next frame.
    FFrameTimer->SetEnabled(false);
    FFrameTimer->OnTimer = [this](rtl::TObject*) { FrameTimer(); };
}

TDibGraphic::~TDibGraphic() {
    // The timer is stopped and destroyed first so that no tick runs against frames or handles
    // being freed below.
    FFrameTimer->SetEnabled(false);
    FFrameTimer.reset();
    FFrames.Clear();
    FreeImage();
}

TDibGraphic* TDibGraphic::NewOfSameClass() const {
    // Uses the registered class factory, so frames loaded by a subclass get that subclass's
    // LoadImageFromStream.
    vcl::TGraphicClass cls = ClassType();
    vcl::TGraphic* g = cls->Create ? cls->Create() : nullptr;
    auto* d = dynamic_cast<TDibGraphic*>(g);
    if (!d) {
        delete g;
        throw EEnvisionError("Internal error: Invalid image format");
    }
    return d;
}

void TDibGraphic::FreeImage() {
    // The canvas wraps FDC, so it goes first; the original bitmap is selected back in because GDI
    // will not delete a bitmap still selected into a DC.
    FCanvas.reset();
    if (FDC && FOldBitmap) SelectObject(FDC, FOldBitmap);
    FOldBitmap = nullptr;
    FColorConverter.reset();
    if (FPaletteHandle) DeleteObject(FPaletteHandle);
    FPaletteHandle = nullptr;
    // Each handle is nulled after release, so calling FreeImage twice is harmless and leaves an
    // empty image.
    if (FBitmap) DeleteObject(FBitmap);
    FBitmap = nullptr;
    if (FDC) DeleteDC(FDC);
    FDC = nullptr;
    FBits = nullptr;
    FBytesPerLine = 0;
    std::memset(&FBitmapInfo, 0, sizeof FBitmapInfo);
    std::memset(&FLogPalette, 0, sizeof FLogPalette);
    FGetPixelProc = nullptr;
    FSetPixelProc = nullptr;
}

void TDibGraphic::NewImage(int Width, int Height, TImageFormat Format, const TPaletteRecord* Palette, uint16_t XDpi,
                           uint16_t YDpi) {
    // The old image is released before anything is built, and the catch below frees again, so a
    // failure leaves the object empty.
    FreeImage();
    try {
        FDC = CreateCompatibleDC(GetDC(nullptr));
        if (!FDC) throw EEnvisionError("CreateDibSection failed");
        FImageFormat = Format;
        if (unsigned(Format) > 5) throw EEnvisionError("Internal error: Invalid image format");
        // Paletted formats without a palette fall back to the built-in table for their depth.
        if (Format != ifTrueColor && !Palette) Palette = DefaultPalette(Format);
        int bits = ImageFormatBitCount(Format);
        int64_t bpl = DibRowBytes(Width, bits);
        // Rejects sizes whose row length does not fit an int or whose total size does not fit the
        // 32-bit biSizeImage.
        if (Width <= 0 || Height <= 0 || bpl > INT_MAX || bpl * Height > int64_t(UINT32_MAX))
            throw EEnvisionError("CreateDibSection failed");
        // every format reader sizes its picture here, before reading the pixels
        if (!PictureSizeAllowed(Width, Height)) throw EEnvisionError("Image dimensions exceed the largest picture allowed");
        FBytesPerLine = int(bpl);
        auto& h = FBitmapInfo.h;
        h.biSize = 40;
        h.biWidth = Width;
        // A positive height makes the DIB bottom-up, which is why ScanLine counts rows from the
        // end.
        h.biHeight = Height;
        h.biPlanes = 1;
        h.biBitCount = WORD(bits);
        h.biCompression = BI_RGB;
        h.biSizeImage = DWORD(bpl * Height);
        h.biClrImportant = 0;
        if (Format == ifTrueColor) {
            h.biClrUsed = 0;
        } else {
            // The colour table holds at most 256 entries.
            int n = Palette->palNumEntries > 256 ? 256 : Palette->palNumEntries;
            h.biClrUsed = DWORD(n);
            std::memcpy(FBitmapInfo.colors, Palette->palPalEntry, size_t(n) * 4);
            // Only the address of FLogPalette is kept; the converter reads it during lookups, so
            // filling it further down is early enough.
            FColorConverter = std::make_unique<TRgbToPaletteConverter>(&FLogPalette);
        }
        // A DPI of 0 means the screen DC's resolution.
        if (XDpi > 0) SetXDpi(XDpi);
        else SetXDpi(GetDeviceCaps(FDC, LOGPIXELSX));
        if (YDpi > 0) SetYDpi(YDpi);
        else SetYDpi(GetDeviceCaps(FDC, LOGPIXELSY));
        void* bitsPtr = nullptr;
        FBitmap = CreateDIBSection(FDC, reinterpret_cast<BITMAPINFO*>(&FBitmapInfo), DIB_RGB_COLORS, &bitsPtr, nullptr, 0);
        if (!FBitmap) throw EEnvisionError("CreateDibSection failed");
        // The pixel memory belongs to FBitmap and lives until FreeImage deletes the bitmap.
        FBits = static_cast<uint8_t*>(bitsPtr);
        switch (bits) {
            case 1: FGetPixelProc = get1; FSetPixelProc = set1; break;
            case 4: FGetPixelProc = get4; FSetPixelProc = set4; break;
            case 8: FGetPixelProc = get8; FSetPixelProc = set8; break;
            // Only 24 bits reaches the default case, since formats are limited to 1, 4, 8 and 24
            // bits.
            default: FGetPixelProc = get24; FSetPixelProc = set24; break;
        }
        // Selecting the DIB section into FDC makes FCanvas draw straight into FBits.
        FOldBitmap = SelectObject(FDC, FBitmap);
        std::memset(&FLogPalette, 0, sizeof FLogPalette);
        if (Format != ifTrueColor) {
            FLogPalette.palNumEntries = uint16_t(h.biClrUsed);
            std::memcpy(FLogPalette.palPalEntry, Palette->palPalEntry, size_t(h.biClrUsed) * 4);
            FLogPalette.palVersion = 0x300;
        }
        FCanvas = std::make_unique<vcl::TCanvas>(FDC);
    } catch (...) {
        FreeImage();
        throw;
    }
}

void TDibGraphic::SetWidth(int) { throw EEnvisionError("Dimensions must be change with the NewImage method"); }
void TDibGraphic::SetHeight(int) { throw EEnvisionError("Dimensions must be change with the NewImage method"); }

gdi::HPALETTE TDibGraphic::GetPaletteHandle() {
    // True-colour images and empty objects have no palette.
    if (FImageFormat == ifTrueColor || !FBitmap) return nullptr;
    if (!FPaletteHandle) {
        // the record keeps blue first; a GDI palette wants red first
        std::vector<uint8_t> buf(4 + 4 * size_t(FLogPalette.palNumEntries ? FLogPalette.palNumEntries : 1));
        auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = FLogPalette.palNumEntries;
        for (int i = 0; i < FLogPalette.palNumEntries; ++i) {
            const RGBQUAD& e = FLogPalette.palPalEntry[i];
            lp->palPalEntry[i] = PALETTEENTRY{e.rgbRed, e.rgbGreen, e.rgbBlue, 0};
        }
        // Created once and cached until FreeImage deletes it; the object keeps ownership.
        FPaletteHandle = CreatePalette(lp);
    }
    return FPaletteHandle;
}

void TDibGraphic::Draw(vcl::TCanvas* ACanvas, const vcl::TRect& Rect) {
    if (!FBitmap || !ACanvas || !ACanvas->Handle()) return;
    HDC dc = ACanvas->Handle();
    if (FImageFormat != ifTrueColor) {
        // HALFTONE averages source pixels when shrinking paletted images, and that mode needs the
        // brush origin reset, which is done next.
        SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
    } else {
        SetStretchBltMode(dc, COLORONCOLOR);
    }
    HPALETTE halftone = nullptr, old = nullptr;
    // On palette devices a temporary halftone palette is selected and realised for the blit, then
    // deselected and deleted.
    if (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) {
        halftone = CreateHalftonePalette(dc);
        old = SelectPalette(dc, halftone, 0);
        RealizePalette(dc);
    }
    // Always copies the whole image, stretched to Rect, from FBits using FBitmapInfo's header and
    // colour table.
    StretchDIBits(dc, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), 0, 0, GetWidth(), GetHeight(), FBits,
                  reinterpret_cast<BITMAPINFO*>(&FBitmapInfo), DIB_RGB_COLORS, SRCCOPY);
    if (halftone) {
        SelectPalette(dc, old, 0);
        DeleteObject(halftone);
    }
}

void TDibGraphic::Assign(vcl::TPersistent* Source) {
    // Self-assignment would free the source before copying from it.
    if (Source == this) return;
    auto* dib = dynamic_cast<TDibGraphic*>(Source);
    // A null source clears the image; a TDibGraphic is copied as format, palette, DPI and raw
    // rows, which works because NewImage gives both objects the same row layout.
    if (!Source || dib) {
        FreeImage();
        if (dib && dib->FBitmap && dib->GetWidth() > 0 && dib->GetHeight() > 0) {
            NewImage(dib->GetWidth(), dib->GetHeight(), dib->FImageFormat,
                     dib->FImageFormat == ifTrueColor ? nullptr : &dib->FLogPalette, uint16_t(dib->GetXDpi()),
                     uint16_t(dib->GetYDpi()));
            // Only the current image and its interval are copied; the source's frame list is not.
            FrameInterval = dib->FrameInterval;
            std::memcpy(FBits, dib->FBits, size_t(FBytesPerLine) * size_t(GetHeight()));
        }
        Changed(this);
        return;
    }
    if (auto* bmp = dynamic_cast<vcl::TBitmap*>(Source)) {
        AssignDibHandle(bmp->Handle());
        Changed(this);
        return;
    }
    if (auto* g = dynamic_cast<vcl::TGraphic*>(Source)) {
        NewImage(g->Width(), g->Height(), ifTrueColor, nullptr, 0, 0);
        // Any other graphic is drawn into a fresh 24-bit image.
        g->Draw(FCanvas.get(), vcl::Rect(0, 0, g->Width(), g->Height()));
        Changed(this);
        return;
    }
    vcl::TGraphic::Assign(Source);
}

void TDibGraphic::AssignTo(vcl::TPersistent* Dest) {
    if (auto* d = dynamic_cast<TDibGraphic*>(Dest)) {
        d->Assign(this);
    } else if (auto* b = dynamic_cast<vcl::TBitmap*>(Dest)) {
        // The destination bitmap is forced to 24 bits and resized before drawing.
        b->SetPixelFormat(vcl::TPixelFormat::pf24bit);
        b->SetSize(GetWidth(), GetHeight());
        Draw(b->Canvas(), vcl::Rect(0, 0, GetWidth(), GetHeight()));
    } else if (auto* icon = dynamic_cast<vcl::TIcon*>(Dest)) {
        rtl::TMemoryStream s;
        // Icons go through an icon stream; a picture that is not already an icon graphic is
        // converted first.
        if (auto* ig = dynamic_cast<TIconGraphic*>(this)) {
            ig->SaveToStream(s);
        } else {
            TIconGraphic tmp;
            tmp.Assign(this);
            tmp.SaveToStream(s);
        }
        s.SetPosition(0);
        icon->LoadFromStream(s);
    } else {
        throw EEnvisionError(rtl::Format("Cannot assign a %s to a %s", "TDibGraphic", Dest->ClassName().c_str()));
    }
}

void TDibGraphic::LoadFromStream(rtl::TStream& Stream) {
    bool wasAnimating = FAnimate;
    // Animation is paused while frames are replaced and restored afterwards, even if loading
    // throws.
    SetAnimate(false);
    try {
        int64_t pos = Stream.Position();
        int count = 1;
        if (FLoadAllImages) {
            count = GetImageCount(Stream);
            // A file with a single image clears FLoadAllImages, and the flag stays cleared for
            // later loads.
            if (count == 1) FLoadAllImages = false;
        }
        if (FLoadAllImages) {
            // a reload replaces the frames of the previous load
            FFrames.Clear();
            FCurrentFrame = -1;
            for (int i = 1; i <= count; ++i) {
                std::unique_ptr<TDibGraphic> f(NewOfSameClass());
                // Each frame is read from the same start position and told its index (from 1)
                // within the file.
                Stream.SetPosition(pos);
                f->LoadImageFromStream(Stream, i);
                FFrames.Add(std::move(f));
            }
            SetCurrentFrame(1);
        } else {
            Stream.SetPosition(pos);
            LoadImageFromStream(Stream, ImageToLoad);
        }
    } catch (...) {
        SetAnimate(wasAnimating);
        throw;
    }
    SetAnimate(wasAnimating);
}

// Base behaviour writes nothing, reports one image and reads nothing; formats such as the DCX
// reader override these.
void TDibGraphic::SaveToStream(rtl::TStream&) {}

int TDibGraphic::GetImageCount(rtl::TStream&) { return 1; }
void TDibGraphic::LoadImageFromStream(rtl::TStream&, int) {}
void TDibGraphic::AppendToStream(rtl::TStream&) {
    throw EEnvisionError(rtl::Format("The %s format does not support multiple images", ClassName().c_str()));
}

void TDibGraphic::LoadFromClipboardFormat(uint16_t AFormat, vcl::THandle AData, gdi::HPALETTE) {
    // Only a CF_BITMAP handle is accepted; the palette argument is ignored.
    if (AFormat != vcl::CF_BITMAP || !AData)
        throw vcl::EInvalidGraphic(rtl::Format("Unknown clipboard format, %d", int(AFormat)));
    AssignDibHandle(static_cast<HBITMAP>(static_cast<GdiObject*>(AData)));
}

void TDibGraphic::SaveToClipboardFormat(uint16_t& AFormat, vcl::THandle& AData, gdi::HPALETTE& APalette) {
    TDibGraphic tmp;
    // A temporary copy supplies the handles, so this object keeps its own.
    tmp.Assign(this);
    AFormat = vcl::CF_BITMAP;
    APalette = tmp.GetPaletteHandle();
    // hand both handles to the clipboard
    if (tmp.FDC && tmp.FOldBitmap) SelectObject(tmp.FDC, tmp.FOldBitmap);
    tmp.FOldBitmap = nullptr;
    AData = static_cast<GdiObject*>(tmp.FBitmap);
    tmp.FBitmap = nullptr;
    tmp.FPaletteHandle = nullptr;
}

void TDibGraphic::AssignDibHandle(gdi::HBITMAP Bitmap) {
    DIBSECTION ds{};
    // GetObject fills the DIBSECTION part only for a DIB section; a plain bitmap returns the
    // smaller BITMAP size, so the header is rebuilt from width and height.
    int n = GetObject(Bitmap, sizeof ds, &ds);
    if (n == 0) throw vcl::EInvalidGraphic("Invalid bitmap");
    BITMAPINFOHEADER h{};
    if (n >= 64 && ds.dsBmih.biSize >= 40) {
        h = ds.dsBmih;
    } else {
        h.biSize = 40;
        h.biWidth = ds.dsBm.bmWidth;
        h.biHeight = ds.dsBm.bmHeight;
    }
    h.biBitCount = WORD(ds.dsBm.bmPlanes * ds.dsBm.bmBitsPixel);
    // 16- and 32-bit bitmaps are requested as 24 bits, so they map to ifTrueColor.
    if (h.biBitCount == 16 || h.biBitCount == 32) {
        h.biBitCount = 24;
        h.biSizeImage = 0;
        h.biCompression = BI_RGB;  // the masks of the deeper format do not apply to 24 bits
    }
    h.biPlanes = 1;
    int absHeight = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (h.biWidth <= 0 || absHeight <= 0) throw vcl::EInvalidGraphic("Invalid bitmap");
    if (h.biSizeImage == 0) h.biSizeImage = DWORD(DibRowBytes(h.biWidth, h.biBitCount) * absHeight);
    size_t infoSize = h.biBitCount <= 8 ? 40 + 4 * (size_t(1) << h.biBitCount) : ((h.biCompression & 3) ? 52 : 40);
    // The buffer always has room for a 256-entry colour table, which GetDIBits may write after the
    // header.
    std::vector<uint8_t> info(std::max<size_t>(infoSize, 40 + 4 * 256));
    std::memcpy(info.data(), &h, 40);
    std::vector<uint8_t> bits(h.biSizeImage);
    HDC dc = CreateCompatibleDC(GetDC(nullptr));
    int got = GetDIBits(dc, Bitmap, 0, UINT(absHeight), bits.data(), reinterpret_cast<BITMAPINFO*>(info.data()),
                        DIB_RGB_COLORS);
    DeleteDC(dc);
    if (got == 0) throw EEnvisionError("GetDIB failed");
    BITMAPINFOHEADER r;
    std::memcpy(&r, info.data(), 40);
    if (r.biCompression != BI_RGB) throw EEnvisionError("Unsupported compression");
    TImageFormat fmt;
    switch (r.biBitCount) {
        case 1: fmt = ifBlackWhite; break;
        case 4: fmt = ifColor16; break;
        case 8: fmt = ifColor256; break;
        case 24: fmt = ifTrueColor; break;
        default: throw EEnvisionError("Unsupported bit count");
    }
    TPaletteRecord pal{};
    const TPaletteRecord* palPtr = nullptr;
    // When biClrUsed is 0, palPtr stays null and NewImage uses the default palette for the format.
    if (r.biClrUsed >= 1 && r.biClrUsed <= 256 && r.biBitCount <= 8) {
        pal.palVersion = 0x300;
        pal.palNumEntries = uint16_t(r.biClrUsed);
        std::memcpy(pal.palPalEntry, info.data() + 40, size_t(r.biClrUsed) * 4);
        palPtr = &pal;
    }
    // Resolutions are clamped to 65535; a missing resolution (0) makes NewImage use the screen's.
    int xdpi = r.biXPelsPerMeter > 0 ? dpiFromPpm(r.biXPelsPerMeter) : 0;
    int ydpi = r.biYPelsPerMeter > 0 ? dpiFromPpm(r.biYPelsPerMeter) : 0;
    NewImage(r.biWidth, absHeight, fmt, palPtr, uint16_t(std::min(xdpi, 65535)), uint16_t(std::min(ydpi, 65535)));
    size_t rowBytes = size_t(FBytesPerLine);
    for (int y = 0; y < absHeight; ++y) {
        // A negative source height returns rows top-down, so they are reversed into the bottom-up
        // image: with 3 rows, row 0 takes source row 2.
        int src = h.biHeight < 0 ? absHeight - 1 - y : y;  // stored order of the returned rows
        std::memcpy(FBits + size_t(y) * rowBytes, bits.data() + size_t(src) * rowBytes, rowBytes);
    }
}

int TDibGraphic::GetXDpi() const { return dpiFromPpm(FBitmapInfo.h.biXPelsPerMeter); }
int TDibGraphic::GetYDpi() const { return dpiFromPpm(FBitmapInfo.h.biYPelsPerMeter); }
void TDibGraphic::SetXDpi(int Dpi) { FBitmapInfo.h.biXPelsPerMeter = LONG(std::lround(Dpi * kInchesPerMetre)); }
void TDibGraphic::SetYDpi(int Dpi) { FBitmapInfo.h.biYPelsPerMeter = LONG(std::lround(Dpi * kInchesPerMetre)); }

uint8_t* TDibGraphic::ScanLine(int Y) const {
    // Y counts from the top, so with a height of 100, Y = 0 is stored row 99.
    return FBits + size_t(FBitmapInfo.h.biHeight - Y - 1) * size_t(FBytesPerLine);
}

uint32_t TDibGraphic::GetPixel(int X, int Y) const {
    if (FImageFormat == ifTrueColor) return FGetPixelProc(ScanLine(Y), X);
    // The index is masked to 0..255 before it reads the logical palette.
    const RGBQUAD& e = FLogPalette.palPalEntry[GetPixelIndex(X, Y) & 0xFF];
    return MakeRgb(e.rgbBlue, e.rgbGreen, e.rgbRed);
}

void TDibGraphic::SetPixel(int X, int Y, uint32_t Color) {
    if (FImageFormat == ifTrueColor) FSetPixelProc(ScanLine(Y), X, Color);
    else SetPixelIndex(X, Y, FColorConverter->NearestPaletteIndex(Color));
}

int TDibGraphic::GetPixelIndex(int X, int Y) const {
    if (FImageFormat == ifTrueColor) throw EEnvisionError("The image does not have a palette");
    return int(FGetPixelProc(ScanLine(Y), X));
}

void TDibGraphic::SetPixelIndex(int X, int Y, int Index) {
    if (FImageFormat == ifTrueColor) throw EEnvisionError("The image does not have a palette");
    // Only the low 8 bits are stored; the 4-bit setter masks again to 4 bits, and the 1-bit setter
    // sets the bit for any nonzero index.
    FSetPixelProc(ScanLine(Y), X, uint32_t(Index & 0xFF));
}

void TDibGraphic::SetCurrentFrame(int N) {
    if (N == FCurrentFrame) return;
    if (N < 1 || N > FFrames.Count()) throw EEnvisionError(rtl::Format("Frame %d does not exist", N));
    // Assign replaces the pixels and also takes that frame's FrameInterval; frames are numbered
    // from 1.
    Assign(FFrames[N - 1]);
    Changed(this);
    // Pumps messages so the change can repaint, and FCurrentFrame is updated only after that; if
    // Assign throws, it keeps the old index.
    vcl::Application().ProcessMessages();
    FCurrentFrame = N;
}

void TDibGraphic::SetAnimate(bool Value) {
    FAnimate = Value;
    if (Value && FFrames.Count() > 0) {
        // The interval is at least 1, and the timer only runs when there are frames.
        FFrameTimer->SetInterval(uint32_t(std::max(FrameInterval, 1)));
        FFrameTimer->SetEnabled(true);
    } else {
        FFrameTimer->SetEnabled(false);
    }
}

void TDibGraphic::FrameTimer() {
    if (FFrames.Count() == 0) return;
    // The timer is off while the frame changes, so the message pumping in SetCurrentFrame cannot
    // start another tick.
    FFrameTimer->SetEnabled(false);
    auto restart = [this] {
        // FrameInterval is read again on each restart, so the delay after each frame is the
        // interval copied from that frame.
        FFrameTimer->SetInterval(uint32_t(std::max(FrameInterval, 1)));
        FFrameTimer->SetEnabled(true);
    };
    try {
        // Goes back to frame 1 after the last frame; the timer is restarted even when the switch
        // throws.
        SetCurrentFrame(FCurrentFrame >= FFrames.Count() ? 1 : FCurrentFrame + 1);
    } catch (...) {
        restart();
        throw;
    }
    restart();
}

}  // namespace imaging
