/*
 * Reads and writes GIF files as a tree of items. TGIFImage holds a header (logical screen
 * descriptor and global colour table), a list of frames and, in the stream only, a trailer. Each
 * TGIFSubImage owns its extensions, its descriptor, an optional local colour table and one byte of
 * colour index per pixel, which DecompressSubImage fills and CompressSubImage writes. Extensions
 * are built through a registry that maps a label, and for application extensions an identifier, to
 * a class. Colour maps report edits through Changed, which drops cached palette handles so that
 * GetPalette rebuilds them. Frame bitmaps and the composed image bitmap are rendered on first use
 * and freed when a palette or the screen size changes.
 */
#include "imaging/gif.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "imaging/colorreduce.h"
#include "imaging/imagelib.h"
#include "imaging/readbuffer.h"
#include "platform/rtl/scope_guard.h"

namespace imaging {

using namespace gdi;
using rtl::TSeekOrigin;

// Message texts for errors raised through RaiseGIFError, for warnings passed to OnWarning and for
// the text of each progress stage.
const char* const sGIFRendering = "Rendering...";
const char* const sGIFCopying = "Copying...";
const char* const sGIFUnknownBlock = "Unknown GIF block type";
const char* const sGIFUnsupportedClass = "Object type not supported for operation";
const char* const sGIFInvalidData = "Invalid GIF data";
const char* const sGIFImageHeightTooSmall = "Image height too small for contained frames";
const char* const sGIFImageWidthTooSmall = "Image width too small for contained frames";
const char* const sGIFImageSizeMismatch = "Image exceeds Logical Screen size";
const char* const sGIFNoColorTable = "No global or local color table defined";
const char* const sGIFUnsupportedPixelFormat = "Unsupported PixelFormat";
const char* const sGIFImageHasNoDIB = "Image has no DIB";
const char* const sGIFInvalidStream = "Invalid stream operation";
const char* const sGIFColorNotInTable = "Color not in color table";
const char* const sGIFColorTableEmpty = "Color table is empty";
const char* const sGIFImageDescription = "GIF Image";
const char* const sGIFLoading = "Loading...";
const char* const sGIFSaving = "Saving...";
const char* const sGIFConverting = "Converting...";
const char* const sGIFPrematureEnd = "Premature end of data";
const char* const sGIFColorTableOverflow = "Color table overflow";
const char* const sGIFInvalidColorIndex = "Invalid color index";
const char* const sGIFUnsupportedVersion = "Unsupported GIF version";
const char* const sGIFInvalidSignature = "Invalid GIF signature";
const char* const sGIFUnknownExtension = "Unknown extension type";
const char* const sGIFInvalidExtensionIntroducer = "Invalid extension introducer";
const char* const sGIFOutOfMemoryDIB = "Failed to allocate memory for GIF DIB";
const char* const sGIFDIBCreate = "Failed to create DIB from Bitmap";
const char* const sGIFDecodeUnderrun = "Decoder bit buffer under-run";
const char* const sGIFDecodeCircular = "Circular decoder table entry";
const char* const sGIFInvalidTrailer = "Invalid Image trailer";
const char* const sGIFExtensionMismatch = "Internal error: Extension Instance does not match Extension Label";
const char* const sGIFUnsupportedAppBlockSize = "Unsupported Application Extension block size";
const char* const sGIFImageTooLarge = "Image dimensions exceed the largest picture allowed";

// Never returns. Callers depend on that: AddFrame, for one, would go on with a null frame if this
// returned.
void RaiseGIFError(const std::string& Message) { throw GIFException(Message); }

// The format is registered on the first call only; the function-local static makes the
// registration happen once, even with concurrent first calls.
uint16_t CF_GIF() {
    static const uint16_t format = vcl::RegisterClipboardFormat(sGIFImageDescription);
    return format;
}

// The display's colour depth, measured once and kept: bits per plane times planes, so a 32-bit
// display with one plane gives 32. UsesWebPalette compares this against 8.
int GIFScreenBitsPerPixel() {
    static const int bits = GetDeviceCaps(GetDC(nullptr), BITSPIXEL) * GetDeviceCaps(GetDC(nullptr), PLANES);
    return bits;
}

// ---- stream helpers ---------------------------------------------------------------

void ReadExact(rtl::TStream& Stream, void* Buffer, int64_t Count) {
    // A count of zero or less reads nothing. A short read raises premature end, unlike ReadByte,
    // which reports the end of the stream as -1.
    if (Count > 0 && Stream.Read(Buffer, Count) != Count) RaiseGIFError(sGIFPrematureEnd);
}

void WriteByte(rtl::TStream& Stream, uint8_t Value) { Stream.WriteBuffer(&Value, 1); }

// Returns -1 at the end of the stream, so callers can tell the end apart from a 0 byte, which
// terminates a run of sub-blocks.
int ReadByte(rtl::TStream& Stream) {
    uint8_t b;
    return Stream.Read(&b, 1) == 1 ? b : -1;
}

// Each string is cut into sub-blocks of at most 255 bytes, each led by its length: a 600-byte
// string gives blocks of 255, 255 and 90. An empty string writes nothing. A single 0 byte after
// all strings ends the run.
void WriteSubBlockStrings(rtl::TStream& Stream, const rtl::TStringList& Strings) {
    for (int i = 0; i < Strings.Count(); ++i) {
        const std::string& s = Strings[i];
        for (size_t pos = 0; pos < s.size(); pos += 255) {
            size_t n = std::min<size_t>(255, s.size() - pos);
            WriteByte(Stream, uint8_t(n));
            Stream.WriteBuffer(s.data() + pos, int64_t(n));
        }
    }
    WriteByte(Stream, 0);
}

// Each sub-block becomes its own string, so a string written longer than 255 bytes is read back in
// pieces. The loop stops at the 0 terminator or at the end of the stream. A sub-block shorter than
// its length byte raises through ReadExact.
void ReadSubBlockStrings(rtl::TStream& Stream, rtl::TStringList& Strings) {
    Strings.Clear();
    for (;;) {
        int n = ReadByte(Stream);
        if (n <= 0) break;
        std::string s(size_t(n), '\0');
        ReadExact(Stream, s.data(), n);
        Strings.Add(std::move(s));
    }
}

namespace {

// Passes over data sub-blocks up to and including the terminator (or the end of the stream).
void SkipSubBlocks(rtl::TStream& Stream) {
    // The seek is clamped to the bytes left, so it never goes past the end. With a length of 200
    // and 50 bytes left, it seeks 50 and returns.
    for (;;) {
        int n = ReadByte(Stream);
        if (n <= 0) return;
        int64_t left = Stream.Size() - Stream.Position();
        Stream.Seek(std::min<int64_t>(n, left), TSeekOrigin::soCurrent);
        if (n > left) return;
    }
}

// Colour maps store red, green, blue, while TColor keeps red in the low byte: {0x10, 0x20, 0x30}
// becomes 0x302010.
vcl::TColor colorOf(const uint8_t* rgb) { return vcl::TColor(rgb[0] | (rgb[1] << 8) | (rgb[2] << 16)); }

// Six levels per channel in steps of 51 (0 to 255) give 216 colours at index r*36 + g*6 + b. For
// example, r=1, g=2, b=3 sits at 51 with the colour (51, 102, 153). The buffer holds the 4-byte
// LOGPALETTE header and 4 bytes per entry. The caller owns the returned handle.
gdi::HPALETTE makeWebPalette() {
    std::vector<uint8_t> buf(4 + 4 * 216);
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 216;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                lp->palPalEntry[r * 36 + g * 6 + b] = PALETTEENTRY{uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51), 0};
    return CreatePalette(lp);
}

}  // namespace

// ---- TGIFItem -----------------------------------------------------------------------

void TGIFItem::Warning(int Severity, const std::string& Message) {
    // An item without an image drops its warnings.
    if (FImage) FImage->Warning(this, Severity, Message);
}

