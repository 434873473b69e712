// The class library's graphics: persistent objects with Assign, graphic classes with a
// small metaclass (so pictures can create them by file extension), canvases over device
// contexts, BMP bitmaps, icons and the picture container.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/rtl/classes.h"

namespace vcl {

using TColor = int32_t;  // 0x00BBGGRR, or a system colour with the high bit set
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
// Plain colour value of a colour, system colours resolved to this platform's scheme.
gdi::COLORREF ColorToRGB(TColor c);
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = int32_t(0x8000000F);
constexpr TColor clWindow = int32_t(0x80000005);
constexpr TColor clWindowText = int32_t(0x80000008);

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

class TFont : public rtl::TObject {
public:
    std::string Name = "MS Sans Serif";
    int Size = 8;  // points; negative: pixels
    uint8_t Style = 0;  // TFontStyle bits
    TColor Color = clWindowText;
    int Charset = 1;    // DEFAULT_CHARSET
    rtl::TNotifyEvent OnChange;
    void Assign(const TFont& f);
    void Changed() { if (OnChange) OnChange(this); }
    // The height a logical font gets at a resolution: minus the character height in pixels.
    int Height(int pixelsPerInch = 96) const {
        return Size < 0 ? Size : -((Size * pixelsPerInch + 36) / 72);
    }
};

struct TPoint {
    int X = 0, Y = 0;
};

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};
inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }
inline TRect Bounds(int l, int t, int w, int h) { return TRect{l, t, l + w, t + h}; }
// Whether the point lies in the rectangle (its right and bottom edges outside).
inline bool PtInRect(const TRect& R, const TPoint& P) {
    return P.X >= R.Left && P.Y >= R.Top && P.X < R.Right && P.Y < R.Bottom;
}

RTL_EXCEPTION(EInvalidGraphic, rtl::Exception);
RTL_EXCEPTION(EInvalidGraphicOperation, rtl::Exception);
RTL_EXCEPTION(EOutOfResources, rtl::Exception);

// An object that can take another's value by Assign; unsupported pairs raise
// EConvertError "Cannot assign a <source> to a <dest>".
class TPersistent : public rtl::TObject {
public:
    virtual std::string ClassName() const { return "TPersistent"; }
    virtual void Assign(TPersistent* Source);

protected:
    virtual void AssignTo(TPersistent* Dest);
    [[noreturn]] void AssignError(TPersistent* Source);
};

class TGraphic;
class TCanvas;

// A graphic class: its name, its parent and how to make one.
struct TGraphicClassInfo {
    const char* ClassName;
    const TGraphicClassInfo* Parent;
    TGraphic* (*Create)();
    bool InheritsFrom(const TGraphicClassInfo* other) const {
        for (auto* c = this; c; c = c->Parent)
            if (c == other) return true;
        return false;
    }
};
using TGraphicClass = const TGraphicClassInfo*;

