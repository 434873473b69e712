// GIF pictures as the tree of objects a GIF file consists of: the screen header with its
// global colour table, frames with descriptors, local colour tables, decoded pixel indices
// and extensions. Files are read leniently (irregularities become warnings) and written
// back without loss.
#pragma once

#include <cstdlib>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/rtl/classes.h"
#include "platform/graphics/graphics.h"

namespace imaging {

RTL_EXCEPTION(GIFException, vcl::EInvalidGraphic);
[[noreturn]] void RaiseGIFError(const std::string& Message);

// The unit's messages.
extern const char* const sGIFRendering;
extern const char* const sGIFCopying;
extern const char* const sGIFUnknownBlock;
extern const char* const sGIFUnsupportedClass;
extern const char* const sGIFInvalidData;
extern const char* const sGIFImageHeightTooSmall;
extern const char* const sGIFImageWidthTooSmall;
extern const char* const sGIFImageSizeMismatch;
extern const char* const sGIFNoColorTable;
extern const char* const sGIFUnsupportedPixelFormat;
extern const char* const sGIFImageHasNoDIB;
extern const char* const sGIFInvalidStream;
extern const char* const sGIFColorNotInTable;
extern const char* const sGIFColorTableEmpty;
extern const char* const sGIFImageDescription;
extern const char* const sGIFLoading;
extern const char* const sGIFSaving;
extern const char* const sGIFConverting;
extern const char* const sGIFPrematureEnd;
extern const char* const sGIFColorTableOverflow;
extern const char* const sGIFInvalidColorIndex;
extern const char* const sGIFUnsupportedVersion;
extern const char* const sGIFInvalidSignature;
extern const char* const sGIFUnknownExtension;
extern const char* const sGIFInvalidExtensionIntroducer;
extern const char* const sGIFOutOfMemoryDIB;
extern const char* const sGIFDIBCreate;
extern const char* const sGIFDecodeUnderrun;
extern const char* const sGIFDecodeCircular;
extern const char* const sGIFInvalidTrailer;
extern const char* const sGIFExtensionMismatch;
extern const char* const sGIFUnsupportedAppBlockSize;
extern const char* const sGIFImageTooLarge;

// The registered clipboard format "GIF Image".
uint16_t CF_GIF();

using TGIFWarning = std::function<void(rtl::TObject* Sender, int Severity, const std::string& Message)>;

// Drawing options (TGIFImage::DrawOptions bits).
enum TGIFDrawOption : uint16_t {
    dfThreaded = 1 << 0,
    dfTransparent = 1 << 1,
    dfAnimate = 1 << 2,
    dfLoop = 1 << 3,
    dfLoopForever = 1 << 4,
    dfCheckCanvas = 1 << 5,
    dfDirect = 1 << 6,
    dfClearAtLoopStart = 1 << 7,
    dfTile = 1 << 8,
    dfWebPalette = 1 << 9,
    dfWebPaletteOnPaletteDisplay = 1 << 10,
};
constexpr uint16_t GIFDefaultDrawOptions = 0x060F;

class TGIFImage;
class TGIFSubImage;
class TGIFHeader;

class TGIFItem : public vcl::TPersistent {
public:
    explicit TGIFItem(TGIFImage* Image) : FImage(Image) {}
    std::string ClassName() const override { return "TGIFItem"; }
    TGIFImage* Image() const { return FImage; }
    virtual int GetVersion() { return 1; }  // 1 = 87a, 2 = 89a
    virtual void Warning(int Severity, const std::string& Message);
    virtual void SaveToStream(rtl::TStream& Stream) = 0;
    virtual void LoadFromStream(rtl::TStream& Stream) = 0;
    virtual void LoadFromFile(const std::string& FileName);

protected:
    TGIFImage* FImage;
};

// A table of up to 256 colours, each red, green, blue.
class TGIFColorMap : public vcl::TPersistent {
public:
    std::string ClassName() const override { return "TGIFColorMap"; }
    void Assign(vcl::TPersistent* Source) override;
    virtual void Warning(int Severity, const std::string& Message) = 0;
    virtual void Changed() = 0;
    virtual bool Optimize() = 0;

