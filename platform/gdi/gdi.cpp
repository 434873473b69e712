/*
 * Implements the system's GDI calls in software over in-memory bitmaps. Objects are C++ classes
 * whose pointers serve as handles, and each is registered in a process-wide set so every entry
 * point can check a handle with as() before using it. A context holds the selected bitmap, brush,
 * pen, font, palette, colours and a clip rectangle; drawing calls read that state and write the
 * selected bitmap's pixels, most of them through blitCore, fillSolid or the span helpers. Bitmaps
 * count the contexts they are selected into, and stock objects are made once and never freed. Text
 * is drawn from the font engine's faces while TextLock is held.
 */
#include "platform/gdi/gdi.h"
#include "platform/gdi/fills.h"

#include "platform/gdi/font_engine.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace gdi {

// ---- object model --------------------------------------------------------------

// Stock objects live for the process and refuse deletion.
struct StockFlag {
    virtual ~StockFlag() = default;
    // Set on objects from GetStockObject, on the screen context and on every context's default
    // bitmap. DeleteObject refuses these objects, and SelectObject will not put a stock bitmap
    // into a context that does not own it.
    bool stock = false;
};

class PaletteImpl : public Palette, public StockFlag {
public:
    DWORD Type() const override { return OBJ_PAL; }
    // Entries as given to CreatePalette or built by halftoneEntries; GetPaletteEntries and
    // GetNearestPaletteIndex read them.
    std::vector<PALETTEENTRY> entries;
};

class BrushImpl : public Brush, public StockFlag {
public:
    DWORD Type() const override { return OBJ_BRUSH; }
    COLORREF color = 0;
    // A null brush paints nothing: FillRect returns early, and brushColor treats it as white for
    // raster operations.
    bool null = false;
};

class PenImpl : public Pen, public StockFlag {
public:
    DWORD Type() const override { return OBJ_PEN; }
    COLORREF color = 0;
    // At least 1, because CreatePen enforces that minimum.
    int width = 1;
    // Set for PS_NULL; LineTo then draws nothing but still moves the pen.
    bool null = false;
};

class BitmapImpl : public Bitmap, public StockFlag {
public:
    // Frees the pixels only when the bitmap owns them, since views made by viewOver and GetDIBits
    // point at caller memory. A mapping is released with munmap using the size newBitmap rounded
    // it to; other blocks came from calloc and go to free.
    ~BitmapImpl() override {
        if (ownsBits && mapped) ::munmap(bits, mapped);
        else if (ownsBits) std::free(bits);
    }
    DWORD Type() const override { return OBJ_BITMAP; }

    int width = 0, height = 0;  // height always positive; topDown says the row order
    bool topDown = false;
    // One of 1, 4, 8, 16, 24 or 32 (validBitCount), fixed at creation.
    int bitCount = 1;
    // BI_BITFIELDS only when tableFromInfo read explicit masks; otherwise BI_RGB.
    DWORD compression = BI_RGB;
    bool isDib = false;  // a DIB section (or a view over DIB bits) rather than a device bitmap
    // Copied from the creating header and handed back by GetObject; nothing else reads them.
    LONG xPelsPerMeter = 0, yPelsPerMeter = 0;
    std::vector<RGBQUAD> colors;  // 2^bits entries for palette formats
    // biClrUsed as given, where 0 means the full table; GetObject reports the full size when it is
    // 0.
    DWORD clrUsed = 0;
    // Red, green and blue bit masks for 16- and 32-bit pixels, used by scale and unscale. They are
    // all zero for other depths; 24-bit pixels are fixed BGR.
    DWORD masks[3] = {0, 0, 0};
    // stride bytes per row times height rows, in storage order: bottom row first unless topDown.
    uint8_t* bits = nullptr;
    bool ownsBits = true;
    size_t mapped = 0;  // bytes of a mapping of their own, else allocated
    // Bytes per stored row, a multiple of 4 (DibRowBytes), for device bitmaps too.
    size_t stride = 0;
    // SelectObject keeps this at 0 or 1 because it refuses a bitmap that is already selected;
    // DeleteObject refuses the bitmap while the count is above 0.
    int selected = 0;  // number of contexts it is selected into

    // cache of colour -> index for palette formats
    static constexpr int kCache = 1024;
    // An index of -1 marks an unused slot. Every index fits int16_t because tables have at most
    // 256 entries.
    struct CacheSlot { COLORREF c; int16_t index; };
    // Direct-mapped on the colour modulo kCache, allocated on the first lookup and emptied by
    // colorsChanged.
    std::vector<CacheSlot> cache;

    // The bits of a 1-bit device bitmap are read as black and white; when such a bitmap is a blit
    // source they are mapped through the destination's text and background colours.
    bool isMonoDevice() const { return !isDib && bitCount == 1; }
    // Only formats of 8 bits or fewer store indices into colors.
    bool hasPalette() const { return bitCount <= 8; }

    // y counts from the top whatever the storage order: for a bottom-up bitmap of height 10, y 0
    // is stored row 9. There is no bounds check, so callers clip first.
    uint8_t* row(int y) const {
        return bits + (topDown ? size_t(y) : size_t(height - 1 - y)) * stride;
    }

    // Raw pixel value at (x, y): an index for palette formats, else the packed little-endian
    // pixel. Sub-byte pixels are packed most significant first: at 1 bit, x 10 is bit 5 of byte 1;
    // at 4 bits, an even x is the high nibble.
    uint32_t getRaw(int x, int y) const {
        const uint8_t* r = row(y);
        switch (bitCount) {
            case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
            case 4: return (x & 1) ? (r[x >> 1] & 0x0F) : (r[x >> 1] >> 4);
            case 8: return r[x];
            case 16: return uint32_t(r[2 * x]) | (uint32_t(r[2 * x + 1]) << 8);
            case 24: return uint32_t(r[3 * x]) | (uint32_t(r[3 * x + 1]) << 8) | (uint32_t(r[3 * x + 2]) << 16);
            // At 32 bits, memcpy avoids an unaligned read.
            default: {
                uint32_t v;
                std::memcpy(&v, r + 4 * size_t(x), 4);
                return v;
            }
        }
    }