// Opened for reading with writers shut out while it loads; the virtual LoadFromStream does the
// parsing.
void TGIFItem::LoadFromFile(const std::string& FileName) {
    rtl::TFileStream s(FileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    LoadFromStream(s);
}

// ---- TGIFColorMap -------------------------------------------------------------------

void TGIFColorMap::Clear() {
    // Empties the table and clears the optimized flag without calling Changed, so cached palettes
    // stay until someone else reports a change.
    FColors.clear();
    FCount = 0;
    FCapacity = 0;
    FOptimized = false;
}

// Capacity is at least 16, then a multiple of 32, never more than 256. Count 17 gives 32, 33 gives
// 64 and 300 gives 256. Existing entries survive the resize, and new ones are zero, which is
// black.
void TGIFColorMap::Reserve(int Count) {
    if (Count < FCapacity) return;
    int cap = Count <= 16 ? 16 : std::min(256, (Count + 31) / 32 * 32);
    FCapacity = cap;
    FColors.resize(size_t(cap) * 3, 0);
}

// Color holds red in its low byte. An optimized table, sorted by use in DoOptimize, is searched
// from the front, where the most used colours are. Any other table is searched from the back, so
// of duplicates the last one wins. Returns -1 when the colour is absent.
int TGIFColorMap::IndexOfColor(vcl::TColor Color) const {
    uint8_t r = uint8_t(Color), g = uint8_t(Color >> 8), b = uint8_t(Color >> 16);
    auto match = [&](int i) {
        const uint8_t* e = &FColors[size_t(i) * 3];
        return e[0] == r && e[1] == g && e[2] == b;
    };
    if (FOptimized) {
        for (int i = 0; i < FCount; ++i)
            if (match(i)) return i;
    } else {
        for (int i = FCount - 1; i >= 0; --i)
            if (match(i)) return i;
    }
    return -1;
}

// A colour already present returns its index and the table does not grow. A 257th distinct colour
// raises overflow. A new colour is appended, which clears the optimized flag because the order no
// longer follows use, and Changed drops the owner's cached palette.
int TGIFColorMap::AddColor(vcl::TColor Color) {
    int i = IndexOfColor(Color);
    if (i >= 0) return i;
    if (FCount >= 256) RaiseGIFError(sGIFColorTableOverflow);
    Reserve(FCount + 1);
    uint8_t* e = &FColors[size_t(FCount) * 3];
    e[0] = uint8_t(Color);
    e[1] = uint8_t(Color >> 8);
    e[2] = uint8_t(Color >> 16);
    ++FCount;
    FOptimized = false;
    Changed();
    return FCount - 1;
}

// An out-of-range index warns and falls back to entry 0. An empty table has no entry 0, so that
// case raises instead.
vcl::TColor TGIFColorMap::GetColor(int Index) {
    if (Index < 0 || Index >= FCount) {
        Warning(1, sGIFInvalidColorIndex);
        if (FCount == 0) RaiseGIFError(sGIFColorTableEmpty);
        Index = 0;
    }
    return colorOf(&FColors[size_t(Index) * 3]);
}

// An out-of-range index warns and changes nothing.
void TGIFColorMap::SetColor(int Index, vcl::TColor Color) {
    if (Index < 0 || Index >= FCount) {
        Warning(1, sGIFInvalidColorIndex);
        return;
    }
    uint8_t* e = &FColors[size_t(Index) * 3];
    e[0] = uint8_t(Color);
    e[1] = uint8_t(Color >> 8);
    e[2] = uint8_t(Color >> 16);
    Changed();
}

// The first GetPaletteEntries call, with a null buffer, returns the entry count, which is capped
// at 256. The table is rebuilt from the palette's red, green and blue entries, and the optimized
// flag is cleared.
void TGIFColorMap::ImportPalette(gdi::HPALETTE Palette) {
    Clear();
    UINT n = std::min<UINT>(GetPaletteEntries(Palette, 0, 0, nullptr), 256);
    std::vector<PALETTEENTRY> e(n);
    GetPaletteEntries(Palette, 0, n, e.data());
    Reserve(int(n));
    for (UINT i = 0; i < n; ++i) {
        FColors[i * 3] = e[i].peRed;
        FColors[i * 3 + 1] = e[i].peGreen;
        FColors[i * 3 + 2] = e[i].peBlue;
    }
    FCount = int(n);
    Changed();
}

// Returns null for an empty table; otherwise returns a new handle owned by the caller. Each entry
// carries PC_NOCOLLAPSE so that it gets its own slot rather than being matched to an existing
// system entry.
gdi::HPALETTE TGIFColorMap::ExportPalette() const {
    if (FCount == 0) return nullptr;
    std::vector<uint8_t> buf(4 + 4 * size_t(FCount));
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = uint16_t(FCount);
    for (int i = 0; i < FCount; ++i)
        lp->palPalEntry[i] = PALETTEENTRY{FColors[size_t(i) * 3], FColors[size_t(i) * 3 + 1], FColors[size_t(i) * 3 + 2],
                                          PC_NOCOLLAPSE};
    return CreatePalette(lp);
}

// The smallest n with 2^n at least the count. One colour gives 1, five give 3 (8 is at least 5),
// 256 give 8, and an empty table gives 0.
int TGIFColorMap::BitsPerPixel() const {
    if (FCount == 0) return 0;
    for (int n = 1; n <= 8; ++n)
        if ((1 << n) >= FCount) return n;
    return 8;
}

// Copies the colours, count, capacity and optimized flag, then calls Changed so that the owners'
// palettes are rebuilt. Other sources go to the base class; assigning to itself does nothing.
void TGIFColorMap::Assign(vcl::TPersistent* Source) {
    auto* m = dynamic_cast<TGIFColorMap*>(Source);
    if (!m) {
        vcl::TPersistent::Assign(Source);
        return;
    }
    if (m == this) return;
    FCapacity = m->FCapacity;
    FCount = m->FCount;
    FOptimized = m->FOptimized;
    FColors = m->FColors;
    Changed();
}

// Count comes from a packed field as 2 << n, so it is always between 2 and 256. A short read
// raises. The optimized flag is left clear, and Changed is not called.
void TGIFColorMap::LoadFromStream(rtl::TStream& Stream, int Count) {
    Clear();
    Reserve(Count);
    ReadExact(Stream, FColors.data(), int64_t(Count) * 3);
    FCount = Count;
}

// A GIF table has a power-of-two size, so the table is padded with black up to 1 << BitsPerPixel
// entries. Five colours need 3 bits, which means 8 entries, so 3 black entries (9 bytes) follow.
// An empty table writes nothing.
void TGIFColorMap::SaveToStream(rtl::TStream& Stream) {
    if (FCount == 0) return;
    Stream.WriteBuffer(FColors.data(), int64_t(FCount) * 3);
    int full = 1 << BitsPerPixel();
    std::vector<uint8_t> black(size_t(full - FCount) * 3, 0);
    if (!black.empty()) Stream.WriteBuffer(black.data(), int64_t(black.size()));
}

// Counts how often each index appears in Frame's pixels, then stable-sorts the table indices by
// descending use, with ties keeping their order. When the order changed, it rewrites the pixels,
// the transparent index and the colours to match. With uses {0:5, 1:20, 2:0}, the order is [1, 0,
// 2] and pixels 1 and 0 swap values. Tables of fewer than two colours return false untouched. Any
// other table is marked optimized, even when nothing moved.
bool TGIFColorMap::DoOptimize(TGIFSubImage* Frame, bool Trim) {
    if (FCount <= 1) return false;
    FOptimized = true;
    std::vector<int64_t> use(256, 0);
    if (Frame && Frame->Data())
        for (int64_t i = 0; i < Frame->DataSize(); ++i) ++use[Frame->Data()[i]];
    std::vector<int> order(static_cast<size_t>(FCount));
    for (int i = 0; i < FCount; ++i) order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return use[size_t(a)] > use[size_t(b)]; });
    bool changed = false;
    for (int i = 0; i < FCount; ++i) changed |= order[size_t(i)] != i;
    if (changed) {
        std::vector<uint8_t> remap(256);
        // Indices at or past the table's end map to themselves, so pixel values outside the table
        // keep their value.
        for (int i = 0; i < 256; ++i) remap[size_t(i)] = uint8_t(i);
        for (int i = 0; i < FCount; ++i) remap[size_t(order[size_t(i)])] = uint8_t(i);
        if (Frame && Frame->Data())
            for (int64_t i = 0; i < Frame->DataSize(); ++i) Frame->Data()[i] = remap[Frame->Data()[i]];
        if (Frame && Frame->GraphicControlExtension() && Frame->Transparent())
            Frame->GraphicControlExtension()->Record().TransparentColorIndex =
                remap[Frame->GraphicControlExtension()->TransparentColorIndex()];
        // The original colours are copied first, because the reordering reads from their old
        // positions while it overwrites the table.
        std::vector<uint8_t> old = FColors;
        for (int i = 0; i < FCount; ++i)
            std::memcpy(&FColors[size_t(i) * 3], &old[size_t(order[size_t(i)]) * 3], 3);
    }
    // After the sort, every entry following the first unused one is unused too, so the count is
    // cut there. In the example above this leaves 2 colours.
    if (Trim) {
        for (int i = 0; i < FCount; ++i)
            if (use[size_t(order[size_t(i)])] == 0) {
                FCount = i;
                break;
            }
    }
    Changed();
    return true;
}

void TGIFGlobalColorMap::Warning(int Severity, const std::string& Message) {
    if (FHeader && FHeader->Image()) FHeader->Image()->Warning(this, Severity, Message);
}
// Setting the image palette to null deletes the cached handle, and the image's GetPalette then
// builds it again from this table.
void TGIFGlobalColorMap::Changed() {
    if (FHeader && FHeader->Image()) FHeader->Image()->SetPalette(nullptr);
}
// Usage is taken from the first frame alone. The table is trimmed only when that frame is the only
// one, since other frames could use entries the first does not.
bool TGIFGlobalColorMap::Optimize() {
    TGIFImage* img = FHeader ? FHeader->Image() : nullptr;
    if (!img || img->Images().Count() == 0) return false;
    return DoOptimize(img->Images().SubImages(0), img->Images().Count() == 1);
}

void TGIFLocalColorMap::Warning(int Severity, const std::string& Message) {
    if (FSubImage) FSubImage->Warning(Severity, Message);
}
// Drops the frame's cached palette, so that its GetPalette exports this table again.
void TGIFLocalColorMap::Changed() {
    if (FSubImage) FSubImage->SetPalette(nullptr);
}
// A local table serves one frame only, so unused entries are always trimmed.
bool TGIFLocalColorMap::Optimize() { return DoOptimize(FSubImage, true); }

// ---- TGIFHeader -------------------------------------------------------------------

TGIFHeader::TGIFHeader(TGIFImage* Image) : TGIFItem(Image), FColorMap(this) {}