    void Clear();
    void Reserve(int Count);
    // Colours are TColor values (red in the low byte).
    int IndexOfColor(vcl::TColor Color) const;
    int AddColor(vcl::TColor Color);
    vcl::TColor GetColor(int Index);
    void SetColor(int Index, vcl::TColor Color);
    void ImportPalette(gdi::HPALETTE Palette);
    gdi::HPALETTE ExportPalette() const;
    int BitsPerPixel() const;
    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }
    bool Optimized() const { return FOptimized; }
    void SetOptimized(bool v) { FOptimized = v; }
    const uint8_t* Data() const { return FColors.data(); }
    // reordering by use in a frame's data; with Trim unused colours are dropped
    bool DoOptimize(TGIFSubImage* Frame, bool Trim);

    void LoadFromStream(rtl::TStream& Stream, int Count);
    void SaveToStream(rtl::TStream& Stream);

protected:
    std::vector<uint8_t> FColors;  // 3 bytes per entry, FCapacity entries
    int FCount = 0;
    int FCapacity = 0;
    bool FOptimized = false;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* Header) : FHeader(Header) {}
    std::string ClassName() const override { return "TGIFGlobalColorMap"; }
    void Warning(int Severity, const std::string& Message) override;
    void Changed() override;
    bool Optimize() override;

private:
    TGIFHeader* FHeader;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* SubImage) : FSubImage(SubImage) {}
    std::string ClassName() const override { return "TGIFLocalColorMap"; }
    void Warning(int Severity, const std::string& Message) override;
    void Changed() override;
    bool Optimize() override;

private:
    TGIFSubImage* FSubImage;
};

#pragma pack(push, 1)
struct TLogicalScreenDescriptor {
    uint16_t ScreenWidth;
    uint16_t ScreenHeight;
    uint8_t PackedFields;
    uint8_t BackgroundColorIndex;
    uint8_t AspectRatio;
};
struct TImageDescriptor {
    uint8_t Separator;
    uint16_t Left;
    uint16_t Top;
    uint16_t Width;
    uint16_t Height;
    uint8_t PackedFields;
};
#pragma pack(pop)
static_assert(sizeof(TLogicalScreenDescriptor) == 7);
static_assert(sizeof(TImageDescriptor) == 10);

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* Image);
    std::string ClassName() const override { return "TGIFHeader"; }
    void Assign(vcl::TPersistent* Source) override;
    void SaveToStream(rtl::TStream& Stream) override;
    void LoadFromStream(rtl::TStream& Stream) override;
    void Clear();
    // bit 7, colour resolution, sorted flag and table size from the colour tables
    void Prepare();

    TLogicalScreenDescriptor Descriptor{};
    TGIFGlobalColorMap& ColorMap() { return FColorMap; }
    int Width() const { return Descriptor.ScreenWidth; }
    int Height() const { return Descriptor.ScreenHeight; }
    int BackgroundColorIndex() const { return Descriptor.BackgroundColorIndex; }
    vcl::TColor BackgroundColor();
    std::string Version;  // as read, "87a" or "89a"

private:
    TGIFGlobalColorMap FColorMap;
};

class TGIFExtension;
class TGIFGraphicControlExtension;

// Items of GIF lists visited by index or moved by a deletion, over the whole process: tests
// bound the work of a path over many frames with it.
uint64_t GIFListWork();

// A list of owned items.
class TGIFList : public vcl::TPersistent {
public:
    explicit TGIFList(TGIFImage* Image) : FImage(Image) {}
    std::string ClassName() const override { return "TGIFList"; }
    int Count() const { return int(FItems.size()); }
    TGIFItem* Items(int Index) const;
    int Add(std::unique_ptr<TGIFItem> Item);
    void Delete(int Index);
    void Clear();
    int IndexOf(const TGIFItem* Item) const;
    std::unique_ptr<TGIFItem> Extract(int Index);
    virtual void Warning(int Severity, const std::string& Message);
    virtual void SaveToStream(rtl::TStream& Stream);
    virtual void LoadFromStream(rtl::TStream& Stream, rtl::TObject* Parent) = 0;
    TGIFImage* Image() const { return FImage; }

protected:
    TGIFImage* FImage;
    std::vector<std::unique_ptr<TGIFItem>> FItems;
};

