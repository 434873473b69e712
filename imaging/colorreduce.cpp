/*
 * Turns bitmaps into 8-bit paletted ones and supplies the parts this needs: GDI palette builders,
 * DIB helpers, scan-line access, colour lookups, an octree quantizer and dither engines.
 * ReduceColors picks a palette by mode, either fixed, halftone or quantized from the picture. It
 * reads source rows as 24-bit through TDIBReader and runs each row through a nearest-colour or
 * Floyd–Steinberg engine with a matching lookup. The resulting indices go into a TDIBWriter
 * buffer, which is loaded back into the bitmap when the writer is destroyed. RenderWebPaletteFrame
 * separately dithers a GIF frame's indices to the 6×6×6 web cube and can build a transparency
 * mask.
 */
#include "imaging/colorreduce.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace imaging {

using namespace gdi;
using vcl::TBitmap;
using vcl::TPixelFormat;

namespace {

const char* const sInvalidBitmap = "Bitmap image is not valid";
const char* const sOutOfResources = "Out of system resources";
const char* const sScanLine = "Scan line index out of range";

// Any format other than 1, 4, 8 or 24 bits raises the unsupported-format error.
int formatBitCount(TPixelFormat f) {
    switch (f) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        case TPixelFormat::pf24bit: return 24;
        default: RaiseGIFError(sGIFUnsupportedPixelFormat);
    }
}

// Lays out a LOGPALETTE in bytes: 4 header bytes plus 4 per entry, with room for one entry even
// when the list is empty. The caller owns the returned handle, and a failed CreatePalette throws.
HPALETTE paletteFrom(const std::vector<PALETTEENTRY>& entries) {
    std::vector<uint8_t> buf(4 + 4 * std::max<size_t>(entries.size(), 1));
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(entries.size());
    if (!entries.empty()) std::memcpy(lp->palPalEntry, entries.data(), entries.size() * sizeof(PALETTEENTRY));
    return HPALETTE(CheckGdiHandle(CreatePalette(lp)));
}

// A null handle gives an empty vector. The first call, with a null buffer, only asks for the entry
// count, which is then capped at 256.
std::vector<PALETTEENTRY> entriesOf(HPALETTE pal) {
    if (!pal) return {};
    UINT n = std::min<UINT>(GetPaletteEntries(pal, 0, 0, nullptr), 256);
    std::vector<PALETTEENTRY> e(n);
    if (n) GetPaletteEntries(pal, 0, n, e.data());
    return e;
}

}  // namespace

// ---- bitmap helpers -----------------------------------------------------------------------

HGDIOBJ CheckGdiHandle(HGDIOBJ Handle) {
    // Non-null handles pass through. On null, EOutOfResources is raised, carrying errno's text
    // when errno is set.
    if (Handle) return Handle;
    int err = errno;
    if (err != 0) throw vcl::EOutOfResources(rtl::SysErrorMessage(err));
    throw vcl::EOutOfResources(sOutOfResources);
}

int64_t AlignedBytes(int64_t Bits, int BitsPerPixel, int Alignment) {
    // Rounds the row's bit length up to a multiple of Alignment, a power of two, then converts it
    // to bytes. For example, width 5 at 24 bits is 120 bits, rounded to 128 at Alignment 32,
    // giving 16 bytes.
    return ((Bits * BitsPerPixel + Alignment - 1) & ~int64_t(Alignment - 1)) / 8;
}

void InitBitmapInfoHeader(HBITMAP Bitmap, BITMAPINFOHEADER& Header, TPixelFormat PixelFormat) {
    DIBSECTION ds{};
    // Width and height come from the bitmap itself, and only the bit count comes from PixelFormat,
    // so the header describes the bitmap converted to that format.
    if (!Bitmap || GetObject(Bitmap, sizeof ds, &ds) == 0) RaiseGIFError(sInvalidBitmap);
    std::memset(&Header, 0, sizeof Header);
    Header.biSize = sizeof(BITMAPINFOHEADER);
    Header.biWidth = ds.dsBm.bmWidth;
    Header.biHeight = ds.dsBm.bmHeight;
    Header.biBitCount = WORD(formatBitCount(PixelFormat));
    Header.biPlanes = 1;
    Header.biCompression = BI_RGB;
    // abs covers negative (top-down) heights. A 5×3 bitmap at 24 bits gives 16 × 3 = 48 bytes.
    Header.biSizeImage = DWORD(AlignedBytes(Header.biWidth, Header.biBitCount, 32) * std::abs(int64_t(Header.biHeight)));
}

void GetDibSizes(HBITMAP Bitmap, int64_t& InfoSize, int64_t& ImageSize, TPixelFormat PixelFormat) {
    BITMAPINFOHEADER h;
    InitBitmapInfoHeader(Bitmap, h, PixelFormat);
    // Paletted depths add 4 bytes per possible colour to the 40-byte header, for example 40 + 1024
    // = 1064 at 8 bits. Deeper formats add 12 bytes only when the compression field has either of
    // its two low bits set.
    if (h.biBitCount <= 8) InfoSize = 40 + 4 * (int64_t(1) << h.biBitCount);
    else InfoSize = (h.biCompression & 3) ? 52 : 40;
    ImageSize = AlignedBytes(h.biWidth, h.biBitCount, 32) * std::abs(int64_t(h.biHeight));
}