// Prepare runs after the reset so that the packed fields describe the now empty table.
void TGIFHeader::Clear() {
    FColorMap.Clear();
    Descriptor.ScreenWidth = 0;
    Descriptor.ScreenHeight = 0;
    Prepare();
}

// Copies the descriptor, the version text and the global table; the owning image is left
// unchanged.
void TGIFHeader::Assign(vcl::TPersistent* Source) {
    auto* h = dynamic_cast<TGIFHeader*>(Source);
    if (!h) {
        vcl::TPersistent::Assign(Source);
        return;
    }
    if (h == this) return;
    Descriptor = h->Descriptor;
    Version = h->Version;
    FColorMap.Assign(&h->FColorMap);
}

// An empty table gives 0, which is black. An out-of-range index warns and uses entry 0 (see
// GetColor).
vcl::TColor TGIFHeader::BackgroundColor() {
    return FColorMap.Count() ? FColorMap.GetColor(Descriptor.BackgroundColorIndex) : vcl::TColor(0);
}

// Bit 7 flags a global table and bit 3 its sort flag. Bits 4 to 6 hold the colour resolution, the
// largest bit depth of the table and all frames minus one. Bits 0 to 2 hold the table size n,
// meaning 2^(n+1) entries. For a global table of 200 colours and 8-bit frames, packed is 0x80 |
// 0x70 | 0x07 = 0xF7.
void TGIFHeader::Prepare() {
    uint8_t packed = 0;
    if (FColorMap.Count() > 0) {
        packed = 0x80;
        if (FColorMap.Optimized()) packed |= 0x08;
    }
    int maxBits = FColorMap.BitsPerPixel();
    if (FImage)
        for (int i = 0; i < FImage->Images().Count(); ++i)
            maxBits = std::max(maxBits, FImage->Images().SubImages(i)->BitsPerPixel());
    int res = std::max(maxBits - 1, 0);
    packed |= uint8_t((res & 7) << 4);
    int size = FColorMap.Count() > 0 ? FColorMap.BitsPerPixel() - 1 : std::max(maxBits - 1, 0);
    packed |= uint8_t(size & 7);
    Descriptor.PackedFields = packed;
}

// The signature is compared case-insensitively on its first three characters, and the next three
// become Version. The 7-byte logical screen descriptor is read straight into Descriptor. The
// global table has 2 << size entries, so a size field of 7 gives 256 and a size field of 0 gives
// 2.
void TGIFHeader::LoadFromStream(rtl::TStream& Stream) {
    int64_t pos = Stream.Position();
    char sig[6];
    ReadExact(Stream, sig, 6);
    auto isGif = [&] { return rtl::UpperCase(std::string(sig, 3)) == "GIF"; };
    if (!isGif()) {
        // some files carry a 4-byte prefix before the signature
        Stream.SetPosition(pos);
        // The retry starts 4 bytes past where the first attempt began.
        Stream.Seek(4, TSeekOrigin::soCurrent);
        ReadExact(Stream, sig, 6);
        if (!isGif()) RaiseGIFError(sGIFInvalidSignature);
    }
    Version.assign(sig + 3, 3);
    ReadExact(Stream, &Descriptor, 7);
    if (Descriptor.PackedFields & 0x80) FColorMap.LoadFromStream(Stream, 2 << (Descriptor.PackedFields & 7));
    else FColorMap.Clear();
}

// The version is 2 (GIF89a) as soon as any frame needs it, and the loop stops there. Each frame
// reports 1 or 2, so 0 remains only for an image without frames, or a header without an image,
// which raises. Prepare runs before the descriptor is written, so its flags match the table that
// follows.
void TGIFHeader::SaveToStream(rtl::TStream& Stream) {
    int version = 0;
    if (FImage)
        for (int i = 0; i < FImage->Images().Count() && version < 2; ++i)
            version = std::max(version, FImage->Images().SubImages(i)->GetVersion());
    if (version == 0) RaiseGIFError(sGIFUnsupportedVersion);
    Stream.WriteBuffer(version == 2 ? "GIF89a" : "GIF87a", 6);
    Prepare();
    Stream.WriteBuffer(&Descriptor, 7);
    if (Descriptor.PackedFields & 0x80) FColorMap.SaveToStream(Stream);
}

// ---- lists --------------------------------------------------------------------------

namespace {
// Counts list element reads and the elements moved by removals. Relaxed ordering suffices, because
// the count orders no other memory.
std::atomic<uint64_t> listWork{0};
void countListWork(uint64_t n) { listWork.fetch_add(n, std::memory_order_relaxed); }
}  // namespace

uint64_t GIFListWork() { return listWork.load(std::memory_order_relaxed); }

// Checks the bounds, throwing EListError with the index, and adds one to the work count for each
// read.
TGIFItem* TGIFList::Items(int Index) const {
    if (Index < 0 || Index >= Count()) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
    countListWork(1);
    return FItems[size_t(Index)].get();
}

// The list takes ownership; the return value is the new item's index.
int TGIFList::Add(std::unique_ptr<TGIFItem> Item) {
    FItems.push_back(std::move(Item));
    return Count() - 1;
}

// Items serves only as the bounds check. The item is moved out before the erase and destroyed when
// the function returns, after it has left the list. The work count grows by the number of items
// that shift down: deleting index 2 of 10 adds 7.
void TGIFList::Delete(int Index) {
    Items(Index);
    auto item = std::move(FItems[size_t(Index)]);
    countListWork(FItems.size() - size_t(Index) - 1);
    FItems.erase(FItems.begin() + Index);
}

void TGIFList::Clear() {
    // from the back, so that no item moves: a list of many frames goes in time linear in them
    while (!FItems.empty()) Delete(Count() - 1);
}

// Compares pointers only; returns -1 when the item is not in the list.
int TGIFList::IndexOf(const TGIFItem* Item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == Item) return int(i);
    return -1;
}

// Works like Delete, except that ownership passes to the caller instead of ending here.
std::unique_ptr<TGIFItem> TGIFList::Extract(int Index) {
    Items(Index);
    auto item = std::move(FItems[size_t(Index)]);
    countListWork(FItems.size() - size_t(Index) - 1);
    FItems.erase(FItems.begin() + Index);
    return item;
}

void TGIFList::Warning(int Severity, const std::string& Message) {
    if (FImage) FImage->Warning(this, Severity, Message);
}

void TGIFList::SaveToStream(rtl::TStream& Stream) {
    for (auto& i : FItems) i->SaveToStream(Stream);
}

// The static_cast depends on this list holding only extensions.
TGIFExtension* TGIFExtensionList::Extensions(int Index) const { return static_cast<TGIFExtension*>(Items(Index)); }

// The static_cast depends on this list holding only frames.
TGIFSubImage* TGIFImageList::SubImages(int Index) const { return static_cast<TGIFSubImage*>(Items(Index)); }

// Reports progress after each frame, so four frames report 25, 50, 75 and 100.
void TGIFImageList::SaveToStream(rtl::TStream& Stream) {
    for (int i = 0; i < Count(); ++i) {
        Items(i)->SaveToStream(Stream);
        if (FImage) FImage->DoProgress(vcl::TProgressStage::psRunning, (i + 1) * 100 / Count(), sGIFSaving);
    }
}

// Pixels of frames that ended before their data filled them, beyond which no more frames are read.
constexpr int64_t kUndecodedPixels = int64_t(1) << 24;

// Zero bytes between blocks are passed over. Both '!' and ',' start a frame, because a frame's
// extensions come before its descriptor. The introducer is stepped back over so that the frame's
// own reader sees it. The end of the stream ends the list quietly.
void TGIFImageList::LoadFromStream(rtl::TStream& Stream, rtl::TObject*) {
    auto skipZeros = [&]() {
        int b;
        do b = ReadByte(Stream);
        while (b == 0);
        return b;
    };
    int b = skipZeros();
    if (b < 0) return;
    int64_t undecoded = 0;
    while (b != ';') {
        Stream.Seek(-1, TSeekOrigin::soCurrent);
        if (b != '!' && b != ',') {
            Warning(1, sGIFUnknownBlock);
            return;  // the trailer reads this byte and reports it
        }
        auto frame = std::make_unique<TGIFSubImage>(FImage);
        frame->LoadFromStream(Stream);
        int64_t size = Stream.Size();
        if (FImage && size > 0)
            FImage->DoProgress(vcl::TProgressStage::psRunning, int(Stream.Position() * 100 / size), sGIFLoading);
        // A frame whose data ends early keeps what it decoded and reading goes on; but
        // frames declared far larger than their data would cost memory the file does not
        // pay for, so reading stops once such frames hold too many undecoded pixels.
        if (frame->CutShort()) undecoded += int64_t(frame->Width()) * frame->Height();
        // Evaluated before Add moves the frame away. When only the first frame is wanted, the
        // first frame that holds pixels ends the read.
        const bool first = FImage && FImage->FirstFrameOnly && !frame->Empty();
        Add(std::move(frame));
        if (first) return;
        // With the limit at 2^24 pixels, one cut-short frame of 4096 by 4096 adds exactly
        // 16,777,216, which does not yet pass the limit, so a second such frame is needed. Seeking
        // to the end leaves the trailer reader no byte, so it reports nothing.
        if (undecoded > kUndecodedPixels) {
            Stream.Seek(0, TSeekOrigin::soEnd);
            return;
        }
        b = skipZeros();
        if (b < 0) return;
    }
    // Steps back over ';' so that the trailer reader finds it.
    Stream.Seek(-1, TSeekOrigin::soCurrent);
}