class TGIFExtensionList : public TGIFList {
public:
    using TGIFList::TGIFList;
    std::string ClassName() const override { return "TGIFExtensionList"; }
    TGIFExtension* Extensions(int Index) const;
    void LoadFromStream(rtl::TStream& Stream, rtl::TObject* Parent) override;
};

class TGIFImageList : public TGIFList {
public:
    using TGIFList::TGIFList;
    std::string ClassName() const override { return "TGIFImageList"; }
    TGIFSubImage* SubImages(int Index) const;
    void LoadFromStream(rtl::TStream& Stream, rtl::TObject* Parent) override;
    void SaveToStream(rtl::TStream& Stream) override;
};

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* Image);
    ~TGIFSubImage() override;
    std::string ClassName() const override { return "TGIFSubImage"; }
    void Assign(vcl::TPersistent* Source) override;
    int GetVersion() override;
    void SaveToStream(rtl::TStream& Stream) override;
    void LoadFromStream(rtl::TStream& Stream) override;

    void Clear();
    bool Empty() const;
    int Left() const { return FDescriptor.Left; }
    int Top() const { return FDescriptor.Top; }
    int Width() const { return FDescriptor.Width; }
    int Height() const { return FDescriptor.Height; }
    int GetBounds(int Index) const;
    void SetBounds(int Index, int Value);
    vcl::TRect BoundsRect() const;
    bool Interlaced() const { return (FDescriptor.PackedFields & 0x40) != 0; }
    void SetInterlaced(bool Value);
    int BitsPerPixel() const { return FLocalColors.BitsPerPixel(); }
    int ColorResolution() const { return BitsPerPixel() - 1; }
    TGIFColorMap& ActiveColorMap();
    TGIFLocalColorMap& ColorMap() { return FLocalColors; }
    TGIFExtensionList& Extensions() { return FExtensions; }
    TImageDescriptor& Descriptor() { return FDescriptor; }
    bool Transparent() const { return FTransparent; }
    void SetTransparentFlag(bool Value) { FTransparent = Value; }
    TGIFGraphicControlExtension* GraphicControlExtension() const { return FControl; }
    void SetGraphicControlExtension(TGIFGraphicControlExtension* Value) { FControl = Value; }
    // the decoded pixel indices, Width x Height bytes, rows top to bottom
    uint8_t* Data() const { return FData.get(); }
    int64_t DataSize() const { return FDataSize; }
    void AllocateData();
    uint8_t Pixel(int X, int Y) const { return FData[size_t(Y) * FDescriptor.Width + size_t(X)]; }
    // The frame as an 8-bit bitmap with the frame's palette, built on first use.
    vcl::TBitmap* Bitmap();
    gdi::HPALETTE GetPalette();
    void SetPalette(gdi::HPALETTE Value);
    // drops the frame's rendering caches
    void FreeBitmap();
    bool HasBitmap() const { return FBitmap != nullptr; }
    // Whether the last load found less image data than the frame has pixels.
    bool CutShort() const { return FCutShort; }

protected:
    void AssignTo(vcl::TPersistent* Dest) override;

private:
    friend class TGIFImage;
    bool FCutShort = false;
    void AssignFromBitmap(vcl::TBitmap* Source);
    std::unique_ptr<vcl::TBitmap> FBitmap;
    gdi::HBITMAP FMask = nullptr;
    bool FNeedMask = true;
    gdi::HPALETTE FFramePalette = nullptr;
    // from calloc: a large frame's memory comes zeroed without being written
    struct TFreeBlock {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], TFreeBlock> FData;
    int64_t FDataSize = 0;
    TGIFLocalColorMap FLocalColors;
    TImageDescriptor FDescriptor{};
    TGIFExtensionList FExtensions;
    bool FTransparent = false;
    TGIFGraphicControlExtension* FControl = nullptr;
};

// ---- extensions ----------------------------------------------------------------------

class TGIFExtension;
using TGIFExtensionClass = const struct TGIFExtensionClassInfo*;
struct TGIFExtensionClassInfo {
    const char* Name;
    uint8_t Label;
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* Frame);
    // looks further at the stream (positioned after the label) for a more precise class
    TGIFExtensionClass (*FindSubClass)(rtl::TStream& Stream);
};

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* SubImage);
    std::string ClassName() const override { return "TGIFExtension"; }
    int GetVersion() override { return 2; }
    virtual uint8_t ExtensionLabel() const = 0;
    virtual TGIFExtensionClass ExtensionClass() const = 0;
    TGIFSubImage* SubImage() const { return FSubImage; }
    void SaveToStream(rtl::TStream& Stream) override;
    void LoadFromStream(rtl::TStream& Stream) override;

