// Graphics device interface stand-in: device-independent bitmaps in every pixel format
// the system meets, palettes, memory device contexts over bitmaps, blits with ternary
// raster operations, and rectangular clipping. Handles are checked against the live
// objects, so a stale or foreign handle fails the call instead of crashing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gdi {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using BOOL = int;
using COLORREF = uint32_t;  // 0x00BBGGRR

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct POINT { LONG x = 0, y = 0; };
struct SIZE { LONG cx = 0, cy = 0; };
struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
};

#pragma pack(push, 1)
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
    bool operator==(const RGBQUAD&) const = default;
};

// A header followed by its colour table (or three bit masks for BI_BITFIELDS).
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};

struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
};

// Field layout of the 32-bit system (pointers kept as 32-bit slots), so that size checks
// such as "a DIB section description is at least 64 bytes" hold.
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    void* dshSection;
    DWORD dsOffset;
};

constexpr DWORD BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1;

// Ternary raster operations.
constexpr DWORD SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6,
                SRCINVERT = 0x00660046, SRCERASE = 0x00440328, NOTSRCCOPY = 0x00330008,
                NOTSRCERASE = 0x001100A6, MERGECOPY = 0x00C000CA, MERGEPAINT = 0x00BB0226,
                PATCOPY = 0x00F00021, PATPAINT = 0x00FB0A09, PATINVERT = 0x005A0049,
                DSTINVERT = 0x00550009, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062,
                DSTCOPY = 0x00AA0029;
constexpr DWORD MAKEROP4(DWORD fore, DWORD back) { return ((back << 8) & 0xFF000000u) | fore; }

constexpr int BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4;

// Stock objects.
constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4,
              NULL_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, SYSTEM_FONT = 13, DEFAULT_PALETTE = 15;

// Object types (GetObjectType).
constexpr DWORD OBJ_PEN = 1, OBJ_BRUSH = 2, OBJ_DC = 3, OBJ_PAL = 5, OBJ_FONT = 6, OBJ_BITMAP = 7, OBJ_MEMDC = 10;

// Device capabilities.
constexpr int HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, PLANES = 14, NUMCOLORS = 24,
              RASTERCAPS = 38, LOGPIXELSX = 88, LOGPIXELSY = 90, SIZEPALETTE = 104;
constexpr int RC_BITBLT = 1, RC_PALETTE = 0x0100, RC_DI_BITMAP = 0x0080, RC_STRETCHBLT = 0x0800,
              RC_STRETCHDIB = 0x2000;

constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CXICON = 11,
              SM_CYICON = 12, SM_CYVTHUMB = 9, SM_CXHTHUMB = 10, SM_CXSMICON = 49, SM_CYSMICON = 50;

constexpr BYTE PC_RESERVED = 1, PC_EXPLICIT = 2, PC_NOCOLLAPSE = 4;

// Handle types: opaque objects owned by the graphics system.
class GdiObject {
public:
    virtual ~GdiObject() = default;
    virtual DWORD Type() const = 0;

protected:
    GdiObject() = default;
};
class Bitmap : public GdiObject { protected: Bitmap() = default; };
class Palette : public GdiObject { protected: Palette() = default; };
class Brush : public GdiObject { protected: Brush() = default; };
class Pen : public GdiObject { protected: Pen() = default; };
class DC : public GdiObject { protected: DC() = default; };
class Icon : public GdiObject { protected: Icon() = default; };
class Font : public GdiObject { protected: Font() = default; };
using HGDIOBJ = GdiObject*;
using HBITMAP = Bitmap*;
using HPALETTE = Palette*;
using HBRUSH = Brush*;
using HPEN = Pen*;
using HDC = DC*;
using HICON = Icon*;
using HFONT = Font*;

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};

// Largest pixel buffer a bitmap may have; larger requests fail like an exhausted system.
size_t MaxBitmapBytes();
void SetMaxBitmapBytes(size_t bytes);

// Most pixels a picture read from outside data may declare (2^28 unless set); readers refuse
// larger pictures before allocating anything for them.
int64_t MaxPicturePixels();
void SetMaxPicturePixels(int64_t pixels);
// Whether a picture of width x height pixels (taken as magnitudes) stays within that limit.
bool PictureSizeAllowed(int64_t width, int64_t height);

// Bytes of one stored row of a DIB, padded to 32 bits (computed in 64 bits).
int64_t DibRowBytes(int64_t width, int bitCount);
// Colour table a palette format gets when none is given: black and white, the sixteen
// colours of a 4-bit device, or the halftone palette; 2^bitCount entries.
void DefaultColorTable(int bitCount, RGBQUAD* table);