// Reads '!'-led extensions until the image separator ',' or the trailer ';'. Any other byte warns
// and ends the loop, and the byte is left for the caller. New extensions are created for Parent
// when it is a frame, and for no frame otherwise.
void TGIFExtensionList::LoadFromStream(rtl::TStream& Stream, rtl::TObject* Parent) {
    auto* frame = dynamic_cast<TGIFSubImage*>(Parent);
    int b = ReadByte(Stream);
    if (b < 0) return;
    while (b != ',' && b != ';') {
        if (b != '!') {
            Warning(1, sGIFInvalidExtensionIntroducer);
            break;
        }
        int64_t afterIntroducer = Stream.Position();
        int label = ReadByte(Stream);
        TGIFExtensionClass cls = label < 0 ? nullptr : FindExtensionClass(uint8_t(label));
        // FindSubClass reads from just past the label and can return a more specific class. The
        // loop ends when it returns the class itself or a class without a finder. A null result
        // falls through to the unknown-extension path: an application block of size 10 with fewer
        // than 10 bytes left, for example.
        while (cls && cls->FindSubClass) {
            Stream.SetPosition(afterIntroducer + 1);
            TGIFExtensionClass sub = cls->FindSubClass(Stream);
            if (sub == cls) break;
            cls = sub;
        }
        // Rewinds to just past the '!'. The known-class path steps back one more byte, because
        // TGIFExtension::LoadFromStream reads and checks the introducer itself.
        Stream.SetPosition(afterIntroducer);
        if (!cls) {
            // A negative label means the stream ended right after '!', and nothing remains to
            // skip.
            if (label < 0) RaiseGIFError(sGIFUnknownExtension);
            // an extension nobody knows: pass over its sub-blocks and go on
            Warning(1, sGIFUnknownExtension);
            // Skips the label byte, then the sub-blocks.
            Stream.Seek(1, TSeekOrigin::soCurrent);
            SkipSubBlocks(Stream);
        } else {
            Stream.Seek(-1, TSeekOrigin::soCurrent);
            std::unique_ptr<TGIFExtension> ext = cls->Create(frame);
            ext->LoadFromStream(Stream);
            Add(std::move(ext));
        }
        b = ReadByte(Stream);
        // At the end of the stream, this returns without stepping back.
        if (b < 0) return;
    }
    // Steps back so that the separator or trailer byte stays in the stream for the frame or list
    // reader.
    Stream.Seek(-1, TSeekOrigin::soCurrent);
}

// ---- TGIFSubImage -------------------------------------------------------------------

TGIFSubImage::TGIFSubImage(TGIFImage* Image) : TGIFItem(Image), FLocalColors(this), FExtensions(Image) {
    // 0x2C is ',', the image separator that the 10-byte descriptor begins with.
    FDescriptor.Separator = 0x2C;
}

// Extensions go first because the graphic control extension's destructor calls back into this
// frame to clear its transparent flag and its control pointer.
TGIFSubImage::~TGIFSubImage() {
    FExtensions.Clear();
    FreeBitmap();
    if (FFramePalette) DeleteObject(FFramePalette);
}

// Setting FNeedMask asks for the mask to be built again for the next rendering.
void TGIFSubImage::FreeBitmap() {
    FBitmap.reset();
    if (FMask) DeleteObject(FMask);
    FMask = nullptr;
    FNeedMask = true;
}

// Extensions are cleared before FControl is reset, because the control extension's destructor
// updates this frame.
void TGIFSubImage::Clear() {
    FExtensions.Clear();
    FLocalColors.Clear();
    FData.reset();
    FDataSize = 0;
    FDescriptor.Width = 0;
    FDescriptor.Height = 0;
    FTransparent = false;
    FCutShort = false;
    FControl = nullptr;
    FreeBitmap();
}

// A frame counts as empty unless it has pixel data and a non-zero width and height.
bool TGIFSubImage::Empty() const { return !(FData && FDataSize > 0 && FDescriptor.Width > 0 && FDescriptor.Height > 0); }

// Index 1 to 4 selects Left, Top, Width or Height; any other index gives 0.
int TGIFSubImage::GetBounds(int Index) const {
    switch (Index) {
        case 1: return FDescriptor.Left;
        case 2: return FDescriptor.Top;
        case 3: return FDescriptor.Width;
        case 4: return FDescriptor.Height;
        default: return 0;
    }
}

// Values are cut to 16 bits: 70000 becomes 4464.
void TGIFSubImage::SetBounds(int Index, int Value) {
    switch (Index) {
        case 1: FDescriptor.Left = uint16_t(Value); break;
        case 2: FDescriptor.Top = uint16_t(Value); break;
        case 3: FDescriptor.Width = uint16_t(Value); break;
        case 4: FDescriptor.Height = uint16_t(Value); break;
        default: break;
    }
}

vcl::TRect TGIFSubImage::BoundsRect() const {
    return vcl::Bounds(FDescriptor.Left, FDescriptor.Top, FDescriptor.Width, FDescriptor.Height);
}

// Bit 0x40 of the descriptor's packed field is the interlace flag.
void TGIFSubImage::SetInterlaced(bool Value) {
    if (Value) FDescriptor.PackedFields |= 0x40;
    else FDescriptor.PackedFields &= uint8_t(~0x40);
}

// Prefers a non-empty local table, then a non-empty global one. With neither, it returns the empty
// local table, so callers always get a map.
TGIFColorMap& TGIFSubImage::ActiveColorMap() {
    if (FLocalColors.Count() > 0) return FLocalColors;
    if (FImage && FImage->GlobalColorMap().Count() > 0) return FImage->GlobalColorMap();
    return FLocalColors;
}

// 2 means the frame needs GIF89a; 1 means GIF87a suffices.
int TGIFSubImage::GetVersion() { return (FLocalColors.Optimized() || FExtensions.Count() > 0) ? 2 : 1; }

// One zeroed byte per pixel, Width times Height, computed in 64 bits: 65535 by 65535 needs no
// overflow check. A zero size leaves no buffer, which makes the frame Empty.
void TGIFSubImage::AllocateData() {
    FData.reset();
    FDataSize = int64_t(FDescriptor.Width) * int64_t(FDescriptor.Height);
    if (FDataSize > 0) {
        FData.reset(static_cast<uint8_t*>(std::calloc(size_t(FDataSize), 1)));
        if (!FData) throw std::bad_alloc();
        AdviseHugePages(FData.get(), size_t(FDataSize));
    }
}

// Checks in order: the rendered bitmap's palette, then the cached frame palette, a web palette, or
// an export of the local table. The frame owns the cached handle. With neither web palette nor
// local table, the image's palette is returned and not cached here.
gdi::HPALETTE TGIFSubImage::GetPalette() {
    if (FBitmap && FBitmap->GetPalette()) return FBitmap->GetPalette();
    if (!FFramePalette) {
        if (FImage && FImage->UsesWebPalette()) FFramePalette = makeWebPalette();
        else if (FLocalColors.Count() > 0) FFramePalette = FLocalColors.ExportPalette();
        else return FImage ? FImage->GetPalette() : nullptr;
    }
    return FFramePalette;
}

// The frame takes over Value and deletes its previous palette. A rendered bitmap with another
// palette is dropped, to be rendered again. The image is marked as having a modified palette and
// is told of the change. Passing the current handle does nothing.
void TGIFSubImage::SetPalette(gdi::HPALETTE Value) {
    if (Value == FFramePalette) return;
    if (FFramePalette) DeleteObject(FFramePalette);
    if (FBitmap && FBitmap->GetPalette() != Value) FreeBitmap();
    FFramePalette = Value;
    if (FImage) {
        FImage->PaletteModified = true;
        FImage->Changed(this);
    }
}

// Renders on first use; an empty frame returns null. The result is an 8-bit bitmap with a
// 256-entry palette from the active table. The buffer starts zeroed, so entries past the table
// stay black. Rows of indices are copied unchanged. FBitmap is set only after a full rendering, so
// a failed one leaves none. EAbort ends with null; other errors are rethrown once progress has
// ended.
vcl::TBitmap* TGIFSubImage::Bitmap() {
    if (FBitmap || Empty()) return FBitmap.get();
    FImage->DoProgress(vcl::TProgressStage::psStarting, 0, sGIFRendering);
    try {
        auto bmp = std::make_unique<vcl::TBitmap>();
        bmp->SetPixelFormat(vcl::TPixelFormat::pf8bit);
        bmp->SetSize(Width(), Height());
        // colour table from the active colours (unused entries black)
        TGIFColorMap& map = ActiveColorMap();
        std::vector<uint8_t> buf(4 + 4 * 256);
        auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = 256;
        for (int i = 0; i < map.Count(); ++i) {
            const uint8_t* e = map.Data() + size_t(i) * 3;
            lp->palPalEntry[i] = PALETTEENTRY{e[0], e[1], e[2], 0};
        }
        bmp->SetPalette(CreatePalette(lp));
        for (int y = 0; y < Height(); ++y) {
            std::memcpy(bmp->ScanLine(y), FData.get() + size_t(y) * Width(), size_t(Width()));
            // Progress is reported on rows 0, 32, 64 and so on.
            if (y % 32 == 0) FImage->DoProgress(vcl::TProgressStage::psRunning, y * 100 / Height(), sGIFRendering);
        }
        FBitmap = std::move(bmp);
    } catch (const rtl::EAbort&) {
        FImage->DoProgress(vcl::TProgressStage::psEnding, 0, sGIFRendering);
        return nullptr;
    } catch (...) {
        FImage->DoProgress(vcl::TProgressStage::psEnding, 0, sGIFRendering);
        throw;
    }
    FImage->DoProgress(vcl::TProgressStage::psEnding, 100, sGIFRendering);
    return FBitmap.get();
}