    // Inverse of getRaw; a sub-byte write keeps the bits of the neighbouring pixels in the same
    // byte.
    void setRaw(int x, int y, uint32_t v) {
        uint8_t* r = row(y);
        switch (bitCount) {
            case 1: {
                uint8_t bit = uint8_t(0x80 >> (x & 7));
                if (v & 1) r[x >> 3] |= bit; else r[x >> 3] &= uint8_t(~bit);
                break;
            }
            case 4:
                if (x & 1) r[x >> 1] = uint8_t((r[x >> 1] & 0xF0) | (v & 0x0F));
                else r[x >> 1] = uint8_t((r[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
                break;
            case 8: r[x] = uint8_t(v); break;
            case 16: r[2 * x] = uint8_t(v); r[2 * x + 1] = uint8_t(v >> 8); break;
            case 24: r[3 * x] = uint8_t(v); r[3 * x + 1] = uint8_t(v >> 8); r[3 * x + 2] = uint8_t(v >> 16); break;
            default: std::memcpy(r + 4 * size_t(x), &v, 4); break;
        }
    }

    // Extracts the field under the mask and stretches it to 0-255 with rounding. For the 5-bit red
    // mask 0x7C00, m is 31, so a field of 31 gives 255 and a field of 16 gives (4080 + 15) / 31 =
    // 132. An 8-bit field passes unchanged, and an empty mask gives 0.
    static uint8_t scale(uint32_t v, DWORD mask) {
        if (!mask) return 0;
        int shift = __builtin_ctz(mask);
        uint32_t m = mask >> shift;
        uint32_t c = (v & mask) >> shift;
        if (m == 0xFF) return uint8_t(c);
        return uint8_t((c * 255 + m / 2) / m);
    }
    // Inverse of scale: maps 0-255 onto the field's range, rounded, then shifts it into place.
    // With mask 0x7C00, 255 gives (7905 + 127) / 255 = 31, stored as 0x7C00.
    static uint32_t unscale(uint8_t c, DWORD mask) {
        if (!mask) return 0;
        int shift = __builtin_ctz(mask);
        uint32_t m = mask >> shift;
        return ((uint32_t(c) * m + 127) / 255) << shift;
    }

    // A palette index past the table gives black. A 24-bit pixel has blue in its low byte, hence
    // the reversed shifts into RGB.
    COLORREF rawToColor(uint32_t v) const {
        if (bitCount <= 8) {
            if (v >= colors.size()) return 0;
            const RGBQUAD& q = colors[v];
            return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
        }
        if (bitCount == 24) return RGB(BYTE(v >> 16), BYTE(v >> 8), BYTE(v));
        return RGB(scale(v, masks[0]), scale(v, masks[1]), scale(v, masks[2]));
    }

    // Finds the table entry closest by squared RGB distance; the first entry wins ties, and the
    // search stops early on an exact match. Results are remembered per cache slot, and a colliding
    // colour simply replaces the slot. An empty table yields index 0.
    int nearestIndex(COLORREF c) {
        // The top byte of a COLORREF is dropped so that equal colours share one slot.
        c &= 0xFFFFFF;
        if (cache.empty()) cache.assign(kCache, CacheSlot{0, -1});
        CacheSlot& slot = cache[c % kCache];
        if (slot.index >= 0 && slot.c == c) return slot.index;
        int best = 0;
        int bestDist = 0x7FFFFFFF;
        for (size_t i = 0; i < colors.size(); ++i) {
            int dr = int(colors[i].rgbRed) - GetRValue(c);
            int dg = int(colors[i].rgbGreen) - GetGValue(c);
            int db = int(colors[i].rgbBlue) - GetBValue(c);
            int d = dr * dr + dg * dg + db * db;
            if (d < bestDist) {
                bestDist = d;
                best = int(i);
                if (d == 0) break;
            }
        }
        slot = CacheSlot{c, int16_t(best)};
        return best;
    }

    // Pixel value for a colour: the nearest index for palette formats, packed BGR at 24 bits, and
    // the masked fields otherwise.
    uint32_t colorToRaw(COLORREF c) {
        if (bitCount <= 8) return uint32_t(nearestIndex(c));
        if (bitCount == 24) return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
        return unscale(GetRValue(c), masks[0]) | unscale(GetGValue(c), masks[1]) | unscale(GetBValue(c), masks[2]);
    }

    COLORREF get(int x, int y) const { return rawToColor(getRaw(x, y)); }
    void set(int x, int y, COLORREF c) { setRaw(x, y, colorToRaw(c)); }
    // Must follow any change to colors, or nearestIndex can answer from stale entries.
    void colorsChanged() { cache.clear(); }
};

class IconImpl : public Icon, public StockFlag {
public:
    // Deletes the copies of the mask and colour bitmaps that CreateIconIndirect made; the icon
    // owns them.
    ~IconImpl() override;
    DWORD Type() const override { return 0; }
    BitmapImpl* color = nullptr;  // may be none: then the mask holds AND and XOR halves
    BitmapImpl* mask = nullptr;
    DWORD hotX = 0, hotY = 0;
    // Taken from fIcon; GetIconInfo hands it back.
    bool isIcon = true;
};

class FontImpl : public Font, public StockFlag {
public:
    DWORD Type() const override { return OBJ_FONT; }
    // Copied from the caller by CreateFontIndirect, with the face name forced to end in a
    // terminator.
    LOGFONT lf;
};

class DCImpl : public DC, public StockFlag {
public:
    // The screen context reports OBJ_DC; memory contexts report OBJ_MEMDC.
    DWORD Type() const override { return screen ? OBJ_DC : OBJ_MEMDC; }
    // Set only on the shared context from GetDC. DeleteDC refuses that context, and SelectObject
    // will not select bitmaps into it.
    bool screen = false;
    // A 1x1 bitmap owned by the context and deleted with it. Selecting it back is how a caller
    // frees another bitmap for deletion.
    BitmapImpl* defaultBitmap = nullptr;
    // The drawing target; it starts as defaultBitmap.
    BitmapImpl* bitmap = nullptr;
    // nullptr means the stock default palette, just as a null font below means the stock system
    // font.
    PaletteImpl* palette = nullptr;
    BrushImpl* brush = nullptr;
    PenImpl* pen = nullptr;
    FontImpl* font = nullptr;
    // OPAQUE makes text drawing fill the text cell with bkColor before the glyphs are drawn.
    int bkMode = OPAQUE;
    COLORREF textColor = 0;
    // Also decides two blit mappings: what the 1 bits of a 1-bit source become, and which pixels
    // of a colour source turn white in a 1-bit destination.
    COLORREF bkColor = 0xFFFFFF;
    int stretchMode = BLACKONWHITE;
    // Stored and returned by SetBrushOrgEx; brushes here hold one solid colour.
    POINT brushOrg;
    POINT penPos;
    // When set, clip limits drawing together with the bitmap's edges. Rectangles are half-open, so
    // right and bottom are excluded.
    bool clipped = false;
    RECT clip;
};

namespace {

// Guards only the live set, not the objects themselves.
std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
// Process-wide and never destroyed, so objects alive at exit stay reachable.
std::unordered_set<GdiObject*>& live() {
    static auto* s = new std::unordered_set<GdiObject*>;
    return *s;
}
// Cap on the pixel bytes of one bitmap, 1 GiB by default, checked by newBitmap. It is atomic so it
// can be changed from any thread.
std::atomic<size_t> gMaxBitmapBytes{size_t(1) << 30};
// Cap on width times height read by PictureSizeAllowed, 2^28 pixels by default.
std::atomic<int64_t> gMaxPicturePixels{int64_t(1) << 28};

// Registers a new object so that as() accepts its handle; returns the object for chaining.
template <class T>
T* track(T* obj) {
    std::lock_guard<std::mutex> g(registryLock());
    live().insert(obj);
    return obj;
}

// Turns a handle into an object of type T. It returns nullptr when the pointer was never
// registered or was already untracked, so a stale or foreign handle is refused before any member
// is read.
template <class T>
T* as(GdiObject* obj) {
    if (!obj) return nullptr;
    {
        std::lock_guard<std::mutex> g(registryLock());
        if (!live().count(obj)) return nullptr;
    }
    return dynamic_cast<T*>(obj);
}

// After this, as() refuses the pointer. Callers untrack before delete so that no lookup finds a
// freed object.
void untrack(GdiObject* obj) {
    std::lock_guard<std::mutex> g(registryLock());
    live().erase(obj);
}

// RGBQUAD stores blue first.
RGBQUAD quad(BYTE r, BYTE g, BYTE b) { return RGBQUAD{b, g, r, 0}; }

// The system's twenty reserved colours: the stock default palette.
const BYTE kSystem20[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

// The sixteen colours of a 4-bit device in the system's order.
const BYTE kVga16[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Builds a 256-entry palette: the first ten system colours, the 6x6x6 cube at steps of 51, twenty
// grays, then the last ten system colours.
std::vector<PALETTEENTRY> halftoneEntries() {
    std::vector<PALETTEENTRY> e;
    for (int i = 0; i < 10; ++i) e.push_back({kSystem20[i][0], kSystem20[i][1], kSystem20[i][2], 0});
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) e.push_back({BYTE(r * 51), BYTE(g * 51), BYTE(b * 51), 0});
    // twenty grays between the cube's levels
    for (int i = 1; e.size() < 246; ++i) {
        // Grays are multiples of 12. After 10 + 216 = 226 entries, twenty grays bring the count to
        // 246. Of 12 to 252, only 204 is also a cube level (51 x 4), so i runs from 1 to 21 and
        // skips 17.
        BYTE v = BYTE(i * 12);
        if (v % 51 == 0) continue;
        e.push_back({v, v, v, 0});
    }
    // These last ten entries bring the total to 256.
    for (int i = 10; i < 20; ++i) e.push_back({kSystem20[i][0], kSystem20[i][1], kSystem20[i][2], 0});
    return e;
}

// Default colour table for palette formats: black and white at 1 bit, the VGA sixteen at 4 bits
// and the halftone set at 8 bits. It is empty for direct-colour formats.
std::vector<RGBQUAD> defaultTable(int bitCount) {
    std::vector<RGBQUAD> t;
    if (bitCount == 1) {
        t = {quad(0, 0, 0), quad(255, 255, 255)};
    } else if (bitCount == 4) {
        for (auto& c : kVga16) t.push_back(quad(c[0], c[1], c[2]));
    } else if (bitCount == 8) {
        for (auto& e : halftoneEntries()) t.push_back(quad(e.peRed, e.peGreen, e.peBlue));
    }
    return t;
}

bool validBitCount(int b) { return b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32; }

// 5-5-5 for 16 bits and 8-8-8 with blue lowest for 32 bits; zero masks at other depths.
void defaultMasks(int bitCount, DWORD* m) {
    if (bitCount == 16) { m[0] = 0x7C00; m[1] = 0x03E0; m[2] = 0x001F; }
    else if (bitCount == 32) { m[0] = 0xFF0000; m[1] = 0xFF00; m[2] = 0xFF; }
    else { m[0] = m[1] = m[2] = 0; }
}

// Reads the colour table or bit masks that follow a header.
void tableFromInfo(const BITMAPINFO* info, BitmapImpl& b) {
    // The table starts right after the header, biSize bytes in, so the extra fields of longer
    // headers are skipped.
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const uint8_t* after = reinterpret_cast<const uint8_t*>(info) + h.biSize;
    if (b.bitCount <= 8) {
        size_t n = size_t(1) << b.bitCount;
        // A biClrUsed below the full count limits how many entries are read, and the rest stay
        // black: an 8-bit header with biClrUsed 16 reads 16 entries into a 256-entry table. Zero
        // or too large reads the whole table.
        size_t used = h.biClrUsed && h.biClrUsed < n ? h.biClrUsed : n;
        b.colors.assign(n, RGBQUAD{0, 0, 0, 0});
        std::memcpy(b.colors.data(), after, used * sizeof(RGBQUAD));
        b.clrUsed = h.biClrUsed;
    } else if (h.biCompression == BI_BITFIELDS && (b.bitCount == 16 || b.bitCount == 32)) {
        // masks follow a 40-byte header, or sit inside a longer (v4/v5) one
        const uint8_t* m = h.biSize >= 52 ? reinterpret_cast<const uint8_t*>(info) + 40 : after;
        std::memcpy(b.masks, m, 12);
        b.compression = BI_BITFIELDS;
    } else {
        // Used for BI_RGB direct colour, and for BI_BITFIELDS at a depth that cannot take masks:
        // the standard masks apply.
        defaultMasks(b.bitCount, b.masks);
    }
}

// Allocates a zeroed bitmap; nullptr when the size is invalid or too large.
BitmapImpl* newBitmap(int width, int height, int bitCount, bool isDib) {
    // Rejects non-positive sizes and bit counts outside validBitCount.
    if (width <= 0 || height <= 0 || !validBitCount(bitCount)) return nullptr;
    // Row bytes and the total are computed in 64 bits, so a huge width or height cannot overflow
    // before the cap check.
    int64_t stride = DibRowBytes(width, bitCount);
    int64_t total = stride * int64_t(height);
    // The cap is the value of MaxBitmapBytes at the time of the call.
    if (total <= 0 || uint64_t(total) > gMaxBitmapBytes.load()) return nullptr;
    // a large picture in huge pages where the system allows them: touched a small page at a
    // time, its page faults cost more than filling it
    size_t mapped = 0;
    void* mem = nullptr;
#ifndef __SANITIZE_ADDRESS__  // the sanitizer watches the allocator's blocks only
    // Huge page size; only pictures of at least four such pages (8 MiB) are mapped.
    constexpr size_t kHuge = size_t(2) << 20;
    if (size_t(total) >= 4 * kHuge) {
        // Rounded up to whole huge pages, plus one extra page mapped so that an aligned start
        // falls within the mapping. For 9 MiB, size is 10 MiB and 12 MiB are mapped.
        const size_t size = (size_t(total) + kHuge - 1) / kHuge * kHuge;
        void* m = ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m != MAP_FAILED) {
            auto* start = static_cast<uint8_t*>(m);
            // Next 2 MiB boundary at or after start. The unused head and tail are unmapped,
            // leaving exactly size bytes from aligned.
            auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1));
            if (aligned > start) ::munmap(start, size_t(aligned - start));
            if (aligned + size < start + size + kHuge) ::munmap(aligned + size, size_t(start + size + kHuge - (aligned + size)));
            ::madvise(aligned, size, MADV_HUGEPAGE);
            // Anonymous mappings read as zero, like calloc's memory; mapped tells the destructor
            // to use munmap.
            mem = aligned, mapped = size;
        }
    }
#endif
    // Fallback for smaller pictures or a failed mapping.
    if (!mem) mem = std::calloc(size_t(total), 1);
    if (!mem) return nullptr;
    auto* b = new BitmapImpl;
    b->mapped = mapped;
    b->width = width;
    b->height = height;
    b->bitCount = bitCount;
    b->isDib = isDib;
    b->stride = size_t(stride);
    b->bits = static_cast<uint8_t*>(mem);
    defaultMasks(bitCount, b->masks);
    // Palette formats start with the default table, and masks come from defaultMasks above.
    // Callers that have a header then override both from it.
    if (bitCount <= 8) b->colors = defaultTable(bitCount);
    if (bitCount == 8 && !isDib) b->colors = defaultTable(8);
    return b;
}

// A temporary bitmap over bits owned by the caller.
bool viewOver(const void* bits, const BITMAPINFO* info, BitmapImpl& v) {
    // Fills v from the header without copying pixels, so v must not outlive bits. Only
    // uncompressed and bitfield formats are accepted.
    if (!info || !bits) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < 40 || !validBitCount(h.biBitCount) || h.biWidth <= 0 || h.biHeight == 0) return false;
    if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return false;
    // Negating INT32_MIN would overflow.
    if (h.biHeight == INT32_MIN) return false;
    v.width = h.biWidth;
    v.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    v.topDown = h.biHeight < 0;
    v.bitCount = h.biBitCount;
    v.isDib = true;
    v.stride = size_t(DibRowBytes(v.width, v.bitCount));
    // const is cast away because BitmapImpl has one pointer type; the callers here only read
    // through a view.
    v.bits = const_cast<uint8_t*>(static_cast<const uint8_t*>(bits));
    v.ownsBits = false;
    tableFromInfo(info, v);
    return true;
}

// Creates one screen context for the process on first use, through a function-local static. Its
// target is a 1x1 32-bit bitmap, so drawing to it affects at most one pixel. It has no brush or
// pen selected.
DCImpl* screenDC() {
    static DCImpl* s = [] {
        auto* dc = new DCImpl;
        dc->screen = true;
        dc->stock = true;
        dc->defaultBitmap = newBitmap(1, 1, 32, false);
        dc->defaultBitmap->stock = true;
        dc->bitmap = dc->defaultBitmap;
        track(dc->defaultBitmap);
        return track(dc);
    }();
    return s;
}

// Applies a ternary raster operation to 24-bit values bit-wise.
uint32_t applyRop(uint8_t rop3, uint32_t p, uint32_t s, uint32_t d) {
    // rop3 is the truth table of P, S and D: bit i holds the result when P is bit 2 of i, S is bit
    // 1 and D is bit 0. Common codes are answered directly; others OR together their minterms. For
    // example, 0xCC = 11001100 sets bits 2, 3, 6 and 7, exactly those where S is 1, so it copies
    // the source. Only the low 24 bits are kept.
    switch (rop3) {
        case 0xCC: return s;
        case 0x88: return s & d;
        case 0xEE: return s | d;
        case 0x66: return s ^ d;
        case 0x33: return ~s & 0xFFFFFF;
        case 0xAA: return d;
        case 0xF0: return p;
        case 0x00: return 0;
        case 0xFF: return 0xFFFFFF;
        case 0x55: return ~d & 0xFFFFFF;
        default: break;
    }
    uint32_t r = 0;
    // Each set bit contributes the bit-wise AND of P, S and D, each taken plain or inverted as the
    // index says.
    for (int i = 0; i < 8; ++i) {
        if (!((rop3 >> i) & 1)) continue;
        uint32_t mp = (i & 4) ? p : ~p;
        uint32_t ms = (i & 2) ? s : ~s;
        uint32_t md = (i & 1) ? d : ~d;
        r |= mp & ms & md;
    }
    return r & 0xFFFFFF;
}

// Colour of a source pixel as the destination sees it.
COLORREF sourceColor(const BitmapImpl& src, int x, int y, const DCImpl* dst) {
    // The 1 bits of a 1-bit device bitmap take the destination's background colour, and its 0 bits
    // take the text colour.
    if (src.isMonoDevice()) return src.getRaw(x, y) ? dst->bkColor : dst->textColor;
    return src.get(x, y);
}

// In a 1-bit device bitmap, any colour other than black becomes 1.
void writeColor(BitmapImpl& dst, int x, int y, COLORREF c) {
    if (dst.isMonoDevice()) {
        dst.setRaw(x, y, (c & 0xFFFFFF) ? 1 : 0);
        return;
    }
    dst.set(x, y, c);
}

// Reads 1-bit device pixels as white or black so that raster operations see them as colours.
COLORREF destColor(const BitmapImpl& dst, int x, int y) {
    if (dst.isMonoDevice()) return dst.getRaw(x, y) ? 0xFFFFFF : 0;
    return dst.get(x, y);
}

// Destination rectangle after clipping to the bitmap and the context's clip rectangle.
bool clipRect(const DCImpl* dc, const BitmapImpl& b, int& l, int& t, int& r, int& bt) {
    // Pulls the edges in; rectangles are half-open. For example, l -5 and r 20 on a bitmap 10 wide
    // become 0 and 10. Returns false when nothing is left.
    l = std::max(l, 0);
    t = std::max(t, 0);
    r = std::min(r, b.width);
    bt = std::min(bt, b.height);
    if (dc->clipped) {
        l = std::max<int>(l, dc->clip.left);
        t = std::max<int>(t, dc->clip.top);
        r = std::min<int>(r, dc->clip.right);
        bt = std::min<int>(bt, dc->clip.bottom);
    }
    return l < r && t < bt;
}

// The colour used as P in raster operations: white when no brush, or a null brush, is selected.
COLORREF brushColor(const DCImpl* dc) { return dc->brush && !dc->brush->null ? dc->brush->color : 0xFFFFFF; }

// Parameters for MaskBlt. mask is a 1-bit bitmap lined up with the destination rectangle from (mx,
// my); where its bit is 0, or outside the mask, backRop replaces the foreground operation.
struct MaskInfo {
    const BitmapImpl* mask = nullptr;
    int mx = 0, my = 0;
    uint8_t backRop = 0;
};

// The one blit engine: source may be none for pattern-only operations.
void fillSolid(DCImpl* d, int l, int t, int r, int b, COLORREF c);

// A rectangle whose far edges, and whose origin when mirrored, are ints.
bool rectFits(int x, int y, int w, int h) {
    // w and h may later be negated and added to x and y, so INT32_MIN is refused and both sums are
    // checked in 64 bits.
    auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    return w != INT32_MIN && h != INT32_MIN && fits(int64_t(x) + w) && fits(int64_t(y) + h);
}

// The shared blit engine behind PatBlt, FillRect, BitBlt, StretchBlt, MaskBlt and StretchDIBits.
// It maps destination pixels to source pixels by nearest-neighbour scaling and tries, in turn, a
// solid fill, a brush fill over a region, an equal-format row copy, a copy into plain 24- or
// 32-bit pixels, and then a per-pixel ROP loop. It returns false only for bad arguments or missing
// pixels; an empty or fully clipped area counts as success.
bool blitCore(DCImpl* dst, int x, int y, int w, int h, const BitmapImpl* src, const DCImpl* srcDC, int sx, int sy, int sw,
              int sh, DWORD rop, const MaskInfo* maskInfo = nullptr) {
    // past here every sum of an origin and an offset within its rectangle is an int
    if (!rectFits(x, y, w, h) || !rectFits(sx, sy, sw, sh) || (maskInfo && !rectFits(maskInfo->mx, maskInfo->my, w, h)))
        return false;
    BitmapImpl* db = dst->bitmap;
    if (!db || !db->bits) return false;
    // Bits 16-23 of a raster-operation code hold the rop3.
    uint8_t rop3 = uint8_t(rop >> 16);
    // With a mask, the background operation may need the source even when the foreground operation
    // does not.
    bool usesSrc = RopUsesSource(rop3) || (maskInfo && RopUsesSource(maskInfo->backRop));
    if (usesSrc && (!src || !src->bits)) return false;
    (void)srcDC;
    // normalise mirrored rectangles
    bool flipX = false, flipY = false;
    // A negative size mirrors the rectangle: it is moved to its low corner and a flip is recorded,
    // and a mirrored source cancels a mirrored destination. For example, x 10 and w -4 become x 6
    // and w 4 with flipX set.
    if (w < 0) { x += w; w = -w; flipX = !flipX; }
    if (h < 0) { y += h; h = -h; flipY = !flipY; }
    if (sw < 0) { sx += sw; sw = -sw; flipX = !flipX; }
    if (sh < 0) { sy += sh; sh = -sh; flipY = !flipY; }
    // Having nothing to draw is not an error.
    if (w == 0 || h == 0 || (usesSrc && (sw == 0 || sh == 0))) return true;
    int l = x, t = y, r = x + w, b = y + h;
    if (!clipRect(dst, *db, l, t, r, b)) return true;
    COLORREF pat = brushColor(dst);
    if (!usesSrc && !maskInfo && rop3 == 0xF0) {  // PATCOPY: a solid fill
        fillSolid(dst, l, t, r, b, pat);
        return true;
    }
    if (!usesSrc && !maskInfo && !db->isMonoDevice()) {
        // the brush's colour and the destination alone: the mix of the two, runs of rows at once
        Fill brush;
        brush.color = pat;
        brush.rop2 = Rop2Of(rop3);
        FillRegion(dst, Region::Box(l, t, r, b), brush);
        return true;
    }
    // Without a source there is no scale to compare.
    bool sameScale = !usesSrc || (sw == w && sh == h);
    // fast path: plain copy between equal formats at the same scale
    if (usesSrc && rop3 == 0xCC && !maskInfo && sameScale && !flipX && !flipY && src->bitCount == db->bitCount &&
        src->isMonoDevice() == db->isMonoDevice() &&
        (src->bitCount > 8 ? std::memcmp(src->masks, db->masks, sizeof src->masks) == 0 || src->bitCount == 24
                           : src->colors.size() == db->colors.size() &&
                                 std::memcmp(src->colors.data(), db->colors.data(),
                                             src->colors.size() * sizeof(RGBQUAD)) == 0)) {
        // Rows and columns that fall outside the source are skipped, leaving those destination
        // pixels unchanged.
        for (int yy = t; yy < b; ++yy) {
            int syy = sy + (yy - y);
            if (syy < 0 || syy >= src->height) continue;
            int x0 = l, x1 = r;
            int sx0 = sx + (x0 - x);
            // A source origin left of 0 moves the start right by the same amount.
            if (sx0 < 0) { x0 -= sx0; sx0 = 0; }
            // Ends the run where the source row ends: with x 0, sx 5 and a source 8 wide, x1
            // becomes 3.
            if (sx + (x1 - x) > src->width) x1 = int(int64_t(x) + src->width - sx);
            if (x0 >= x1) continue;
            // Whole-byte pixels move with memmove, which also copes with overlap when source and
            // destination share a bitmap. Sub-byte pixels move one at a time.
            if (db->bitCount >= 8) {
                size_t bpp = size_t(db->bitCount / 8);
                std::memmove(db->row(yy) + size_t(x0) * bpp, src->row(syy) + size_t(sx0) * bpp, size_t(x1 - x0) * bpp);
            } else {
                for (int xx = x0; xx < x1; ++xx) db->setRaw(xx, yy, src->getRaw(sx0 + (xx - x0), syy));
            }
        }
        return true;
    }
    // fast path: a plain copy into 24-bit (or plain 32-bit) pixels from a palette or RGB
    // source at any scale: each source row's colours decoded once, then copied by position
    // (a window shows every frame of a picture this way)
    const bool plainDest = db->bitCount == 24 ||
                           (db->bitCount == 32 && db->masks[0] == 0xFF0000 && db->masks[1] == 0xFF00 && db->masks[2] == 0xFF);
    if (usesSrc && rop3 == 0xCC && !maskInfo && plainDest && !db->isMonoDevice() && !src->isMonoDevice() && src->bitCount >= 8) {
        std::vector<uint32_t> palette;  // a palette source's colours as BGR values
        if (src->bitCount == 8) {
            palette.assign(256, 0);
            // Entries past the end of a shorter table stay black.
            for (size_t i = 0; i < src->colors.size() && i < 256; ++i)
                palette[i] = uint32_t(src->colors[i].rgbBlue) | uint32_t(src->colors[i].rgbGreen) << 8 |
                             uint32_t(src->colors[i].rgbRed) << 16;
        }
        // Plain 32-bit source pixels are read like 24-bit ones, ignoring the fourth byte.
        const bool srcPlain32 = src->bitCount == 32 && src->masks[0] == 0xFF0000 && src->masks[1] == 0xFF00 && src->masks[2] == 0xFF;
        // the source column of each destination column, -1 outside the source
        std::vector<int> columns(size_t(r - l));
        for (int xx = l; xx < r; ++xx) {
            // Nearest-neighbour mapping, computed once per column: with w 4 and sw 2, columns 0-3
            // read source columns 0, 0, 1, 1, or 1, 1, 0, 0 when flipped.
            int rel = int(int64_t(xx - x) * sw / w);
            if (flipX) rel = sw - 1 - rel;
            const int sxx = sx + rel;
            columns[size_t(xx - l)] = sxx >= 0 && sxx < src->width ? sxx : -1;
        }
        const size_t dbpp = size_t(db->bitCount / 8);
        for (int yy = t; yy < b; ++yy) {
            int rel = int(int64_t(yy - y) * sh / h);
            if (flipY) rel = sh - 1 - rel;
            const int syy = sy + rel;
            if (syy < 0 || syy >= src->height) continue;
            const uint8_t* sr = src->row(syy);
            uint8_t* dr = db->row(yy);
            for (int xx = l; xx < r; ++xx) {
                const int sxx = columns[size_t(xx - l)];
                if (sxx < 0) continue;
                uint32_t bgr;  // blue in the low byte, as the pixels are stored
                if (src->bitCount == 8) bgr = palette[sr[sxx]];
                else if (src->bitCount == 24) bgr = uint32_t(sr[3 * sxx]) | uint32_t(sr[3 * sxx + 1]) << 8 | uint32_t(sr[3 * sxx + 2]) << 16;
                else if (srcPlain32) bgr = uint32_t(sr[4 * sxx]) | uint32_t(sr[4 * sxx + 1]) << 8 | uint32_t(sr[4 * sxx + 2]) << 16;
                else {
                    // 16-bit and masked 32-bit sources are decoded through their masks.
                    const COLORREF c = src->rawToColor(src->getRaw(sxx, syy));
                    bgr = uint32_t(GetBValue(c)) | uint32_t(GetGValue(c)) << 8 | uint32_t(GetRValue(c)) << 16;
                }
                uint8_t* px = dr + size_t(xx) * dbpp;
                px[0] = uint8_t(bgr);
                px[1] = uint8_t(bgr >> 8);
                px[2] = uint8_t(bgr >> 16);
                // The fourth byte of a 32-bit destination is cleared.
                if (dbpp == 4) px[3] = 0;
            }
        }
        return true;
    }
    // Palette-to-palette copy: when the source table is a prefix of the destination's, indices can
    // be copied without colour matching.
    bool indexCopy = usesSrc && rop3 == 0xCC && src->bitCount <= 8 && db->bitCount <= 8 && !db->isMonoDevice() &&
                     !src->isMonoDevice() && src->colors.size() <= db->colors.size() &&
                     std::memcmp(src->colors.data(), db->colors.data(), src->colors.size() * sizeof(RGBQUAD)) == 0;
    for (int yy = t; yy < b; ++yy) {
        int oy = yy - y;
        int syy = 0;
        if (usesSrc) {
            // The same nearest-neighbour mapping as the fast path, applied per pixel.
            int rel = int(int64_t(oy) * sh / h);
            if (flipY) rel = sh - 1 - rel;
            syy = sy + rel;
            if (syy < 0 || syy >= src->height) continue;
        }
        for (int xx = l; xx < r; ++xx) {
            int ox = xx - x;
            int sxx = 0;
            if (usesSrc) {
                int rel = int(int64_t(ox) * sw / w);
                if (flipX) rel = sw - 1 - rel;
                sxx = sx + rel;
                if (sxx < 0 || sxx >= src->width) continue;
            }
            uint8_t op = rop3;
            if (maskInfo) {
                // The mask is indexed from the destination offset and is not scaled with the
                // source.
                int mxx = maskInfo->mx + ox, myy = maskInfo->my + oy;
                bool set = mxx >= 0 && myy >= 0 && mxx < maskInfo->mask->width && myy < maskInfo->mask->height &&
                           maskInfo->mask->getRaw(mxx, myy) != 0;
                if (!set) op = maskInfo->backRop;
            }
            if (indexCopy && op == 0xCC) {
                db->setRaw(xx, yy, src->getRaw(sxx, syy));
                continue;
            }
            uint32_t s = usesSrc ? sourceColor(*src, sxx, syy, dst) : 0;
            // Converts a colour source for a 1-bit device destination: pixels equal to the source
            // context's background (white when there is no context) become white, and all others
            // black.
            if (usesSrc && db->isMonoDevice() && !src->isMonoDevice())
                s = (s & 0xFFFFFF) == (srcDC ? srcDC->bkColor & 0xFFFFFF : 0xFFFFFF) ? 0xFFFFFF : 0;
            // 0xAA keeps the destination as it is.
            if (op == 0xAA) continue;
            // Operations that ignore D skip reading it.
            uint32_t d = (op == 0xCC || op == 0x33 || op == 0xF0 || op == 0 || op == 0xFF) ? 0 : destColor(*db, xx, yy);
            writeColor(*db, xx, yy, applyRop(op, pat, s, d));
        }
    }
    return true;
}

}  // namespace

