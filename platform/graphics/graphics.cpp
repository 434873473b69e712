/*
 * Wraps GDI in a graphics object layer with four parts. A canvas creates and frees a brush, pen or
 * font on each drawing call around a device context. Bitmaps are DIB sections with a lazily made
 * memory DC and a cached palette. Icons are decoded from ICO data. A picture owns one graphic and
 * picks its class from registries of file extensions and clipboard formats. BMP and ICO files are
 * parsed here, with RLE pixels passed to gdi::DecodeRle. Changes flow upward: the canvas marks its
 * bitmap modified, and a picture forwards its graphic's OnChange and OnProgress.
 */
#include "platform/graphics/graphics.h"
#include "platform/graphics/metafile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/gdi/rle.h"
#include "platform/rtl/endian.h"
#include "platform/rtl/scope_guard.h"
#include "platform/win/replacefile.h"

namespace vcl {

// Names match case-insensitively through upper-casing. The first new name gets 0xC000 and the next
// 0xC001, while a name seen before gets its earlier id back. The mutex serialises concurrent
// registration.
uint16_t RegisterClipboardFormat(const std::string& Name) {
    static std::mutex lock;
    static auto* names = new std::map<std::string, uint16_t>;
    std::lock_guard<std::mutex> g(lock);
    std::string key = rtl::UpperCase(Name);
    auto it = names->find(key);
    if (it != names->end()) return it->second;
    uint16_t id = uint16_t(0xC000 + names->size());
    (*names)[key] = id;
    return id;
}

using namespace gdi;

// A negative value picks one of the listed system colours by its low byte, and any other index
// falls back to mid grey. A non-negative value keeps only its low 24 bits.
COLORREF ColorToRGB(TColor c) {
    if (c < 0) {
        switch (c & 0xFF) {
            case 5: return 0xFFFFFF;    // window
            case 8: return 0x000000;    // window text
            case 15: return 0xC0C0C0;   // button face
            case 13: return 0x800000;   // highlight
            case 14: return 0xFFFFFF;   // highlight text
            default: return 0x808080;
        }
    }
    return COLORREF(c) & 0xFFFFFF;
}

// ---- TPersistent ----------------------------------------------------------------

void TPersistent::Assign(TPersistent* Source) {
    // Hands the copy to the source's AssignTo, so a source class can know how to copy itself into
    // others. A null source reports the error with "nil" as the source name.
    if (Source) Source->AssignTo(this);
    else AssignError(nullptr);
}

// This is the fallback when no class handled the copy. It reports "Cannot assign a X to a Y" from
// the destination's side.
void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* Source) {
    throw rtl::EConvertError(
        rtl::Format("Cannot assign a %s to a %s", Source ? Source->ClassName().c_str() : "nil", ClassName().c_str()));
}

// ---- TGraphic ---------------------------------------------------------------------

TGraphicClass TGraphic::StaticClass() {
    // There is one static descriptor per class, and ClassType returns its address, so comparing
    // class pointers compares classes.
    static const TGraphicClassInfo info{"TGraphic", nullptr, nullptr};
    return &info;
}
TGraphicClass TGraphic::ClassType() const { return StaticClass(); }

void TGraphic::SetTransparent(bool Value) {
    if (Value != FTransparent) {
        FTransparent = Value;
        Changed(this);
    }
}

// Graphics of different classes are never equal. Two empty graphics are equal, while one empty and
// one not are unequal. Otherwise both are saved to memory and their bytes compared, so equality
// follows the SaveToStream encoding.
bool TGraphic::Equals(TGraphic* Graphic) {
    if (!Graphic || Graphic->ClassType() != ClassType()) return false;
    if (GetEmpty() || Graphic->GetEmpty()) return GetEmpty() && Graphic->GetEmpty();
    rtl::TMemoryStream a, b;
    SaveToStream(a);
    Graphic->SaveToStream(b);
    return a.Bytes() == b.Bytes();
}

void TGraphic::LoadFromFile(const std::string& FileName) {
    // Other openers may read the file but not write it while it loads.
    rtl::TFileStream s(FileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    LoadFromStream(s);
}

void TGraphic::SaveToFile(const std::string& FileName) {
    // Put in place only when complete; a failure names the file asked for, not the file
    // written on the way, as creating it would have.
    auto cannotCreate = [&FileName](int err) {
        return rtl::EFCreateError("Cannot create file \"" + FileName + "\". " + rtl::SysErrorMessage(err));
    };
    // Writes go to a replacement that takes the file's place only on Commit. If SaveToStream
    // throws, Commit is never reached.
    win::TFileReplacement out(FileName);
    if (const int err = out.Open(); err != 0) throw cannotCreate(err);
    {
        // The block ends the stream before Commit, so nothing still writes through the handle when
        // the file is put in place.
        rtl::THandleStream s(out.Handle());
        SaveToStream(s);
    }
    if (const int err = out.Commit(); err != 0) throw cannotCreate(err);
}

// Setting true goes through Changed, which also fires OnChange. Setting false only clears the
// flag, without notifying.
void TGraphic::SetModified(bool Value) {
    if (Value) Changed(this);
    else FModified = false;
}

void TGraphic::Changed(rtl::TObject*) {
    FModified = true;
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(rtl::TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                        const TRect& R, const std::string& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

// ---- TCanvas ----------------------------------------------------------------------

void TCanvas::FillRect(const TRect& R) {
    // A clear brush paints nothing. The brush is made from the current colour on each call and
    // deleted after, so a new Brush.Color takes effect on the next call.
    if (!FHandle || Brush.Clear) return;
    HBRUSH b = CreateSolidBrush(ColorToRGB(Brush.Color));
    RECT r{R.Left, R.Top, R.Right, R.Bottom};
    gdi::FillRect(FHandle, &r, b);
    DeleteObject(b);
    Changed();
}

void TCanvas::FrameRect(const TRect& R) {
    if (!FHandle) return;
    HBRUSH b = CreateSolidBrush(ColorToRGB(Brush.Color));
    // Draws four one-pixel strips along the inside edges. For R = (0,0,10,5), the top strip is
    // (0,0,10,1) and the right one is (9,0,10,5). Unlike FillRect, this draws even with a clear
    // brush.
    RECT sides[4] = {{R.Left, R.Top, R.Right, R.Top + 1},
                     {R.Left, R.Bottom - 1, R.Right, R.Bottom},
                     {R.Left, R.Top, R.Left + 1, R.Bottom},
                     {R.Right - 1, R.Top, R.Right, R.Bottom}};
    for (auto& s : sides) gdi::FillRect(FHandle, &s, b);
    DeleteObject(b);
    Changed();
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
    if (!FHandle) return;
    // A clear brush selects the stock null brush, so only the outline is drawn.
    HBRUSH b = Brush.Clear ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)) : CreateSolidBrush(ColorToRGB(Brush.Color));
    HPEN p = CreatePen(PS_SOLID, Pen.Width, ColorToRGB(Pen.Color));
    // The previous brush and pen are put back before deleting the new ones, because a GDI object
    // must not be deleted while it is selected into a DC.
    HGDIOBJ ob = SelectObject(FHandle, b), op = SelectObject(FHandle, p);
    gdi::Rectangle(FHandle, X1, Y1, X2, Y2);
    SelectObject(FHandle, ob);
    SelectObject(FHandle, op);
    DeleteObject(b);
    DeleteObject(p);
    Changed();
}

void TCanvas::MoveTo(int X, int Y) {
    // Only moves the current position, so no change is signalled.
    if (FHandle) MoveToEx(FHandle, X, Y, nullptr);
}

void TCanvas::LineTo(int X, int Y) {
    if (!FHandle) return;
    HPEN p = CreatePen(PS_SOLID, Pen.Width, ColorToRGB(Pen.Color));
    HGDIOBJ op = SelectObject(FHandle, p);
    gdi::LineTo(FHandle, X, Y);
    SelectObject(FHandle, op);
    DeleteObject(p);
    Changed();
}

void TCanvas::Draw(int X, int Y, TGraphic* Graphic) {
    if (Graphic && !Graphic->Empty()) {
        // Draws at natural size: the target spans the graphic's Width and Height from (X,Y).
        Graphic->Draw(this, Rect(X, Y, X + Graphic->Width(), Y + Graphic->Height()));
        Changed();
    }
}

void TCanvas::StretchDraw(const TRect& R, TGraphic* Graphic) {
    if (Graphic && !Graphic->Empty()) {
        Graphic->Draw(this, R);
        Changed();
    }
}

void TCanvas::CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source) {
    if (!FHandle || !Canvas || !Canvas->Handle()) return;
    // Stretches when the two rectangles differ in size, using CopyMode as the raster operation.
    StretchBlt(FHandle, Dest.Left, Dest.Top, Dest.Width(), Dest.Height(), Canvas->Handle(), Source.Left, Source.Top,
               Source.Width(), Source.Height(), CopyMode);
    Changed();
}