protected:
    virtual void SaveBody(rtl::TStream& Stream) = 0;
    virtual void LoadBody(rtl::TStream& Stream) = 0;
    TGIFSubImage* FSubImage;
};

// The class registered for a label (the last registration wins), or none.
TGIFExtensionClass FindExtensionClass(uint8_t Label);
void RegisterExtensionClass(TGIFExtensionClass Class);

#pragma pack(push, 1)
struct TGIFGCERec {
    uint8_t BlockSize;
    uint8_t PackedFields;
    uint16_t DelayTime;
    uint8_t TransparentColorIndex;
    uint8_t Terminator;
};
struct TGIFPlainTextHeaderRec {
    uint8_t BlockSize;
    uint16_t Left, Top, Width, Height;
    uint8_t CellWidth, CellHeight;
    uint8_t TextFGColorIndex, TextBGColorIndex;
};
#pragma pack(pop)
static_assert(sizeof(TGIFGCERec) == 6);
static_assert(sizeof(TGIFPlainTextHeaderRec) == 13);

// What becomes of a frame's area once the frame has been shown (bits 2-4 of the graphic
// control extension's packed byte; 4 to 7 are undefined and draw nothing).
enum TGIFDisposal : int {
    gdNotSpecified = 0,       // left as it is
    gdKeep = 1,               // left as it is
    gdRestoreBackground = 2,  // cleared to the background
    gdRestorePrevious = 3,    // put back as it was before the frame
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    explicit TGIFGraphicControlExtension(TGIFSubImage* SubImage);
    ~TGIFGraphicControlExtension() override;
    std::string ClassName() const override { return "TGIFGraphicControlExtension"; }
    static TGIFExtensionClass StaticClass();
    TGIFExtensionClass ExtensionClass() const override { return StaticClass(); }
    uint8_t ExtensionLabel() const override { return 0xF9; }
    void Assign(vcl::TPersistent* Source) override;

    TGIFDisposal Disposal() const { return TGIFDisposal((FGCExtension.PackedFields >> 2) & 7); }
    void SetDisposal(int Value);
    bool Transparent() const { return FGCExtension.PackedFields & 1; }
    void SetTransparent(bool Value);
    int TransparentColorIndex() const { return FGCExtension.TransparentColorIndex; }
    void SetTransparentColorIndex(int Value);
    int Delay() const { return FGCExtension.DelayTime; }
    void SetDelay(int Value) { FGCExtension.DelayTime = uint16_t(Value); }
    bool UserInput() const { return FGCExtension.PackedFields & 2; }
    TGIFGCERec& Record() { return FGCExtension; }

protected:
    void SaveBody(rtl::TStream& Stream) override;
    void LoadBody(rtl::TStream& Stream) override;

private:
    TGIFGCERec FGCExtension{4, 0, 0, 0, 0};
};

class TGIFTextExtension : public TGIFExtension {
public:
    explicit TGIFTextExtension(TGIFSubImage* SubImage);
    std::string ClassName() const override { return "TGIFTextExtension"; }
    static TGIFExtensionClass StaticClass();
    TGIFExtensionClass ExtensionClass() const override { return StaticClass(); }
    uint8_t ExtensionLabel() const override { return 0x01; }
    TGIFPlainTextHeaderRec& Header() { return FPlainTextExtension; }
    rtl::TStringList& Text() { return FText; }

protected:
    void SaveBody(rtl::TStream& Stream) override;
    void LoadBody(rtl::TStream& Stream) override;

private:
    TGIFPlainTextHeaderRec FPlainTextExtension{12, 0, 0, 0, 0, 0, 0, 0, 0};
    rtl::TStringList FText;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    explicit TGIFCommentExtension(TGIFSubImage* SubImage) : TGIFExtension(SubImage) {}
    std::string ClassName() const override { return "TGIFCommentExtension"; }
    static TGIFExtensionClass StaticClass();
    TGIFExtensionClass ExtensionClass() const override { return StaticClass(); }
    uint8_t ExtensionLabel() const override { return 0xFE; }
    rtl::TStringList& Comment() { return FComment; }

protected:
    void SaveBody(rtl::TStream& Stream) override;
    void LoadBody(rtl::TStream& Stream) override;

private:
    rtl::TStringList FComment;
};