IconImpl::~IconImpl() {
    if (color) { untrack(color); delete color; }
    if (mask) { untrack(mask); delete mask; }
}

size_t MaxBitmapBytes() { return gMaxBitmapBytes.load(); }
// Applies to bitmaps made after the call, because newBitmap checks the cap only at creation.
void SetMaxBitmapBytes(size_t bytes) { gMaxBitmapBytes.store(bytes); }

int64_t MaxPicturePixels() { return gMaxPicturePixels.load(); }
void SetMaxPicturePixels(int64_t pixels) { gMaxPicturePixels.store(pixels); }

// Tells whether a picture of width x height fits within MaxPicturePixels; the signs of the sizes
// are ignored.
bool PictureSizeAllowed(int64_t width, int64_t height) {
    // magnitudes clamped to 32 bits, so the product cannot overflow
    auto magnitude = [](int64_t v) { return std::min<int64_t>(v < 0 ? (v < -INT32_MAX ? INT32_MAX : -v) : v, INT32_MAX); };
    return magnitude(width) * magnitude(height) <= gMaxPicturePixels.load();
}

// Bytes per DIB row, padded to a 4-byte boundary: width 10 at 24 bits gives (240 + 31) / 32 * 4 =
// 32.
int64_t DibRowBytes(int64_t width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }

// Writes nothing for direct-colour formats; otherwise table must hold 2, 16 or 256 entries, as
// bitCount requires.
void DefaultColorTable(int bitCount, RGBQUAD* table) {
    auto t = defaultTable(bitCount);
    std::memcpy(table, t.data(), t.size() * sizeof(RGBQUAD));
}

// ---- objects --------------------------------------------------------------------

BOOL DeleteObject(HGDIOBJ obj) {
    // Refuses stock objects, selected bitmaps, contexts and icons with 0. Contexts are freed
    // through DeleteDC and icons through DestroyIcon.
    GdiObject* o = as<GdiObject>(obj);
    if (!o) return 0;
    if (auto* f = dynamic_cast<StockFlag*>(o); f && f->stock) return 0;
    if (auto* b = dynamic_cast<BitmapImpl*>(o); b && b->selected > 0) return 0;
    if (dynamic_cast<DCImpl*>(o) || dynamic_cast<IconImpl*>(o)) return 0;
    untrack(o);
    delete o;
    return 1;
}

// Gives 0 for an unknown handle.
DWORD GetObjectType(HGDIOBJ obj) {
    GdiObject* o = as<GdiObject>(obj);
    return o ? o->Type() : 0;
}

// With out null, answers the size needed. A bitmap fills a BITMAP, or a DIBSECTION when it is a
// DIB and size allows; a font fills a LOGFONT; a palette writes its entry count as a WORD. A
// buffer that is too small gives 0.
int GetObject(HGDIOBJ obj, int size, void* out) {
    GdiObject* o = as<GdiObject>(obj);
    if (!o) return 0;
    if (auto* b = dynamic_cast<BitmapImpl*>(o)) {
        BITMAP bm{};
        bm.bmType = 0;
        bm.bmWidth = b->width;
        bm.bmHeight = b->height;
        // A DIB reports its stored stride, and a device bitmap reports the word-aligned width: 10
        // pixels at 1 bit gives (10 + 15) / 16 * 2 = 2 bytes, though stored rows take 4.
        bm.bmWidthBytes = LONG(b->isDib ? b->stride : size_t(((b->width * b->bitCount + 15) / 16) * 2));
        bm.bmPlanes = 1;
        bm.bmBitsPixel = WORD(b->bitCount);
        // Only DIB pixels are exposed.
        bm.bmBits = b->isDib ? b->bits : nullptr;
        if (!out) return b->isDib ? int(sizeof(DIBSECTION)) : int(sizeof(BITMAP));
        if (b->isDib && size >= int(sizeof(DIBSECTION))) {
            DIBSECTION ds{};
            ds.dsBm = bm;
            ds.dsBmih.biSize = 40;
            ds.dsBmih.biWidth = b->width;
            // A negative height marks a top-down DIB.
            ds.dsBmih.biHeight = b->topDown ? -b->height : b->height;
            ds.dsBmih.biPlanes = 1;
            ds.dsBmih.biBitCount = WORD(b->bitCount);
            ds.dsBmih.biCompression = b->compression;
            ds.dsBmih.biSizeImage = DWORD(b->stride * size_t(b->height));
            ds.dsBmih.biXPelsPerMeter = b->xPelsPerMeter;
            ds.dsBmih.biYPelsPerMeter = b->yPelsPerMeter;
            // Palette formats report the full table when biClrUsed was 0.
            ds.dsBmih.biClrUsed = b->clrUsed ? b->clrUsed : b->bitCount <= 8 ? DWORD(1) << b->bitCount : 0;
            std::memcpy(ds.dsBitfields, b->masks, sizeof ds.dsBitfields);
            std::memcpy(out, &ds, sizeof ds);
            return int(sizeof ds);
        }
        if (size < int(sizeof(BITMAP))) return 0;
        std::memcpy(out, &bm, sizeof bm);
        return int(sizeof bm);
    }
    if (auto* f = dynamic_cast<FontImpl*>(o)) {
        if (!out) return int(sizeof(LOGFONT));
        if (size < int(sizeof(LOGFONT))) return 0;
        std::memcpy(out, &f->lf, sizeof f->lf);
        return int(sizeof f->lf);
    }
    if (auto* p = dynamic_cast<PaletteImpl*>(o)) {
        if (!out) return 2;
        if (size < 2) return 0;
        WORD n = WORD(p->entries.size());
        std::memcpy(out, &n, 2);
        return 2;
    }
    return 0;
}

// Stock objects are made once on the first call, through a function-local static, and never freed.
// The table has 16 slots; any slot not filled stays nullptr, and any index outside 0-15 also gives
// nullptr.
HGDIOBJ GetStockObject(int which) {
    static std::vector<GdiObject*>& stock = *[] {
        auto* pv = new std::vector<GdiObject*>(16, nullptr);
        auto& v = *pv;
        auto brush = [&](int i, COLORREF c, bool null) {
            auto* b = new BrushImpl;
            b->color = c;
            b->null = null;
            b->stock = true;
            v[size_t(i)] = track(b);
        };
        brush(WHITE_BRUSH, 0xFFFFFF, false);
        brush(LTGRAY_BRUSH, RGB(192, 192, 192), false);
        brush(GRAY_BRUSH, RGB(128, 128, 128), false);
        brush(DKGRAY_BRUSH, RGB(64, 64, 64), false);
        brush(BLACK_BRUSH, 0, false);
        brush(NULL_BRUSH, 0, true);
        auto pen = [&](int i, COLORREF c, bool null) {
            auto* p = new PenImpl;
            p->color = c;
            p->null = null;
            p->stock = true;
            v[size_t(i)] = track(p);
        };
        pen(WHITE_PEN, 0xFFFFFF, false);
        pen(BLACK_PEN, 0, false);
        pen(NULL_PEN, 0, true);
        auto* pal = new PaletteImpl;
        for (auto& c : kSystem20) pal->entries.push_back({c[0], c[1], c[2], 0});
        pal->stock = true;
        v[DEFAULT_PALETTE] = track(pal);
        auto* font = new FontImpl;
        // Negative means an em height of 13 pixels, following LOGFONT's rule.
        font->lf.lfHeight = -13;
        std::strcpy(font->lf.lfFaceName, "MS Sans Serif");
        font->stock = true;
        v[SYSTEM_FONT] = track(font);
        return pv;
    }();
    if (which < 0 || which >= int(stock.size())) return nullptr;
    return stock[size_t(which)];
}