namespace {

// Selects a logical font for the canvas's font into a context while it lives.
class TSelectedFont {
public:
    // Builds a logical font from the canvas font's height, style flags, charset and face name. It
    // then selects the font into dc and remembers the previous font for the destructor.
    TSelectedFont(gdi::HDC dc, const TFont& f) : FDC(dc) {
        gdi::LOGFONT lf;
        lf.lfHeight = f.Height();
        lf.lfWeight = (f.Style & fsBold) ? gdi::FW_BOLD : gdi::FW_NORMAL;
        lf.lfItalic = (f.Style & fsItalic) ? 1 : 0;
        lf.lfUnderline = (f.Style & fsUnderline) ? 1 : 0;
        lf.lfStrikeOut = (f.Style & fsStrikeOut) ? 1 : 0;
        lf.lfCharSet = gdi::BYTE(f.Charset);
        f.Name.copy(lf.lfFaceName, gdi::LF_FACESIZE - 1);
        FFont = gdi::CreateFontIndirect(&lf);
        FOld = gdi::SelectObject(dc, FFont);
    }
    ~TSelectedFont() {
        // The old font is restored first, because a font still selected into a DC must not be
        // deleted.
        if (FOld) gdi::SelectObject(FDC, FOld);
        gdi::DeleteObject(FFont);
    }
    TSelectedFont(const TSelectedFont&) = delete;
    TSelectedFont& operator=(const TSelectedFont&) = delete;

private:
    gdi::HDC FDC;
    gdi::HFONT FFont;
    gdi::HGDIOBJ FOld;
};

}  // namespace

void TCanvas::TextOut(int X, int Y, const std::string& Text) {
    if (!FHandle) return;
    // The font stays selected until the call returns and is then released.
    TSelectedFont f(FHandle, Font);
    gdi::SetTextColor(FHandle, ColorToRGB(Font.Color));
    gdi::SetBkColor(FHandle, ColorToRGB(Brush.Color));
    // A non-clear brush paints the cell behind each character in the brush colour.
    gdi::SetBkMode(FHandle, Brush.Clear ? gdi::TRANSPARENT : gdi::OPAQUE);
    gdi::TextOut(FHandle, X, Y, Text.data(), int(Text.size()));
    Changed();
}

void TCanvas::TextRect(const TRect& R, int X, int Y, const std::string& Text) {
    if (!FHandle) return;
    TSelectedFont f(FHandle, Font);
    gdi::SetTextColor(FHandle, ColorToRGB(Font.Color));
    gdi::SetBkColor(FHandle, ColorToRGB(Brush.Color));
    // The mode stays transparent here. The fill comes from ETO_OPAQUE, which paints the whole clip
    // rectangle in the brush colour when the brush is not clear.
    gdi::SetBkMode(FHandle, gdi::TRANSPARENT);
    gdi::RECT r{R.Left, R.Top, R.Right, R.Bottom};
    gdi::ExtTextOut(FHandle, X, Y, gdi::ETO_CLIPPED | (Brush.Clear ? 0 : gdi::ETO_OPAQUE), &r, Text.data(),
                    gdi::UINT(Text.size()), nullptr);
    Changed();
}

TPoint TCanvas::TextExtent(const std::string& Text) {
    // Without its own DC, the canvas measures on a temporary memory DC. The inner block drops the
    // font selection before that DC is deleted.
    gdi::HDC dc = FHandle ? FHandle : gdi::CreateCompatibleDC(nullptr);
    gdi::SIZE sz{};
    {
        TSelectedFont f(dc, Font);
        gdi::GetTextExtentPoint32(dc, Text.data(), int(Text.size()), &sz);
    }
    if (!FHandle) gdi::DeleteDC(dc);
    return TPoint{sz.cx, sz.cy};
}

TColor TCanvas::GetPixel(int X, int Y) {
    // Returns -1 when there is no DC; otherwise returns GDI's COLORREF unchanged.
    if (!FHandle) return -1;
    return TColor(gdi::GetPixel(FHandle, X, Y));
}

void TCanvas::SetPixel(int X, int Y, TColor Color) {
    if (!FHandle) return;
    gdi::SetPixel(FHandle, X, Y, ColorToRGB(Color));
    Changed();
}

TRect TCanvas::ClipRect() {
    RECT r{};
    // With no DC the result is the empty rectangle (0,0,0,0).
    if (FHandle) GetClipBox(FHandle, &r);
    return TRect{r.left, r.top, r.right, r.bottom};
}

// ---- TBitmap ----------------------------------------------------------------------

VCL_IMPLEMENT_GRAPHIC_CLASS(TBitmap, TGraphic, new TBitmap)

namespace {

// A BITMAPINFO with room for a full 256-entry colour table, or for three bit-field masks in its
// first 12 bytes.
struct InfoBuf {
    BITMAPINFOHEADER h{};
    RGBQUAD colors[256]{};
};

// The 15- and 16-bit formats share 16-bit storage and differ only in masks. Every format not
// listed maps to 32.
int formatBits(TPixelFormat f) {
    switch (f) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit: return 16;
        case TPixelFormat::pf24bit: return 24;
        default: return 32;
    }
}

// These are red, green and blue masks for the 5-5-5, 5-6-5 and 8-8-8 layouts. 5-5-5 and 8-8-8 are
// the layouts that a plain BI_RGB DIB of 16 and 32 bits implies.
const uint32_t kMasks555[3] = {0x7C00, 0x03E0, 0x001F};
const uint32_t kMasks565[3] = {0xF800, 0x07E0, 0x001F};
const uint32_t kMasks888[3] = {0xFF0000, 0xFF00, 0xFF};

[[noreturn]] void invalidBitmap() { throw EInvalidGraphic("Bitmap image is not valid"); }

using rtl::LoadLE16;
using rtl::LoadLE32;

DIBSECTION dibOf(HBITMAP h) {
    // If GetObject fails, the structure stays zeroed, so callers see zero bits per pixel and a
    // null bits pointer.
    DIBSECTION ds{};
    GetObject(h, sizeof ds, &ds);
    return ds;
}

}  // namespace

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
    // Clear deselects the bitmap before the DC is deleted.
    Clear();
    if (FDC) DeleteDC(FDC);
}

void TBitmap::FreeCanvas() {
    // Puts the DC's original bitmap back so the section can be deleted or handed out. The DC and
    // canvas are kept for reuse.
    if (FDC && FOldBitmap) {
        SelectObject(FDC, FOldBitmap);
        FOldBitmap = nullptr;
    }
}

void TBitmap::Clear() {
    // FPixelFormat is kept, so a later SetSize recreates the same format.
    FreeCanvas();
    if (FHandle) DeleteObject(FHandle);
    if (FPalette) DeleteObject(FPalette);
    FHandle = nullptr;
    FPalette = nullptr;
    FWidth = FHeight = 0;
}