// Makes a deep copy: the pixel bytes, the local table and, if rendered, the bitmap. Extensions are
// copied by writing the source's to a memory stream and reading them back for this frame, which
// gives new objects tied to this frame. A control extension among them registers itself here. An
// empty source leaves this frame cleared.
void TGIFSubImage::Assign(vcl::TPersistent* Source) {
    if (Source == this) return;
    if (auto* s = dynamic_cast<TGIFSubImage*>(Source)) {
        Clear();
        if (s->Empty()) return;
        FDescriptor = s->FDescriptor;
        FTransparent = s->FTransparent;
        FDataSize = s->FDataSize;
        FData.reset(static_cast<uint8_t*>(std::malloc(size_t(FDataSize))));
        if (!FData) throw std::bad_alloc();
        std::memcpy(FData.get(), s->FData.get(), size_t(FDataSize));
        FLocalColors.Assign(&s->FLocalColors);
        rtl::TMemoryStream m;
        s->FExtensions.SaveToStream(m);
        m.SetPosition(0);
        FExtensions.LoadFromStream(m, this);
        if (s->FBitmap) {
            FBitmap = std::make_unique<vcl::TBitmap>();
            FBitmap->Assign(s->FBitmap.get());
        }
        return;
    }
    if (auto* b = dynamic_cast<vcl::TBitmap*>(Source)) {
        AssignFromBitmap(b);
        return;
    }
    vcl::TPersistent::Assign(Source);
}

// 1-, 4-, 8-bit and device bitmaps are copied unchanged; other formats go through ReduceColors
// with the image's reduction settings. Width and height are cut to 16 bits. Paletted bitmaps take
// their table from the palette and unpack their pixels. Device bitmaps, still pfDevice after the
// copy, take the per-pixel colour path.
void TGIFSubImage::AssignFromBitmap(vcl::TBitmap* Source) {
    Clear();
    if (Source->Empty()) return;
    using PF = vcl::TPixelFormat;
    std::unique_ptr<vcl::TBitmap> bmp;
    PF pf = Source->PixelFormat();
    if (pf == PF::pf1bit || pf == PF::pf4bit || pf == PF::pf8bit || pf == PF::pfDevice) {
        bmp = std::make_unique<vcl::TBitmap>();
        bmp->Assign(Source);
    } else {
        bmp = ReduceColors(Source, FImage->ColorReduction, FImage->DitherMode, FImage->ReductionBits);
    }
    pf = bmp->PixelFormat();
    FDescriptor.Width = uint16_t(bmp->Width());
    FDescriptor.Height = uint16_t(bmp->Height());
    AllocateData();
    FImage->DoProgress(vcl::TProgressStage::psStarting, 0, sGIFConverting);
    try {
        const int h = Height(), w = Width();
        if (pf == PF::pf1bit || pf == PF::pf4bit || pf == PF::pf8bit) {
            int bits = pf == PF::pf1bit ? 1 : pf == PF::pf4bit ? 4 : 8;
            FLocalColors.ImportPalette(bmp->GetPalette());
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = bmp->ScanLine(y);
                uint8_t* d = FData.get() + size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x) {
                    // 4-bit rows keep the even pixel in the high nibble, and 1-bit rows run from
                    // the most significant bit. For x=10 in a 1-bit row, the pixel is bit 5 of
                    // byte 1.
                    int v = bits == 8 ? s[x] : bits == 4 ? ((x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4))
                                                         : ((s[x >> 3] >> (7 - (x & 7))) & 1);
                    d[x] = uint8_t(v);
                }
                if (y % 32 == 0) FImage->DoProgress(vcl::TProgressStage::psRunning, y * 100 / h, sGIFConverting);
            }
        } else {
            // device or true colour: each colour found, or added, in the local table, with a
            // small cache of recent colours searched from the newest
            struct Recent {
                vcl::TColor color;
                int index;
            } cache[8];
            // A ring of the eight latest new colours. newest is the last slot written, and the
            // search runs backwards from it. After nine distinct colours, the slot of the first
            // has been reused.
            int cached = 0, newest = -1;
            vcl::TCanvas* canvas = bmp->Canvas();
            for (int y = 0; y < h; ++y) {
                uint8_t* d = FData.get() + size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x) {
                    vcl::TColor c = canvas->GetPixel(x, y) & 0xFFFFFF;
                    int index = -1;
                    for (int k = 0; k < cached; ++k) {
                        const Recent& r = cache[(newest - k + 8) % 8];
                        if (r.color == c) {
                            index = r.index;
                            break;
                        }
                    }
                    if (index < 0) {
                        // A 257th distinct colour raises overflow. The catch below ends the
                        // progress stage and rethrows it.
                        index = FLocalColors.AddColor(c);
                        newest = (newest + 1) % 8;
                        cache[newest] = Recent{c, index};
                        if (cached < 8) ++cached;
                    }
                    d[x] = uint8_t(index);
                }
                if (y % 32 == 0) FImage->DoProgress(vcl::TProgressStage::psRunning, y * 100 / h, sGIFConverting);
            }
        }
    } catch (...) {
        FImage->DoProgress(vcl::TProgressStage::psEnding, 0, sGIFConverting);
        throw;
    }
    FImage->DoProgress(vcl::TProgressStage::psEnding, 100, sGIFConverting);
    // The converted bitmap is kept as the rendered bitmap, so its palette is the one GetPalette
    // returns first.
    FBitmap = std::move(bmp);
}

// A bitmap target receives the rendered bitmap, which is null for an empty frame.
void TGIFSubImage::AssignTo(vcl::TPersistent* Dest) {
    if (auto* b = dynamic_cast<vcl::TBitmap*>(Dest)) b->Assign(Bitmap());
    else vcl::TPersistent::AssignTo(Dest);
}

// Extensions are read first, then the descriptor. At the end of the stream, or when ';' or 0
// follows the extensions, the frame holds only extensions, and that byte is left in place. A zero
// width or height is replaced by the screen size, with a warning. A false result from
// DecompressSubImage marks the frame as cut short, which the list reader counts.
void TGIFSubImage::LoadFromStream(rtl::TStream& Stream) {
    Clear();
    FExtensions.LoadFromStream(Stream, this);
    int b = ReadByte(Stream);
    if (b < 0) return;
    Stream.Seek(-1, TSeekOrigin::soCurrent);
    if (b == ';' || b == 0) return;
    ReadExact(Stream, &FDescriptor, 10);
    if (FDescriptor.Width == 0 || FDescriptor.Height == 0) {
        FDescriptor.Width = uint16_t(FImage ? FImage->GetWidth() : 0);
        FDescriptor.Height = uint16_t(FImage ? FImage->GetHeight() : 0);
        Warning(1, sGIFImageSizeMismatch);
    }
    if (FDescriptor.PackedFields & 0x80) FLocalColors.LoadFromStream(Stream, 2 << (FDescriptor.PackedFields & 7));
    FCutShort = !DecompressSubImage(*this, Stream);
}

// Extensions are always written, even for an empty frame, which then writes nothing more. With a
// local table, the packed field gets the table flag 0x80, the sort flag 0x20 and the size. Without
// one, only the bits in 0x58 are kept, among them the interlace bit 0x40.
void TGIFSubImage::SaveToStream(rtl::TStream& Stream) {
    FExtensions.SaveToStream(Stream);
    if (Empty()) return;
    if (FLocalColors.Count() > 0) {
        FDescriptor.PackedFields = uint8_t(0x80 | (FLocalColors.Optimized() ? 0x20 : 0) | (BitsPerPixel() - 1));
    } else {
        FDescriptor.PackedFields &= 0x58;
    }
    FDescriptor.Separator = 0x2C;
    Stream.WriteBuffer(&FDescriptor, 10);
    FLocalColors.SaveToStream(Stream);
    CompressSubImage(*this, Stream);
}

// ---- extensions -------------------------------------------------------------------------

namespace {

// The extension classes keyed by label, and the application classes keyed by identifier, both
// guarded by one mutex.
struct Registries {
    std::mutex lock;
    std::vector<TGIFExtensionClass> labels;
    std::vector<std::pair<std::string, TGIFExtensionClass>> apps;
};

// Built on first use with the four standard labels and two application identifiers, both mapped to
// the loop class. It is never freed, so it stays valid as long as the program runs.
Registries& registries() {
    static Registries* r = [] {
        auto* reg = new Registries;
        reg->labels = {TGIFGraphicControlExtension::StaticClass(), TGIFTextExtension::StaticClass(),
                       TGIFCommentExtension::StaticClass(), TGIFApplicationExtension::StaticClass()};
        reg->apps = {{"NETSCAPE2.0", TGIFAppExtNSLoop::StaticClass()}, {"ANIMEXTS1.0", TGIFAppExtNSLoop::StaticClass()}};
        return reg;
    }();
    return *r;
}

// The factory stored in each class record, so that the list reader can build an extension from its
// class alone.
template <class T>
std::unique_ptr<TGIFExtension> create(TGIFSubImage* f) {
    return std::make_unique<T>(f);
}

}  // namespace