bool GetDib(HBITMAP Bitmap, HPALETTE Palette, BITMAPINFO* Info, void* Bits, TPixelFormat PixelFormat) {
    InitBitmapInfoHeader(Bitmap, Info->bmiHeader, PixelFormat);
    // GetDIBits needs a memory DC. The screen DC only serves to make that DC compatible, so it is
    // released at once.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (!dc) return false;
    HPALETTE old = nullptr;
    // The palette is selected and realized so that colours resolve against it. The previous
    // palette is restored before the DC is deleted.
    if (Palette) {
        old = SelectPalette(dc, Palette, 0);
        RealizePalette(dc);
    }
    int rows = GetDIBits(dc, Bitmap, 0, UINT(std::abs(Info->bmiHeader.biHeight)), Bits, Info, DIB_RGB_COLORS);
    if (old) SelectPalette(dc, old, 0);
    DeleteDC(dc);
    // GetDIBits returns the number of rows copied, so zero means failure except when the height is
    // zero.
    return rows != 0 || Info->bmiHeader.biHeight == 0;
}

// 8 bits is set by Assign from a shared 1×1 bitmap, so the result takes that bitmap's layout and
// palette; every other format is set directly.
void SetPixelFormatSafely(TBitmap* Bitmap, TPixelFormat Format) {
    if (Format != TPixelFormat::pf8bit) {
        Bitmap->SetPixelFormat(Format);
        return;
    }
    // Taking an 8-bit bitmap by Assign gives the class library's 8-bit layout and palette.
    static TBitmap* shared = [] {
        auto* b = new TBitmap;
        b->SetPixelFormat(TPixelFormat::pf8bit);
        b->SetSize(1, 1);
        return b;
    }();
    // Width and height are saved first because Assign turns the bitmap into 1×1.
    int w = Bitmap->Width(), h = Bitmap->Height();
    Bitmap->Assign(shared);
    Bitmap->SetSize(w, h);
}

// Palette entries hold red first and DIB colour tables hold blue first. Swapping them and clearing
// the flag byte converts an entry in place.
void SwapToDibColors(PALETTEENTRY* Entries, int Count) {
    for (int i = 0; i < Count; ++i) {
        std::swap(Entries[i].peRed, Entries[i].peBlue);
        Entries[i].peFlags = 0;
    }
}

// ---- scan lines -----------------------------------------------------------------------------

TDIBReader::TDIBReader(TBitmap* Bitmap, TPixelFormat PixelFormat) : TDIB(Bitmap, PixelFormat) {
    // Converts the source bitmap itself to the requested format, so reading changes the source.
    Bitmap->SetPixelFormat(PixelFormat);
    FHeight = Bitmap->Empty() ? 0 : Bitmap->Height();
    if (FHeight > 0) {
        FRow0 = Bitmap->ScanLine(0);
        // The stride is the distance from row 0 to row 1, which is negative for bottom-up storage,
        // so ScanLine works in either order. A single row needs no stride.
        FStride = FHeight > 1 ? Bitmap->ScanLine(1) - FRow0 : 0;
    }
}

uint8_t* TDIBReader::ScanLine(int Row) {
    // Every row of an empty bitmap is out of range.
    if (Row < 0 || Row >= FHeight) throw vcl::EInvalidGraphicOperation(sScanLine);
    return FRow0 + FStride * Row;
}

TDIBWriter::TDIBWriter(TBitmap* Bitmap, TPixelFormat PixelFormat) : TDIB(Bitmap, PixelFormat) {}

TDIBWriter::~TDIBWriter() {
    try {
        // Write-back happens only once CreateDIB has run, and exceptions are kept from leaving the
        // destructor.
        if (FCreated) UpdateBitmap();
    } catch (...) {
        // a failed write-back leaves the bitmap as it was
    }
}