void TBitmap::Create(int W, int H, TPixelFormat F, const std::vector<RGBQUAD>* colors, const uint32_t* masks) {
    // The new section is built before the old one is cleared, so a failed CreateDIBSection throws
    // with the current bitmap intact. The positive height makes the section bottom-up. Palette
    // formats copy up to 2^bits supplied colours (at most 16 for 4 bits); with no colours
    // supplied, DefaultColorTable fills the table.
    int bits = formatBits(F);
    InfoBuf info;
    info.h.biSize = 40;
    info.h.biWidth = W;
    info.h.biHeight = H;
    info.h.biPlanes = 1;
    info.h.biBitCount = WORD(bits);
    if (bits <= 8) {
        if (colors && !colors->empty()) {
            size_t n = std::min<size_t>(colors->size(), size_t(1) << bits);
            std::memcpy(info.colors, colors->data(), n * sizeof(RGBQUAD));
        } else {
            DefaultColorTable(bits, info.colors);
        }
    } else if (bits == 16 || bits == 32) {
        // Supplied masks win. Otherwise pf16bit gets 5-6-5, pf15bit gets 5-5-5, and 32-bit formats
        // get 8-8-8.
        const uint32_t* m = masks ? masks : (F == TPixelFormat::pf16bit ? kMasks565 : bits == 16 ? kMasks555 : kMasks888);
        // the standard layouts are plain RGB DIBs, as the class library makes them
        if (!std::equal(m, m + 3, bits == 16 ? kMasks555 : kMasks888)) {
            info.h.biCompression = BI_BITFIELDS;
            std::memcpy(info.colors, m, 12);
        }
    }
    void* p = nullptr;
    HBITMAP h = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &p, nullptr, 0);
    if (!h) throw EOutOfResources("Out of system resources");
    Clear();
    FHandle = h;
    FWidth = W;
    FHeight = H;
    FPixelFormat = F;
    // If a canvas DC exists, the new section is selected into it at once, so the canvas keeps
    // drawing onto the current bitmap.
    if (FDC) FOldBitmap = SelectObject(FDC, FHandle);
}

void TBitmap::SetSize(int W, int H) {
    // Resizing keeps the format, the colour table or masks, and the palette. It copies the
    // overlapping top-left area row by row, and a non-positive size empties the bitmap.
    if (W == FWidth && H == FHeight) return;
    if (W <= 0 || H <= 0) {
        Clear();
        Changed(this);
        return;
    }
    TPixelFormat f = FPixelFormat;
    std::vector<RGBQUAD> colors;
    uint32_t masks[3];
    bool haveMasks = false;
    // The old section moves into this temporary, whose destructor frees it after the copy or when
    // Create throws.
    TBitmap old;
    if (FHandle) {
        DIBSECTION ds = dibOf(FHandle);
        if (ds.dsBm.bmBitsPixel <= 8) {
            colors.resize(size_t(1) << ds.dsBm.bmBitsPixel);
            // The colour table is read through the canvas DC, which needs the section selected.
            Canvas();
            GetDIBColorTable(FDC, 0, UINT(colors.size()), colors.data());
        } else if (ds.dsBm.bmBitsPixel == 16 || ds.dsBm.bmBitsPixel == 32) {
            std::memcpy(masks, ds.dsBitfields, sizeof masks);
            haveMasks = true;
        }
        FreeCanvas();
        old.FHandle = FHandle;
        old.FWidth = FWidth;
        old.FHeight = FHeight;
        old.FPixelFormat = FPixelFormat;
        FHandle = nullptr;
    }
    // The palette is held aside because Create calls Clear, which would delete it.
    HPALETTE pal = FPalette;
    FPalette = nullptr;
    Create(W, H, f, colors.empty() ? nullptr : &colors, haveMasks ? masks : nullptr);
    FPalette = pal;
    if (old.FHandle) {
        int rows = std::min(H, old.FHeight);
        // Each row copies only the narrower width. Shrinking from 100 to 60 pixels at 24 bits
        // copies DibRowBytes(60, 24) = 180 bytes per row, and ScanLine counts both bitmaps from
        // the top.
        int64_t rowBytes = DibRowBytes(std::min(W, old.FWidth), formatBits(f));
        for (int y = 0; y < rows; ++y) std::memcpy(ScanLine(y), old.ScanLine(y), size_t(rowBytes));
    }
    Changed(this);
}

HBITMAP TBitmap::Handle() { return FHandle; }

void TBitmap::SetHandle(HBITMAP Value) {
    // Takes ownership of Value, and the palette survives the swap. Depths 1 to 24 map directly.
    // Any other depth becomes pf32bit when GetObject filled the whole DIBSECTION, and pfDevice
    // otherwise.
    if (Value == FHandle) return;
    HPALETTE pal = FPalette;
    FPalette = nullptr;
    Clear();
    FPalette = pal;
    if (Value) {
        DIBSECTION ds{};
        int n = GetObject(Value, sizeof ds, &ds);
        if (n == 0) throw EInvalidGraphic("Invalid bitmap");
        FHandle = Value;
        FWidth = ds.dsBm.bmWidth;
        FHeight = ds.dsBm.bmHeight;
        switch (ds.dsBm.bmBitsPixel) {
            case 1: FPixelFormat = TPixelFormat::pf1bit; break;
            case 4: FPixelFormat = TPixelFormat::pf4bit; break;
            case 8: FPixelFormat = TPixelFormat::pf8bit; break;
            case 16: FPixelFormat = TPixelFormat::pf16bit; break;
            case 24: FPixelFormat = TPixelFormat::pf24bit; break;
            default: FPixelFormat = n == int(sizeof ds) ? TPixelFormat::pf32bit : TPixelFormat::pfDevice; break;
        }
        if (FDC) FOldBitmap = SelectObject(FDC, FHandle);
    }
    Changed(this);
}

HBITMAP TBitmap::ReleaseHandle() {
    // The caller takes ownership of the handle. The palette stays here, and no change is
    // signalled.
    FreeCanvas();
    HBITMAP h = FHandle;
    FHandle = nullptr;
    FWidth = FHeight = 0;
    return h;
}

HPALETTE TBitmap::ReleasePalette() {
    // Builds the palette from the colour table first if needed, then gives its ownership to the
    // caller.
    HPALETTE p = GetPalette();
    FPalette = nullptr;
    return p;
}

TCanvas* TBitmap::Canvas() {
    if (!FDC) {
        FDC = CreateCompatibleDC(nullptr);
        if (FHandle) FOldBitmap = SelectObject(FDC, FHandle);
    }
    if (!FCanvas) {
        FCanvas = std::make_unique<TCanvas>(FDC);
        FCanvas->OnChange = [this](rtl::TObject*) { FModified = true; };
    }
    return FCanvas.get();
}

uint8_t* TBitmap::ScanLine(int Row) {
    if (!FHandle) throw EInvalidGraphicOperation("Scan line index out of range");
    DIBSECTION ds = dibOf(FHandle);
    if (Row < 0 || Row >= FHeight || !ds.dsBm.bmBits) throw EInvalidGraphicOperation("Scan line index out of range");
    GdiFlush();
    bool topDown = ds.dsBmih.biHeight < 0;
    return static_cast<uint8_t*>(ds.dsBm.bmBits) +
           size_t(topDown ? Row : FHeight - 1 - Row) * size_t(ds.dsBm.bmWidthBytes);
}

HPALETTE TBitmap::GetPalette() {
    // The palette is made lazily from the DIB colour table and cached, and bitmaps above 8 bits
    // get none. The LOGPALETTE is built in a byte buffer of 4 header bytes plus 4 per entry, so
    // 256 colours need 1028 bytes.
    if (FPalette || !FHandle) return FPalette;
    DIBSECTION ds = dibOf(FHandle);
    if (ds.dsBm.bmBitsPixel > 8) return nullptr;
    std::vector<RGBQUAD> colors(size_t(1) << ds.dsBm.bmBitsPixel);
    Canvas();
    UINT n = GetDIBColorTable(FDC, 0, UINT(colors.size()), colors.data());
    std::vector<uint8_t> buf(4 + 4 * n);
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(n);
    for (UINT i = 0; i < n; ++i) lp->palPalEntry[i] = {colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue, 0};
    FPalette = CreatePalette(lp);
    return FPalette;
}