// ---- bitmaps ----------------------------------------------------------------------

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, void*, DWORD) {
    // Cleared first so that a failure leaves no stale pointer.
    if (bits) *bits = nullptr;
    if (!info) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < 40 || h.biHeight == INT32_MIN) return nullptr;
    // Accepts BI_RGB at any valid depth, and BI_BITFIELDS at 16 or 32 bits.
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)))
        return nullptr;
    // newBitmap also rejects a non-positive width and a bad bit count; the colour table and masks
    // then come from the header.
    BitmapImpl* b = newBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, h.biBitCount, true);
    if (!b) return nullptr;
    b->topDown = h.biHeight < 0;
    b->xPelsPerMeter = h.biXPelsPerMeter;
    b->yPelsPerMeter = h.biYPelsPerMeter;
    tableFromInfo(info, *b);
    // The pixels stay owned by the bitmap, and the caller may write them directly.
    if (bits) *bits = b->bits;
    return track(b);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    // Planes times bits, rounded up to a supported depth: 3 gives 4, 12 gives 16 and 0 gives 1.
    int bc = int(planes * bitCount);
    if (bc != 1) bc = bc <= 1 ? 1 : bc <= 4 ? 4 : bc <= 8 ? 8 : bc <= 16 ? 16 : bc <= 24 ? 24 : 32;
    BitmapImpl* b = newBitmap(width, height, bc, false);
    if (!b) return nullptr;
    // Device bitmaps are stored top-down, so row(y) follows the caller's row order.
    b->topDown = true;
    if (bits) {
        // device bitmap rows are word aligned
        size_t src = size_t(((width * bc + 15) / 16) * 2);
        // Each source row is word aligned while each stored row is 4-byte aligned, so rows are
        // copied one at a time, each with the shorter of the two lengths.
        for (int y = 0; y < height; ++y)
            std::memcpy(b->row(y), static_cast<const uint8_t*>(bits) + size_t(y) * src, std::min(src, b->stride));
    }
    return track(b);
}

// Matches the context's target: a 1-bit device bitmap for a memory context holding one, or a DIB
// with the same format, colours and masks for one holding a DIB. Otherwise, and always for the
// screen, it makes a 32-bit device bitmap.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d) return nullptr;
    BitmapImpl* cur = d->bitmap;
    BitmapImpl* b = nullptr;
    if (!d->screen && cur && cur->isMonoDevice()) {
        b = newBitmap(width, height, 1, false);
    } else if (!d->screen && cur && cur->isDib) {
        b = newBitmap(width, height, cur->bitCount, true);
        if (b) {
            b->colors = cur->colors;
            std::memcpy(b->masks, cur->masks, sizeof b->masks);
            b->compression = cur->compression;
        }
    } else {
        b = newBitmap(width, height, 32, false);
    }
    if (!b) return nullptr;
    // Device bitmaps are top-down and DIBs bottom-up.
    b->topDown = !b->isDib;
    return track(b);
}

// Converts the bitmap into the format the header asks for. A biBitCount of 0 only describes the
// bitmap. Otherwise a temporary view over the caller's buffer, in the requested format and row
// order, receives the pixels through set, so colours are matched to its table or masks. With bits
// null, only the header and table are filled.
int GetDIBits(HDC, HBITMAP bmp, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT) {
    BitmapImpl* b = as<BitmapImpl>(bmp);
    if (!b || !info || info->bmiHeader.biSize < 40) return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount == 0) {
        // describe the bitmap only
        h.biWidth = b->width;
        h.biHeight = b->height;
        h.biPlanes = 1;
        h.biBitCount = WORD(b->bitCount);
        h.biCompression = b->bitCount == 16 || b->bitCount == 32 ? (b->compression) : BI_RGB;
        h.biSizeImage = DWORD(b->stride * size_t(b->height));
        h.biClrUsed = 0;
        return 1;
    }
    if (!validBitCount(h.biBitCount)) return 0;
    // target owns nothing, so its destructor leaves the caller's buffer alone.
    BitmapImpl target;
    target.width = b->width;
    target.height = b->height;
    target.topDown = h.biHeight < 0;
    target.bitCount = h.biBitCount;
    target.isDib = true;
    target.ownsBits = false;
    target.stride = size_t(DibRowBytes(b->width, h.biBitCount));
    if (h.biBitCount <= 8) {
        // At the same palette depth the bitmap's own table is kept; other depths, and 1-bit device
        // bitmaps, get the default table.
        if (b->bitCount == h.biBitCount && b->hasPalette() && !b->isMonoDevice()) target.colors = b->colors;
        else target.colors = defaultTable(h.biBitCount);
    } else if (h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)) {
        // Masks are read from the caller's bmiColors; if all three are zero, the defaults apply.
        std::memcpy(target.masks, info->bmiColors, 12);
        if (!target.masks[0] && !target.masks[1] && !target.masks[2]) defaultMasks(h.biBitCount, target.masks);
    } else {
        defaultMasks(h.biBitCount, target.masks);
    }
    h.biWidth = b->width;
    h.biSizeImage = DWORD(target.stride * size_t(b->height));
    h.biPlanes = 1;
    if (h.biBitCount <= 8) {
        // The table is written to the caller before any rows are converted.
        std::memcpy(info->bmiColors, target.colors.data(), target.colors.size() * sizeof(RGBQUAD));
        if (!bits) h.biClrUsed = 0;
    }
    // With no buffer, the answer is the row count.
    if (!bits) return int(b->height);
    if (start >= UINT(b->height)) return 0;
    UINT n = std::min<UINT>(lines, UINT(b->height) - start);
    // the caller's buffer holds n rows starting at DIB row `start` (counted from the bottom)
    target.height = int(n);
    target.bits = static_cast<uint8_t*>(bits);
    // Indices copy unchanged when depth and table size match; in that case the target's table is
    // the bitmap's own.
    bool rawCopy = target.bitCount == b->bitCount && target.bitCount <= 8 && !b->isMonoDevice() &&
                   target.colors.size() == b->colors.size();
    for (UINT i = 0; i < n; ++i) {
        // Example, bottom-up, height 100, start 10, n 5: at i 0 it reads row 89 from the top (DIB
        // row 10) into buffer row 4, which bottom-up storage puts first in memory.
        int srcY = target.topDown ? int(start + i) : b->height - 1 - int(start + i);
        int dstY = target.topDown ? int(i) : int(n - 1 - i);
        for (int x = 0; x < b->width; ++x) {
            if (rawCopy) target.setRaw(x, dstY, b->getRaw(x, srcY));
            else target.set(x, dstY, b->isMonoDevice() ? (b->getRaw(x, srcY) ? 0xFFFFFF : 0) : b->get(x, srcY));
        }
    }
    return int(n);
}

// Writes rows from a caller DIB into the bitmap, converting colours unless the depths and tables
// match. The widths must be equal; start counts from the bottom as in GetDIBits, and at most the
// DIB's own height is written.
int SetDIBits(HDC, HBITMAP bmp, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT) {
    BitmapImpl* b = as<BitmapImpl>(bmp);
    BitmapImpl v;
    if (!b || !viewOver(bits, info, v)) return 0;
    if (v.width != b->width) return 0;
    if (start >= UINT(b->height)) return 0;
    UINT n = std::min<UINT>({lines, UINT(b->height) - start, UINT(v.height)});
    bool rawCopy = v.bitCount == b->bitCount && v.bitCount <= 8 && v.colors == b->colors;
    for (UINT i = 0; i < n; ++i) {
        int dstY = v.topDown ? int(start + i) : b->height - 1 - int(start + i);
        int srcY = v.topDown ? int(i) : v.height - 1 - int(i);
        for (int x = 0; x < b->width; ++x) {
            if (rawCopy) b->setRaw(x, dstY, v.getRaw(x, srcY));
            else writeColor(*b, x, dstY, v.get(x, srcY));
        }
    }
    return int(n);
}

// Works only for a DIB of 8 bits or fewer selected into the context, and copies at most the
// entries left after start.
UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d || !d->bitmap || !d->bitmap->isDib || d->bitmap->bitCount > 8) return 0;
    auto& t = d->bitmap->colors;
    if (start >= t.size()) return 0;
    UINT n = std::min<UINT>(count, UINT(t.size()) - start);
    std::memcpy(colors, t.data() + start, n * sizeof(RGBQUAD));
    return n;
}

UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d || !d->bitmap || !d->bitmap->isDib || d->bitmap->bitCount > 8) return 0;
    auto& t = d->bitmap->colors;
    if (start >= t.size()) return 0;
    UINT n = std::min<UINT>(count, UINT(t.size()) - start);
    std::memcpy(t.data() + start, colors, n * sizeof(RGBQUAD));
    // Drops cached nearest-colour lookups made with the old entries.
    d->bitmap->colorsChanged();
    return n;
}

// Drawing writes pixels directly, so there is nothing to flush.
void GdiFlush() {}

// ---- palettes ---------------------------------------------------------------------

HPALETTE CreatePalette(const LOGPALETTE* pal) {
    // Accepts only version 0x300 with at least one entry.
    if (!pal || pal->palVersion != 0x300 || pal->palNumEntries == 0) return nullptr;
    auto* p = new PaletteImpl;
    p->entries.assign(pal->palPalEntry, pal->palPalEntry + pal->palNumEntries);
    return track(p);
}

HPALETTE CreateHalftonePalette(HDC) {
    auto* p = new PaletteImpl;
    p->entries = halftoneEntries();
    return track(p);
}

UINT GetPaletteEntries(HPALETTE pal, UINT start, UINT count, PALETTEENTRY* entries) {
    PaletteImpl* p = as<PaletteImpl>(pal);
    if (!p) return 0;
    // A null buffer asks for the entry count.
    if (!entries) return UINT(p->entries.size());
    if (start >= p->entries.size()) return 0;
    UINT n = std::min<UINT>(count, UINT(p->entries.size()) - start);
    std::memcpy(entries, p->entries.data() + start, n * sizeof(PALETTEENTRY));
    return n;
}

UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries) {
    PaletteImpl* p = as<PaletteImpl>(pal);
    // Stock palettes cannot be changed.
    if (!p || p->stock || start >= p->entries.size()) return 0;
    UINT n = std::min<UINT>(count, UINT(p->entries.size()) - start);
    std::memcpy(p->entries.data() + start, entries, n * sizeof(PALETTEENTRY));
    return n;
}

// Uses squared RGB distance, and the first of several equal entries wins. Gives CLR_INVALID for a
// bad handle or an empty palette.
UINT GetNearestPaletteIndex(HPALETTE pal, COLORREF c) {
    PaletteImpl* p = as<PaletteImpl>(pal);
    if (!p || p->entries.empty()) return CLR_INVALID;
    UINT best = 0;
    int bestDist = 0x7FFFFFFF;
    for (size_t i = 0; i < p->entries.size(); ++i) {
        int dr = int(p->entries[i].peRed) - GetRValue(c);
        int dg = int(p->entries[i].peGreen) - GetGValue(c);
        int db = int(p->entries[i].peBlue) - GetBValue(c);
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) { bestDist = d; best = UINT(i); }
    }
    return best;
}