// Searches from the newest registration, so a class registered later overrides a built-in one with
// the same label. An unknown label returns null.
TGIFExtensionClass FindExtensionClass(uint8_t Label) {
    auto& r = registries();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto it = r.labels.rbegin(); it != r.labels.rend(); ++it)
        if ((*it)->Label == Label) return *it;
    return nullptr;
}

void RegisterExtensionClass(TGIFExtensionClass Class) {
    auto& r = registries();
    std::lock_guard<std::mutex> g(r.lock);
    r.labels.push_back(Class);
}

void RegisterAppExtension(const std::string& Identifier, TGIFExtensionClass Class) {
    auto& r = registries();
    std::lock_guard<std::mutex> g(r.lock);
    r.apps.emplace_back(Identifier, Class);
}

// Searches from the newest registration as well. The identifier is compared as its 11 raw bytes.
// An unknown identifier yields the unknown-application class, which keeps its data.
TGIFExtensionClass FindAppExtensionClass(const std::string& Identifier) {
    auto& r = registries();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto it = r.apps.rbegin(); it != r.apps.rend(); ++it)
        if (it->first == Identifier) return it->second;
    return TGIFUnknownAppExtension::StaticClass();
}

// The image comes from the frame, so an extension without a frame has no image and its warnings
// are dropped.
TGIFExtension::TGIFExtension(TGIFSubImage* SubImage)
    : TGIFItem(SubImage ? SubImage->Image() : nullptr), FSubImage(SubImage) {}

void TGIFExtension::SaveToStream(rtl::TStream& Stream) {
    WriteByte(Stream, '!');
    WriteByte(Stream, ExtensionLabel());
    SaveBody(Stream);
}

// Raises when the introducer is not '!' or when the label belongs to another class.
void TGIFExtension::LoadFromStream(rtl::TStream& Stream) {
    uint8_t head[2];
    ReadExact(Stream, head, 2);
    if (head[0] != '!') RaiseGIFError(sGIFInvalidExtensionIntroducer);
    if (head[1] != ExtensionLabel()) RaiseGIFError(sGIFExtensionMismatch);
    LoadBody(Stream);
}

TGIFExtensionClass TGIFGraphicControlExtension::StaticClass() {
    static const TGIFExtensionClassInfo info{"TGIFGraphicControlExtension", 0xF9, create<TGIFGraphicControlExtension>,
                                             nullptr};
    return &info;
}

// The first control extension built for a frame becomes that frame's; any later one does not
// replace it.
TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* SubImage) : TGIFExtension(SubImage) {
    if (FSubImage && !FSubImage->GraphicControlExtension()) FSubImage->SetGraphicControlExtension(this);
}

// Clears the frame's transparent flag if this extension had set it, and unregisters itself only
// when it is the frame's control extension.
TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (!FSubImage) return;
    if (Transparent()) FSubImage->SetTransparentFlag(false);
    if (FSubImage->GraphicControlExtension() == this) FSubImage->SetGraphicControlExtension(nullptr);
}

void TGIFGraphicControlExtension::Assign(vcl::TPersistent* Source) {
    if (auto* g = dynamic_cast<TGIFGraphicControlExtension*>(Source)) FGCExtension = g->FGCExtension;
    else vcl::TPersistent::Assign(Source);
}

// Disposal occupies bits 2 to 4. Value is cut to 3 bits, so 2 sets 0x08 after the old 0x1C bits
// are cleared.
void TGIFGraphicControlExtension::SetDisposal(int Value) {
    FGCExtension.PackedFields = uint8_t((FGCExtension.PackedFields & ~0x1C) | ((Value & 7) << 2));
}

// Bit 0 of the packed field is mirrored into the frame's transparent flag.
void TGIFGraphicControlExtension::SetTransparent(bool Value) {
    if (Value) FGCExtension.PackedFields |= 1;
    else FGCExtension.PackedFields &= uint8_t(~1);
    if (FSubImage) FSubImage->SetTransparentFlag(Value);
}

// Checked against the active table only when that table has entries. An out-of-range value warns
// and becomes 0. Without a frame or a table, the value is simply cut to 8 bits.
void TGIFGraphicControlExtension::SetTransparentColorIndex(int Value) {
    if (FSubImage) {
        TGIFColorMap& m = FSubImage->ActiveColorMap();
        if (m.Count() > 0 && (Value < 0 || Value >= m.Count())) {
            Warning(1, sGIFInvalidColorIndex);
            Value = 0;
        }
    }
    FGCExtension.TransparentColorIndex = uint8_t(Value);
}

// Writes the 6-byte record with the block size forced to 4 and the terminator to 0, whatever the
// stored record holds.
void TGIFGraphicControlExtension::SaveBody(rtl::TStream& Stream) {
    TGIFGCERec r = FGCExtension;
    r.BlockSize = 4;
    r.Terminator = 0;
    Stream.WriteBuffer(&r, 6);
}

// A short read warns and keeps the partly filled record.
void TGIFGraphicControlExtension::LoadBody(rtl::TStream& Stream) {
    int64_t n = Stream.Read(&FGCExtension, 6);
    if (n < 6) {
        Warning(1, sGIFPrematureEnd);
        return;
    }
    // The sixth byte is then stepped back over and read by SkipSubBlocks as a sub-block length.
    if (FGCExtension.Terminator != 0) {
        // a longer block than the standard one: pass over the rest
        Stream.Seek(-1, TSeekOrigin::soCurrent);
        SkipSubBlocks(Stream);
    }
    if (FGCExtension.PackedFields & 1 && FSubImage) FSubImage->SetTransparentFlag(true);
}

TGIFExtensionClass TGIFTextExtension::StaticClass() {
    // Label 0x01 is the plain text extension. Its 13-byte header (a size byte of 12) is followed
    // by text sub-blocks.
    static const TGIFExtensionClassInfo info{"TGIFTextExtension", 0x01, create<TGIFTextExtension>, nullptr};
    return &info;
}

TGIFTextExtension::TGIFTextExtension(TGIFSubImage* SubImage) : TGIFExtension(SubImage) {}

void TGIFTextExtension::SaveBody(rtl::TStream& Stream) {
    TGIFPlainTextHeaderRec r = FPlainTextExtension;
    r.BlockSize = 12;
    Stream.WriteBuffer(&r, 13);
    WriteSubBlockStrings(Stream, FText);
}

void TGIFTextExtension::LoadBody(rtl::TStream& Stream) {
    ReadExact(Stream, &FPlainTextExtension, 13);
    ReadSubBlockStrings(Stream, FText);
}

TGIFExtensionClass TGIFCommentExtension::StaticClass() {
    // Label 0xFE is the comment extension, whose body is only sub-blocks of text.
    static const TGIFExtensionClassInfo info{"TGIFCommentExtension", 0xFE, create<TGIFCommentExtension>, nullptr};
    return &info;
}

void TGIFCommentExtension::SaveBody(rtl::TStream& Stream) { WriteSubBlockStrings(Stream, FComment); }
void TGIFCommentExtension::LoadBody(rtl::TStream& Stream) { ReadSubBlockStrings(Stream, FComment); }

namespace {
// Called just past the label. A block size of 10 yields the unknown-application class once 10
// bytes can be read, and null otherwise. A size of 11 looks up the 11-byte identifier. Any other
// size, or a short identifier, rewinds and yields the generic application class.
TGIFExtensionClass appFindSubClass(rtl::TStream& Stream) {
    int64_t pos = Stream.Position();
    int size = ReadByte(Stream);
    if (size == 10) {
        char skip[10];
        if (Stream.Read(skip, 10) != 10) return nullptr;
        return TGIFUnknownAppExtension::StaticClass();
    }
    if (size == 11) {
        char ident[11];
        if (Stream.Read(ident, 11) == 11) return FindAppExtensionClass(std::string(ident, 11));
    }
    Stream.SetPosition(pos);
    return TGIFApplicationExtension::StaticClass();
}
}  // namespace

TGIFExtensionClass TGIFApplicationExtension::StaticClass() {
    // Label 0xFF is the application extension, which uses appFindSubClass to pick a class from its
    // identifier.
    static const TGIFExtensionClassInfo info{"TGIFApplicationExtension", 0xFF, create<TGIFApplicationExtension>,
                                             appFindSubClass};
    return &info;
}

TGIFApplicationExtension::TGIFApplicationExtension(TGIFSubImage* SubImage) : TGIFExtension(SubImage) {
    std::memset(FIdent, 0, sizeof FIdent);
}

// Copies at most 11 bytes and zero-fills the rest, so "ABC" is followed by eight zeros and longer
// text is cut.
void TGIFApplicationExtension::SetIdentifier(const std::string& Value) {
    std::memset(FIdent, 0, sizeof FIdent);
    std::memcpy(FIdent, Value.data(), std::min<size_t>(Value.size(), 11));
}

// Always writes an 11-byte identifier block, whatever block size was read.
void TGIFApplicationExtension::SaveBody(rtl::TStream& Stream) {
    WriteByte(Stream, 11);
    Stream.WriteBuffer(FIdent, 11);
    SaveData(Stream);
}

// Sizes below 10 raise. Eleven bytes are read in every case, then the seek evens out the
// difference: a size of 10 seeks back one byte, and a size of 12 skips one.
void TGIFApplicationExtension::LoadBody(rtl::TStream& Stream) {
    uint8_t size;
    ReadExact(Stream, &size, 1);
    if (size < 10) RaiseGIFError(sGIFUnsupportedAppBlockSize);
    ReadExact(Stream, FIdent, 11);
    Stream.Seek(int64_t(size) - 11, TSeekOrigin::soCurrent);
    LoadData(Stream);
}