void TBitmap::SetPalette(HPALETTE Value) {
    // Takes ownership of Value and deletes the previous palette. For palette formats, up to 2^bits
    // entries are also written into the DIB colour table, with red and blue swapped into RGBQUAD
    // order.
    if (Value == FPalette) return;
    if (FPalette) DeleteObject(FPalette);
    FPalette = Value;
    if (Value && FHandle) {
        DIBSECTION ds = dibOf(FHandle);
        if (ds.dsBm.bmBitsPixel <= 8) {
            UINT n = std::min<UINT>(GetPaletteEntries(Value, 0, 0, nullptr), 1u << ds.dsBm.bmBitsPixel);
            std::vector<PALETTEENTRY> e(n);
            GetPaletteEntries(Value, 0, n, e.data());
            std::vector<RGBQUAD> q(n);
            for (UINT i = 0; i < n; ++i) q[i] = {e[i].peBlue, e[i].peGreen, e[i].peRed, 0};
            Canvas();
            SetDIBColorTable(FDC, 0, n, q.data());
        }
    }
    PaletteModified = true;
    Changed(this);
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value == FPixelFormat) return;
    if (!FHandle) {
        FPixelFormat = Value;
        return;
    }
    // Conversion creates a section in the new format and blits the old pixels into it, so GDI maps
    // the colours. The old handle is taken out first so that Create's Clear does not delete it.
    HBITMAP oldH = ReleaseHandle();
    int w = 0, h = 0;
    {
        DIBSECTION ds = dibOf(oldH);
        w = ds.dsBm.bmWidth;
        h = ds.dsBm.bmHeight;
    }
    // the palette stays; palette formats take their colour table from it
    HPALETTE pal = FPalette;
    FPalette = nullptr;
    std::vector<RGBQUAD> colors;
    // A palette target takes its colour table from the palette, padded with black to 2^bits
    // entries.
    if (pal && formatBits(Value) <= 8) {
        UINT n = std::min<UINT>(GetPaletteEntries(pal, 0, 0, nullptr), 1u << formatBits(Value));
        std::vector<PALETTEENTRY> e(n);
        GetPaletteEntries(pal, 0, n, e.data());
        colors.assign(size_t(1) << formatBits(Value), RGBQUAD{0, 0, 0, 0});
        for (UINT i = 0; i < n; ++i) colors[i] = RGBQUAD{e[i].peBlue, e[i].peGreen, e[i].peRed, 0};
    }
    // If creation fails, the old pixels and palette are freed before rethrowing, leaving the
    // bitmap empty.
    try {
        Create(w, h, Value, colors.empty() ? nullptr : &colors, nullptr);
    } catch (...) {
        DeleteObject(oldH);
        if (pal) DeleteObject(pal);
        throw;
    }
    FPalette = pal;
    HDC src = CreateCompatibleDC(nullptr);
    HGDIOBJ o = SelectObject(src, oldH);
    Canvas();
    BitBlt(FDC, 0, 0, w, h, src, 0, 0, SRCCOPY);
    SelectObject(src, o);
    DeleteDC(src);
    DeleteObject(oldH);
    Changed(this);
}

void TBitmap::Assign(TPersistent* Source) {
    if (Source == this) return;
    if (!Source) {
        Clear();
        Changed(this);
        return;
    }
    // Copies a bitmap by creating a section with the same size, format, colour table and masks,
    // then copying the source's raw bits. The copy owns a palette built from the source's entries.
    if (auto* b = dynamic_cast<TBitmap*>(Source)) {
        if (!b->FHandle) {
            Clear();
            FPixelFormat = b->FPixelFormat;
            Changed(this);
            return;
        }
        DIBSECTION ds = dibOf(b->FHandle);
        std::vector<RGBQUAD> colors;
        if (ds.dsBm.bmBitsPixel <= 8) {
            colors.resize(size_t(1) << ds.dsBm.bmBitsPixel);
            b->Canvas();
            GetDIBColorTable(b->FDC, 0, UINT(colors.size()), colors.data());
        }
        Create(b->FWidth, b->FHeight, b->FPixelFormat, &colors, ds.dsBitfields);
        DIBSECTION mine = dibOf(FHandle);
        std::memcpy(mine.dsBm.bmBits, ds.dsBm.bmBits, size_t(ds.dsBm.bmWidthBytes) * size_t(FHeight));
        if (b->FPalette) {
            UINT n = GetPaletteEntries(b->FPalette, 0, 0, nullptr);
            std::vector<uint8_t> buf(4 + 4 * n);
            auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
            lp->palVersion = 0x300;
            lp->palNumEntries = WORD(n);
            GetPaletteEntries(b->FPalette, 0, n, lp->palPalEntry);
            FPalette = CreatePalette(lp);
        }
        FTransparent = b->FTransparent;
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TBitmap::Draw(TCanvas* ACanvas, const TRect& R) {
    // Stretches the whole bitmap into R. A palette is selected as a background palette and
    // realized on the target so indexed colours map, and the target's palette is restored
    // afterwards.
    if (!FHandle || !ACanvas || !ACanvas->Handle()) return;
    Canvas();
    HDC dst = ACanvas->Handle();
    HPALETTE oldPal = nullptr;
    if (HPALETTE p = GetPalette()) {
        oldPal = SelectPalette(dst, p, 1);
        RealizePalette(dst);
    }
    StretchBlt(dst, R.Left, R.Top, R.Width(), R.Height(), FDC, 0, 0, FWidth, FHeight, ACanvas->CopyMode);
    if (oldPal) SelectPalette(dst, oldPal, 1);
}

void TBitmap::LoadFromStream(rtl::TStream& Stream) {
    ReadBMP(Stream);
    Changed(this);
}

void TBitmap::ReadBMP(rtl::TStream& S) {
    // Reads from the stream's current position, and header offsets count from that start. Header
    // sizes of 12 (core) and 40 to 1024 are accepted, with only the first 124 bytes kept and the
    // rest skipped.
    const int64_t start = S.Position();
    const int64_t total = S.Size() - start;
    uint8_t fh[14];
    S.ReadBuffer(fh, 14);
    if (fh[0] != 'B' || fh[1] != 'M') invalidBitmap();
    uint32_t offBits = LoadLE32(fh + 10);
    uint8_t hb[124] = {};
    S.ReadBuffer(hb, 4);
    uint32_t hsize = LoadLE32(hb);
    int32_t width, height;
    int bits;
    uint32_t compression = BI_RGB, clrUsed = 0, sizeImage = 0;
    int32_t xppm = 0, yppm = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    int entrySize = 4;
    bool haveMasks = false;
    if (hsize == 12) {
        S.ReadBuffer(hb + 4, 8);
        width = LoadLE16(hb + 4);
        // Core headers hold 16-bit sizes, with the height read as signed.
        height = int16_t(LoadLE16(hb + 6));
        bits = LoadLE16(hb + 10);
        entrySize = 3;
    } else if (hsize >= 40 && hsize <= 1024) {
        uint32_t keep = std::min<uint32_t>(hsize, 124);
        S.ReadBuffer(hb + 4, keep - 4);
        if (hsize > keep) S.Seek(hsize - keep, rtl::TSeekOrigin::soCurrent);
        width = int32_t(LoadLE32(hb + 4));
        height = int32_t(LoadLE32(hb + 8));
        bits = LoadLE16(hb + 14);
        compression = LoadLE32(hb + 16);
        sizeImage = LoadLE32(hb + 20);
        xppm = int32_t(LoadLE32(hb + 24));
        yppm = int32_t(LoadLE32(hb + 28));
        clrUsed = LoadLE32(hb + 32);
        // A header of 52 bytes or more carries the three masks right after the 40-byte fields.
        if (hsize >= 52) {
            for (int i = 0; i < 3; ++i) masks[i] = LoadLE32(hb + 40 + 4 * i);
            haveMasks = true;
        }
    } else {
        invalidBitmap();
    }
    // INT32_MIN is rejected because negating it for a top-down height would overflow.
    if (width <= 0 || height == 0 || height == INT32_MIN) invalidBitmap();
    if (!PictureSizeAllowed(width, height)) throw EInvalidGraphic("Bitmap image is too large");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) invalidBitmap();
    bool rle = false;
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        // RLE data must be bottom-up and match its depth: RLE8 needs 8 bits and RLE4 needs 4.
        if ((compression == BI_RLE8 && bits != 8) || (compression == BI_RLE4 && bits != 4) || height < 0)
            invalidBitmap();
        rle = true;
    } else if (compression == BI_BITFIELDS || compression == 6 /* alpha bit fields */) {
        if (bits != 16 && bits != 32) invalidBitmap();
        // With a 40-byte header, the masks follow it as 12 separate bytes. The alpha variant's
        // fourth mask is skipped.
        if (hsize < 52) {
            uint8_t m[12];
            S.ReadBuffer(m, 12);
            for (int i = 0; i < 3; ++i) masks[i] = LoadLE32(m + 4 * i);
            if (compression == 6) S.Seek(4, rtl::TSeekOrigin::soCurrent);
        }
        haveMasks = true;
        if (!masks[0] && !masks[1] && !masks[2]) invalidBitmap();
    } else if (compression != BI_RGB) {
        invalidBitmap();
    } else {
        haveMasks = false;
    }
    bool topDown = height < 0;
    int h = topDown ? -height : height;
    std::vector<RGBQUAD> colors;
    if (bits <= 8) {
        uint32_t full = 1u << bits;
        // clrUsed counts only when it is nonzero and below the full table. At 8 bits, a clrUsed of
        // 16 reads 16 entries, while 0 or 300 reads 256.
        uint32_t n = clrUsed && clrUsed < full ? clrUsed : full;
        colors.assign(full, RGBQUAD{0, 0, 0, 0});
        // the table may be cut short by the pixel offset
        int64_t tableStart = S.Position() - start;
        // With a 40-byte header the table starts at 54. An offBits of 118 leaves room for
        // (118-54)/4 = 16 entries, cutting a claimed 256 down to 16.
        if (offBits > tableStart && (offBits - tableStart) / entrySize < n) n = uint32_t((offBits - tableStart) / entrySize);
        std::vector<uint8_t> raw(size_t(n) * size_t(entrySize));
        S.ReadBuffer(raw.data(), int64_t(raw.size()));
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = raw.data() + size_t(i) * size_t(entrySize);
            colors[i] = RGBQUAD{e[0], e[1], e[2], 0};
        }
    }
    int64_t dataPos = S.Position() - start;
    // offBits is used only past the smallest headers (14 + 12) and inside the data; otherwise the
    // pixels are taken to follow the table directly.
    if (offBits >= 26 && offBits < total) dataPos = offBits;
    int64_t stride = DibRowBytes(width, bits);
    int64_t need = stride * int64_t(h);
    int64_t available = total - dataPos;
    // Uncompressed data must hold every padded row. RLE data is bounded by the decoder instead.
    if (!rle && need > available) invalidBitmap();
    TPixelFormat fmt;
    const uint32_t* useMasks = nullptr;
    switch (bits) {
        case 1: fmt = TPixelFormat::pf1bit; break;
        case 4: fmt = TPixelFormat::pf4bit; break;
        case 8: fmt = TPixelFormat::pf8bit; break;
        case 16:
            // No masks means BI_RGB, which at 16 bits is 5-5-5.
            if (!haveMasks || std::equal(masks, masks + 3, kMasks555)) fmt = TPixelFormat::pf15bit;
            else if (std::equal(masks, masks + 3, kMasks565)) fmt = TPixelFormat::pf16bit;
            else fmt = TPixelFormat::pfCustom;
            if (haveMasks) useMasks = masks;
            break;
        case 24: fmt = TPixelFormat::pf24bit; break;
        default:
            fmt = !haveMasks || std::equal(masks, masks + 3, kMasks888) ? TPixelFormat::pf32bit : TPixelFormat::pfCustom;
            if (haveMasks) useMasks = masks;
            break;
    }
    // The section is always bottom-up with the positive height, whatever the file's row order, and
    // receives the colour table read above.
    Create(width, h, fmt, &colors, useMasks);
    (void)xppm;
    (void)yppm;
    if (bits <= 8 && clrUsed > 0 && clrUsed < (1u << bits)) {
        // a short colour table: the palette has just those colours
        std::vector<uint8_t> buf(4 + 4 * size_t(clrUsed));
        auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = WORD(clrUsed);
        for (uint32_t i = 0; i < clrUsed; ++i)
            lp->palPalEntry[i] = PALETTEENTRY{colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue, 0};
        FPalette = CreatePalette(lp);
    }
    S.SetPosition(start + dataPos);
    if (h <= 0) return;
    // The rows are found once, not per row or pixel: a tall bitmap has millions of rows.
    uint8_t* const firstRow = ScanLine(0);
    // rowStep is the signed byte distance from row 0 to row 1 in memory. In a bottom-up section it
    // is minus the stride.
    const ptrdiff_t rowStep = h > 1 ? ScanLine(1) - firstRow : 0;
    auto row = [&](int y) { return firstRow + ptrdiff_t(y) * rowStep; };
    if (!rle) {
        // When file order and spacing match memory, one read fills everything. A bottom-up file
        // starts with row h-1, which lies lowest in memory.
        if (h == 1 || (topDown ? rowStep : -rowStep) == stride) {
            S.ReadBuffer(row(topDown ? 0 : h - 1), stride * h);  // stored in the file's order
            return;
        }
        // Otherwise each stored row is read into its own place, one at a time.
        for (int i = 0; i < h; ++i) S.ReadBuffer(row(topDown ? i : h - 1 - i), stride);
        return;
    }
    int64_t len = available;
    // A nonzero biSizeImage smaller than the remaining data limits what is read as RLE.
    if (sizeImage > 0 && int64_t(sizeImage) < len) len = sizeImage;
    std::vector<uint8_t> d(size_t(std::max<int64_t>(len, 0)));
    S.ReadBuffer(d.data(), int64_t(d.size()));
    // the bitmap's bottom row and the step up from it, whichever way the rows are kept
    DecodeRle(d.data(), d.size(), bits, width, h, row(h - 1), -rowStep);
}