// Stores the palette in the context and returns the previous one, or the stock palette when none
// was set; the third argument is ignored.
HPALETTE SelectPalette(HDC dc, HPALETTE pal, BOOL) {
    DCImpl* d = as<DCImpl>(dc);
    PaletteImpl* p = as<PaletteImpl>(pal);
    if (!d || !p) return nullptr;
    PaletteImpl* old = d->palette ? d->palette : static_cast<PaletteImpl*>(GetStockObject(DEFAULT_PALETTE));
    d->palette = p;
    return old;
}

UINT RealizePalette(HDC dc) {
    // true-colour devices map colours directly; nothing changes in the system palette
    return as<DCImpl>(dc) ? 0 : CLR_INVALID;
}

// ---- brushes and pens -----------------------------------------------------------------

HBRUSH CreateSolidBrush(COLORREF color) {
    auto* b = new BrushImpl;
    // The top byte of the colour is dropped.
    b->color = color & 0xFFFFFF;
    return track(b);
}

// Only PS_NULL is told apart; LineTo draws every other style as a solid line.
HPEN CreatePen(int style, int width, COLORREF color) {
    auto* p = new PenImpl;
    p->color = color & 0xFFFFFF;
    p->width = std::max(width, 1);
    p->null = style == PS_NULL;
    return track(p);
}

// ---- device contexts ---------------------------------------------------------------

HDC GetDC(void*) { return screenDC(); }
// The screen context is shared and never freed, so releasing it has nothing to do.
int ReleaseDC(void*, HDC) { return 1; }

// Each memory context owns a 1x1, top-down, 1-bit default bitmap and starts with the stock white
// brush and black pen. Font and palette stay null to mean the stock ones.
HDC CreateCompatibleDC(HDC) {
    auto* dc = new DCImpl;
    dc->defaultBitmap = newBitmap(1, 1, 1, false);
    dc->defaultBitmap->topDown = true;
    dc->defaultBitmap->stock = true;
    track(dc->defaultBitmap);
    dc->bitmap = dc->defaultBitmap;
    dc->brush = static_cast<BrushImpl*>(GetStockObject(WHITE_BRUSH));
    dc->pen = static_cast<PenImpl*>(GetStockObject(BLACK_PEN));
    return track(dc);
}

BOOL DeleteDC(HDC dc) {
    DCImpl* d = as<DCImpl>(dc);
    // The screen context is refused.
    if (!d || d->screen) return 0;
    // Releases the selected bitmap's count so it can be deleted or selected elsewhere; the bitmap
    // itself stays alive.
    if (d->bitmap && d->bitmap != d->defaultBitmap) d->bitmap->selected--;
    untrack(d->defaultBitmap);
    delete d->defaultBitmap;
    untrack(d);
    delete d;
    return 1;
}

// Swaps in the context's object of the handle's kind and returns the previous one, or nullptr on
// failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
    DCImpl* d = as<DCImpl>(dc);
    GdiObject* o = as<GdiObject>(obj);
    if (!d || !o) return nullptr;
    if (auto* b = dynamic_cast<BitmapImpl*>(o)) {
        if (d->screen) return nullptr;
        // Reselecting the current bitmap changes nothing and returns it.
        if (b == d->bitmap) return b;
        // a bitmap is selected into one context at a time; a context's default is its own
        if (b != d->defaultBitmap && (b->selected > 0 || b->stock)) return nullptr;
        BitmapImpl* old = d->bitmap;
        // The default bitmap is never counted, so DeleteDC and later selections need not adjust
        // it.
        if (old != d->defaultBitmap) old->selected--;
        if (b != d->defaultBitmap) b->selected++;
        d->bitmap = b;
        return old;
    }
    if (auto* br = dynamic_cast<BrushImpl*>(o)) {
        // A context with no brush yet, such as the screen, reports the stock white brush as the
        // old one.
        BrushImpl* old = d->brush ? d->brush : static_cast<BrushImpl*>(GetStockObject(WHITE_BRUSH));
        d->brush = br;
        return old;
    }
    if (auto* p = dynamic_cast<PenImpl*>(o)) {
        PenImpl* old = d->pen ? d->pen : static_cast<PenImpl*>(GetStockObject(BLACK_PEN));
        d->pen = p;
        return old;
    }
    // Palettes go through SelectPalette.
    if (auto* pal = dynamic_cast<PaletteImpl*>(o)) return SelectPalette(dc, pal, 0);
    if (auto* f = dynamic_cast<FontImpl*>(o)) {
        FontImpl* old = d->font ? d->font : static_cast<FontImpl*>(GetStockObject(SYSTEM_FONT));
        d->font = f;
        return old;
    }
    return nullptr;
}

// Brush and pen are returned as stored, so the screen context answers nullptr for them; font and
// palette fall back to the stock objects.
HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d) return nullptr;
    switch (type) {
        case OBJ_BITMAP: return d->bitmap;
        case OBJ_BRUSH: return d->brush;
        case OBJ_PEN: return d->pen;
        case OBJ_FONT: return d->font ? d->font : GetStockObject(SYSTEM_FONT);
        case OBJ_PAL: return d->palette ? d->palette : static_cast<PaletteImpl*>(GetStockObject(DEFAULT_PALETTE));
        default: return nullptr;
    }
}

// Fixed answers for a 1024x768, 32-bit, 96 dpi true-colour device; unknown indices give 0.
int GetDeviceCaps(HDC dc, int index) {
    if (!as<DCImpl>(dc)) return 0;
    switch (index) {
        case HORZRES: return 1024;
        case VERTRES: return 768;
        case BITSPIXEL: return 32;
        case PLANES: return 1;
        case NUMCOLORS: return -1;
        case RASTERCAPS: return RC_BITBLT | RC_DI_BITMAP | RC_STRETCHBLT | RC_STRETCHDIB;
        case LOGPIXELSX:
        case LOGPIXELSY: return 96;
        case SIZEPALETTE: return 0;
        default: return 0;
    }
}

// Constant metrics that match the screen size from GetDeviceCaps; unknown indices give 0.
int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN: return 1024;
        case SM_CYSCREEN: return 768;
        case SM_CXICON:
        case SM_CYICON: return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
        case SM_CYVTHUMB:
        case SM_CXHTHUMB: return 16;
        default: return 0;
    }
}

COLORREF SetTextColor(HDC dc, COLORREF c) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d) return CLR_INVALID;
    COLORREF old = d->textColor;
    // Colours are stored without their top byte.
    d->textColor = c & 0xFFFFFF;
    return old;
}
COLORREF GetTextColor(HDC dc) { DCImpl* d = as<DCImpl>(dc); return d ? d->textColor : CLR_INVALID; }
COLORREF SetBkColor(HDC dc, COLORREF c) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d) return CLR_INVALID;
    COLORREF old = d->bkColor;
    d->bkColor = c & 0xFFFFFF;
    return old;
}
COLORREF GetBkColor(HDC dc) { DCImpl* d = as<DCImpl>(dc); return d ? d->bkColor : CLR_INVALID; }

int SetStretchBltMode(HDC dc, int mode) {
    DCImpl* d = as<DCImpl>(dc);
    // Only modes from BLACKONWHITE to HALFTONE are accepted. The mode is stored and reported back,
    // while blitCore scales by nearest neighbour in every mode.
    if (!d || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int old = d->stretchMode;
    d->stretchMode = mode;
    return old;
}
int GetStretchBltMode(HDC dc) { DCImpl* d = as<DCImpl>(dc); return d ? d->stretchMode : 0; }

BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* old) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d) return 0;
    if (old) *old = d->brushOrg;
    d->brushOrg = POINT{x, y};
    return 1;
}

// Intersects the given rectangle with the current clip, or sets it when there is none. An empty
// result still leaves the context clipped, so later drawing is clipped away until SelectClipRgn
// with a null region.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d) return ERROR_REGION;
    if (!d->clipped) {
        d->clip = RECT{left, top, right, bottom};
        d->clipped = true;
    } else {
        d->clip.left = std::max<LONG>(d->clip.left, left);
        d->clip.top = std::max<LONG>(d->clip.top, top);
        d->clip.right = std::min<LONG>(d->clip.right, right);
        d->clip.bottom = std::min<LONG>(d->clip.bottom, bottom);
    }
    return d->clip.left < d->clip.right && d->clip.top < d->clip.bottom ? SIMPLEREGION : NULLREGION;
}

int SelectClipRgn(HDC dc, void* region) {
    DCImpl* d = as<DCImpl>(dc);
    // Only a null region is accepted, and it removes clipping.
    if (!d || region) return ERROR_REGION;
    d->clipped = false;
    return SIMPLEREGION;
}

int GetClipBox(HDC dc, RECT* r) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d || !r) return ERROR_REGION;
    *r = RECT{0, 0, d->bitmap->width, d->bitmap->height};
    // The box is the bitmap's extent narrowed by the clip rectangle.
    if (d->clipped) {
        r->left = std::max(r->left, d->clip.left);
        r->top = std::max(r->top, d->clip.top);
        r->right = std::min(r->right, d->clip.right);
        r->bottom = std::min(r->bottom, d->clip.bottom);
    }
    return r->left < r->right && r->top < r->bottom ? SIMPLEREGION : NULLREGION;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d) return CLR_INVALID;
    BitmapImpl* b = d->bitmap;
    // A point outside the bitmap or the clip gives CLR_INVALID.
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) return CLR_INVALID;
    if (d->clipped && (x < d->clip.left || x >= d->clip.right || y < d->clip.top || y >= d->clip.bottom))
        return CLR_INVALID;
    return destColor(*b, x, y);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF c) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d) return CLR_INVALID;
    // Running a one-pixel rectangle through clipRect tests the point against both the bitmap and
    // the clip.
    int l = x, t = y, r = x + 1, bt = y + 1;
    if (!clipRect(d, *d->bitmap, l, t, r, bt)) return CLR_INVALID;
    writeColor(*d->bitmap, x, y, c & 0xFFFFFF);
    // Answers the colour actually stored, which for palette or 1-bit targets can differ from c.
    return destColor(*d->bitmap, x, y);
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* old) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d) return 0;
    if (old) *old = d->penPos;
    d->penPos = POINT{x, y};
    return 1;
}

BOOL LineTo(HDC dc, int x, int y) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d) return 0;
    if (d->pen && !d->pen->null) {
        // the end point excluded as the system draws lines
        LinePixels(d->penPos, POINT{x, y}, [&](int x0, int y0) {
            // Each pixel is clipped on its own, so a line may leave the drawable area and come
            // back into it.
            int l = x0, t = y0, r = x0 + 1, b = y0 + 1;
            if (clipRect(d, *d->bitmap, l, t, r, b)) writeColor(*d->bitmap, x0, y0, d->pen->color);
        });
    }
    // The pen moves to the end point even with a null pen.
    d->penPos = POINT{x, y};
    return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d) return 0;
    if (d->brush && !d->brush->null) {
        // The interior is inset by one pixel so that the outline drawn next covers the edges: with
        // left 0 and right 10, the fill spans columns 1-8.
        RECT inner{left + 1, top + 1, right - 1, bottom - 1};
        FillRect(dc, &inner, d->brush);
    }
    POINT old = d->penPos;
    // The outline's corners sit at right - 1 and bottom - 1, inside the half-open rectangle. Since
    // LineTo excludes its end point, the last segment, which ends at (left, top), does not redraw
    // the start.
    MoveToEx(dc, left, top, nullptr);
    LineTo(dc, right - 1, top);
    LineTo(dc, right - 1, bottom - 1);
    LineTo(dc, left, bottom - 1);
    LineTo(dc, left, top);
    // Rectangle leaves the pen position as it was.
    d->penPos = old;
    return 1;
}