class TGIFApplicationExtension : public TGIFExtension {
public:
    explicit TGIFApplicationExtension(TGIFSubImage* SubImage);
    std::string ClassName() const override { return "TGIFApplicationExtension"; }
    static TGIFExtensionClass StaticClass();
    TGIFExtensionClass ExtensionClass() const override { return StaticClass(); }
    uint8_t ExtensionLabel() const override { return 0xFF; }
    // 8 bytes of name and 3 of authentication code
    std::string Identifier() const { return std::string(FIdent, FIdent + 11); }
    void SetIdentifier(const std::string& Value);
    virtual void SaveData(rtl::TStream& Stream);
    virtual void LoadData(rtl::TStream& Stream);

protected:
    void SaveBody(rtl::TStream& Stream) override;
    void LoadBody(rtl::TStream& Stream) override;
    char FIdent[11];
};

class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage* SubImage);
    std::string ClassName() const override { return "TGIFAppExtNSLoop"; }
    static TGIFExtensionClass StaticClass();
    TGIFExtensionClass ExtensionClass() const override { return StaticClass(); }
    int Loops() const { return FLoops; }  // 0: endless
    void SetLoops(int Value) { FLoops = uint16_t(Value); }
    void SaveData(rtl::TStream& Stream) override;
    void LoadData(rtl::TStream& Stream) override;

private:
    uint16_t FLoops = 0;
};

struct TGIFBlock {
    std::vector<uint8_t> Data;  // 1..255 bytes
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    explicit TGIFUnknownAppExtension(TGIFSubImage* SubImage) : TGIFApplicationExtension(SubImage) {}
    std::string ClassName() const override { return "TGIFUnknownAppExtension"; }
    static TGIFExtensionClass StaticClass();
    TGIFExtensionClass ExtensionClass() const override { return StaticClass(); }
    std::vector<TGIFBlock>& Blocks() { return FBlocks; }
    void SaveData(rtl::TStream& Stream) override;
    void LoadData(rtl::TStream& Stream) override;

private:
    std::vector<TGIFBlock> FBlocks;
};

// Application identifier (11 bytes) to class; unknown identifiers answer the unknown class.
void RegisterAppExtension(const std::string& Identifier, TGIFExtensionClass Class);
TGIFExtensionClass FindAppExtensionClass(const std::string& Identifier);

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    std::string ClassName() const override { return "TGIFTrailer"; }
    void SaveToStream(rtl::TStream& Stream) override;
    void LoadFromStream(rtl::TStream& Stream) override;
};

// ---- the picture -------------------------------------------------------------------------

// What drawing keeps for one picture (its painters, the picture they compose on, the
// animation events). The drawing unit defines it; the picture owns it, and stops its
// painters when it is cleared and, finally, before it goes.
class TGIFPaintState {
public:
    virtual ~TGIFPaintState() = default;
    // Finally: the picture goes, so threaded painters are waited for even after a quit request.
    virtual void StopPainters(bool Finally) = 0;
};

class TGIFImage : public vcl::TGraphic {
    VCL_GRAPHIC_CLASS(TGIFImage)
public:
    TGIFImage();
    ~TGIFImage() override;

    void Assign(vcl::TPersistent* Source) override;
    void Draw(vcl::TCanvas* ACanvas, const vcl::TRect& Rect) override;
    bool Equals(vcl::TGraphic* Graphic) override { return Graphic == this; }
    bool GetEmpty() override { return FFrameList.Count() == 0; }
    int GetWidth() override { return FScreen.Width(); }
    int GetHeight() override { return FScreen.Height(); }
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    gdi::HPALETTE GetPalette() override;
    void SetPalette(gdi::HPALETTE Value) override;
    void LoadFromStream(rtl::TStream& Stream) override;
    void SaveToStream(rtl::TStream& Stream) override;
    void LoadFromClipboardFormat(uint16_t AFormat, vcl::THandle AData, gdi::HPALETTE APalette) override;
    void SaveToClipboardFormat(uint16_t& AFormat, vcl::THandle& AData, gdi::HPALETTE& APalette) override;
    virtual void Warning(rtl::TObject* Sender, int Severity, const std::string& Message);