void TBitmap::SaveToStream(rtl::TStream& Stream) {
    // Writes a 14-byte file header, a 40-byte info header and, for non-standard masks, 68 more
    // bytes of V4 fields. The colour table and rows follow. An empty bitmap writes nothing.
    if (!FHandle) return;
    DIBSECTION ds = dibOf(FHandle);
    int bits = ds.dsBm.bmBitsPixel;
    uint32_t tableBytes = 0, maskBytes = 0;
    uint32_t compression = BI_RGB;
    std::vector<RGBQUAD> colors;
    if (bits <= 8) {
        colors.resize(size_t(1) << bits);
        Canvas();
        GetDIBColorTable(FDC, 0, UINT(colors.size()), colors.data());
        // a smaller palette writes just its colours
        if (FPalette) {
            UINT n = GetPaletteEntries(FPalette, 0, 0, nullptr);
            // A 16-colour palette on an 8-bit bitmap writes 16 entries and biClrUsed 16, so the
            // table takes 64 bytes instead of 1024.
            if (n > 0 && n < colors.size()) colors.resize(n);
        }
        tableBytes = uint32_t(colors.size() * 4);
    } else if (bits == 16 || bits == 32) {
        const uint32_t* def = bits == 16 ? kMasks555 : kMasks888;
        if (!std::equal(ds.dsBitfields, ds.dsBitfields + 3, def)) {
            compression = BI_BITFIELDS;
            maskBytes = 12;
        }
    }
    uint32_t stride = uint32_t(ds.dsBm.bmWidthBytes);
    uint32_t image = stride * uint32_t(FHeight);
    // bit fields go into a version 4 header, which every reader takes them from
    uint32_t headerSize = maskBytes ? 108 : 40;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    // The pixel offset is 14 + 40 + 1024 = 1078 for a full 8-bit table, and 14 + 108 = 122 with
    // masks.
    fh.bfOffBits = 14 + headerSize + tableBytes;
    fh.bfSize = fh.bfOffBits + image;
    BITMAPINFOHEADER h{};
    h.biSize = headerSize;
    h.biWidth = FWidth;
    h.biHeight = FHeight;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biCompression = compression;
    h.biSizeImage = image;
    h.biXPelsPerMeter = ds.dsBmih.biXPelsPerMeter;
    h.biYPelsPerMeter = ds.dsBmih.biYPelsPerMeter;
    h.biClrUsed = bits <= 8 ? uint32_t(colors.size()) : 0;
    Stream.WriteBuffer(&fh, 14);
    // The first 40 bytes are the same in both header versions, and the V4 remainder follows them.
    Stream.WriteBuffer(&h, 40);
    if (maskBytes) {
        uint8_t v4[68] = {};
        std::memcpy(v4, ds.dsBitfields, 12);       // red, green, blue masks; no alpha
        const uint32_t srgb = 0x73524742;          // 'sRGB' colour space
        std::memcpy(v4 + 16, &srgb, 4);
        Stream.WriteBuffer(v4, 68);
    }
    if (tableBytes) Stream.WriteBuffer(colors.data(), tableBytes);
    // rows bottom-up, as the header's positive height says; the bits are looked up once, not
    // per row, since a tall bitmap has millions of rows
    if (FHeight <= 0 || !ds.dsBm.bmBits) return;
    GdiFlush();
    const uint8_t* rows = static_cast<const uint8_t*>(ds.dsBm.bmBits);
    // A bottom-up section already holds rows in file order, so one write suffices. A top-down one
    // is written last row first.
    if (ds.dsBmih.biHeight > 0) {
        Stream.WriteBuffer(rows, int64_t(image));
    } else {
        for (int i = FHeight - 1; i >= 0; --i) Stream.WriteBuffer(rows + size_t(i) * stride, stride);
    }
}