int FillRect(HDC dc, const RECT* r, HBRUSH brush) {
    DCImpl* d = as<DCImpl>(dc);
    BrushImpl* b = as<BrushImpl>(brush);
    if (!d || !r || !b) return 0;
    // A null brush fills nothing, yet the call succeeds.
    if (b->null) return 1;
    BrushImpl* old = d->brush;
    // blitCore takes the pattern from the context's brush, so the given brush is selected for the
    // call and the old one restored afterwards.
    d->brush = b;
    blitCore(d, r->left, r->top, r->right - r->left, r->bottom - r->top, nullptr, nullptr, 0, 0, 0, 0, PATCOPY);
    d->brush = old;
    return 1;
}

BOOL PatBlt(HDC dc, int x, int y, int w, int h, DWORD rop) {
    DCImpl* d = as<DCImpl>(dc);
    // Codes that read the source are refused, because PatBlt has no source.
    if (!d || RopUsesSource(uint8_t(rop >> 16))) return 0;
    return blitCore(d, x, y, w, h, nullptr, nullptr, 0, 0, 0, 0, rop) ? 1 : 0;
}

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    return StretchBlt(dst, x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
    DCImpl* d = as<DCImpl>(dst);
    if (!d) return 0;
    DCImpl* s = nullptr;
    // The source handle is looked up only when the operation reads the source, so it may be null
    // for pattern-only codes.
    if (RopUsesSource(uint8_t(rop >> 16))) {
        s = as<DCImpl>(src);
        if (!s) return 0;
    }
    return blitCore(d, x, y, w, h, s ? s->bitmap : nullptr, s, sx, sy, sw, sh, rop) ? 1 : 0;
}

BOOL MaskBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, HBITMAP mask, int mx, int my,
             DWORD rop4) {
    DCImpl* d = as<DCImpl>(dst);
    if (!d) return 0;
    DCImpl* s = as<DCImpl>(src);
    BitmapImpl* m = as<BitmapImpl>(mask);
    // The low 24 bits are the foreground raster operation, used where the mask bit is 1; the top
    // byte holds the background rop3.
    DWORD fore = rop4 & 0x00FFFFFF;
    // Without a mask this is a plain BitBlt with the foreground code.
    if (!m) return StretchBlt(dst, x, y, w, h, src, sx, sy, w, h, fore);
    // Only 1-bit masks are accepted.
    if (m->bitCount != 1) return 0;
    MaskInfo mi;
    mi.mask = m;
    mi.mx = mx;
    mi.my = my;
    mi.backRop = uint8_t(rop4 >> 24);
    return blitCore(d, x, y, w, h, s ? s->bitmap : nullptr, s, sx, sy, w, h, fore, &mi) ? 1 : 0;
}

int StretchDIBits(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* info, UINT, DWORD rop) {
    DCImpl* d = as<DCImpl>(dc);
    BitmapImpl v;
    if (!d || !viewOver(bits, info, v)) return 0;
    // a bottom-up DIB's source rectangle is measured from its lower-left corner
    const int64_t top = v.topDown ? sy : int64_t(v.height) - sy - sh;
    // For a bottom-up DIB of height 100 with sy 10 and sh 20, rows 70 to 89 from the top are read.
    // The row is computed in 64 bits and refused when it is out of int range.
    if (top < INT32_MIN || top > INT32_MAX || !blitCore(d, x, y, w, h, &v, nullptr, sx, int(top), sw, sh, rop)) return 0;
    // Answers the number of source rows.
    return sh < 0 ? -sh : sh;
}

// ---- spans of rows for the fills -----------------------------------------------------------

namespace {

// Counts are kept per thread and read back by SpansShaded and PixelsRead.
thread_local uint64_t gSpansShaded = 0, gPixelsRead = 0;

bool plain32(const BitmapImpl& b) {
    return b.bitCount == 32 && b.masks[0] == 0xFF0000 && b.masks[1] == 0xFF00 && b.masks[2] == 0xFF;
}

// A run of a row of any format as blue, green, red bytes, as a blit into a 24-bit copy reads it.
void readRun(const BitmapImpl& b, int y, int l, int r, uint8_t* bgr) {
    // 24-bit rows are already in that byte order.
    if (b.bitCount == 24) {
        std::memcpy(bgr, b.row(y) + 3 * size_t(l), 3 * size_t(r - l));
        return;
    }
    if (plain32(b)) {
        const uint8_t* p = b.row(y) + 4 * size_t(l);
        for (int x = l; x < r; ++x, p += 4, bgr += 3) bgr[0] = p[0], bgr[1] = p[1], bgr[2] = p[2];
        return;
    }
    // Other formats go through destColor, so 1-bit device pixels read as black or white.
    for (int x = l; x < r; ++x, bgr += 3) {
        const COLORREF c = destColor(b, x, y);
        bgr[0] = GetBValue(c), bgr[1] = GetGValue(c), bgr[2] = GetRValue(c);
    }
}

// The bytes back, as a blit from a 24-bit copy writes them: on a monochrome device only white
// stays white.
void writeRun(BitmapImpl& b, int y, int l, int r, const uint8_t* bgr) {
    // The fourth byte of plain 32-bit pixels is cleared.
    if (plain32(b)) {
        uint8_t* p = b.row(y) + 4 * size_t(l);
        for (int x = l; x < r; ++x, p += 4, bgr += 3) p[0] = bgr[0], p[1] = bgr[1], p[2] = bgr[2], p[3] = 0;
        return;
    }
    for (int x = l; x < r; ++x, bgr += 3) {
        const COLORREF c = RGB(bgr[2], bgr[1], bgr[0]);
        if (b.isMonoDevice()) b.setRaw(x, y, c == 0xFFFFFF ? 1 : 0);
        else writeColor(b, x, y, c);
    }
}

}  // namespace

// Applies shade to each run of the region that lies within the bitmap and clip box, one run at a
// time. shade gets the row, the run's ends and a pointer to BGR bytes it may change: the pixels
// themselves at 24 bits, otherwise a scratch copy that is read before the call and written back
// after it.
void ShadeSpans(HDC dc, const Region& area, const SpanShade& shade) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d || area.Empty() || !d->bitmap || !d->bitmap->bits) return;
    BitmapImpl& b = *d->bitmap;
    int l = 0, t = 0, r = b.width, bt = b.height;
    if (!clipRect(d, b, l, t, r, bt)) return;
    // only the rows of the region within the clip box
    const int64_t first = std::max<int64_t>(t, area.top), last = std::min<int64_t>(bt, int64_t(area.top) + int64_t(area.rows.size()));
    std::vector<uint8_t> copy;
    for (int64_t y = first; y < last; ++y) {
        for (const Region::Run& run : area.rows[size_t(y - area.top)]) {
            // Runs are half-open, [first, second), and are cut to the clip box.
            const int cl = std::max(run.first, l), cr = std::min(run.second, r);
            if (cl >= cr) continue;
            ++gSpansShaded;
            if (b.bitCount == 24) {
                shade(int(y), cl, cr, b.row(int(y)) + 3 * size_t(cl));
                continue;
            }
            // One buffer is reused across runs and grown as needed.
            copy.resize(3 * size_t(cr - cl));
            readRun(b, int(y), cl, cr, copy.data());
            shade(int(y), cl, cr, copy.data());
            writeRun(b, int(y), cl, cr, copy.data());
        }
    }
}

// Copies the pixels from left to right - 1 of row y as BGR bytes into bgr, which must hold 3 *
// (right - left) bytes. Unlike ShadeSpans, it ignores the clip rectangle but refuses any span
// outside the bitmap; an empty span succeeds.
bool ReadSpan(HDC dc, int y, int left, int right, uint8_t* bgr) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d || !d->bitmap || !d->bitmap->bits || !bgr) return false;
    const BitmapImpl& b = *d->bitmap;
    if (y < 0 || y >= b.height || left < 0 || right > b.width || left > right) return false;
    gPixelsRead += uint64_t(right - left);
    readRun(b, y, left, right, bgr);
    return true;
}

uint64_t SpansShaded() { return gSpansShaded; }
uint64_t PixelsRead() { return gPixelsRead; }

// ---- icons ------------------------------------------------------------------------------

namespace {
// Makes a new, tracked bitmap with the same size, format, table and pixels, owned by the caller.
// Gives nullptr for a null source or a failed allocation.
BitmapImpl* copyBitmap(const BitmapImpl* b) {
    if (!b) return nullptr;
    BitmapImpl* c = newBitmap(b->width, b->height, b->bitCount, b->isDib);
    if (!c) return nullptr;
    c->topDown = b->topDown;
    c->colors = b->colors;
    c->clrUsed = b->clrUsed;
    c->compression = b->compression;
    std::memcpy(c->masks, b->masks, sizeof c->masks);
    // Width and depth match, so the stride is the same as the source's.
    std::memcpy(c->bits, b->bits, b->stride * size_t(b->height));
    return track(c);
}
}  // namespace

// The icon takes copies of the mask and colour bitmaps, so the caller keeps its own and may delete
// them. A mask is required, and a colour handle that is given but not valid makes the call fail.
HICON CreateIconIndirect(const ICONINFO* info) {
    if (!info) return nullptr;
    BitmapImpl* mask = as<BitmapImpl>(info->hbmMask);
    BitmapImpl* color = as<BitmapImpl>(info->hbmColor);
    if (!mask) return nullptr;
    if (info->hbmColor && !color) return nullptr;
    auto* icon = new IconImpl;
    icon->mask = copyBitmap(mask);
    icon->color = copyBitmap(color);
    if (!icon->mask || (color && !icon->color)) {
        // The destructor untracks and deletes whichever copies were made.
        delete icon;
        return nullptr;
    }
    icon->hotX = info->xHotspot;
    icon->hotY = info->yHotspot;
    icon->isIcon = info->fIcon != 0;
    return track(icon);
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
    IconImpl* i = as<IconImpl>(icon);
    if (!i || !info) return 0;
    info->fIcon = i->isIcon;
    info->xHotspot = i->hotX;
    info->yHotspot = i->hotY;
    // Fresh copies that the caller owns and must delete; hbmColor is null for an icon without
    // colour.
    info->hbmMask = copyBitmap(i->mask);
    info->hbmColor = copyBitmap(i->color);
    return 1;
}

BOOL DestroyIcon(HICON icon) {
    IconImpl* i = as<IconImpl>(icon);
    if (!i) return 0;
    untrack(i);
    delete i;
    return 1;
}

HICON CopyIcon(HICON icon) {
    IconImpl* i = as<IconImpl>(icon);
    if (!i) return nullptr;
    ICONINFO info{i->isIcon, i->hotX, i->hotY, i->mask, i->color};
    // Goes through CreateIconIndirect, so the new icon has its own copies.
    return CreateIconIndirect(&info);
}