    void Clear();
    int AddFrame(vcl::TPersistent* Source);
    TGIFImageList& Images() { return FFrameList; }
    TGIFHeader& Header() { return FScreen; }
    TGIFGlobalColorMap& GlobalColorMap() { return FScreen.ColorMap(); }
    int ColorResolution();
    // The largest bits per pixel of all colour tables; while the image is written, the value
    // taken once at the start.
    int BitsPerPixel();
    bool UsesWebPalette() const;
    // The composed view of the first frame (the screen with frame 0 in place), built on demand.
    vcl::TBitmap* Bitmap();
    void FreeBitmap();

    TGIFWarning OnWarning;
    uint16_t DrawOptions = GIFDefaultDrawOptions;
    int ColorReduction = 6;  // the 216-colour palette
    int ReductionBits = 8;
    int DitherMode = 0;      // 0 nearest colour, 1 Floyd-Steinberg
    int Encoding = 0;        // 0 LZW, 1 run-length
    int AnimationSpeed = 100;
    // Loading stops after the first frame with pixels, for a one-frame picture made of it.
    bool FirstFrameOnly = false;
    vcl::TColor BackgroundColor = vcl::clNone;
    int ThreadPriority = 3;  // normal
    // The drawing state, made by the drawing unit on first use (none before).
    TGIFPaintState* PaintState() const { return FPaintState.get(); }
    void SetPaintState(std::unique_ptr<TGIFPaintState> Value) { FPaintState = std::move(Value); }

    // progress with the image as sender
    void DoProgress(vcl::TProgressStage Stage, int Percent, const std::string& Msg);

protected:
    void AssignTo(vcl::TPersistent* Dest) override;

private:
    friend class TGIFSubImage;
    bool FDrawing = false;
    bool FInGetPalette = false;
    int FSavingBitsPerPixel = -1;  // set while SaveToStream runs
    TGIFImageList FFrameList;
    TGIFHeader FScreen;
    gdi::HPALETTE FPaletteHandle = nullptr;
    std::unique_ptr<vcl::TBitmap> FComposedBitmap;
    std::unique_ptr<TGIFPaintState> FPaintState;
    void StopDrawing(bool Finally = false) {
        if (FPaintState) FPaintState->StopPainters(Finally);
    }
};

// Screen bits per pixel times planes, used by UsesWebPalette.
int GIFScreenBitsPerPixel();

// ---- codecs ------------------------------------------------------------------------------

// Decodes a frame's image data (minimum code size and sub-blocks) into its pixel indices;
// false when the data ended before every pixel was decoded.
bool DecompressSubImage(TGIFSubImage& Frame, rtl::TStream& Stream);
// Encodes a frame's pixel indices with the image's encoder.
void CompressSubImage(TGIFSubImage& Frame, rtl::TStream& Stream);
// Encodes raw indices: the minimum code size byte, the sub-blocks and the terminator.
void GIFCompress(rtl::TStream& Stream, int BitsPerPixel, int Colors, const uint8_t* Data, bool Interlaced,
                 int Height, int Width, int Encoding, const TGIFWarning& OnWarning = {});
// Decodes raw sub-block data into Width x Height indices (pixels left undecoded keep Fill);
// false when the data ended before every pixel was decoded.
bool GIFDecompress(rtl::TStream& Stream, uint8_t* Data, int Width, int Height, bool Interlaced, uint8_t Fill,
                   const TGIFWarning& OnWarning = {}, rtl::TObject* Sender = nullptr);

// Reads Count bytes or raises "Premature end of data".
void ReadExact(rtl::TStream& Stream, void* Buffer, int64_t Count);
void WriteByte(rtl::TStream& Stream, uint8_t Value);
// -1 at the end of the stream
int ReadByte(rtl::TStream& Stream);
void WriteSubBlockStrings(rtl::TStream& Stream, const rtl::TStringList& Strings);
void ReadSubBlockStrings(rtl::TStream& Stream, rtl::TStringList& Strings);

}  // namespace imaging
