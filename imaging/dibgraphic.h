// The image library's picture model: one image as a DIB section in one of six pixel
// formats with its palette and resolution, optional further frames, pixel access and
// nearest-colour matching.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/rtl/classes.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/threads.h"

namespace imaging {

RTL_EXCEPTION(EEnvisionError, rtl::Exception);

enum TImageFormat : uint8_t { ifBlackWhite, ifGray16, ifGray256, ifColor16, ifColor256, ifTrueColor };

int ImageFormatBitCount(TImageFormat Format);
std::string ImageFormatName(TImageFormat Format);

// A palette record: LOGPALETTE header and up to 256 entries stored blue, green, red, 0.
struct TPaletteRecord {
    uint16_t palVersion;
    uint16_t palNumEntries;
    gdi::RGBQUAD palPalEntry[256];
};

// The palette a format gets when an image is made without one; none for true colour.
const TPaletteRecord* DefaultPalette(TImageFormat Format);

// Colour value 0x00RRGGBB from its low, middle and high bytes.
constexpr uint32_t MakeRgb(uint8_t Low, uint8_t Middle, uint8_t High) {
    return uint32_t(Low) | (uint32_t(Middle) << 8) | (uint32_t(High) << 16);
}

// Exchanges the first and third byte of each 3-byte group.
void SwapRedBlue(uint8_t* Buffer, int64_t ByteCount);

// Nearest palette entry by squared distance, with a cache of recent answers.
class TRgbToPaletteConverter : public rtl::TObject {
public:
    explicit TRgbToPaletteConverter(const TPaletteRecord* Palette);
    int NearestPaletteIndex(uint32_t Color);

private:
    static constexpr int kSlots = 1020;
    struct Slot {
        uint32_t Color;
        int16_t Index;
    };
    const TPaletteRecord* FPalette;
    Slot FCache[kSlots];
};

using TGetPixelProc = uint32_t (*)(const uint8_t* Row, int X);
using TSetPixelProc = void (*)(uint8_t* Row, int X, uint32_t Value);

class TDibGraphic : public vcl::TGraphic {
    VCL_GRAPHIC_CLASS(TDibGraphic)
public:
    TDibGraphic();
    ~TDibGraphic() override;

    // vcl::TGraphic
    void Assign(vcl::TPersistent* Source) override;
    void Draw(vcl::TCanvas* ACanvas, const vcl::TRect& Rect) override;
    bool GetEmpty() override { return FBitmap == nullptr; }
    int GetWidth() override { return FBitmapInfo.h.biWidth; }
    int GetHeight() override { return FBitmapInfo.h.biHeight; }
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    gdi::HPALETTE GetPalette() override { return GetPaletteHandle(); }
    void LoadFromStream(rtl::TStream& Stream) override;
    void SaveToStream(rtl::TStream& Stream) override;
    void LoadFromClipboardFormat(uint16_t AFormat, vcl::THandle AData, gdi::HPALETTE APalette) override;
    void SaveToClipboardFormat(uint16_t& AFormat, vcl::THandle& AData, gdi::HPALETTE& APalette) override;

    // formats override these
    virtual int GetImageCount(rtl::TStream& Stream);
    virtual void LoadImageFromStream(rtl::TStream& Stream, int Index);
    virtual void AppendToStream(rtl::TStream& Stream);
    virtual void NewImage(int Width, int Height, TImageFormat Format, const TPaletteRecord* Palette, uint16_t XDpi,
                          uint16_t YDpi);

    void FreeImage();
    void AssignDibHandle(gdi::HBITMAP Bitmap);
    gdi::HPALETTE GetPaletteHandle();

    TImageFormat ImageFormat() const { return FImageFormat; }
    const TPaletteRecord& LogPalette() const { return FLogPalette; }
    int BytesPerLine() const { return FBytesPerLine; }
    uint8_t* Bits() const { return FBits; }
    vcl::TCanvas* Canvas() const { return FCanvas.get(); }
    gdi::HBITMAP DibHandle() const { return FBitmap; }

    int GetXDpi() const;
    int GetYDpi() const;
    void SetXDpi(int Dpi);
    void SetYDpi(int Dpi);

    // pixel access (rows counted from the top; callers keep coordinates inside the image)
    uint8_t* ScanLine(int Y) const;
    uint32_t GetPixel(int X, int Y) const;
    void SetPixel(int X, int Y, uint32_t Color);
    int GetPixelIndex(int X, int Y) const;
    void SetPixelIndex(int X, int Y, int Index);

    // frames
    int ImageToLoad = 1;
    bool LoadAllImages() const { return FLoadAllImages; }
    void SetLoadAllImages(bool Value) { FLoadAllImages = Value; }
    int GetFrameCount() const { return FFrames.Count(); }
    TDibGraphic* Frame(int I) const { return FFrames[I]; }
    int CurrentFrame() const { return FCurrentFrame; }
    void SetCurrentFrame(int N);
    bool Animate() const { return FAnimate; }
    void SetAnimate(bool Value);
    // The frame timer's handler: shows the next frame, wrapping to the first.
    void FrameTimer();
    int FrameInterval = 200;
    // The frame timer fires on the application's queue and calls FrameTimer.
    bool FrameTimerEnabled() const { return FFrameTimer->Enabled(); }
    int FrameTimerInterval() const { return int(FFrameTimer->Interval()); }

protected:
    // a fresh object of the image's own class, for frames
    TDibGraphic* NewOfSameClass() const;
    void AssignTo(vcl::TPersistent* Dest) override;

    gdi::HBITMAP FBitmap = nullptr;
    gdi::HDC FDC = nullptr;
    uint8_t* FBits = nullptr;
    gdi::HPALETTE FPaletteHandle = nullptr;
    TImageFormat FImageFormat = ifTrueColor;
    struct {
        gdi::BITMAPINFOHEADER h;
        gdi::RGBQUAD colors[256];
    } FBitmapInfo{};
    TPaletteRecord FLogPalette{};
    int FBytesPerLine = 0;
    std::unique_ptr<vcl::TCanvas> FCanvas;
    bool FLoadAllImages = false;
    rtl::TObjectList<TDibGraphic> FFrames;
    bool FAnimate = false;
    int FCurrentFrame = -1;
    TGetPixelProc FGetPixelProc = nullptr;
    TSetPixelProc FSetPixelProc = nullptr;
    std::unique_ptr<TRgbToPaletteConverter> FColorConverter;
    gdi::HGDIOBJ FOldBitmap = nullptr;
    std::unique_ptr<vcl::TTimer> FFrameTimer;
};

}  // namespace imaging