void TDIBWriter::CreateDIB() {
    // Set first so the destructor still runs UpdateBitmap after a failed creation; UpdateBitmap
    // returns at once while FBits is empty.
    FCreated = true;
    HBITMAP h = FBitmap->Handle();
    if (!h) RaiseGIFError(sInvalidBitmap);
    GetDibSizes(h, FInfoSize, FImageSize, FPixelFormat);
    try {
        // The info buffer is at least one header long, because the header is written through it
        // below.
        FInfo.assign(size_t(std::max<int64_t>(FInfoSize, int64_t(sizeof(BITMAPINFOHEADER)))), 0);
        FBits.assign(size_t(FImageSize), 0);
    } catch (const std::bad_alloc&) {
        FInfo.clear();
        FBits.clear();
        throw rtl::EOutOfMemory(sGIFOutOfMemoryDIB);
    }
    auto* info = reinterpret_cast<BITMAPINFO*>(FInfo.data());
    int bits = formatBitCount(FPixelFormat);
    if (FBitmap->PixelFormat() == FPixelFormat) {
        // same layout: the bits are the bitmap's own rows, bottom-up
        InitBitmapInfoHeader(h, info->bmiHeader, FPixelFormat);
        int64_t stride = AlignedBytes(info->bmiHeader.biWidth, bits, 32);
        int height = std::abs(info->bmiHeader.biHeight);
        // Copies rows in reverse so FBits is bottom-up: bitmap row y goes to block height-1-y.
        for (int y = 0; y < height; ++y)
            std::memcpy(FBits.data() + size_t(height - 1 - y) * size_t(stride), FBitmap->ScanLine(y), size_t(stride));
    } else if (!GetDib(h, nullptr, info, FBits.data(), FPixelFormat)) {
        RaiseGIFError(sGIFDIBCreate);
    }
    // Rebuilds the colour table from the bitmap's palette. It uses biClrUsed entries, or 2^bits
    // when that is 0, swaps them to DIB order and zeroes any rest; for example, a 20-entry palette
    // at 8 bits is followed by 236 zero entries.
    if (bits <= 8) {
        if (HPALETTE pal = FBitmap->GetPalette()) {
            int table = info->bmiHeader.biClrUsed ? int(info->bmiHeader.biClrUsed) : 1 << bits;
            std::vector<PALETTEENTRY> e = entriesOf(pal);
            int n = std::min<int>(int(e.size()), table);
            SwapToDibColors(e.data(), n);
            std::memcpy(info->bmiColors, e.data(), size_t(n) * 4);
            std::memset(reinterpret_cast<uint8_t*>(info->bmiColors) + size_t(n) * 4, 0, size_t(table - n) * 4);
        }
    }
    FHeight = std::abs(info->bmiHeader.biHeight);
    FStride = AlignedBytes(info->bmiHeader.biWidth, bits, 32);
}

// The buffer is created on first use, and GdiFlush lets pending GDI drawing finish first. Row 0 is
// the top row, stored last: with height 4 and stride 16 it starts at byte 48.
uint8_t* TDIBWriter::ScanLine(int Row) {
    if (!FCreated) CreateDIB();
    GdiFlush();
    if (Row < 0 || Row >= FHeight) throw vcl::EInvalidGraphicOperation(sScanLine);
    if (FBits.empty()) RaiseGIFError(sGIFImageHasNoDIB);
    return FBits.data() + size_t(FHeight - 1 - Row) * size_t(FStride);
}

void TDIBWriter::UpdateBitmap() {
    // Writes file header, info block and bits as an in-memory BMP file, which replaces the
    // bitmap's image. The buffers are then cleared, so a second call does nothing.
    if (FBits.empty()) return;
    rtl::TMemoryStream s;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    // The 14-byte file header comes before the info block, so the pixel data starts at 14 +
    // FInfoSize.
    fh.bfSize = DWORD(14 + FInfoSize + FImageSize);
    fh.bfOffBits = DWORD(14 + FInfoSize);
    s.WriteBuffer(&fh, sizeof fh);
    s.WriteBuffer(FInfo.data(), FInfoSize);
    s.WriteBuffer(FBits.data(), FImageSize);
    s.SetPosition(0);
    FBitmap->LoadFromStream(s);
    FInfo.clear();
    FBits.clear();
}

// ---- lookups -----------------------------------------------------------------------------------

TFastColorLookup::TFastColorLookup(HPALETTE Palette) : TColorLookup(0), FInverse(32768, -1) {
    // FInverse keeps one palette index per colour at 5 bits a channel (32 × 32 × 32 = 32768
    // slots), with -1 meaning unknown. The palette's own colours fill their slots first, and when
    // two collide the lower index keeps the slot.
    std::vector<PALETTEENTRY> e = entriesOf(Palette);
    FColors = int(e.size());
    for (int i = 0; i < FColors; ++i) {
        FPalette[i] = e[size_t(i)];
        // For example, colour (200, 100, 50) falls in slot (6<<10) | (12<<5) | 25 = 6553.
        int slot = ((e[size_t(i)].peBlue >> 3) << 10) | ((e[size_t(i)].peGreen >> 3) << 5) | (e[size_t(i)].peRed >> 3);
        if (FInverse[size_t(slot)] == -1) FInverse[size_t(slot)] = int16_t(i);
    }
}

// Scans linearly for the smallest sum of channel differences. The starting value exceeds the
// largest possible sum of 765, so the first entry is always a candidate, and ties keep the lower
// index. With no colours the result is 0. The answer is cached for the whole slot.
uint8_t TFastColorLookup::Search(int Slot, uint8_t Red, uint8_t Green, uint8_t Blue) {
    int best = 0x30000, index = 0;
    for (int i = 0; i < FColors; ++i) {
        int d = std::abs(FPalette[i].peRed - Red) + std::abs(FPalette[i].peGreen - Green) +
                std::abs(FPalette[i].peBlue - Blue);
        if (d < best) {
            best = d;
            index = i;
        }
    }
    FInverse[size_t(Slot)] = int16_t(index);
    return uint8_t(index);
}