// The generic class keeps no data, so it writes only the terminator and skips the data it reads.
void TGIFApplicationExtension::SaveData(rtl::TStream& Stream) { WriteByte(Stream, 0); }
void TGIFApplicationExtension::LoadData(rtl::TStream& Stream) { SkipSubBlocks(Stream); }

TGIFExtensionClass TGIFAppExtNSLoop::StaticClass() {
    static const TGIFExtensionClassInfo info{"TGIFAppExtNSLoop", 0xFF, create<TGIFAppExtNSLoop>, appFindSubClass};
    return &info;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* SubImage) : TGIFApplicationExtension(SubImage) {
    SetIdentifier("NETSCAPE2.0");
}

// Sub-block of length 3, id 1, then the loop count low byte first, then the terminator. FLoops
// 0x0102 gives 3, 1, 2, 1, 0.
void TGIFAppExtNSLoop::SaveData(rtl::TStream& Stream) {
    uint8_t d[5] = {3, 1, uint8_t(FLoops), uint8_t(FLoops >> 8), 0};
    Stream.WriteBuffer(d, 5);
}

// A length byte is at most 255, so d always fits. Each sub-block that is not the 3-byte loop block
// warns and is passed over.
void TGIFAppExtNSLoop::LoadData(rtl::TStream& Stream) {
    // the loop sub-block (1, count); other sub-blocks (such as buffering hints) are passed over
    for (;;) {
        int n = ReadByte(Stream);
        if (n <= 0) return;
        uint8_t d[255];
        if (Stream.Read(d, n) != n) {
            Warning(1, sGIFPrematureEnd);
            return;
        }
        if (n == 3 && d[0] == 1) FLoops = uint16_t(d[1] | (d[2] << 8));
        else Warning(1, sGIFInvalidData);
    }
}

TGIFExtensionClass TGIFUnknownAppExtension::StaticClass() {
    static const TGIFExtensionClassInfo info{"TGIFUnknownAppExtension", 0xFF, create<TGIFUnknownAppExtension>,
                                             appFindSubClass};
    return &info;
}

// Empty blocks are skipped, and each remaining block is written with its length ahead of it.
void TGIFUnknownAppExtension::SaveData(rtl::TStream& Stream) {
    for (auto& b : FBlocks) {
        if (b.Data.empty()) continue;
        WriteByte(Stream, uint8_t(b.Data.size()));
        Stream.WriteBuffer(b.Data.data(), int64_t(b.Data.size()));
    }
    WriteByte(Stream, 0);
}

// Each sub-block is kept as read. A short read keeps the bytes that came and stops.
void TGIFUnknownAppExtension::LoadData(rtl::TStream& Stream) {
    FBlocks.clear();
    for (;;) {
        int n = ReadByte(Stream);
        if (n <= 0) return;
        TGIFBlock b;
        b.Data.resize(size_t(n));
        int64_t got = Stream.Read(b.Data.data(), n);
        b.Data.resize(size_t(std::max<int64_t>(got, 0)));
        if (!b.Data.empty()) FBlocks.push_back(std::move(b));
        if (got < n) return;
    }
}

// ---- trailer ------------------------------------------------------------------------

void TGIFTrailer::SaveToStream(rtl::TStream& Stream) { WriteByte(Stream, ';'); }

// A stream that ends before the trailer passes without a warning; only a wrong byte warns.
void TGIFTrailer::LoadFromStream(rtl::TStream& Stream) {
    int b = ReadByte(Stream);
    if (b >= 0 && b != ';') Warning(1, sGIFInvalidTrailer);
}

// ---- TGIFImage ---------------------------------------------------------------------

VCL_IMPLEMENT_GRAPHIC_CLASS(TGIFImage, vcl::TGraphic, new TGIFImage)

TGIFImage::TGIFImage() : FFrameList(this), FScreen(this) { Clear(); }

// Stops drawing before freeing the composed bitmap and frames, then deletes the palette handle
// this image owns.
TGIFImage::~TGIFImage() {
    StopDrawing(true);
    FComposedBitmap.reset();
    FFrameList.Clear();
    FScreen.ColorMap().Clear();
    if (FPaletteHandle) DeleteObject(FPaletteHandle);
}

void TGIFImage::Warning(rtl::TObject* Sender, int Severity, const std::string& Message) {
    if (OnWarning) OnWarning(Sender, Severity, Message);
}

// The percentage is clamped to 0 to 100, so 150 is reported as 100.
void TGIFImage::DoProgress(vcl::TProgressStage Stage, int Percent, const std::string& Msg) {
    Progress(this, Stage, uint8_t(std::clamp(Percent, 0, 100)), false, vcl::TRect{}, Msg);
}

// SetPalette with null deletes the cached palette handle.
void TGIFImage::Clear() {
    StopDrawing();
    FComposedBitmap.reset();
    FFrameList.Clear();
    FScreen.Clear();
    SetPalette(nullptr);
}

void TGIFImage::FreeBitmap() { FComposedBitmap.reset(); }

// The largest of the global table's bits minus one and each frame's resolution, never below 0.
int TGIFImage::ColorResolution() {
    int r = FScreen.ColorMap().BitsPerPixel() - 1;
    for (int i = 0; i < FFrameList.Count(); ++i) r = std::max(r, FFrameList.SubImages(i)->ColorResolution());
    return std::max(r, 0);
}

// While saving, returns the value fixed when the save began; otherwise it is computed from the
// global table and every frame.
int TGIFImage::BitsPerPixel() {
    if (FSavingBitsPerPixel >= 0) return FSavingBitsPerPixel;
    int b = FScreen.ColorMap().BitsPerPixel();
    for (int i = 0; i < FFrameList.Count(); ++i) b = std::max(b, FFrameList.SubImages(i)->BitsPerPixel());
    return b;
}

// Needs dfWebPalette. With dfWebPaletteOnPaletteDisplay as well, it applies only on displays of at
// most 8 bits, so on a 32-bit display it is off.
bool TGIFImage::UsesWebPalette() const {
    if (!(DrawOptions & dfWebPalette)) return false;
    return !((DrawOptions & dfWebPaletteOnPaletteDisplay) && GIFScreenBitsPerPixel() > 8);
}

// Refuses a width below any frame's right edge: a frame at left 10 with width 100 needs at least
// 110. The value is cut to 16 bits, and the composed bitmap is dropped.
void TGIFImage::SetWidth(int Value) {
    for (int i = 0; i < FFrameList.Count(); ++i) {
        TGIFSubImage* f = FFrameList.SubImages(i);
        if (f->Left() + f->Width() > Value) RaiseGIFError(sGIFImageWidthTooSmall);
    }
    FScreen.Descriptor.ScreenWidth = uint16_t(Value);
    FComposedBitmap.reset();
    Changed(this);
}

// Refuses a height below any frame's bottom edge, as SetWidth does for width.
void TGIFImage::SetHeight(int Value) {
    for (int i = 0; i < FFrameList.Count(); ++i) {
        TGIFSubImage* f = FFrameList.SubImages(i);
        if (f->Top() + f->Height() > Value) RaiseGIFError(sGIFImageHeightTooSmall);
    }
    FScreen.Descriptor.ScreenHeight = uint16_t(Value);
    FComposedBitmap.reset();
    Changed(this);
}

// A TGIFSubImage pointer is taken over and will be deleted with the list. A TBitmap is converted
// into a new frame, and anything else raises. The screen grows to fit the frame, capped at 65535,
// with warnings: a frame at left 20 with width 300 on a 256-wide screen makes it 320.
int TGIFImage::AddFrame(vcl::TPersistent* Source) {
    std::unique_ptr<TGIFSubImage> frame;
    if (auto* s = dynamic_cast<TGIFSubImage*>(Source)) {
        frame.reset(s);  // the image takes the frame over
    } else if (auto* b = dynamic_cast<vcl::TBitmap*>(Source)) {
        frame = std::make_unique<TGIFSubImage>(this);
        frame->Assign(b);
    } else {
        RaiseGIFError(sGIFUnsupportedClass);
    }
    TGIFSubImage* f = frame.get();
    int index = FFrameList.Add(std::move(frame));
    bool grown = false;
    if (f->Left() + f->Width() > GetWidth()) {
        FScreen.Descriptor.ScreenWidth = uint16_t(std::min(f->Left() + f->Width(), 65535));
        Warning(this, 1, sGIFImageWidthTooSmall);
        grown = true;
    }
    if (f->Top() + f->Height() > GetHeight()) {
        FScreen.Descriptor.ScreenHeight = uint16_t(std::min(f->Top() + f->Height(), 65535));
        Warning(this, 1, sGIFImageHeightTooSmall);
        grown = true;
    }
    if (grown) {
        Warning(f, 1, sGIFImageSizeMismatch);
        FComposedBitmap.reset();
        Changed(this);
    }
    return index;
}