// Draws the icon scaled to w by h by nearest neighbour, using the icon's own size when they are
// not positive; DI_MASK applies the AND mask and DI_IMAGE the image. The step and brush arguments
// are not used.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int w, int h, UINT, HBRUSH, UINT flags) {
    DCImpl* d = as<DCImpl>(dc);
    IconImpl* i = as<IconImpl>(icon);
    if (!d || !i) return 0;
    int iw = i->mask->width;
    // Without a colour bitmap the mask is twice the icon's height: the AND half on top and the XOR
    // image below, read at sy + ih.
    int ih = i->color ? i->mask->height : i->mask->height / 2;
    if (w <= 0) w = iw;
    if (h <= 0) h = ih;
    int l = x, t = y, r = x + w, b = y + h;
    if (!clipRect(d, *d->bitmap, l, t, r, b)) return 1;
    for (int yy = t; yy < b; ++yy) {
        int sy = int(int64_t(yy - y) * ih / h);
        for (int xx = l; xx < r; ++xx) {
            int sx = int(int64_t(xx - x) * iw / w);
            uint32_t dst = destColor(*d->bitmap, xx, yy);
            if (flags & DI_MASK) {
                // In the AND mask, a 0 bit blacks out the pixel.
                if (!i->mask->getRaw(sx, sy)) dst = 0;
            }
            if (flags & DI_IMAGE) {
                COLORREF c = i->color ? (i->color->isMonoDevice() ? (i->color->getRaw(sx, sy) ? 0xFFFFFF : 0)
                                                                 : i->color->get(sx, sy))
                                      : (i->mask->getRaw(sx, sy + ih) ? 0xFFFFFF : 0);
                // With both flags the image is XORed over the masked pixel, so a mask bit of 1
                // under a white image inverts the destination; with DI_IMAGE alone the image
                // replaces the pixel.
                dst = (flags & DI_MASK) ? (dst ^ c) : c;
            }
            writeColor(*d->bitmap, xx, yy, dst & 0xFFFFFF);
        }
    }
    return 1;
}

// ---- text -------------------------------------------------------------------------------

namespace {

// The selected font's face; nullptr when its files cannot be read. Call with TextLock held.
text::Face* selectedFace(const DCImpl* d) {
    // Weights of 600 and up count as bold; the face name is read up to LF_FACESIZE without needing
    // a terminator.
    const FontImpl* f = d->font ? d->font : static_cast<FontImpl*>(GetStockObject(SYSTEM_FONT));
    const LOGFONT& lf = f->lf;
    std::string name(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
    return text::FaceFor(name, lf.lfHeight, lf.lfWeight >= 600, lf.lfItalic != 0);
}

const LOGFONT& selectedLogFont(const DCImpl* d) {
    return (d->font ? d->font : static_cast<FontImpl*>(GetStockObject(SYSTEM_FONT)))->lf;
}

// Fills the half-open rectangle with one colour after clipping; 1-bit device bitmaps are filled
// pixel by pixel through writeColor.
void fillSolid(DCImpl* d, int l, int t, int r, int b, COLORREF c) {
    BitmapImpl& bm = *d->bitmap;
    if (!clipRect(d, bm, l, t, r, b)) return;
    if (bm.isMonoDevice()) {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) writeColor(bm, x, y, c);
        return;
    }
    // one colour: its pixel value once, and whole rows of 24 and 32 bits at a time (a window
    // is filled on every frame)
    const uint32_t raw = bm.colorToRaw(c);
    for (int y = t; y < b; ++y) {
        uint8_t* row = bm.row(y);
        if (bm.bitCount == 24) {
            for (uint8_t *p = row + 3 * size_t(l), *e = row + 3 * size_t(r); p < e; p += 3) {
                p[0] = uint8_t(raw);
                p[1] = uint8_t(raw >> 8);
                p[2] = uint8_t(raw >> 16);
            }
        } else if (bm.bitCount == 32) {
            for (int x = l; x < r; ++x) std::memcpy(row + 4 * size_t(x), &raw, 4);
        } else {
            for (int x = l; x < r; ++x) bm.setRaw(x, y, raw);
        }
    }
}

// Blends from toward to by coverage a out of 255, rounded: from 0 to 255 at a of 128 gives (32640
// + 127) / 255 = 128.
BYTE mix(BYTE from, BYTE to, unsigned a) { return BYTE((from * (255 - a) + to * a + 127) / 255); }

// Writes text with the pen at (x, baseline); answers the pen's end. Pixels outside the
// clip box (l, t, r, b) are left alone.
int drawRun(DCImpl* d, text::Face& face, const std::u32string& chars, int x, int baseline, const int* dx, int l, int t,
            int r, int b) {
    BitmapImpl& bm = *d->bitmap;
    COLORREF fg = d->textColor;
    // Glyph images are placed from the pen: left counts columns to its right, and top counts rows
    // above the baseline.
    for (size_t i = 0; i < chars.size(); ++i) {
        const text::Glyph& g = face.GlyphFor(chars[i]);
        int gx = x + g.left, gy = baseline - g.top;
        for (int row = 0; row < g.rows; ++row) {
            int py = gy + row;
            if (py < t || py >= b) continue;
            for (int col = 0; col < g.width; ++col) {
                int px = gx + col;
                if (px < l || px >= r) continue;
                unsigned a = g.coverage[size_t(row) * size_t(g.width) + size_t(col)];
                if (a == 0) continue;
                // Full coverage writes the text colour, and 1-bit device targets take it at any
                // coverage.
                if (a == 255 || bm.isMonoDevice()) {
                    writeColor(bm, px, py, fg);
                    continue;
                }
                // Partial coverage blends the text colour over what is already there.
                COLORREF under = destColor(bm, px, py);
                writeColor(bm, px, py,
                           RGB(mix(GetRValue(under), GetRValue(fg), a), mix(GetGValue(under), GetGValue(fg), a),
                               mix(GetBValue(under), GetBValue(fg), a)));
            }
        }
        // dx, when given, holds one advance per character and overrides the face's.
        x += dx ? dx[i] : g.advance;
    }
    return x;
}

// Shared by TextOut and ExtTextOut. It holds TextLock for the whole call because faces and glyphs
// are shared. y is the top of the text cell, and the baseline is y + Ascent.
BOOL drawText(DCImpl* d, int x, int y, UINT options, const RECT* rect, const char* str, size_t length, const int* dx) {
    std::lock_guard<std::mutex> g(text::TextLock());
    text::Face* face = selectedFace(d);
    if (!face) return 0;
    // Null text with zero length becomes empty text.
    std::u32string chars = text::Decode(std::string_view(str ? str : "", str ? length : 0));
    int width = 0;
    // The run's width, used for the background box and the underline.
    for (size_t i = 0; i < chars.size(); ++i) width += dx ? dx[i] : face->GlyphFor(chars[i]).advance;
    // ETO_OPAQUE with a rectangle fills that rectangle; otherwise OPAQUE mode fills the cell from
    // y to y + Height across the run.
    if (rect && (options & ETO_OPAQUE)) fillSolid(d, rect->left, rect->top, rect->right, rect->bottom, d->bkColor);
    else if (d->bkMode == OPAQUE && !chars.empty()) fillSolid(d, x, y, x + width, y + face->Height(), d->bkColor);
    BitmapImpl& bm = *d->bitmap;
    int l = 0, t = 0, r = bm.width, b = bm.height;
    // ETO_CLIPPED narrows drawing to the rectangle, and clipRect then also applies the bitmap's
    // edges and the clip rectangle.
    if (rect && (options & ETO_CLIPPED)) {
        l = rect->left;
        t = rect->top;
        r = rect->right;
        b = rect->bottom;
    }
    if (!clipRect(d, bm, l, t, r, b)) return 1;
    int baseline = y + face->Ascent();
    drawRun(d, *face, chars, x, baseline, dx, l, t, r, b);
    const LOGFONT& lf = selectedLogFont(d);
    // lines drawn with the text colour across the run
    auto line = [&](int top) {
        // Lines cover the run from x to x + width, within the clip box.
        int lx = std::max(l, x), rx = std::min(r, x + width);
        for (int k = 0; k < face->UnderlineThickness(); ++k) {
            int py = top + k;
            if (py < t || py >= b) continue;
            for (int px = lx; px < rx; ++px) writeColor(bm, px, py, d->textColor);
        }
    };
    if (lf.lfUnderline) line(baseline + face->UnderlinePosition());
    // The strike-out sits a third of the ascent above the baseline.
    if (lf.lfStrikeOut) line(baseline - face->Ascent() / 3);
    return 1;
}

}  // namespace

HFONT CreateFontIndirect(const LOGFONT* lf) {
    if (!lf) return nullptr;
    auto* f = new FontImpl;
    f->lf = *lf;
    // Guarantees a terminated face name.
    f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return track(f);
}

int SetBkMode(HDC dc, int mode) {
    DCImpl* d = as<DCImpl>(dc);
    // Only TRANSPARENT and OPAQUE are accepted.
    if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int old = d->bkMode;
    d->bkMode = mode;
    return old;
}
int GetBkMode(HDC dc) { DCImpl* d = as<DCImpl>(dc); return d ? d->bkMode : 0; }

BOOL TextOut(HDC dc, int x, int y, const char* text, int length) {
    DCImpl* d = as<DCImpl>(dc);
    // length counts bytes of UTF-8. A negative length is refused, and text may be null only when
    // length is 0.
    if (!d || length < 0 || (length > 0 && !text)) return 0;
    return drawText(d, x, y, 0, nullptr, text, size_t(length), nullptr);
}

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text, UINT length, const int* dx) {
    DCImpl* d = as<DCImpl>(dc);
    // length is unsigned here, so no sign check is needed.
    if (!d || (length > 0 && !text)) return 0;
    return drawText(d, x, y, options, rect, text, length, dx);
}

// The width is the sum of the glyph advances of the decoded text, and the height is the face's
// cell height.
BOOL GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d || !size || length < 0 || (length > 0 && !text)) return 0;
    std::lock_guard<std::mutex> g(text::TextLock());
    text::Face* face = selectedFace(d);
    if (!face) return 0;
    LONG w = 0;
    for (char32_t c : text::Decode(std::string_view(text ? text : "", size_t(length)))) w += face->GlyphFor(c).advance;
    size->cx = w;
    size->cy = face->Height();
    return 1;
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm) {
    DCImpl* d = as<DCImpl>(dc);
    if (!d || !tm) return 0;
    std::lock_guard<std::mutex> g(text::TextLock());
    text::Face* face = selectedFace(d);
    if (!face) return 0;
    const LOGFONT& lf = selectedLogFont(d);
    *tm = TEXTMETRIC{};
    tm->tmHeight = face->Height();
    tm->tmAscent = face->Ascent();
    tm->tmDescent = face->Descent();
    tm->tmInternalLeading = face->InternalLeading();
    tm->tmAveCharWidth = face->AveCharWidth();
    tm->tmMaxCharWidth = face->MaxCharWidth();
    // A zero weight is reported as FW_NORMAL.
    tm->tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
    tm->tmItalic = lf.lfItalic ? 1 : 0;
    tm->tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm->tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    // The system's flag bit means variable pitch despite its name, so it is set for faces that are
    // not fixed pitch.
    tm->tmPitchAndFamily = face->FixedPitch() ? 0 : TMPF_FIXED_PITCH;
    return 1;
}

}  // namespace gdi
