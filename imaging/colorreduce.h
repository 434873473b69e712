// Colour reduction for GIF frames: deeper bitmaps become 8-bit bitmaps with a fixed or an
// octree-optimised palette, mapped by nearest colour or by Floyd-Steinberg error diffusion;
// the scan-line access classes these use; and the dithered 216-colour rendering of a frame
// for palette displays.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/gif.h"
#include "platform/gdi/gdi.h"
#include "platform/graphics/graphics.h"

namespace imaging {

// ---- bitmap helpers --------------------------------------------------------------------

// Answers Handle when it is set; otherwise raises EOutOfResources.
gdi::HGDIOBJ CheckGdiHandle(gdi::HGDIOBJ Handle);
int64_t AlignedBytes(int64_t Bits, int BitsPerPixel, int Alignment);
void InitBitmapInfoHeader(gdi::HBITMAP Bitmap, gdi::BITMAPINFOHEADER& Header, vcl::TPixelFormat PixelFormat);
void GetDibSizes(gdi::HBITMAP Bitmap, int64_t& InfoSize, int64_t& ImageSize, vcl::TPixelFormat PixelFormat);
// Header, colour table and bits of Bitmap in PixelFormat, with Palette realised when given.
bool GetDib(gdi::HBITMAP Bitmap, gdi::HPALETTE Palette, gdi::BITMAPINFO* Info, void* Bits,
            vcl::TPixelFormat PixelFormat);
void SetPixelFormatSafely(vcl::TBitmap* Bitmap, vcl::TPixelFormat Format);
// Palette entries (red, green, blue, flags) to colour-table entries (blue, green, red, 0).
void SwapToDibColors(gdi::PALETTEENTRY* Entries, int Count);

// ---- scan-line access ---------------------------------------------------------------------

class TDIB : public rtl::TObject {
public:
    TDIB(vcl::TBitmap* Bitmap, vcl::TPixelFormat PixelFormat) : FBitmap(Bitmap), FPixelFormat(PixelFormat) {}
    virtual uint8_t* ScanLine(int Row) = 0;
    vcl::TBitmap* Bitmap() const { return FBitmap; }
    vcl::TPixelFormat PixelFormat() const { return FPixelFormat; }

protected:
    vcl::TBitmap* FBitmap;
    vcl::TPixelFormat FPixelFormat;
};

// Converts its bitmap to the pixel format and reads the bitmap's own rows.
class TDIBReader : public TDIB {
public:
    TDIBReader(vcl::TBitmap* Bitmap, vcl::TPixelFormat PixelFormat);
    uint8_t* ScanLine(int Row) override;

private:
    uint8_t* FRow0 = nullptr;
    std::ptrdiff_t FStride = 0;
    int FHeight = 0;
};

// Writes into a device-independent copy of its bitmap, made on the first ScanLine, and
// gives the copy back to the bitmap when it is freed.
class TDIBWriter : public TDIB {
public:
    TDIBWriter(vcl::TBitmap* Bitmap, vcl::TPixelFormat PixelFormat);
    ~TDIBWriter() override;
    uint8_t* ScanLine(int Row) override;

private:
    void CreateDIB();
    void UpdateBitmap();
    std::vector<uint8_t> FInfo;  // header and colour table
    std::vector<uint8_t> FBits;
    int64_t FInfoSize = 0, FImageSize = 0;
    int64_t FStride = 0;
    int FHeight = 0;
    bool FCreated = false;
};

// ---- colour lookups -----------------------------------------------------------------------

class TColorLookup : public rtl::TObject {
public:
    explicit TColorLookup(int Colors) : FColors(Colors) {}
    // A palette index for the colour; R, G, B receive that entry's colour.
    virtual uint8_t MapColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) = 0;
    int Colors() const { return FColors; }

protected:
    int FColors;
};

// Nearest colour in a palette through a 15-bit inverse table filled as colours are met.
class TFastColorLookup final : public TColorLookup {
public:
    explicit TFastColorLookup(gdi::HPALETTE Palette);
    uint8_t MapColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override {
        return Map(Red, Green, Blue, R, G, B);
    }
    uint8_t Map(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
        int slot = ((Blue >> 3) << 10) | ((Green >> 3) << 5) | (Red >> 3);
        int index = FInverse[size_t(slot)];
        if (index < 0) index = Search(slot, Red, Green, Blue);
        R = FPalette[index].peRed;
        G = FPalette[index].peGreen;
        B = FPalette[index].peBlue;
        return uint8_t(index);
    }

private:
    uint8_t Search(int Slot, uint8_t Red, uint8_t Green, uint8_t Blue);
    gdi::PALETTEENTRY FPalette[256]{};
    std::vector<int16_t> FInverse;
};

class TNetscapeColorLookup final : public TColorLookup {
public:
    TNetscapeColorLookup() : TColorLookup(216) {}
    uint8_t MapColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override {
        return Map(Red, Green, Blue, R, G, B);
    }
    static uint8_t Map(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
        // nearest level per channel: the cube is a product of levels, so this is the nearest entry
        int r = (Red + 25) / 51, g = (Green + 25) / 51, b = (Blue + 25) / 51;
        R = uint8_t(r * 51);
        G = uint8_t(g * 51);
        B = uint8_t(b * 51);
        return uint8_t(r * 36 + g * 6 + b);
    }
};