// Checks in order: the composed bitmap's palette, the cached handle, a web palette, or the global
// table, each of the last two cached. Failing those, it takes the first frame's palette, which
// that frame owns. The guard stops a loop: a frame without colours asks the image, which asks the
// first frame again, and that nested call raises.
gdi::HPALETTE TGIFImage::GetPalette() {
    if (FInGetPalette) RaiseGIFError(sGIFNoColorTable);
    FInGetPalette = true;
    rtl::ScopeGuard reset([this] { FInGetPalette = false; });
    if (FComposedBitmap && FComposedBitmap->GetPalette()) return FComposedBitmap->GetPalette();
    if (FPaletteHandle) return FPaletteHandle;
    if (UsesWebPalette()) return FPaletteHandle = makeWebPalette();
    if (FScreen.ColorMap().Count() > 0) return FPaletteHandle = FScreen.ColorMap().ExportPalette();
    if (FFrameList.Count() > 0) return FFrameList.SubImages(0)->GetPalette();
    return nullptr;
}

// The image takes over Value and deletes its old handle. When a composed bitmap holds another
// palette, drawing stops, the bitmap is dropped, the palette is marked modified and a change is
// reported.
void TGIFImage::SetPalette(gdi::HPALETTE Value) {
    if (Value == FPaletteHandle) return;
    if (FPaletteHandle) DeleteObject(FPaletteHandle);
    FPaletteHandle = nullptr;
    if (FComposedBitmap && FComposedBitmap->GetPalette() != Value) {
        StopDrawing();
        FComposedBitmap.reset();
        FPaletteHandle = Value;
        PaletteModified = true;
        Changed(this);
    } else {
        FPaletteHandle = Value;
    }
}

// Null clears the image. For another GIF image, the screen and settings are copied and each frame
// is deep-copied and added, while the source's progress and warning handlers receive the events.
void TGIFImage::Assign(vcl::TPersistent* Source) {
    if (Source == this) return;
    if (!Source) {
        Clear();
        return;
    }
    if (auto* g = dynamic_cast<TGIFImage*>(Source)) {
        Clear();
        auto saveProgress = OnProgress;
        auto saveWarning = OnWarning;
        OnProgress = g->OnProgress;
        OnWarning = g->OnWarning;
        DoProgress(vcl::TProgressStage::psStarting, 0, sGIFCopying);
        try {
            FScreen.Assign(&g->FScreen);
            ThreadPriority = g->ThreadPriority;
            BackgroundColor = g->BackgroundColor;
            DrawOptions = g->DrawOptions;
            ColorReduction = g->ColorReduction;
            DitherMode = g->DitherMode;
            int n = g->FFrameList.Count();
            for (int i = 0; i < n; ++i) {
                auto f = std::make_unique<TGIFSubImage>(this);
                f->Assign(g->FFrameList.SubImages(i));
                // AddFrame takes over the released frame.
                AddFrame(f.release());
                DoProgress(vcl::TProgressStage::psRunning, (i + 1) * 100 / n, sGIFCopying);
            }
        } catch (...) {
            DoProgress(vcl::TProgressStage::psEnding, 0, sGIFCopying);
            OnProgress = nullptr;
            OnWarning = nullptr;
            throw;
        }
        DoProgress(vcl::TProgressStage::psEnding, 100, sGIFCopying);
        OnProgress = nullptr;
        OnWarning = nullptr;
        (void)saveProgress;
        (void)saveWarning;
        Changed(this);
        return;
    }
    if (auto* b = dynamic_cast<vcl::TBitmap*>(Source)) {
        Clear();
        AddFrame(b);
        Changed(this);
        return;
    }
    // Other graphics become one 8-bit frame. Icons are drawn first and assigned if drawing throws;
    // other graphics are assigned first and drawn if that throws. AddFrame copies tmp into a new
    // frame, so the local may go.
    if (auto* gr = dynamic_cast<vcl::TGraphic*>(Source)) {
        Clear();
        vcl::TBitmap tmp;
        auto drawOn = [&] {
            tmp.SetPixelFormat(vcl::TPixelFormat::pf8bit);
            tmp.SetSize(gr->Width(), gr->Height());
            gr->Draw(tmp.Canvas(), vcl::Rect(0, 0, gr->Width(), gr->Height()));
        };
        if (dynamic_cast<vcl::TIcon*>(gr)) {
            try {
                drawOn();
            } catch (const rtl::Exception&) {
                tmp.Assign(gr);
            }
        } else {
            try {
                tmp.Assign(gr);
            } catch (const rtl::Exception&) {
                drawOn();
            }
        }
        AddFrame(&tmp);
        Changed(this);
        return;
    }
    vcl::TGraphic::Assign(Source);
}

void TGIFImage::AssignTo(vcl::TPersistent* Dest) {
    if (auto* b = dynamic_cast<vcl::TBitmap*>(Dest)) b->Assign(Bitmap());
    else vcl::TGraphic::AssignTo(Dest);
}

// Only the first frame is composed. When it covers the whole screen, its bitmap is copied.
// Otherwise a screen-sized 8-bit bitmap gets a fresh copy of the image palette and the frame is
// stretched into its bounds. An empty image returns null. Changes to the result are reported as
// changes of the image.
vcl::TBitmap* TGIFImage::Bitmap() {
    if (GetEmpty()) return nullptr;
    if (FComposedBitmap) return FComposedBitmap.get();
    // the composed view has the screen's size, which a file declares freely
    if (!gdi::PictureSizeAllowed(GetWidth(), GetHeight())) RaiseGIFError(sGIFImageTooLarge);
    TGIFSubImage* f = FFrameList.SubImages(0);
    auto bmp = std::make_unique<vcl::TBitmap>();
    if (f->Left() == 0 && f->Top() == 0 && f->Width() == GetWidth() && f->Height() == GetHeight() && f->Bitmap()) {
        bmp->Assign(f->Bitmap());
    } else {
        bmp->SetPixelFormat(vcl::TPixelFormat::pf8bit);
        bmp->SetSize(GetWidth(), GetHeight());
        if (HPALETTE p = GetPalette()) {
            UINT n = GetPaletteEntries(p, 0, 0, nullptr);
            std::vector<uint8_t> buf(4 + 4 * size_t(n));
            auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
            lp->palVersion = 0x300;
            lp->palNumEntries = WORD(n);
            GetPaletteEntries(p, 0, n, lp->palPalEntry);
            bmp->SetPalette(CreatePalette(lp));
        }
        if (vcl::TBitmap* fb = f->Bitmap()) bmp->Canvas()->StretchDraw(f->BoundsRect(), fb);
    }
    bmp->OnChange = [this](rtl::TObject* s) { Changed(s); };
    FComposedBitmap = std::move(bmp);
    return FComposedBitmap.get();
}

// Draw belongs to the drawing unit (gifpaint.cpp), which builds on this one.

void TGIFImage::LoadFromStream(rtl::TStream& Source) {
    // Clear runs inside the try, so a failure still ends the progress stage. The screen, the
    // frames and then the trailer are read through the buffered reader.
    DoProgress(vcl::TProgressStage::psStarting, 0, sGIFLoading);
    try {
        // the reader takes a byte or a sub-block at a time
        TFileReadBuffer buffered(Source);
        rtl::TStream& Stream = buffered.Stream();
        Clear();
        FScreen.LoadFromStream(Stream);
        FFrameList.LoadFromStream(Stream, this);
        // a load of the first frame alone ends there
        const bool stopped = FirstFrameOnly && FFrameList.Count() > 0 && !FFrameList.SubImages(FFrameList.Count() - 1)->Empty();
        TGIFTrailer trailer(this);
        if (!stopped) trailer.LoadFromStream(Stream);
    } catch (...) {
        DoProgress(vcl::TProgressStage::psEnding, 0, sGIFLoading);
        throw;
    }
    DoProgress(vcl::TProgressStage::psEnding, 100, sGIFLoading);
    Changed(this);
}

// The guard resets the saved depth to -1 when the save ends, even when it throws.
void TGIFImage::SaveToStream(rtl::TStream& Stream) {
    DoProgress(vcl::TProgressStage::psStarting, 0, sGIFSaving);
    // every frame without a local table asks for it: taken once, not once a frame
    FSavingBitsPerPixel = BitsPerPixel();
    rtl::ScopeGuard saved([this] { FSavingBitsPerPixel = -1; });
    try {
        FScreen.SaveToStream(Stream);
        FFrameList.SaveToStream(Stream);
        TGIFTrailer trailer(this);
        trailer.SaveToStream(Stream);
    } catch (...) {
        DoProgress(vcl::TProgressStage::psEnding, 0, sGIFSaving);
        throw;
    }
    DoProgress(vcl::TProgressStage::psEnding, 100, sGIFSaving);
}

// Prefers GIF bytes on the clipboard. Otherwise the given format is loaded as a bitmap and
// converted through Assign.
void TGIFImage::LoadFromClipboardFormat(uint16_t AFormat, vcl::THandle AData, gdi::HPALETTE APalette) {
    std::vector<uint8_t> gif;
    if (GetClipboardData(CF_GIF(), gif)) {
        rtl::TBytesStream s(gif.data(), int64_t(gif.size()));
        LoadFromStream(s);
        return;
    }
    vcl::TBitmap b;
    b.LoadFromClipboardFormat(AFormat, AData, APalette);
    Assign(&b);
}

// An empty image puts nothing on the clipboard. Otherwise the composed bitmap fills the given
// format, and the full GIF stream is added under CF_GIF.
void TGIFImage::SaveToClipboardFormat(uint16_t& AFormat, vcl::THandle& AData, gdi::HPALETTE& APalette) {
    if (GetEmpty()) return;
    Bitmap()->SaveToClipboardFormat(AFormat, AData, APalette);
    rtl::TMemoryStream s;
    SaveToStream(s);
    SetClipboardData(CF_GIF(), s.Bytes());
}

}  // namespace imaging