void TBitmap::LoadFromClipboardFormat(uint16_t AFormat, THandle AData, HPALETTE APalette) {
    // Only CF_BITMAP is accepted, and depths other than 1, 4, 8 and 24 become 32-bit. Pixels are
    // copied by blitting the clipboard bitmap into a new section, and a supplied palette is copied
    // and owned through SetPalette.
    if (AFormat != CF_BITMAP || !AData) throw EInvalidGraphic("Unsupported clipboard format");
    // the clipboard keeps its bitmap: take a copy
    HBITMAP src = static_cast<HBITMAP>(static_cast<GdiObject*>(AData));
    DIBSECTION ds{};
    if (!GetObject(src, sizeof ds, &ds)) throw EInvalidGraphic("Invalid bitmap");
    TPixelFormat f = ds.dsBm.bmBitsPixel == 1 ? TPixelFormat::pf1bit
                     : ds.dsBm.bmBitsPixel == 4 ? TPixelFormat::pf4bit
                     : ds.dsBm.bmBitsPixel == 8 ? TPixelFormat::pf8bit
                     : ds.dsBm.bmBitsPixel == 24 ? TPixelFormat::pf24bit
                                                 : TPixelFormat::pf32bit;
    std::vector<RGBQUAD> colors;
    HDC src_dc = CreateCompatibleDC(nullptr);
    HGDIOBJ o = SelectObject(src_dc, src);
    if (ds.dsBm.bmBitsPixel <= 8) {
        colors.resize(size_t(1) << ds.dsBm.bmBitsPixel);
        // If no colour table can be read, Create falls back to the default table.
        if (!GetDIBColorTable(src_dc, 0, UINT(colors.size()), colors.data())) colors.clear();
    }
    try {
        Create(ds.dsBm.bmWidth, ds.dsBm.bmHeight, f, colors.empty() ? nullptr : &colors, nullptr);
    } catch (...) {
        SelectObject(src_dc, o);
        DeleteDC(src_dc);
        throw;
    }
    Canvas();
    BitBlt(FDC, 0, 0, FWidth, FHeight, src_dc, 0, 0, SRCCOPY);
    SelectObject(src_dc, o);
    DeleteDC(src_dc);
    if (APalette) {
        UINT n = GetPaletteEntries(APalette, 0, 0, nullptr);
        std::vector<uint8_t> buf(4 + 4 * size_t(n));
        auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = WORD(n);
        GetPaletteEntries(APalette, 0, n, lp->palPalEntry);
        if (HPALETTE copy = CreatePalette(lp)) SetPalette(copy);
    }
    Changed(this);
}

void TBitmap::SaveToClipboardFormat(uint16_t& AFormat, THandle& AData, HPALETTE& APalette) {
    // Hands out a fresh copy's bitmap and palette, which the caller then owns, while this bitmap
    // keeps its own.
    TBitmap copy;
    copy.Assign(this);
    AFormat = CF_BITMAP;
    APalette = copy.ReleasePalette();
    AData = static_cast<GdiObject*>(copy.ReleaseHandle());
}

// ---- TIcon ------------------------------------------------------------------------

VCL_IMPLEMENT_GRAPHIC_CLASS(TIcon, TGraphic, new TIcon)

namespace {

[[noreturn]] void invalidIcon() { throw EInvalidGraphic("Icon image is not valid"); }

struct IconEntry {
    int width, height, bits;
    uint32_t offset, size;
};

// Builds an icon handle from one image of an ICO file.
HICON iconFromImage(const std::vector<uint8_t>& d, const IconEntry& e, int& w, int& h) {
    // Reads one BMP-style image whose header height covers colour and mask, so the image is half
    // that tall. Every part is checked against the entry's size before copying. A colour DIB and a
    // 1-bit mask DIB are built and passed to CreateIconIndirect, then both are deleted.
    const uint8_t* p = d.data() + e.offset;
    uint32_t hsize = LoadLE32(p);
    if (hsize < 40 || hsize > e.size) invalidIcon();
    int32_t bw = int32_t(LoadLE32(p + 4)), bh2 = int32_t(LoadLE32(p + 8));
    int bits = LoadLE16(p + 14);
    uint32_t compression = LoadLE32(p + 16), clrUsed = LoadLE32(p + 32);
    // Width is limited to 4096 and doubled height to 8192, and compressed images are rejected.
    if (bw <= 0 || bw > 4096 || bh2 <= 0 || bh2 > 8192 || compression != BI_RGB) invalidIcon();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) invalidIcon();
    int bh = bh2 / 2;
    if (bh <= 0) invalidIcon();
    // An 8-bit image with clrUsed 0 has a 4 × 256 = 1024-byte table.
    uint64_t table = bits <= 8 ? 4ull * (clrUsed && clrUsed < (1u << bits) ? clrUsed : (1u << bits)) : 0;
    uint64_t xorBytes = uint64_t(DibRowBytes(bw, bits)) * uint64_t(bh);
    uint64_t andBytes = uint64_t(DibRowBytes(bw, 1)) * uint64_t(bh);
    if (uint64_t(hsize) + table + xorBytes > e.size) invalidIcon();
    // A missing AND mask is tolerated; the mask bits are then not copied.
    bool haveAnd = uint64_t(hsize) + table + xorBytes + andBytes <= e.size;
    InfoBuf info;
    info.h.biSize = 40;
    info.h.biWidth = bw;
    info.h.biHeight = bh;
    info.h.biPlanes = 1;
    info.h.biBitCount = WORD(bits);
    if (table) std::memcpy(info.colors, p + hsize, size_t(table));
    // 16-bit icon images are read as 5-5-5.
    if (bits == 16) {
        info.h.biCompression = BI_BITFIELDS;
        std::memcpy(info.colors, kMasks555, 12);
    }
    void* cbits = nullptr;
    HBITMAP color = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &cbits, nullptr, 0);
    if (!color) invalidIcon();
    std::memcpy(cbits, p + hsize + table, size_t(xorBytes));
    InfoBuf minfo;
    minfo.h = info.h;
    minfo.h.biBitCount = 1;
    minfo.h.biCompression = BI_RGB;
    // The mask's colour table maps index 0 to black and index 1 to white.
    minfo.colors[1] = RGBQUAD{255, 255, 255, 0};
    void* mbits = nullptr;
    HBITMAP mask = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&minfo), DIB_RGB_COLORS, &mbits, nullptr, 0);
    if (!mask) {
        DeleteObject(color);
        invalidIcon();
    }
    auto* m = static_cast<uint8_t*>(mbits);
    if (haveAnd) std::memcpy(m, p + hsize + table + xorBytes, size_t(andBytes));
    if (bits == 32) {
        // with an alpha channel, alpha decides: mostly transparent pixels are masked out and
        // cleared, so that drawing leaves the background (the system blends; we have no blending)
        auto* c = static_cast<uint8_t*>(cbits);
        bool anyAlpha = false;
        for (uint64_t i = 0; i < xorBytes / 4 && !anyAlpha; ++i) anyAlpha = c[4 * i + 3] != 0;
        if (anyAlpha) {
            size_t mstride = size_t(DibRowBytes(bw, 1));
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x) {
                    // Indexing by bw*4 works because 32-bit rows need no padding.
                    uint8_t* px = c + size_t(y) * size_t(bw) * 4 + size_t(x) * 4;
                    uint8_t& mb = m[size_t(y) * mstride + size_t(x >> 3)];
                    if (px[3] < 128) {
                        // Mask bits run high bit first, so pixel x=10 is bit 0x80>>2 = 0x20 of
                        // byte 1.
                        mb |= uint8_t(0x80 >> (x & 7));
                        px[0] = px[1] = px[2] = 0;
                    } else {
                        mb &= uint8_t(~(0x80 >> (x & 7)));
                    }
                }
        }
    }
    ICONINFO ii{1, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    DeleteObject(color);
    DeleteObject(mask);
    if (!icon) invalidIcon();
    w = bw;
    h = bh;
    return icon;
}

}  // namespace