// ---- objects --------------------------------------------------------------------
BOOL DeleteObject(HGDIOBJ obj);
DWORD GetObjectType(HGDIOBJ obj);
// Fills a BITMAP (or DIBSECTION for a DIB section when size allows) or a palette's
// entry count (WORD); answers the bytes written, 0 on failure.
int GetObject(HGDIOBJ obj, int size, void* out);
HGDIOBJ GetStockObject(int which);

// ---- bitmaps ----------------------------------------------------------------------
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD offset);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
int GetDIBits(HDC dc, HBITMAP bmp, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
int SetDIBits(HDC dc, HBITMAP bmp, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage);
UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors);
UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors);
void GdiFlush();

// ---- palettes ---------------------------------------------------------------------
HPALETTE CreatePalette(const LOGPALETTE* pal);
HPALETTE CreateHalftonePalette(HDC dc);
UINT GetPaletteEntries(HPALETTE pal, UINT start, UINT count, PALETTEENTRY* entries);
UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries);
UINT GetNearestPaletteIndex(HPALETTE pal, COLORREF color);
HPALETTE SelectPalette(HDC dc, HPALETTE pal, BOOL forceBackground);
UINT RealizePalette(HDC dc);

// ---- brushes and pens -----------------------------------------------------------------
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);
constexpr int PS_SOLID = 0, PS_NULL = 5;

// ---- device contexts ---------------------------------------------------------------
HDC GetDC(void* window);  // the screen for no window
int ReleaseDC(void* window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
int GetDeviceCaps(HDC dc, int index);
int GetSystemMetrics(int index);
COLORREF SetTextColor(HDC dc, COLORREF c);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF c);
COLORREF GetBkColor(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* old);
// Clipping: one rectangle per context, intersected; SelectClipRgn(dc, nullptr) removes it.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int SelectClipRgn(HDC dc, void* region);
int GetClipBox(HDC dc, RECT* r);
constexpr int NULLREGION = 1, SIMPLEREGION = 2, ERROR_REGION = 0;

COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF c);
BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
BOOL LineTo(HDC dc, int x, int y);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* r, HBRUSH brush);
BOOL PatBlt(HDC dc, int x, int y, int w, int h, DWORD rop);
BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop);
BOOL MaskBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, HBITMAP mask, int mx, int my,
             DWORD rop4);
int StretchDIBits(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop);

// ---- icons ------------------------------------------------------------------------------
HICON CreateIconIndirect(const ICONINFO* info);
BOOL GetIconInfo(HICON icon, ICONINFO* info);  // answers copies the caller deletes
BOOL DestroyIcon(HICON icon);
HICON CopyIcon(HICON icon);
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int w, int h, UINT step, HBRUSH flicker, UINT flags);
constexpr UINT DI_MASK = 1, DI_IMAGE = 2, DI_NORMAL = 3;

// ---- text ---------------------------------------------------------------------------------
// Text is drawn through FreeType with the DejaVu fonts; FontFileFor says which face file a
// typeface name and style map to. Strings are UTF-8.
constexpr int LF_FACESIZE = 32;
constexpr LONG FW_NORMAL = 400, FW_BOLD = 700;
struct LOGFONT {
    LONG lfHeight = 0;  // < 0: character height in pixels; > 0: cell height; 0: the default
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = FW_NORMAL;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 1;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    char lfFaceName[LF_FACESIZE] = {};
};

struct TEXTMETRIC {
    LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading;
    LONG tmAveCharWidth, tmMaxCharWidth, tmWeight, tmOverhang;
    BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily;
};
constexpr BYTE TMPF_FIXED_PITCH = 1;  // set for a variable-pitch font, as the system has it

// The font file a typeface maps to (one table: monospaced names to DejaVu Sans Mono, every
// other name to DejaVu Sans), with the bold and oblique variants.
std::string FontFileFor(const char* faceName, bool bold, bool italic);
// Folder of the font files: $QZ_FONT_DIR, else the Debian package's folder.
std::string FontDirectory();

HFONT CreateFontIndirect(const LOGFONT* lf);
constexpr int TRANSPARENT = 1, OPAQUE = 2;
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
constexpr UINT ETO_OPAQUE = 2, ETO_CLIPPED = 4;
// Text with its cell's top-left corner at (x, y), in the text colour; the background mode
// decides whether the cells are filled with the background colour first.
BOOL TextOut(HDC dc, int x, int y, const char* text, int length);
// ETO_OPAQUE fills rect with the background colour, ETO_CLIPPED clips the text to it; dx,
// when given, holds the advance of each character.
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text, UINT length,
                const int* dx);
BOOL GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm);

}  // namespace gdi