class TGrayScaleLookup final : public TColorLookup {
public:
    TGrayScaleLookup() : TColorLookup(256) {}
    uint8_t MapColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override {
        return Map(Red, Green, Blue, R, G, B);
    }
    static uint8_t Map(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
        uint8_t v = uint8_t((Red * 77 + Green * 150 + Blue * 29) >> 8);
        R = G = B = v;
        return v;
    }
};

class TMonochromeLookup final : public TColorLookup {
public:
    TMonochromeLookup() : TColorLookup(2) {}
    uint8_t MapColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override {
        return Map(Red, Green, Blue, R, G, B);
    }
    static uint8_t Map(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
        bool white = Red * 77 + Green * 150 + Blue * 29 >= 32513;
        R = G = B = white ? 255 : 0;
        return white ? 1 : 0;
    }
};

// ---- dithering ----------------------------------------------------------------------------

// Maps pixel by pixel through a lookup, walking rows in serpentine order.
class TDitherEngine : public rtl::TObject {
public:
    TDitherEngine(int Width, TColorLookup* Lookup);
    virtual uint8_t Dither(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B);
    virtual void NextLine();
    int Direction() const { return FDirection; }
    int Column() const { return FColumn; }
    int Width() const { return FWidth; }
    TColorLookup* Lookup() const { return FLookup; }
    template <class L>
    void RunRow(const uint8_t* Src, uint8_t* Dst, L& Lookup);

protected:
    int FWidth;
    TColorLookup* FLookup;
    int FDirection = 1;
    int FColumn = 0;
};

class TFloydSteinbergEngine : public TDitherEngine {
public:
    TFloydSteinbergEngine(int Width, TColorLookup* Lookup);
    uint8_t Dither(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override;
    void NextLine() override;
    // One row through a lookup known at compile time: the same steps as Dither.
    template <class L>
    void RunRow(const uint8_t* Src, uint8_t* Dst, L& Lookup);

private:
    std::vector<int32_t> FErrors[3];  // red, green, blue: width + 2 entries each
    int FPos = 0;
    int32_t FCurrent[3]{}, FBelow[3]{}, FBelowPrev[3]{};
};

// ---- octree quantizer -----------------------------------------------------------------------

class TOctreeNode : public rtl::TObject {
public:
    bool IsLeaf = false;
    int64_t PixelCount = 0;
    int64_t RedSum = 0, GreenSum = 0, BlueSum = 0;
    TOctreeNode* Child[8]{};
    TOctreeNode* Next = nullptr;  // the next reducible node of its level
    ~TOctreeNode() override;
};

class TColorQuantizer : public rtl::TObject {
public:
    TColorQuantizer(int MaxColors, int ColorBits);
    ~TColorQuantizer() override;
    // Adds 24-bit rows (blue, green, red bytes).
    void ProcessRow(const uint8_t* Row, int Width);
    void AddColor(uint8_t Red, uint8_t Green, uint8_t Blue);
    int ColorCount() const { return FLeafCount; }
    // The leaves' mean colours in tree order.
    std::vector<gdi::PALETTEENTRY> ColorTable() const;

private:
    TOctreeNode* Add(TOctreeNode*& Node, uint8_t Red, uint8_t Green, uint8_t Blue, int Level);
    void ReduceTree();
    TOctreeNode* FTree = nullptr;
    int FLeafCount = 0;
    TOctreeNode* FReducible[8]{};
    int FMaxColors;
    int FColorBits;
    // the leaf the previous pixel reached, while no reduction has merged it away
    uint32_t FLastColor = 0xFFFFFFFF;
    TOctreeNode* FLastLeaf = nullptr;
};

// ---- fixed palettes (new GDI palettes the caller owns) -------------------------------------

gdi::HPALETTE MakeNetscapePalette();
gdi::HPALETTE MakeGrayScalePalette();
gdi::HPALETTE MakeBlackWhitePalette();
gdi::HPALETTE MakeWindowsGrayPalette();
gdi::HPALETTE MakeHalftonePalette();
gdi::HPALETTE MakeSystemPalette();  // the 20 default colours

// ---- reduction --------------------------------------------------------------------------------

enum TColorReduction : int {
    rmNone = 0, rmWindows20 = 1, rmWindows256 = 2, rmWindowsGray = 3, rmMonochrome = 4, rmGrayScale = 5,
    rmNetscape = 6, rmQuantize = 7, rmQuantizeWindows = 8
};
enum TDitherMode : int { dmNearest = 0, dmFloydSteinberg = 1 };

// A new bitmap reduced from Bitmap (which a reader converts to 24 bits). ReductionBits
// (colours 2^bits in mode 7) is limited to 1..8.
std::unique_ptr<vcl::TBitmap> ReduceColors(vcl::TBitmap* Bitmap, int Mode, int DitherKind, int ReductionBits);
gdi::HPALETTE QuantizePalette(TDIBReader& Reader, int Colors, int ColorBits, bool WithSystemColors);
gdi::HPALETTE CreateOptimizedPalette(vcl::TBitmap* Bitmap, int Colors, int ColorBits, bool WithSystemColors);

// The frame dithered to the 216-colour cube as an 8-bit bitmap; for a transparent frame
// whose Mask is wanted, the 1-bit mask of its transparent pixels is made at the same time
// (none when no pixel is transparent).
std::unique_ptr<vcl::TBitmap> RenderWebPaletteFrame(TGIFSubImage& Frame, gdi::HBITMAP* Mask);

// Row pointer arithmetic shared with the frame renderers.
inline int MaskRowBytes(int Width) { return ((Width + 15) / 16) * 2; }

}  // namespace imaging