// ---- dither engines ---------------------------------------------------------------------------

TDitherEngine::TDitherEngine(int Width, TColorLookup* Lookup) : FWidth(std::max(Width, 0)), FLookup(Lookup) {}

uint8_t TDitherEngine::Dither(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
    // Maps to the nearest colour without spreading error. R, G and B receive the chosen colour,
    // and the column steps in the current direction.
    uint8_t index = FLookup->MapColor(Red, Green, Blue, R, G, B);
    FColumn += FDirection;
    return index;
}

void TDitherEngine::NextLine() {
    // Flips the direction on every row and starts from the matching edge: column 0 going right,
    // Width-1 going left.
    FDirection = -FDirection;
    FColumn = FDirection > 0 ? 0 : FWidth - 1;
}

template <class L>
void TDitherEngine::RunRow(const uint8_t* Src, uint8_t* Dst, L& Lookup) {
    uint8_t r, g, b;
    for (int i = 0; i < FWidth; ++i) {
        // Source pixels are 3 bytes with blue first, so p[2] is red. Dst gets one palette index
        // per pixel.
        const uint8_t* p = Src + 3 * FColumn;
        Dst[FColumn] = Lookup.Map(p[2], p[1], p[0], r, g, b);
        FColumn += FDirection;
    }
    NextLine();
}

TFloydSteinbergEngine::TFloydSteinbergEngine(int Width, TColorLookup* Lookup) : TDitherEngine(Width, Lookup) {
    // One error row per channel, each two slots longer than the width so the edge pixels have
    // neighbour slots.
    for (auto& row : FErrors) row.assign(size_t(FWidth) + 2, 0);
}

uint8_t TFloydSteinbergEngine::Dither(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
    const int in[3] = {Red, Green, Blue};
    int v[3];
    for (int k = 0; k < 3; ++k)
        v[k] = std::clamp(in[k] + (FErrors[k][size_t(FPos + FDirection)] + FCurrent[k] + 8) / 16, 0, 255);
    uint8_t index = TDitherEngine::Dither(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), R, G, B);
    const int out[3] = {R, G, B};
    for (int k = 0; k < 3; ++k) {
        int diff = v[k] - out[k];
        // The error goes 3/16 behind, 5/16 straight below and 1/16 ahead on the next row.
        // FBelowPrev and FBelow carry these sums, so each slot is written once per pixel.
        FErrors[k][size_t(FPos)] = FBelowPrev[k] + 3 * diff;
        FBelowPrev[k] = FBelow[k] + 5 * diff;
        FBelow[k] = diff;
        FCurrent[k] = 7 * diff;
    }
    FPos += FDirection;
    return index;
}

void TFloydSteinbergEngine::NextLine() {
    for (int k = 0; k < 3; ++k) {
        // Stores the last pending below-error, clears the carried errors so none cross rows, then
        // places FPos at the edge slot before the first pixel: 0 going right, Width+1 going left.
        FErrors[k][size_t(FPos)] = FBelowPrev[k];
        FCurrent[k] = FBelow[k] = FBelowPrev[k] = 0;
    }
    TDitherEngine::NextLine();
    FPos = FDirection > 0 ? 0 : FWidth + 1;
}

template <class L>
void TFloydSteinbergEngine::RunRow(const uint8_t* Src, uint8_t* Dst, L& Lookup) {
    // Uses the same arithmetic as Dither, inlined for the concrete lookup type, with the buffer
    // pointers and direction held in locals for the row.
    int32_t* err[3] = {FErrors[0].data(), FErrors[1].data(), FErrors[2].data()};
    const int dir = FDirection;
    for (int i = 0; i < FWidth; ++i) {
        const uint8_t* p = Src + 3 * FColumn;
        const int in[3] = {p[2], p[1], p[0]};
        int v[3];
        for (int k = 0; k < 3; ++k) v[k] = std::clamp(in[k] + (err[k][FPos + dir] + FCurrent[k] + 8) / 16, 0, 255);
        uint8_t out[3];
        Dst[FColumn] = Lookup.Map(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), out[0], out[1], out[2]);
        FColumn += dir;
        for (int k = 0; k < 3; ++k) {
            int diff = v[k] - out[k];
            err[k][FPos] = FBelowPrev[k] + 3 * diff;
            FBelowPrev[k] = FBelow[k] + 5 * diff;
            FBelow[k] = diff;
            FCurrent[k] = 7 * diff;
        }
        FPos += dir;
    }
    NextLine();
}

// ---- octree -------------------------------------------------------------------------------------

TOctreeNode::~TOctreeNode() {
    // Deleting a node frees its whole subtree.
    for (TOctreeNode* c : Child) delete c;
}

TColorQuantizer::TColorQuantizer(int MaxColors, int ColorBits)
    : FMaxColors(std::max(MaxColors, 1)), FColorBits(std::clamp(ColorBits, 1, 8)) {}