TIcon::~TIcon() { Clear(); }

void TIcon::Clear() {
    if (FHandle) DestroyIcon(FHandle);
    FHandle = nullptr;
    FData.clear();
    FWidth = FHeight = 0;
}

void TIcon::SetWidth(int) { throw EInvalidGraphicOperation("Cannot change the size of an icon"); }
void TIcon::SetHeight(int) { throw EInvalidGraphicOperation("Cannot change the size of an icon"); }

void TIcon::SetHandle(HICON Value) {
    // Takes ownership of Value and drops the file data, so saving rebuilds the image from the
    // handle. A monochrome icon's mask holds both halves, hence the halved height. The bitmaps
    // GetIconInfo returns are deleted here.
    Clear();
    FHandle = Value;
    if (Value) {
        ICONINFO ii{};
        if (GetIconInfo(Value, &ii)) {
            BITMAP bm{};
            GetObject(ii.hbmMask, sizeof bm, &bm);
            FWidth = bm.bmWidth;
            FHeight = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
            DeleteObject(ii.hbmMask);
            if (ii.hbmColor) DeleteObject(ii.hbmColor);
        }
    }
    Changed(this);
}

HICON TIcon::ReleaseHandle() {
    HICON h = FHandle;
    FHandle = nullptr;
    return h;
}

