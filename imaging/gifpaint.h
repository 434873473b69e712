// Drawing and animating GIF pictures: a still picture is drawn at once; an animated one is
// handed to a painter thread that shows the frames in turn with their delays, disposal
// methods, transparency and loop count. A small pool of render threads prepares frames
// ahead. All drawing happens on the UI thread through Synchronize.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "imaging/gif.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/threads.h"

namespace imaging {

// Milliseconds per delay unit at speed 100, and the frame delays in units.
constexpr int GIFDelayExp = 12;
constexpr int GIFDefaultDelay = 10;
constexpr int GIFMinimumDelay = 3;
constexpr int GIFMaximumDelay = 1000;

struct TGIFAnimationEvents {
    rtl::TNotifyEvent OnAnimationStart;
    rtl::TNotifyEvent OnFramePaint;
    rtl::TNotifyEvent OnAnimationLoop;
    rtl::TNotifyEvent OnAnimationEnd;
};
// The animation events of an image (kept beside it while it lives).
TGIFAnimationEvents& AnimationEvents(TGIFImage& Image);

class TGIFPainter : public vcl::TThread {
public:
    TGIFPainter(TGIFImage& Image, vcl::TCanvas* Canvas, const vcl::TRect& Rect, uint16_t Options);
    ~TGIFPainter() override;

    void Terminate() override;
    // -1 when not painting.
    int ActiveImage() const { return FActiveImage; }
    bool Drawn() const { return FDrawn; }
    bool OwnThread() const { return FOwnThread; }
    vcl::TCanvas* Canvas() const { return FCanvas; }
    const vcl::TRect& Rect() const { return FRect; }
    TGIFImage* Image() const { return FImage; }
    uint16_t DrawOptions() const { return FDrawOptions; }
    vcl::TColor BackgroundColor() const { return FBackgroundColor; }

    // Runs the animation in the calling thread (a painter without its own thread).
    void Run();

    // Reference counting for the renderer, which may hold a painter after it ended.
    void AddRef() { ++FRefs; }
    void Release();
    // The end handler: unlists the painter and frees its buffers (once).
    void Finished();

protected:
    void Execute() override;
    void FreeInstance() override { Release(); }

private:
    friend class TRenderThread;
    friend class TRenderer;
    void Animate();
    void Fire(const rtl::TNotifyEvent& Event);
    void PrepareNextFrame();
    void BuildNextFrame();  // on the UI thread
    void PaintFrame();      // on the UI thread
    void RestoreBackground(TGIFSubImage& Frame);
    void SignalEvent();
    void SetDrawn();              // on the UI thread
    void SignalStateChanged();    // wakes the UI thread's waits for painters

    TGIFImage* FImage;
    vcl::TCanvas* FCanvas;
    vcl::TRect FRect;
    uint16_t FDrawOptions;
    int FAnimationSpeed;
    std::atomic<int> FActiveImage{-1};
    // frames before it were found rendered in this pass (the painter's thread only)
    int FRenderedBelow = 0;
    TGIFDisposal FDisposal = gdKeep, FOldDisposal = gdKeep;
    std::unique_ptr<vcl::TBitmap> FBuffer, FPreviousBuffer, FBackground;
    gdi::HDC FDC = nullptr;
    std::atomic<bool> FDrawn{false};
    std::atomic<bool> FOwnThread{false};
    std::unique_ptr<vcl::TEvent> FEvent;
    vcl::TColor FBackgroundColor;
    TGIFAnimationEvents FEvents;
    std::atomic<int> FRefs{1};
    std::atomic<bool> FEnded{false};
};

// A counted reference to a painter (the renderer may still hold one after the painter
// ended); the painter goes with its last reference.
class TGIFPainterRef {
public:
    TGIFPainterRef() = default;
    explicit TGIFPainterRef(TGIFPainter* Painter) : FPainter(Painter) {
        if (FPainter) FPainter->AddRef();
    }
    // Takes over a reference already counted (the one a painter is created with).
    static TGIFPainterRef Adopt(TGIFPainter* Painter) {
        TGIFPainterRef r;
        r.FPainter = Painter;
        return r;
    }
    TGIFPainterRef(const TGIFPainterRef& Other) : TGIFPainterRef(Other.FPainter) {}
    TGIFPainterRef(TGIFPainterRef&& Other) noexcept : FPainter(std::exchange(Other.FPainter, nullptr)) {}
    TGIFPainterRef& operator=(TGIFPainterRef Other) noexcept {
        std::swap(FPainter, Other.FPainter);
        return *this;
    }
    ~TGIFPainterRef() {
        if (FPainter) FPainter->Release();
    }
    TGIFPainter* get() const { return FPainter; }
    TGIFPainter* operator->() const { return FPainter; }
    explicit operator bool() const { return FPainter != nullptr; }

private:
    TGIFPainter* FPainter = nullptr;
};

// TGIFImage::Draw: still, through a painter, or the composed picture a painter keeps.
void GIFDraw(TGIFImage& Image, vcl::TCanvas* Canvas, const vcl::TRect& Rect);
// Creates a painter for the image (nullptr for an empty image or rectangle). A threaded
// painter is answered suspended; one without a thread has run to its end when this answers.
TGIFPainter* StartPainter(TGIFImage& Image, vcl::TCanvas* Canvas, uint16_t Options, const vcl::TRect& Rect);
void StopPainter(TGIFImage& Image);
void StopPainters(TGIFImage& Image);
// The image's current painter and how many painters are listed (UI thread).
TGIFPainter* CurrentPainter(TGIFImage& Image);
int PainterCount(TGIFImage& Image);
// The bitmap a painter composes the animation on when drawing is not direct, or none.
vcl::TBitmap* PainterBitmap(TGIFImage& Image);

// Frame drawing.
vcl::TRect ScaleRect(TGIFSubImage& Frame, const vcl::TRect& Rect);
void StretchDrawFrame(TGIFSubImage& Frame, vcl::TCanvas* Canvas, const vcl::TRect& Rect, bool Tile, bool Transparent);
void DrawFrame(TGIFSubImage& Frame, vcl::TCanvas* Canvas, const vcl::TRect& Rect, bool Tile, bool Transparent);
void TransparentStretchBlt(gdi::HDC Dest, int X, int Y, int W, int H, gdi::HDC Source, int SX, int SY, int SW, int SH,
                           gdi::HBITMAP Mask, int MX, int MY);
// The 1-bit mask of the frame's transparent pixels (set bits), or none.
gdi::HBITMAP CreateFrameMask(TGIFSubImage& Frame);

// Render threads alive (for tests and diagnostics).
int RenderThreadCount();

}  // namespace imaging