TColorQuantizer::~TColorQuantizer() { delete FTree; }

// Descends one level per bit of each channel, creating missing nodes. Nodes made at depth
// FColorBits are leaves and are counted; inner nodes are pushed onto their level's reducible list.
// A leaf reached early, left by a reduction, absorbs the colour. Returns the leaf that took the
// pixel.
TOctreeNode* TColorQuantizer::Add(TOctreeNode*& Node, uint8_t Red, uint8_t Green, uint8_t Blue, int Level) {
    TOctreeNode** node = &Node;
    for (;;) {
        if (!*node) {
            *node = new TOctreeNode;
            if (Level == FColorBits) {
                (*node)->IsLeaf = true;
                ++FLeafCount;
            } else {
                (*node)->Next = FReducible[Level];
                FReducible[Level] = *node;
            }
        }
        TOctreeNode* n = *node;
        if (n->IsLeaf) {
            ++n->PixelCount;
            n->RedSum += Red;
            n->GreenSum += Green;
            n->BlueSum += Blue;
            return n;
        }
        int shift = 7 - Level, mask = 0x80 >> Level;
        // Takes this level's bit of red, green and blue as bits 2, 1 and 0. At level 0, colour
        // (200, 100, 50) gives 1, 0 and 0, so child 4.
        int index = (((Red & mask) >> shift) << 2) | (((Green & mask) >> shift) << 1) | ((Blue & mask) >> shift);
        node = &n->Child[index];
        ++Level;
    }
}

void TColorQuantizer::ReduceTree() {
    // Takes the deepest level below FColorBits whose list is not empty, falling back to level 0.
    // It merges the children of that list's most recently added node into it, so a node with 3
    // leaf children lowers the count by 2.
    int level = FColorBits - 1;
    while (level > 0 && !FReducible[level]) --level;
    TOctreeNode* node = FReducible[level];
    if (!node) return;
    FReducible[level] = node->Next;
    int children = 0;
    for (TOctreeNode*& c : node->Child) {
        if (!c) continue;
        node->RedSum += c->RedSum;
        node->GreenSum += c->GreenSum;
        node->BlueSum += c->BlueSum;
        node->PixelCount += c->PixelCount;
        delete c;
        c = nullptr;
        ++children;
    }
    node->IsLeaf = true;
    FLeafCount -= children - 1;
    // The cached leaf may have just been deleted, so AddColor's shortcut is dropped.
    FLastLeaf = nullptr;
}

void TColorQuantizer::AddColor(uint8_t Red, uint8_t Green, uint8_t Blue) {
    // Packs the colour so that runs of the same colour skip the tree walk.
    uint32_t key = uint32_t(Red) | (uint32_t(Green) << 8) | (uint32_t(Blue) << 16);
    if (FLastLeaf && key == FLastColor) {
        ++FLastLeaf->PixelCount;
        FLastLeaf->RedSum += Red;
        FLastLeaf->GreenSum += Green;
        FLastLeaf->BlueSum += Blue;
        return;  // no new leaf, so nothing to reduce
    }
    TOctreeNode* leaf = Add(FTree, Red, Green, Blue, 0);
    FLastColor = key;
    FLastLeaf = leaf;
    while (FLeafCount > FMaxColors) ReduceTree();
}

void TColorQuantizer::ProcessRow(const uint8_t* Row, int Width) {
    // Rows hold blue, green and red bytes per pixel.
    for (int x = 0; x < Width; ++x) AddColor(Row[3 * x + 2], Row[3 * x + 1], Row[3 * x]);
}

std::vector<PALETTEENTRY> TColorQuantizer::ColorTable() const {
    // Depth-first walk in which children are pushed from 7 down to 0, so they come off in order
    // 0..7. Each leaf gives the mean of its pixels, and a leaf with no pixels gives black.
    std::vector<PALETTEENTRY> out;
    std::vector<const TOctreeNode*> stack;
    if (FTree) stack.push_back(FTree);
    while (!stack.empty()) {
        const TOctreeNode* n = stack.back();
        stack.pop_back();
        if (n->IsLeaf) {
            if (n->PixelCount == 0) out.push_back({0, 0, 0, 0});
            else
                out.push_back({uint8_t(n->RedSum / n->PixelCount), uint8_t(n->GreenSum / n->PixelCount),
                               uint8_t(n->BlueSum / n->PixelCount), 0});
            continue;
        }
        for (int i = 7; i >= 0; --i)
            if (n->Child[i]) stack.push_back(n->Child[i]);
    }
    return out;
}

// ---- palettes ------------------------------------------------------------------------------------

HPALETTE MakeNetscapePalette() {
    // Entry r*36+g*6+b has levels in steps of 51; for example, (1, 2, 3) is index 51 with colour
    // (51, 102, 153).
    std::vector<PALETTEENTRY> e(216);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                e[size_t(r * 36 + g * 6 + b)] = {uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51), 0};
    return paletteFrom(e);
}