// Declares the metaclass members of a graphic class (in its body) ...
#define VCL_GRAPHIC_CLASS(Name)                                    \
public:                                                            \
    static vcl::TGraphicClass StaticClass();                       \
    vcl::TGraphicClass ClassType() const override;                 \
    std::string ClassName() const override { return #Name; }
// ... and defines them (in one source file); CREATE is an expression making a new object or nullptr.
#define VCL_IMPLEMENT_GRAPHIC_CLASS(Name, Parent, CREATE)                                        \
    vcl::TGraphicClass Name::StaticClass() {                                                     \
        static const vcl::TGraphicClassInfo info{#Name, Parent::StaticClass(),                   \
                                                 []() -> vcl::TGraphic* { return CREATE; }};     \
        return &info;                                                                            \
    }                                                                                            \
    vcl::TGraphicClass Name::ClassType() const { return StaticClass(); }

enum class TProgressStage { psStarting, psRunning, psEnding };
using TProgressEvent = std::function<void(rtl::TObject* Sender, TProgressStage Stage, uint8_t PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;

// Clipboard data handed between graphics and the clipboard: a bitmap or palette handle, or
// a memory block of a registered format.
using THandle = void*;
constexpr uint16_t CF_BITMAP = 2;
constexpr uint16_t CF_DIB = 8;
constexpr uint16_t CF_PALETTE = 9;
// The number of a named format (the same name always gives the same number, from 0xC000),
// by which a graphic names the data it puts on the clipboard beside a bitmap.
uint16_t RegisterClipboardFormat(const std::string& Name);

class TGraphic : public TPersistent {
public:
    static vcl::TGraphicClass StaticClass();
    virtual TGraphicClass ClassType() const;
    std::string ClassName() const override { return "TGraphic"; }

    virtual void Draw(TCanvas* ACanvas, const TRect& Rect) = 0;
    virtual bool GetEmpty() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual void SetWidth(int Value) = 0;
    virtual void SetHeight(int Value) = 0;
    virtual gdi::HPALETTE GetPalette() { return nullptr; }
    virtual void SetPalette(gdi::HPALETTE) {}
    virtual bool GetTransparent() { return FTransparent; }
    virtual void SetTransparent(bool Value);
    virtual bool Equals(TGraphic* Graphic);

    virtual void LoadFromStream(rtl::TStream& Stream) = 0;
    virtual void SaveToStream(rtl::TStream& Stream) = 0;
    virtual void LoadFromFile(const std::string& FileName);
    // Writes a temporary file beside the target and renames it over the target.
    virtual void SaveToFile(const std::string& FileName);
    virtual void LoadFromClipboardFormat(uint16_t AFormat, THandle AData, gdi::HPALETTE APalette) = 0;
    virtual void SaveToClipboardFormat(uint16_t& AFormat, THandle& AData, gdi::HPALETTE& APalette) = 0;

    bool Empty() { return GetEmpty(); }
    int Width() { return GetWidth(); }
    int Height() { return GetHeight(); }
    bool Modified() const { return FModified; }
    void SetModified(bool Value);
    bool PaletteModified = false;

    rtl::TNotifyEvent OnChange;
    TProgressEvent OnProgress;

    virtual void Changed(rtl::TObject* Sender);
    void Progress(rtl::TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const TRect& R,
                  const std::string& Msg);

protected:
    bool FModified = false;
    bool FTransparent = false;
};

class TBrush : public rtl::TObject {
public:
    TColor Color = 0xFFFFFF;
    bool Clear = false;  // bsClear
};

class TPen : public rtl::TObject {
public:
    TColor Color = 0;
    int Width = 1;
};

// Drawing on a device context. The canvas does not own the context it was given; a
// bitmap's canvas is made and owned by the bitmap.
class TCanvas : public rtl::TObject {
public:
    TCanvas() = default;
    explicit TCanvas(gdi::HDC dc) : FHandle(dc) {}
    ~TCanvas() override = default;

    gdi::HDC Handle() const { return FHandle; }
    void SetHandle(gdi::HDC dc) { FHandle = dc; }
    bool HandleAllocated() const { return FHandle != nullptr; }

    TBrush Brush;
    TPen Pen;
    TFont Font;
    uint32_t CopyMode = gdi::SRCCOPY;

    void FillRect(const TRect& R);
    void FrameRect(const TRect& R);
    void Rectangle(int X1, int Y1, int X2, int Y2);
    void MoveTo(int X, int Y);
    void LineTo(int X, int Y);
    void Draw(int X, int Y, TGraphic* Graphic);
    void StretchDraw(const TRect& R, TGraphic* Graphic);
    void CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source);
    // Text in the canvas's font and font colour, its cells filled with the brush colour
    // unless the brush is clear.
    void TextOut(int X, int Y, const std::string& Text);
    // The same, clipped to R.
    void TextRect(const TRect& R, int X, int Y, const std::string& Text);
    TPoint TextExtent(const std::string& Text);  // X: width, Y: height
    int TextWidth(const std::string& Text) { return TextExtent(Text).X; }
    int TextHeight(const std::string& Text) { return TextExtent(Text).Y; }
    TColor GetPixel(int X, int Y);
    void SetPixel(int X, int Y, TColor Color);
    TRect ClipRect();
    void Lock() {}
    void Unlock() {}

    rtl::TNotifyEvent OnChange;
    void Changed() { if (OnChange) OnChange(this); }

protected:
    gdi::HDC FHandle = nullptr;
};

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// A bitmap kept as a DIB section; reads BMP files with 1, 4, 8, 16, 24 and 32 bits per pixel,
// RLE4, RLE8 and bit fields, with OS/2 and version 3 to 5 headers, and writes them back.
class TBitmap : public TGraphic {
    VCL_GRAPHIC_CLASS(TBitmap)
public:
    TBitmap();
    ~TBitmap() override;

    void Assign(TPersistent* Source) override;
    void Draw(TCanvas* ACanvas, const TRect& Rect) override;
    bool GetEmpty() override { return FHandle == nullptr; }
    int GetWidth() override { return FWidth; }
    int GetHeight() override { return FHeight; }
    void SetWidth(int Value) override { SetSize(Value, FHeight); }
    void SetHeight(int Value) override { SetSize(FWidth, Value); }
    void SetSize(int W, int H);
    gdi::HPALETTE GetPalette() override;
    // Takes the palette's colours as the colour table (palette formats); the bitmap owns it.
    void SetPalette(gdi::HPALETTE Value) override;

    void LoadFromStream(rtl::TStream& Stream) override;
    void SaveToStream(rtl::TStream& Stream) override;
    void LoadFromClipboardFormat(uint16_t AFormat, THandle AData, gdi::HPALETTE APalette) override;
    void SaveToClipboardFormat(uint16_t& AFormat, THandle& AData, gdi::HPALETTE& APalette) override;

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Converts the pixels to the new format (the class library's rule: palette formats get
    // their default colour table).
    void SetPixelFormat(TPixelFormat Value);
    bool Monochrome() const { return FPixelFormat == TPixelFormat::pf1bit; }
    void SetMonochrome(bool Value) { SetPixelFormat(Value ? TPixelFormat::pf1bit : TPixelFormat::pfDevice); }
    gdi::HBITMAP Handle();
    // Takes over a bitmap handle (a DIB section or a device bitmap); the old one is freed.
    void SetHandle(gdi::HBITMAP Value);
    // Gives up the handle to the caller.
    gdi::HBITMAP ReleaseHandle();
    gdi::HPALETTE ReleasePalette();
    TCanvas* Canvas();
    // Address of a row counted from the top; rows outside the bitmap raise.
    uint8_t* ScanLine(int Row);
    void FreeImage() { Clear(); }
    void Dormant() {}

private:
    void Clear();
    void Create(int W, int H, TPixelFormat F, const std::vector<gdi::RGBQUAD>* colors, const uint32_t* masks);
    void FreeCanvas();
    void ReadBMP(rtl::TStream& Stream);
    gdi::HBITMAP FHandle = nullptr;
    gdi::HPALETTE FPalette = nullptr;
    gdi::HDC FDC = nullptr;
    gdi::HGDIOBJ FOldBitmap = nullptr;
    std::unique_ptr<TCanvas> FCanvas;
    int FWidth = 0, FHeight = 0;
    TPixelFormat FPixelFormat = TPixelFormat::pfDevice;
};

// A Windows icon: reads the best image of an ICO file (the system icon size, deepest colours),
// draws with its mask, and writes ICO files.
class TIcon : public TGraphic {
    VCL_GRAPHIC_CLASS(TIcon)
public:
    TIcon() { FTransparent = true; }
    ~TIcon() override;

    void Assign(TPersistent* Source) override;
    void Draw(TCanvas* ACanvas, const TRect& Rect) override;
    bool GetEmpty() override { return FHandle == nullptr && FData.empty(); }
    int GetWidth() override { return FWidth; }
    int GetHeight() override { return FHeight; }
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    void LoadFromStream(rtl::TStream& Stream) override;
    void SaveToStream(rtl::TStream& Stream) override;
    void LoadFromClipboardFormat(uint16_t AFormat, THandle AData, gdi::HPALETTE APalette) override;
    void SaveToClipboardFormat(uint16_t& AFormat, THandle& AData, gdi::HPALETTE& APalette) override;

    gdi::HICON Handle() const { return FHandle; }
    // Takes over an icon handle.
    void SetHandle(gdi::HICON Value);
    gdi::HICON ReleaseHandle();

private:
    void Clear();
    gdi::HICON FHandle = nullptr;
    std::vector<uint8_t> FData;  // the stream as loaded, written back while unchanged
    int FWidth = 0, FHeight = 0;
};

// Holds one graphic and creates it by file extension or clipboard format.
class TPicture : public TPersistent {
public:
    TPicture() = default;
    ~TPicture() override;
    std::string ClassName() const override { return "TPicture"; }

    TGraphic* Graphic() const { return FGraphic.get(); }
    // Takes a copy of the graphic (none clears the picture).
    void SetGraphic(TGraphic* Value);
    void Assign(TPersistent* Source) override;
    // Raises EInvalidGraphic "Unknown picture file extension (.ext)" for unregistered extensions.
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);
    void LoadFromClipboardFormat(uint16_t AFormat, THandle AData, gdi::HPALETTE APalette);
    void SaveToClipboardFormat(uint16_t& AFormat, THandle& AData, gdi::HPALETTE& APalette);
    static bool SupportsClipboardFormat(uint16_t AFormat);
    int Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic ? FGraphic->Height() : 0; }
    TBitmap* Bitmap();  // the graphic as a bitmap, replacing another kind by an empty bitmap

    rtl::TNotifyEvent OnChange;
    TProgressEvent OnProgress;

    static void RegisterFileFormat(const std::string& AExtension, const std::string& ADescription,
                                   TGraphicClass AGraphicClass);
    static void RegisterClipboardFormat(uint16_t AFormat, TGraphicClass AGraphicClass);
    // Removes every registration of the class and of its descendants.
    static void UnregisterGraphicClass(TGraphicClass AClass);
    // The class registered for an extension (without dot, any case), or none.
    static TGraphicClass FileFormatClass(const std::string& AExtension);
    static std::string FileFormatDescription(const std::string& AExtension);
    // "*.bmp;*.ico;..." of the registered classes that derive from the given one.
    static std::string GraphicFileMask(TGraphicClass AGraphicClass);

protected:
    void AssignTo(TPersistent* Dest) override;

private:
    void Changed(rtl::TObject* Sender);
    void Attach(std::unique_ptr<TGraphic> g);
    std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace vcl