void TIcon::Assign(TPersistent* Source) {
    if (Source == this) return;
    if (!Source) {
        Clear();
        Changed(this);
        return;
    }
    if (auto* i = dynamic_cast<TIcon*>(Source)) {
        Clear();
        FData = i->FData;
        // The handle is duplicated so each icon destroys its own.
        FHandle = i->FHandle ? CopyIcon(i->FHandle) : nullptr;
        FWidth = i->FWidth;
        FHeight = i->FHeight;
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TIcon::Draw(TCanvas* ACanvas, const TRect& R) {
    if (!FHandle || !ACanvas || !ACanvas->Handle()) return;
    DrawIconEx(ACanvas->Handle(), R.Left, R.Top, FHandle, R.Width(), R.Height(), 0, nullptr, DI_NORMAL);
}

void TIcon::LoadFromStream(rtl::TStream& Stream) {
    int64_t avail = Stream.Size() - Stream.Position();
    // The whole read is limited to 1 GiB, and 6 bytes is the smallest directory header.
    if (avail < 6 || avail > (int64_t(1) << 30)) invalidIcon();
    std::vector<uint8_t> d(static_cast<size_t>(avail));
    Stream.ReadBuffer(d.data(), avail);
    uint16_t type = LoadLE16(d.data() + 2), count = LoadLE16(d.data() + 4);
    // The reserved word must be 0, and the type must be 1 or 2.
    if (LoadLE16(d.data()) != 0 || (type != 1 && type != 2) || count == 0) invalidIcon();
    // Each directory entry is 16 bytes after the 6-byte header.
    if (6 + 16 * uint64_t(count) > d.size()) invalidIcon();
    int best = -1;
    IconEntry bestE{};
    int want = GetSystemMetrics(SM_CXICON);
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = d.data() + 6 + 16 * i;
        IconEntry ie{};
        ie.offset = LoadLE32(e + 12);
        ie.size = LoadLE32(e + 8);
        // Entries whose data runs past the end, or is too short for a 40-byte header, are skipped.
        if (uint64_t(ie.offset) + ie.size > d.size() || ie.size < 40) continue;
        const uint8_t* img = d.data() + ie.offset;
        if (img[0] == 0x89 && img[1] == 'P' && img[2] == 'N' && img[3] == 'G') continue;  // compressed images are not read
        ie.width = int32_t(LoadLE32(img + 4));
        ie.height = int32_t(LoadLE32(img + 8)) / 2;
        ie.bits = LoadLE16(img + 14);
        // An exact match with the system icon size adds 1000 to the bit depth. With want 32, a
        // 32×32 8-bit image scores 1008 and beats a 48×48 32-bit one at 32. Ties keep the earlier
        // entry.
        auto score = [&](const IconEntry& x) { return (x.width == want && x.height == want ? 1000 : 0) + x.bits; };
        if (best < 0 || score(ie) > score(bestE)) {
            best = i;
            bestE = ie;
        }
    }
    if (best < 0) invalidIcon();
    int w = 0, h = 0;
    // The image is decoded before Clear, so a bad image throws with the current icon untouched.
    HICON icon = iconFromImage(d, bestE, w, h);
    Clear();
    FHandle = icon;
    // The whole file is kept so SaveToStream writes it back byte for byte.
    FData = std::move(d);
    FWidth = w;
    FHeight = h;
    Changed(this);
}

void TIcon::SaveToStream(rtl::TStream& Stream) {
    // With no file data, writes a one-image ICO rebuilt from the handle. It has a 6-byte header, a
    // 16-byte entry, a 40-byte header with doubled height, the table, the colour bits and the AND
    // mask.
    if (!FData.empty()) {
        Stream.WriteBuffer(FData.data(), int64_t(FData.size()));
        return;
    }
    if (!FHandle) return;
    ICONINFO ii{};
    if (!GetIconInfo(FHandle, &ii)) throw EInvalidGraphic("Icon image is not valid");
    rtl::ScopeGuard cleanup([&ii] {
        if (ii.hbmColor) DeleteObject(ii.hbmColor);
        if (ii.hbmMask) DeleteObject(ii.hbmMask);
    });
    DIBSECTION ds{};
    int w = FWidth, h = FHeight;
    int bits = 24;
    if (ii.hbmColor && GetObject(ii.hbmColor, sizeof ds, &ds)) bits = ds.dsBm.bmBitsPixel;
    if (bits == 16 || bits == 32) bits = 24;  // no alpha to keep: a plain colour image
    InfoBuf info;
    info.h.biSize = 40;
    info.h.biWidth = w;
    info.h.biHeight = h;
    info.h.biPlanes = 1;
    info.h.biBitCount = WORD(bits);
    std::vector<uint8_t> xorBits(size_t(DibRowBytes(w, bits) * h));
    HDC dc = CreateCompatibleDC(nullptr);
    if (ii.hbmColor) GetDIBits(dc, ii.hbmColor, 0, UINT(h), xorBits.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    InfoBuf minfo;
    minfo.h = info.h;
    minfo.h.biBitCount = 1;
    std::vector<uint8_t> andBits(size_t(DibRowBytes(w, 1) * h));
    GetDIBits(dc, ii.hbmMask, 0, UINT(h), andBits.data(), reinterpret_cast<BITMAPINFO*>(&minfo), DIB_RGB_COLORS);
    DeleteDC(dc);
    // Palette depths write a full table, so 8 bits gives 4 << 8 = 1024 bytes.
    uint32_t table = bits <= 8 ? (4u << bits) : 0;
    uint32_t bytes = 40 + table + uint32_t(xorBits.size() + andBits.size());
    uint8_t dir[22] = {0, 0, 1, 0, 1, 0};
    // The directory's size fields are one byte each, so 256 is stored as 0.
    dir[6] = uint8_t(w >= 256 ? 0 : w);
    dir[7] = uint8_t(h >= 256 ? 0 : h);
    dir[8] = uint8_t(bits < 8 ? (1 << bits) : 0);
    dir[10] = 1;
    dir[12] = uint8_t(bits);
    std::memcpy(dir + 14, &bytes, 4);
    uint32_t off = 22;
    // Image data starts right after the 22 bytes of header and entry.
    std::memcpy(dir + 18, &off, 4);
    Stream.WriteBuffer(dir, 22);
    BITMAPINFOHEADER hh = info.h;
    hh.biHeight = h * 2;
    hh.biSizeImage = uint32_t(xorBits.size() + andBits.size());
    hh.biClrUsed = 0;
    Stream.WriteBuffer(&hh, 40);
    if (table) Stream.WriteBuffer(info.colors, table);
    Stream.WriteBuffer(xorBits.data(), int64_t(xorBits.size()));
    Stream.WriteBuffer(andBits.data(), int64_t(andBits.size()));
}

void TIcon::LoadFromClipboardFormat(uint16_t, THandle, HPALETTE) {
    throw EInvalidGraphic("Icons cannot be pasted from the clipboard");
}

void TIcon::SaveToClipboardFormat(uint16_t&, THandle&, HPALETTE&) {
    throw EInvalidGraphic("Icons cannot be copied to the clipboard");
}

// ---- TPicture ---------------------------------------------------------------------

namespace {

struct FileFormat {
    std::string ext;  // without dot, lower case
    std::string description;
    TGraphicClass cls;
};
struct ClipFormat {
    uint16_t format;
    TGraphicClass cls;
};
// The registries share one mutex. New registrations go after the built-ins, and the lookups that
// search from the end let the latest entry for an extension or format win.
struct Formats {
    std::mutex lock;
    std::vector<FileFormat> files{{"bmp", "Bitmaps", TBitmap::StaticClass()},
                                  {"ico", "Icons", TIcon::StaticClass()},
                                  {"wmf", "Metafiles", TMetafile::StaticClass()},
                                  {"emf", "Enhanced Metafiles", TMetafile::StaticClass()}};
    std::vector<ClipFormat> clips{{CF_BITMAP, TBitmap::StaticClass()}};
};
Formats& formats() {
    static auto* f = new Formats;
    return *f;
}

}  // namespace

TPicture::~TPicture() = default;

void TPicture::RegisterFileFormat(const std::string& AExtension, const std::string& ADescription,
                                  TGraphicClass AGraphicClass) {
    auto& f = formats();
    std::lock_guard<std::mutex> g(f.lock);
    f.files.push_back({rtl::LowerCase(AExtension), ADescription, AGraphicClass});
}

void TPicture::RegisterClipboardFormat(uint16_t AFormat, TGraphicClass AGraphicClass) {
    auto& f = formats();
    std::lock_guard<std::mutex> g(f.lock);
    f.clips.push_back({AFormat, AGraphicClass});
}

void TPicture::UnregisterGraphicClass(TGraphicClass AClass) {
    auto& f = formats();
    std::lock_guard<std::mutex> g(f.lock);
    // Removes the class and every class derived from it.
    std::erase_if(f.files, [&](const FileFormat& x) { return x.cls->InheritsFrom(AClass); });
    std::erase_if(f.clips, [&](const ClipFormat& x) { return x.cls->InheritsFrom(AClass); });
}

TGraphicClass TPicture::FileFormatClass(const std::string& AExtension) {
    auto& f = formats();
    std::lock_guard<std::mutex> g(f.lock);
    std::string e = rtl::LowerCase(AExtension);
    for (auto it = f.files.rbegin(); it != f.files.rend(); ++it)
        if (it->ext == e) return it->cls;
    return nullptr;
}

std::string TPicture::FileFormatDescription(const std::string& AExtension) {
    auto& f = formats();
    std::lock_guard<std::mutex> g(f.lock);
    std::string e = rtl::LowerCase(AExtension);
    for (auto it = f.files.rbegin(); it != f.files.rend(); ++it)
        if (it->ext == e) return it->description;
    return {};
}

std::string TPicture::GraphicFileMask(TGraphicClass AGraphicClass) {
    auto& f = formats();
    std::lock_guard<std::mutex> g(f.lock);
    std::string mask;
    // Matching extensions are joined in registration order, so TGraphic gives
    // "*.bmp;*.ico;*.wmf;*.emf" followed by any added later.
    for (auto& x : f.files)
        if (x.cls->InheritsFrom(AGraphicClass)) {
            if (!mask.empty()) mask += ';';
            mask += "*." + x.ext;
        }
    return mask;
}

bool TPicture::SupportsClipboardFormat(uint16_t AFormat) {
    auto& f = formats();
    std::lock_guard<std::mutex> g(f.lock);
    for (auto& x : f.clips)
        if (x.format == AFormat) return true;
    return false;
}

void TPicture::Changed(rtl::TObject*) {
    if (OnChange) OnChange(this);
}

void TPicture::Attach(std::unique_ptr<TGraphic> g) {
    // Takes ownership and routes the graphic's change and progress events to the picture's own,
    // destroying the previous graphic. A change is signalled even when detaching.
    FGraphic = std::move(g);
    if (FGraphic) {
        FGraphic->OnChange = [this](rtl::TObject* s) { Changed(s); };
        FGraphic->OnProgress = [this](rtl::TObject* s, TProgressStage st, uint8_t p, bool r, const TRect& rc,
                                      const std::string& m) {
            if (OnProgress) OnProgress(s, st, p, r, rc, m);
        };
    }
    Changed(this);
}

void TPicture::SetGraphic(TGraphic* Value) {
    if (!Value) {
        Attach(nullptr);
        return;
    }
    // Value is not kept: a new instance of its class is assigned from it, so the caller still owns
    // Value.
    TGraphicClass cls = Value->ClassType();
    if (!cls->Create) throw EInvalidGraphic("Cannot create an abstract graphic");
    std::unique_ptr<TGraphic> g(cls->Create());
    g->Assign(Value);
    Attach(std::move(g));
}

void TPicture::Assign(TPersistent* Source) {
    if (!Source) SetGraphic(nullptr);
    else if (auto* p = dynamic_cast<TPicture*>(Source)) SetGraphic(p->Graphic());
    else if (auto* g = dynamic_cast<TGraphic*>(Source)) SetGraphic(g);
    else TPersistent::Assign(Source);
}

void TPicture::AssignTo(TPersistent* Dest) {
    // Copies only into a graphic of exactly the held graphic's class.
    if (FGraphic && dynamic_cast<TGraphic*>(Dest) && FGraphic->ClassType() == static_cast<TGraphic*>(Dest)->ClassType())
        Dest->Assign(FGraphic.get());
    else TPersistent::AssignTo(Dest);
}

void TPicture::LoadFromFile(const std::string& FileName) {
    // The dot is stripped, so "a.BMP" looks up "BMP", which FileFormatClass lowercases. The
    // current graphic is replaced only after loading succeeds.
    std::string ext = rtl::ExtractFileExt(FileName);
    if (!ext.empty()) ext.erase(0, 1);
    TGraphicClass cls = FileFormatClass(ext);
    if (!cls || !cls->Create)
        throw EInvalidGraphic(rtl::Format("Unknown picture file extension (.%s)", ext.c_str()));
    std::unique_ptr<TGraphic> g(cls->Create());
    // Progress is hooked before loading, since Attach only sets it afterwards.
    g->OnProgress = [this](rtl::TObject* s, TProgressStage st, uint8_t p, bool r, const TRect& rc, const std::string& m) {
        if (OnProgress) OnProgress(s, st, p, r, rc, m);
    };
    g->LoadFromFile(FileName);
    Attach(std::move(g));
}

void TPicture::SaveToFile(const std::string& FileName) {
    if (FGraphic) FGraphic->SaveToFile(FileName);
}

void TPicture::LoadFromClipboardFormat(uint16_t AFormat, THandle AData, HPALETTE APalette) {
    TGraphicClass cls = nullptr;
    {
        auto& f = formats();
        std::lock_guard<std::mutex> g(f.lock);
        for (auto it = f.clips.rbegin(); it != f.clips.rend(); ++it)
            if (it->format == AFormat) {
                cls = it->cls;
                break;
            }
    }
    if (!cls || !cls->Create) throw EInvalidGraphic("Unsupported clipboard format");
    std::unique_ptr<TGraphic> g(cls->Create());
    g->LoadFromClipboardFormat(AFormat, AData, APalette);
    Attach(std::move(g));
}

void TPicture::SaveToClipboardFormat(uint16_t& AFormat, THandle& AData, HPALETTE& APalette) {
    if (FGraphic) FGraphic->SaveToClipboardFormat(AFormat, AData, APalette);
}

TBitmap* TPicture::Bitmap() {
    // Any graphic that is not a bitmap, or no graphic at all, is replaced by a new empty bitmap.
    if (!dynamic_cast<TBitmap*>(FGraphic.get())) Attach(std::make_unique<TBitmap>());
    return static_cast<TBitmap*>(FGraphic.get());
}

}  // namespace vcl