HPALETTE MakeGrayScalePalette() {
    std::vector<PALETTEENTRY> e(256);
    // PC_NOCOLLAPSE asks GDI not to merge these entries into existing system palette entries.
    for (int i = 0; i < 256; ++i) e[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), PC_NOCOLLAPSE};
    return paletteFrom(e);
}

HPALETTE MakeBlackWhitePalette() {
    return paletteFrom({{0, 0, 0, PC_NOCOLLAPSE}, {255, 255, 255, PC_NOCOLLAPSE}});
}

HPALETTE MakeWindowsGrayPalette() {
    std::vector<PALETTEENTRY> e;
    for (uint8_t v : {0, 128, 192, 255}) e.push_back({v, v, v, PC_NOCOLLAPSE});
    return paletteFrom(e);
}

HPALETTE MakeHalftonePalette() {
    // CreateHalftonePalette needs a DC, so the screen's DC is taken and released right after.
    HDC screen = GetDC(nullptr);
    HPALETTE p = CreateHalftonePalette(screen);
    ReleaseDC(nullptr, screen);
    return HPALETTE(CheckGdiHandle(p));
}

// Copies the stock palette into a new one that the caller owns and can delete.
HPALETTE MakeSystemPalette() { return paletteFrom(entriesOf(HPALETTE(GetStockObject(DEFAULT_PALETTE)))); }

// ---- reduction -------------------------------------------------------------------------------------

gdi::HPALETTE QuantizePalette(TDIBReader& Reader, int Colors, int ColorBits, bool WithSystemColors) {
    // The reader's rows must be 24-bit, because the quantizer reads three bytes per pixel. With
    // system colours, the tree is capped at 236 leaves whatever Colors says, and the palette has
    // 256 entries: the stock palette's first 10 entries, then the quantized colours, then the
    // stock palette's next 10 at 246..255. Otherwise the palette has exactly Colors entries, with
    // zeros padding any shortfall.
    Colors = std::clamp(Colors, 1, 256);
    TColorQuantizer q(WithSystemColors ? 236 : Colors, ColorBits);
    TBitmap* b = Reader.Bitmap();
    int w = b->Empty() ? 0 : b->Width(), h = b->Empty() ? 0 : b->Height();
    for (int y = 0; y < h; ++y) q.ProcessRow(Reader.ScanLine(y), w);
    std::vector<PALETTEENTRY> table = q.ColorTable();
    std::vector<PALETTEENTRY> e;
    if (WithSystemColors) {
        std::vector<PALETTEENTRY> sys = entriesOf(HPALETTE(GetStockObject(DEFAULT_PALETTE)));
        // Padded to 20 so that both copies below stay in range.
        sys.resize(20, PALETTEENTRY{0, 0, 0, 0});
        e.assign(256, PALETTEENTRY{0, 0, 0, 0});
        for (int i = 0; i < 10; ++i) {
            e[size_t(i)] = sys[size_t(i)];
            e[size_t(246 + i)] = sys[size_t(10 + i)];
        }
        for (size_t i = 0; i < std::min<size_t>(table.size(), 236); ++i) e[10 + i] = table[i];
    } else {
        e.assign(size_t(Colors), PALETTEENTRY{0, 0, 0, 0});
        for (size_t i = 0; i < std::min(table.size(), e.size()); ++i) e[i] = table[i];
    }
    return paletteFrom(e);
}

gdi::HPALETTE CreateOptimizedPalette(TBitmap* Bitmap, int Colors, int ColorBits, bool WithSystemColors) {
    // The reader converts the source bitmap itself to 24 bits.
    TDIBReader reader(Bitmap, TPixelFormat::pf24bit);
    return QuantizePalette(reader, Colors, ColorBits, WithSystemColors);
}

namespace {

template <class Engine, class L>
void runRows(TDIBReader& reader, TDIBWriter& writer, int height, Engine& engine, L& lookup) {
    // The engine's error and direction state carries from each row to the next.
    for (int y = 0; y < height; ++y) engine.RunRow(reader.ScanLine(y), writer.ScanLine(y), lookup);
}

template <class L>
void ditherWith(TDIBReader& reader, TDIBWriter& writer, int width, int height, int kind, L& lookup) {
    // Every kind other than dmNearest gets Floyd–Steinberg.
    if (kind == dmNearest) {
        TDitherEngine engine(width, &lookup);
        runRows(reader, writer, height, engine, lookup);
    } else {
        TFloydSteinbergEngine engine(width, &lookup);
        runRows(reader, writer, height, engine, lookup);
    }
}

}  // namespace

std::unique_ptr<TBitmap> ReduceColors(TBitmap* Bitmap, int Mode, int DitherKind, int ReductionBits) {
    // Returns a new bitmap. rmNone gives a 24-bit copy, and otherwise the source is converted to
    // 24 bits by the reader.
    auto result = std::make_unique<TBitmap>();
    if (Mode == rmNone) {
        result->Assign(Bitmap);
        result->SetPixelFormat(TPixelFormat::pf24bit);
        return result;
    }
    ReductionBits = std::clamp(ReductionBits, 1, 8);
    HPALETTE palette = nullptr;
    try {
        int w = Bitmap->Empty() ? 0 : Bitmap->Width(), h = Bitmap->Empty() ? 0 : Bitmap->Height();
        // Pictures above 500000 pixels are set to 1 bit before sizing, and SetPixelFormatSafely
        // then moves the result to 8 bits.
        if (int64_t(w) * int64_t(h) > 500000) result->SetPixelFormat(TPixelFormat::pf1bit);
        result->SetSize(w, h);
        SetPixelFormatSafely(result.get(), TPixelFormat::pf8bit);
        TDIBReader reader(Bitmap, TPixelFormat::pf24bit);
        std::unique_ptr<TColorLookup> lookup;
        switch (Mode) {
            case rmWindows20: palette = MakeSystemPalette(); break;
            case rmWindows256: palette = MakeHalftonePalette(); break;
            case rmWindowsGray: palette = MakeWindowsGrayPalette(); break;
            case rmMonochrome: palette = MakeBlackWhitePalette(); lookup = std::make_unique<TMonochromeLookup>(); break;
            case rmGrayScale: palette = MakeGrayScalePalette(); lookup = std::make_unique<TGrayScaleLookup>(); break;
            case rmNetscape: palette = MakeNetscapePalette(); lookup = std::make_unique<TNetscapeColorLookup>(); break;
            // The palette has 2^ReductionBits entries, for example 16 at 4 bits.
            case rmQuantize: palette = QuantizePalette(reader, 1 << ReductionBits, 8, false); break;
            case rmQuantizeWindows: palette = CreateOptimizedPalette(Bitmap, 256, 8, true); break;
            // Unknown modes return the sized bitmap with no palette set.
            default: return result;
        }
        // Modes without their own lookup map colours to the palette's nearest entries.
        if (!lookup) lookup = std::make_unique<TFastColorLookup>(palette);
        HPALETTE owned = palette;
        // Cleared before the hand-over so the catch block cannot delete a palette the result now
        // owns.
        palette = nullptr;
        result->SetPalette(owned);  // the result owns it from here
        // With an empty palette or an unknown dither kind, the pixels stay as sizing left them.
        if (lookup->Colors() == 0 || (DitherKind != dmNearest && DitherKind != dmFloydSteinberg)) return result;
        if (w == 0 || h == 0) return result;
        // Copied before writing so the palette can be rebuilt afterwards from these entries.
        std::vector<PALETTEENTRY> entries = entriesOf(owned);
        {
            // The writer's scope closes before the palette is reset, so its destructor loads the
            // dithered rows into the result first.
            TDIBWriter writer(result.get(), TPixelFormat::pf8bit);
            // The concrete lookup type is resolved once, so the row loops are instantiated for
            // that type.
            if (auto* l = dynamic_cast<TFastColorLookup*>(lookup.get())) ditherWith(reader, writer, w, h, DitherKind, *l);
            else if (auto* n = dynamic_cast<TNetscapeColorLookup*>(lookup.get())) ditherWith(reader, writer, w, h, DitherKind, *n);
            else if (auto* g = dynamic_cast<TGrayScaleLookup*>(lookup.get())) ditherWith(reader, writer, w, h, DitherKind, *g);
            else if (auto* m = dynamic_cast<TMonochromeLookup*>(lookup.get())) ditherWith(reader, writer, w, h, DitherKind, *m);
        }
        // the written-back rows carry a full colour table: keep the palette's own size
        result->SetPalette(paletteFrom(entries));
    } catch (...) {
        if (palette) DeleteObject(palette);
        throw;
    }
    return result;
}

// ---- web-palette rendering of a frame --------------------------------------------------------------

std::unique_ptr<TBitmap> RenderWebPaletteFrame(TGIFSubImage& Frame, HBITMAP* Mask) {
    // Dithers a GIF frame to the 216-colour web cube with serpentine Floyd–Steinberg, reporting
    // progress to the frame's image. An empty frame gives an empty bitmap.
    auto bmp = std::make_unique<TBitmap>();
    int w = Frame.Width(), h = Frame.Height();
    if (Frame.Empty()) return bmp;
    if (int64_t(w) * int64_t(h) > 500000) bmp->SetPixelFormat(TPixelFormat::pf1bit);
    bmp->SetSize(w, h);
    SetPixelFormatSafely(bmp.get(), TPixelFormat::pf8bit);
    bmp->SetPalette(MakeNetscapePalette());
    TGIFImage* image = Frame.Image();
    int transparent = -1;
    // Transparency counts only when a graphic control extension exists, and -1 means no
    // transparent index.
    if (Frame.Transparent() && Frame.GraphicControlExtension())
        transparent = Frame.GraphicControlExtension()->TransparentColorIndex();
    const bool wantMask = Mask && transparent >= 0;
    std::vector<uint8_t> maskBits;
    // The mask has one bit per pixel, most significant bit first in each byte, and a set bit marks
    // a transparent pixel.
    const int maskRow = MaskRowBytes(w);
    if (wantMask) maskBits.assign(size_t(maskRow) * size_t(h), 0);
    bool anyTransparent = false;
    TGIFColorMap& map = Frame.ActiveColorMap();
    const int colors = map.Count();
    const uint8_t* table = map.Data();
    // Error rows for this line and the next, with one spare slot at each end so x+1±1 stays in
    // range. Errors are scaled by 1024 to keep fractions in integers.
    std::vector<int> cur[3], next[3];
    for (int k = 0; k < 3; ++k) {
        cur[k].assign(size_t(w) + 2, 0);
        next[k].assign(size_t(w) + 2, 0);
    }
    if (image) image->DoProgress(vcl::TProgressStage::psStarting, 0, sGIFRendering);
    try {
        TDIBWriter writer(bmp.get(), TPixelFormat::pf8bit);
        const uint8_t* data = Frame.Data();
        for (int y = 0; y < h; ++y) {
            // Even rows run left to right and odd rows right to left.
            const int dir = (y & 1) ? -1 : 1;
            uint8_t* dst = writer.ScanLine(y);
            for (int i = 0; i < w; ++i) {
                int x = dir > 0 ? i : w - 1 - i;
                int idx = data[size_t(y) * size_t(w) + size_t(x)];
                uint8_t c[3] = {0, 0, 0};
                // Indices at or past the colour map's count become black.
                if (idx < colors) std::memcpy(c, table + size_t(idx) * 3, 3);
                // Transparent pixels take the nearest cube colour without dithering and spread no
                // error.
                if (idx == transparent) {
                    int r = int(std::lround(c[0] / 51.0)), g = int(std::lround(c[1] / 51.0)), b = int(std::lround(c[2] / 51.0));
                    dst[x] = uint8_t(r * 36 + g * 6 + b);
                    if (wantMask) maskBits[size_t(y) * size_t(maskRow) + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
                    anyTransparent = true;
                    continue;
                }
                int level[3];
                for (int k = 0; k < 3; ++k) {
                    int value = c[k] + cur[k][size_t(x + 1)] / 1024;
                    // For example, 100 with no error rounds to level 2 (102). The error of -2
                    // becomes -2048, of which 7/16, -896, goes to the next pixel in the scan
                    // direction.
                    level[k] = std::clamp(int(std::lround(value / 51.0)), 0, 5);
                    int e = (value - level[k] * 51) * 1024;
                    cur[k][size_t(x + 1 + dir)] += (7 * e) / 16;
                    next[k][size_t(x + 1 - dir)] += (3 * e) / 16;
                    next[k][size_t(x + 1)] += (5 * e) / 16;
                    next[k][size_t(x + 1 + dir)] += e / 16;
                }
                dst[x] = uint8_t(level[0] * 36 + level[1] * 6 + level[2]);
            }
            for (int k = 0; k < 3; ++k) {
                // The next row's errors become current, and the old row is cleared for reuse.
                std::swap(cur[k], next[k]);
                std::fill(next[k].begin(), next[k].end(), 0);
            }
            // Reports progress every 32 rows, as a percentage of the height.
            if (image && y % 32 == 0) image->DoProgress(vcl::TProgressStage::psRunning, y * 100 / h, sGIFRendering);
        }
    } catch (...) {
        // The ending stage is reported even on failure before the exception goes on.
        if (image) image->DoProgress(vcl::TProgressStage::psEnding, 0, sGIFRendering);
        throw;
    }
    bmp->SetPalette(MakeNetscapePalette());  // the cube's own 216 entries, as before writing
    if (image) image->DoProgress(vcl::TProgressStage::psEnding, 100, sGIFRendering);
    // The mask is made only if some pixel was transparent; otherwise *Mask is left untouched.
    if (wantMask && anyTransparent) *Mask = HBITMAP(CheckGdiHandle(CreateBitmap(w, h, 1, 1, maskBits.data())));
    return bmp;
}

}  // namespace imaging

namespace imaging {
// Explicit instantiations of RunRow for the four lookup types that ditherWith may pass, since the
// template bodies live in this file.
template void TDitherEngine::RunRow(const uint8_t*, uint8_t*, TFastColorLookup&);
template void TDitherEngine::RunRow(const uint8_t*, uint8_t*, TNetscapeColorLookup&);
template void TDitherEngine::RunRow(const uint8_t*, uint8_t*, TGrayScaleLookup&);
template void TDitherEngine::RunRow(const uint8_t*, uint8_t*, TMonochromeLookup&);
template void TFloydSteinbergEngine::RunRow(const uint8_t*, uint8_t*, TFastColorLookup&);
template void TFloydSteinbergEngine::RunRow(const uint8_t*, uint8_t*, TNetscapeColorLookup&);
template void TFloydSteinbergEngine::RunRow(const uint8_t*, uint8_t*, TGrayScaleLookup&);
template void TFloydSteinbergEngine::RunRow(const uint8_t*, uint8_t*, TMonochromeLookup&);
}  // namespace imaging
