/*
 * Draws GIF images onto canvases: a still picture in one step, an animation through a TGIFPainter
 * that steps through the frames, honouring each frame's disposal and delay. GIFDraw is the entry
 * point. For an animation it calls StartPainter, which either runs the whole animation on the
 * calling thread or returns a suspended painter thread. Threaded painters paint on the UI thread
 * through Synchronize and hand bitmap building to a shared pool of at most four render threads
 * (TRenderer). Each image owns an ImageState holding a lock, the list of running painters, the
 * current painter and an event; painters leave that list in Finished, and StopPainter and stopAll
 * wait on the event while serving synchronised calls. Without dfDirect a painter composes onto a
 * bitmap of the image's own size, which GIFDraw then stretches or tiles onto the target.
 */
#include "imaging/gifpaint.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/rtl/scope_guard.h"

namespace imaging {

using namespace gdi;
using vcl::TBitmap;
using vcl::TCanvas;
using vcl::TRect;

namespace {

// What drawing keeps for one image, owned by the image (see TGIFPaintState).
struct ImageState final : TGIFPaintState {
    explicit ImageState(TGIFImage& i) : image(i) {}
    // With Finally true a quit request does not cut the wait short, so every threaded painter has
    // ended before this returns.
    void StopPainters(bool Finally) override;

    TGIFImage& image;
    std::recursive_mutex lock;            // the painter list and the current painter
    // Every painter started for the image whose Finished has not yet run, oldest first; stopAll
    // walks them newest first.
    std::vector<TGIFPainter*> painters;
    TGIFPainter* painter = nullptr;       // the current one
    std::unique_ptr<TBitmap> composed;    // what a painter composes on without dfDirect
    // Copied into each painter when it is constructed, so a handler changed afterwards does not
    // reach a painter that is already running.
    TGIFAnimationEvents events;
    // Set while GIFDraw runs; a GIFDraw reached again during its wait (which serves queued calls)
    // returns at once.
    bool drawing = false;
    // Set on the UI thread when a painter has drawn its first frame, is terminated or has
    // ended: what the UI thread's waits for painters wake on.
    vcl::TEvent changed{false, false};
};

// Creates and attaches the state on first use; an attached TGIFPaintState of another kind fails
// the cast and is replaced. The image owns the result.
ImageState& stateOf(TGIFImage& image) {
    if (auto* st = dynamic_cast<ImageState*>(image.PaintState())) return *st;
    auto st = std::make_unique<ImageState>(image);
    ImageState& r = *st;
    image.SetPaintState(std::move(st));
    return r;
}

// Never creates state: returns null for a null image or one without an ImageState, so code run as
// a painter ends adds nothing to the image.
ImageState* findState(TGIFImage* image) { return image ? dynamic_cast<ImageState*>(image->PaintState()) : nullptr; }

// A 24-bit bitmap filled with color; sizes are raised to at least 1×1, so a zero or negative size
// still gives a usable buffer.
std::unique_ptr<TBitmap> newBuffer(int w, int h, vcl::TColor color) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(vcl::TPixelFormat::pf24bit);
    b->SetSize(std::max(w, 1), std::max(h, 1));
    b->Canvas()->Brush.Color = color;
    b->Canvas()->FillRect(vcl::Rect(0, 0, b->Width(), b->Height()));
    return b;
}

// a*b/c in 64 bits, rounded half away from zero: 7*3/2 gives (21+1)/2 = 11, and -7*3/2 gives
// (-21-1)/2 = -11. overflow is set when the result does not fit in 32 bits; the returned int is
// then truncated. c must not be zero; every caller passes at least 1.
int mulDiv(int64_t a, int64_t b, int64_t c, bool& overflow) {
    int64_t n = a * b;
    int64_t r = (n >= 0 ? n + c / 2 : n - c / 2) / c;
    overflow = r > INT32_MAX || r < INT32_MIN;
    return int(r);
}

constexpr vcl::TColor kWindowColor = vcl::TColor(0x80000005);  // the system window colour

TGIFGraphicControlExtension* controlOf(TGIFSubImage& f) { return f.GraphicControlExtension(); }

}  // namespace

// ---- renderer -------------------------------------------------------------------------------------

class TRenderThread;

// Shared pool that builds frame bitmaps ahead for threaded painters: each queued painter is one
// job, and the semaphore is released once per job.
class TRenderer {
public:
    static constexpr int MaxThreads = 4;
    // Released once per queued job, so each release wakes at most one render thread to take one
    // job.
    vcl::TSemaphore Semaphore{0, 2147483647};
    std::mutex JobLock;     // taken before ThreadLock where both are held
    std::mutex ThreadLock;
    std::deque<TGIFPainter*> Jobs;
    // Live render threads. A thread that finds the queue empty moves itself to the front, so
    // QueuePainter can tell from the front entry whether any thread is idle.
    std::vector<TRenderThread*> Threads;

    // Hands a painter over and waits for its frame (or 5000 ms).
    void QueuePainter(TGIFPainter* Painter);
    // Drops every queued entry for Painter; used after a timed-out wait and as a painter ends, so
    // no thread later picks up a stale job.
    void Remove(TGIFPainter* Painter) {
        std::lock_guard<std::mutex> g(JobLock);
        Jobs.erase(std::remove(Jobs.begin(), Jobs.end(), Painter), Jobs.end());
    }
};

// Created on first call (a function-local static) and never deleted.
TRenderer& renderer() {
    static TRenderer* r = new TRenderer;  // lives to the end of the process
    return *r;
}

class TRenderThread : public vcl::TThread {
public:
    // Created suspended and deleted by the thread machinery once Execute returns.
    explicit TRenderThread(TRenderer& r) : vcl::TThread(true), FRenderer(r) { FreeOnTerminate = true; }
    // False only while this thread carries a job through its frame build; QueuePainter reads it on
    // the front thread.
    std::atomic<bool> Idle{true};

protected:
    // Each round waits up to 60 s for a job and leaves the pool on timeout. JobLock is taken
    // before ThreadLock here, as in QueuePainter, so the two never wait on each other. The bitmap
    // is built inside Synchronize, so frames are only touched on the UI thread; afterwards the
    // painter's event is set so its wait in QueuePainter ends.
    void Execute() override {
        while (!Terminated()) {
            // Sixty seconds without work: the thread removes itself and returns, and the thread
            // machinery deletes it.
            if (FRenderer.Semaphore.WaitFor(60000) != vcl::TWaitResult::wrSignaled) {
                std::lock_guard<std::mutex> g(FRenderer.ThreadLock);
                auto& t = FRenderer.Threads;
                t.erase(std::remove(t.begin(), t.end(), this), t.end());
                return;
            }
            TGIFPainterRef job;  // keeps the painter alive until this thread lets go
            {
                std::lock_guard<std::mutex> g(FRenderer.JobLock);
                if (!FRenderer.Jobs.empty()) {
                    job = TGIFPainterRef(FRenderer.Jobs.front());
                    FRenderer.Jobs.pop_front();
                    Idle = false;
                } else {
                    // Another thread took the job this release was for.
                    Idle = true;
                    std::lock_guard<std::mutex> t(FRenderer.ThreadLock);
                    auto& v = FRenderer.Threads;
                    auto it = std::find(v.begin(), v.end(), this);
                    // Moves this thread to the front, keeping the others in order: [A, B, C] with
                    // this thread as C becomes [C, A, B].
                    if (it != v.end()) std::rotate(v.begin(), it, it + 1);
                }
            }
            if (!job) continue;
            // Builds at the painter's priority and drops back to normal afterwards.
            Priority = job->Priority;
            try {
                Synchronize([p = job.get()] {
                    // A painter terminated while queued gets no frame built.
                    if (!p->Terminated()) p->BuildNextFrame();
                });
            } catch (...) {
                // a frame that cannot be built is simply not drawn
            }
            Priority = vcl::TThreadPriority::tpNormal;
            job->SignalEvent();
            Idle = true;
            // The reference is dropped before sleeping, so the painter may be deleted here.
            job = TGIFPainterRef();
            bool more;
            {
                std::lock_guard<std::mutex> g(FRenderer.JobLock);
                more = !FRenderer.Jobs.empty();
            }
            if (more) vcl::Sleep(10);
        }
    }

private:
    TRenderer& FRenderer;
};

// Called on the painter's own thread from PrepareNextFrame, which only calls it when FEvent
// exists. A thread is added when none exists or the front one is busy, up to MaxThreads: with two
// busy threads a third is started, but with four nothing is added. The wait returns when a render
// thread has built the frame, when Terminate sets the event, or after 5 s; on timeout the
// painter's queued entries are dropped.
void TRenderer::QueuePainter(TGIFPainter* Painter) {
    {
        std::lock_guard<std::mutex> g(JobLock);
        std::lock_guard<std::mutex> t(ThreadLock);
        if ((Threads.empty() || !Threads.front()->Idle) && int(Threads.size()) < MaxThreads) {
            auto* thread = new TRenderThread(*this);
            Threads.push_back(thread);
            thread->Resume();
        }
        Jobs.push_back(Painter);
        Semaphore.Release(1);
    }
    if (Painter->FEvent->WaitFor(5000) != vcl::TWaitResult::wrSignaled) Remove(Painter);
}

// A snapshot taken under ThreadLock; threads can join or leave right after.
int RenderThreadCount() {
    TRenderer& r = renderer();
    std::lock_guard<std::mutex> t(r.ThreadLock);
    return int(r.Threads.size());
}

// ---- frames ----------------------------------------------------------------------------------------

TRect ScaleRect(TGIFSubImage& Frame, const TRect& Rect) {
    // Maps the frame's place on the logical screen into Rect, scaled by the Rect size over the
    // screen size. With a 100-wide screen and a 200-wide Rect at Left 10, a frame at Left 25, 50
    // wide, gets left 10+50 = 60 and right 10+150 = 160. The screen size is at least 1, so there
    // is no division by zero; overflow flags are ignored.
    TGIFImage* img = Frame.Image();
    int sw = std::max(img ? img->GetWidth() : Frame.Width(), 1), sh = std::max(img ? img->GetHeight() : Frame.Height(), 1);
    bool o;
    return TRect{Rect.Left + mulDiv(Frame.Left(), Rect.Width(), sw, o), Rect.Top + mulDiv(Frame.Top(), Rect.Height(), sh, o),
                 Rect.Left + mulDiv(Frame.Left() + Frame.Width(), Rect.Width(), sw, o),
                 Rect.Top + mulDiv(Frame.Top() + Frame.Height(), Rect.Height(), sh, o)};
}

HBITMAP CreateFrameMask(TGIFSubImage& Frame) {
    auto* gce = controlOf(Frame);
    if (Frame.Empty() || !Frame.Transparent() || !gce) return nullptr;
    const int w = Frame.Width(), h = Frame.Height(), t = gce->TransparentColorIndex();
    const int row = ((w + 15) / 16) * 2;
    std::vector<uint8_t> bits(size_t(row) * size_t(h), 0);
    bool any = false;
    const uint8_t* d = Frame.Data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (d[size_t(y) * size_t(w) + size_t(x)] == t) {
                // Most significant bit first: x = 10 sets bit 0x80 >> 2 = 0x20 in byte 1 of the
                // row.
                bits[size_t(y) * size_t(row) + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
                any = true;
            }
    return any ? CreateBitmap(w, h, 1, 1, bits.data()) : nullptr;
}

namespace {

// A GDI object deleted when the scope ends.
class TGdiObject {
public:
    explicit TGdiObject(HGDIOBJ Object) : FObject(Object) {}
    ~TGdiObject() {
        if (FObject) DeleteObject(FObject);
    }
    TGdiObject(const TGdiObject&) = delete;
    TGdiObject& operator=(const TGdiObject&) = delete;
    HGDIOBJ Handle() const { return FObject; }

private:
    HGDIOBJ FObject;
};

// A memory device context with an object selected into it; the previous object is put back
// and the context deleted when the scope ends.
class TMemoryDC {
public:
    explicit TMemoryDC(HGDIOBJ Selected) : FDC(CreateCompatibleDC(nullptr)), FOld(SelectObject(FDC, Selected)) {}
    ~TMemoryDC() {
        SelectObject(FDC, FOld);
        DeleteDC(FDC);
    }
    TMemoryDC(const TMemoryDC&) = delete;
    TMemoryDC& operator=(const TMemoryDC&) = delete;
    HDC Handle() const { return FDC; }

private:
    HDC FDC;
    HGDIOBJ FOld;
};

}  // namespace

// Copies Source onto Dest except where Mask has set bits. At equal sizes MaskBlt keeps the
// destination where the mask bit is 1 and copies the source where it is 0. When scaling, the steps
// below build a copy of the source that is black where transparent, punch black holes into Dest
// where opaque, and OR the two together.
void TransparentStretchBlt(HDC Dest, int X, int Y, int W, int H, HDC Source, int SX, int SY, int SW, int SH,
                           HBITMAP Mask, int MX, int MY) {
    if (W == SW && H == SH) {
        MaskBlt(Dest, X, Y, W, H, Source, SX, SY, Mask, MX, MY, MAKEROP4(DSTCOPY, SRCCOPY));
        return;
    }
    TMemoryDC maskDC(Mask);
    TGdiObject inv(CreateBitmap(SW, SH, 1, 1, nullptr));
    TMemoryDC invDC(inv.Handle());
    // Inverted mask: 1 now marks opaque pixels.
    BitBlt(invDC.Handle(), 0, 0, SW, SH, maskDC.Handle(), MX, MY, NOTSRCCOPY);
    TGdiObject mem(CreateCompatibleBitmap(Source, SW, SH));
    TMemoryDC memDC(mem.Handle());
    // With a new DC's default colours the 1 bits become white and the 0 bits black, so the AND
    // below keeps only opaque source pixels.
    BitBlt(memDC.Handle(), 0, 0, SW, SH, invDC.Handle(), 0, 0, SRCCOPY);
    BitBlt(memDC.Handle(), 0, 0, SW, SH, Source, SX, SY, SRCAND);  // transparent pixels become black
    // With these colours the mask's transparent bits stretch to white (Dest kept by the AND) and
    // its opaque bits to black (Dest cleared for the OR); the old colours are put back after.
    COLORREF text = SetTextColor(Dest, 0), back = SetBkColor(Dest, 0xFFFFFF);
    StretchBlt(Dest, X, Y, W, H, maskDC.Handle(), MX, MY, SW, SH, SRCAND);
    StretchBlt(Dest, X, Y, W, H, memDC.Handle(), 0, 0, SW, SH, SRCPAINT);
    SetTextColor(Dest, text);
    SetBkColor(Dest, back);
}

// Tile repeats the frame at its own size, starting at its offset within Rect and stepping by the
// logical screen size: screen 50×40, frame at (10,5), Rect 120 wide gives x = 10, 60, 110. Without
// Tile the frame fills Rect, which callers have already scaled. A transparent frame with a mask
// goes through raw GDI on the canvas handle, so Changed is called by hand; otherwise StretchDraw
// is used.
void DrawFrame(TGIFSubImage& Frame, TCanvas* Canvas, const TRect& Rect, bool Tile, bool Transparent) {
    TBitmap* bmp = Frame.Bitmap();
    if (!bmp || !Canvas) return;
    TGIFImage* img = Frame.Image();
    const int sw = std::max(img ? img->GetWidth() : Frame.Width(), 1), sh = std::max(img ? img->GetHeight() : Frame.Height(), 1);
    std::vector<TRect> places;
    if (Tile) {
        for (int y = Rect.Top + Frame.Top(); y < Rect.Bottom; y += sh)
            for (int x = Rect.Left + Frame.Left(); x < Rect.Right; x += sw) places.push_back(vcl::Bounds(x, y, Frame.Width(), Frame.Height()));
    } else {
        places.push_back(Rect);
    }
    TGdiObject mask(Transparent ? CreateFrameMask(Frame) : nullptr);
    if (mask.Handle()) {
        HDC src = bmp->Canvas()->Handle();
        for (const TRect& r : places)
            TransparentStretchBlt(Canvas->Handle(), r.Left, r.Top, r.Width(), r.Height(), src, 0, 0, Frame.Width(),
                                  Frame.Height(), static_cast<HBITMAP>(mask.Handle()), 0, 0);
        Canvas->Changed();
    } else {
        for (const TRect& r : places) Canvas->StretchDraw(r, bmp);
    }
}

void StretchDrawFrame(TGIFSubImage& Frame, TCanvas* Canvas, const TRect& Rect, bool Tile, bool Transparent) {
    // Tiling offsets each copy itself, so only the untiled case needs the frame's scaled share of
    // Rect.
    DrawFrame(Frame, Canvas, Tile ? Rect : ScaleRect(Frame, Rect), Tile, Transparent);
}

// ---- painter --------------------------------------------------------------------------------------------

TGIFAnimationEvents& AnimationEvents(TGIFImage& Image) { return stateOf(Image).events; }

// A single-frame image loses dfThreaded. The background colour is the image's own when set;
// otherwise the system window colour when there is no global colour map, or else the header's.
// Scanning every frame's disposal decides the buffers: FBackground holds what lay under Rect, for
// transparent restores, while FBuffer (which starts with that content too) and FPreviousBuffer
// exist only when some frame restores. FEvent exists only for threaded, animating painters with a
// non-negative speed; without it a threaded painter neither queues render jobs nor waits between
// frames.
TGIFPainter::TGIFPainter(TGIFImage& Image, TCanvas* Canvas, const TRect& Rect, uint16_t Options)
    : vcl::TThread(true), FImage(&Image), FCanvas(Canvas), FRect(Rect), FDrawOptions(Options),
      FAnimationSpeed(Image.AnimationSpeed) {
    const int frames = Image.Images().Count();
    if (frames <= 1) FDrawOptions &= uint16_t(~dfThreaded);
    FOwnThread = (FDrawOptions & dfThreaded) != 0;
    if (Image.BackgroundColor != vcl::clNone) FBackgroundColor = Image.BackgroundColor;
    else if (Image.GlobalColorMap().Count() == 0) FBackgroundColor = vcl::TColor(vcl::ColorToRGB(kWindowColor));
    else FBackgroundColor = Image.Header().BackgroundColor();
    bool restoreBackground = (FDrawOptions & dfClearAtLoopStart) != 0, restorePrevious = false;
    for (int i = 0; i < frames; ++i)
        if (auto* gce = controlOf(*Image.Images().SubImages(i))) {
            restoreBackground |= gce->Disposal() == gdRestoreBackground;
            restorePrevious |= gce->Disposal() == gdRestorePrevious;
        }
    const int w = Rect.Width(), h = Rect.Height();
    if (restoreBackground && (FDrawOptions & dfTransparent)) {
        FBackground = newBuffer(w, h, FBackgroundColor);
        if (Canvas) FBackground->Canvas()->CopyRect(vcl::Rect(0, 0, w, h), Canvas, Rect);
    }
    if (restoreBackground || restorePrevious) {
        FBuffer = newBuffer(w, h, FBackgroundColor);
        if (Canvas) FBuffer->Canvas()->CopyRect(vcl::Rect(0, 0, w, h), Canvas, Rect);
        FPreviousBuffer = newBuffer(w, h, FBackgroundColor);
    }
    if ((FDrawOptions & dfThreaded) && (FDrawOptions & dfAnimate) && frames > 1 && FAnimationSpeed >= 0)
        FEvent = std::make_unique<vcl::TEvent>(false, false);
    FEvents = stateOf(Image).events;
}

TGIFPainter::~TGIFPainter() = default;

void TGIFPainter::Release() {
    // The painter deletes itself when its last reference is released.
    if (--FRefs == 0) delete this;
}

void TGIFPainter::SignalStateChanged() {
    // the image's state is touched on the UI thread only, and only while this painter is listed
    if (FEnded || !vcl::IsMainThread()) return;
    if (ImageState* st = findState(FImage)) st->changed.SetEvent();
}

// Sets the flag and wakes UI-thread waits. A painter on its own thread also has its event set, so
// a frame delay or render wait ends at once, and is resumed if suspended, so Execute can reach
// Finished.
void TGIFPainter::Terminate() {
    vcl::TThread::Terminate();
    SignalStateChanged();
    if (FOwnThread) {
        SignalEvent();
        if (Suspended()) Resume();
    }
}

void TGIFPainter::SignalEvent() {
    if (FEvent) FEvent->SetEvent();
}

void TGIFPainter::Fire(const rtl::TNotifyEvent& Event) {
    if (!Event) return;
    // Handlers always run on the UI thread.
    if (FOwnThread) Synchronize([&] { Event(this); });
    else Event(this);
}

// Builds one bitmap per call: the first non-empty frame at or after the current one that has none
// yet. A current index of -1 starts at 0.
void TGIFPainter::BuildNextFrame() {
    TGIFImageList& list = FImage->Images();
    for (int i = std::max(int(FActiveImage), 0); i < list.Count(); ++i) {
        TGIFSubImage* f = list.SubImages(i);
        if (f->Empty() || f->HasBitmap()) continue;
        f->Bitmap();
        return;
    }
}

// A threaded painter looks for a frame still needing a bitmap and, if one exists, queues itself
// and waits. FRenderedBelow keeps the next scan from rechecking frames already found built. With
// frame 2 current, frames 2 and 3 built and 4 not: the scan stops with i = 5, so FRenderedBelow
// becomes 4. With no frame needed among 6, it becomes 6. Animate resets it to 0 at each loop pass.
// A painter on the calling thread just builds the current frame's bitmap.
void TGIFPainter::PrepareNextFrame() {
    if (FOwnThread && FEvent) {
        bool needed = false;
        if (FActiveImage >= 0) {
            // the frame list only changes on the UI thread, which waits for painters first;
            // frames found rendered are not looked at again in this pass, so a pass over
            // rendered frames costs each frame once
            TGIFImageList& list = FImage->Images();
            int i = std::max(int(FActiveImage), FRenderedBelow);
            for (; i < list.Count() && !needed; ++i) {
                TGIFSubImage* f = list.SubImages(i);
                needed = !f->Empty() && !f->HasBitmap();
            }
            FRenderedBelow = needed ? i - 1 : i;
        }
        if (needed) renderer().QueuePainter(this);
    } else if (!FOwnThread) {
        TGIFImageList& list = FImage->Images();
        if (FActiveImage >= 0 && FActiveImage < list.Count()) list.SubImages(FActiveImage)->Bitmap();
    }
}

// Clears the frame's area in FBuffer, from FBackground when transparent, otherwise with the
// background colour. When tiling, only frames smaller than the screen both ways are cleared, at
// each tile position; otherwise the frame's scaled rectangle is cleared.
void TGIFPainter::RestoreBackground(TGIFSubImage& Frame) {
    if (!FBuffer) return;
    TCanvas* c = FBuffer->Canvas();
    const TRect whole = vcl::Rect(0, 0, FRect.Width(), FRect.Height());
    std::vector<TRect> areas;
    if (FDrawOptions & dfTile) {
        const int sw = std::max(FImage->GetWidth(), 1), sh = std::max(FImage->GetHeight(), 1);
        if (Frame.Width() < sw && Frame.Height() < sh)
            for (int y = Frame.Top(); y < whole.Bottom; y += sh)
                for (int x = Frame.Left(); x < whole.Right; x += sw) areas.push_back(vcl::Bounds(x, y, Frame.Width(), Frame.Height()));
    } else {
        areas.push_back(ScaleRect(Frame, whole));
    }
    for (const TRect& r : areas) {
        if ((FDrawOptions & dfTransparent) && FBackground) {
            c->CopyRect(r, FBackground->Canvas(), r);
        } else {
            c->Brush.Color = FBackgroundColor;
            c->FillRect(r);
        }
    }
}

// Runs on the UI thread for threaded painters. Without FBuffer no frame restores, so the frame
// goes straight to the canvas. With dfCheckCanvas, a handle captured at the start that no longer
// names a GDI object ends the painter. An unknown disposal draws nothing and does not count as
// drawn.
void TGIFPainter::PaintFrame() {
    if (Terminated()) return;
    TGIFImageList& list = FImage->Images();
    const int index = FActiveImage;
    if (index < 0 || index >= list.Count()) return;
    TGIFSubImage& frame = *list.SubImages(index);
    const bool tile = FDrawOptions & dfTile, transparent = FDrawOptions & dfTransparent;
    if (!FBuffer) {
        StretchDrawFrame(frame, FCanvas, FRect, tile, transparent);
        SetDrawn();
        return;
    }
    if ((FDrawOptions & dfCheckCanvas) && GetObjectType(FDC) == 0) {
        // The base Terminate only sets the flag, without waking or signalling.
        vcl::TThread::Terminate();
        return;
    }
    const TRect whole = vcl::Rect(0, 0, FRect.Width(), FRect.Height());
    // With dfClearAtLoopStart, frame 0's area is cleared before each pass draws.
    if (index == 0 && (FDrawOptions & dfClearAtLoopStart)) RestoreBackground(frame);
    switch (FDisposal) {
        case gdNotSpecified:
        case gdKeep:
        case gdRestoreBackground:
            StretchDrawFrame(frame, FBuffer->Canvas(), whole, tile, transparent);
            FCanvas->CopyRect(FRect, FBuffer->Canvas(), whole);
            // The screen keeps this frame; the buffer is cleared afterwards, so the next frame
            // composes on background.
            if (FDisposal == gdRestoreBackground) RestoreBackground(frame);
            break;
        case gdRestorePrevious:
            // After a keep-type frame, drawing straight to the canvas leaves FBuffer as it was
            // before this frame, which is exactly what must come back next. Otherwise the frame is
            // composed on a copy in FPreviousBuffer, which leaves FBuffer untouched.
            if (FOldDisposal < gdRestoreBackground) {
                StretchDrawFrame(frame, FCanvas, FRect, tile, transparent);
            } else {
                FPreviousBuffer->Canvas()->CopyRect(whole, FBuffer->Canvas(), whole);
                StretchDrawFrame(frame, FPreviousBuffer->Canvas(), whole, tile, transparent);
                FCanvas->CopyRect(FRect, FPreviousBuffer->Canvas(), whole);
            }
            break;
        default:
            return;
    }
    SetDrawn();
}

void TGIFPainter::SetDrawn() {
    // Only the first call signals.
    if (FDrawn.exchange(true)) return;
    SignalStateChanged();
}

// Finished runs whether Animate returns or throws.
void TGIFPainter::Execute() {
    try {
        Animate();
    } catch (...) {
        Finished();
        throw;  // ends this painter only
    }
    Finished();
}

// The painter on the calling thread; StartPainter runs Finished afterwards.
void TGIFPainter::Run() { Animate(); }

void TGIFPainter::Animate() {
    const bool own = FOwnThread;
    // Captured once so PaintFrame can check later that the handle is still valid.
    if (FDrawOptions & dfCheckCanvas) FDC = FCanvas ? FCanvas->Handle() : nullptr;
    FActiveImage = 0;
    Fire(FEvents.OnAnimationStart);
    FDrawn = false;
    // passes counts the remaining loop passes: 1 until a loop extension sets it, and -1 means
    // forever, since only positive counts are decremented. firstFrame is where later passes
    // restart.
    int passes = 1, firstFrame = 0;
    bool loopSeen = false;
    FOldDisposal = gdKeep;
    int64_t previousDue = vcl::GetTickCount();  // when the frame shown last was due
    // An own thread paints the first frame without waiting or preparing. The calling thread starts
    // at 1, so it builds the first frame's bitmap and serves messages once before painting.
    int delay = own ? 0 : 1;
    TGIFImageList& list = FImage->Images();
    while ((passes != 0 || (FDrawOptions & dfLoopForever)) && !Terminated()) {
        FActiveImage = firstFrame;
        FRenderedBelow = 0;
        if (FDrawn) Fire(FEvents.OnAnimationLoop);
        // A pass stops at the first empty frame.
        while (FActiveImage < list.Count() && !list.SubImages(FActiveImage)->Empty() && !Terminated()) {
            // 1. wait out the previous frame's delay
            if (delay < 1) {
                vcl::Sleep(0);
            } else {
                PrepareNextFrame();
                int64_t wait;
                if (FAnimationSpeed < 1) {
                    // A speed below 1: the own thread waits until the event is set, the calling
                    // thread 12 s. A negative speed has no FEvent, so an own thread does not wait
                    // at all.
                    wait = own ? int64_t(vcl::INFINITE) : 12000;
                } else {
                    // The drift correction works in real milliseconds: the nominal delay is
                    // scaled by the speed, so that a speed of 200 halves every wait, and each
                    // frame is due its delay after the moment the previous one was due, so the
                    // time spent drawing is taken off. Counting from when the previous wait was
                    // computed instead would carry a frame held up once into every later delay,
                    // early and late by turns; a frame held up longer than its own delay starts
                    // the count afresh rather than hurrying the next ones.
                    int64_t now = vcl::GetTickCount();
                    bool overflow;
                    // If delay*GIFDelayExp is 100 ms, a speed of 200 gives 50 ms.
                    int64_t nominal = mulDiv(int64_t(delay) * GIFDelayExp, 100, FAnimationSpeed, overflow);
                    if (overflow) nominal = 12000;
                    previousDue += nominal;
                    // Due 1000, nominal 100: at now = 1400 the new due time 1100 is before 1300,
                    // so counting restarts at 1400 with no wait. At now = 1150 the wait is -50, so
                    // an own thread does not wait and the calling thread waits 1 ms.
                    if (previousDue < now - nominal) previousDue = now;
                    wait = previousDue - now;
                }
                // The calling thread sleeps in slices of at most 100 ms and processes messages
                // between them, so the UI keeps working; an application quit terminates the
                // painter.
                if (!own) {
                    int64_t end = vcl::GetTickCount() + std::max<int64_t>(wait, 1);
                    for (;;) {
                        int64_t left = end - vcl::GetTickCount();
                        if (left <= 0 || Terminated()) break;
                        vcl::Sleep(uint32_t(std::min<int64_t>(left, 100)));
                        vcl::Application().ProcessMessages();
                        if (vcl::Application().Terminated()) vcl::TThread::Terminate();
                    }
                } else if ((wait > 0 || FAnimationSpeed == 0) && FEvent) {
                    // Terminate sets this event, which ends the delay early.
                    FEvent->WaitFor(uint32_t(std::min<int64_t>(wait, int64_t(vcl::INFINITE))));
                }
            }
            if (Terminated()) break;
            // 2. the frame's extensions
            Fire(FEvents.OnFramePaint);
            // Frames without a control extension are kept.
            FDisposal = gdKeep;
            TGIFSubImage& frame = *list.SubImages(FActiveImage);
            for (int e = 0; e < frame.Extensions().Count(); ++e) {
                TGIFExtension* ext = frame.Extensions().Extensions(e);
                if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(ext)) {
                    // Only the first loop extension counts. On the calling thread a count of 0
                    // stays 0, so the animation ends after this pass unless dfLoopForever is set.
                    if (loopSeen) continue;
                    loopSeen = true;
                    passes = loop->Loops();
                    if (own && (passes == 0 || (FDrawOptions & dfLoopForever))) passes = -1;
                    firstFrame = FActiveImage;
                } else if (auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(ext)) {
                    FDisposal = gce->Disposal();
                }
            }
            // 3. paint it
            if (own) Synchronize([this] { PaintFrame(); });
            else PaintFrame();
            FOldDisposal = FDisposal;
            // 4. the next delay
            if (!(FDrawOptions & dfAnimate)) break;
            delay = GIFDefaultDelay;
            // A nonzero delay is raised to GIFMinimumDelay; zero or no extension gives
            // GIFDefaultDelay. Only the calling thread caps the delay at GIFMaximumDelay.
            if (auto* gce = controlOf(frame); gce && gce->Delay() != 0) delay = std::max(gce->Delay(), GIFMinimumDelay);
            if (!own) delay = std::min(delay, GIFMaximumDelay);
            ++FActiveImage;
        }
        if (passes > 0) --passes;
        // Without both dfAnimate and dfLoop, a single pass is made.
        if (!((FDrawOptions & dfAnimate) && (FDrawOptions & dfLoop))) break;
    }
    // -1 marks the painter as no longer animating; BuildNextFrame reads it as 0.
    FActiveImage = -1;
    Fire(FEvents.OnAnimationEnd);
}

void TGIFPainter::Finished() {
    // Runs once. The body unlists the painter, wakes UI waits so they re-check, and frees the
    // buffers PaintFrame uses. From the painter's own thread, queued render jobs are dropped first
    // and the body runs on the UI thread, where image state is touched.
    if (FEnded.exchange(true)) return;
    auto body = [this] {
        if (ImageState* st = findState(FImage)) {
            {
                std::lock_guard<std::recursive_mutex> g(st->lock);
                if (st->painter == this) st->painter = nullptr;
                st->painters.erase(std::remove(st->painters.begin(), st->painters.end(), this), st->painters.end());
            }
            st->changed.SetEvent();
        }
        FBuffer.reset();
        FPreviousBuffer.reset();
        FBackground.reset();
    };
    if (FOwnThread && !vcl::IsMainThread()) {
        renderer().Remove(this);
        Synchronize(body);
    } else {
        body();
    }
}

// ---- the image's drawing ---------------------------------------------------------------------------------

TGIFPainter* StartPainter(TGIFImage& Image, TCanvas* Canvas, uint16_t Options, const TRect& Rect) {
    // Returns null for an empty image or an empty Rect. A threaded painter is returned suspended;
    // the caller must Resume it. Its priority is clamped to the seven values 0 to 6.
    if (Image.GetEmpty() || Rect.Width() <= 0 || Rect.Height() <= 0) return nullptr;
    ImageState& st = stateOf(Image);
    if (Image.Images().Count() <= 1) Options &= uint16_t(~dfThreaded);
    auto* p = new TGIFPainter(Image, Canvas, Rect, Options);
    {
        std::lock_guard<std::recursive_mutex> g(st.lock);
        st.painters.push_back(p);
        st.painter = p;
    }
    if (Options & dfThreaded) {
        p->FreeOnTerminate = true;
        p->Priority = vcl::TThreadPriority(std::clamp(Image.ThreadPriority, 0, 6));
        return p;
    }
    // without a thread the painter runs here and goes at its end, however it ends
    TGIFPainterRef own = TGIFPainterRef::Adopt(p);
    // Declared after the reference, so Finished runs before the reference is released, also when
    // Run throws.
    rtl::ScopeGuard finish([p] { p->Finished(); });
    p->Run();
    // The painter has already run to its end here, so there is nothing to return.
    return nullptr;
}

// Stops only the current painter. A threaded one is terminated, then UI-thread queued calls are
// served until its Finished clears st->painter, and the loop checks again. A painter on the
// calling thread is only unlinked. The composed bitmap is dropped last.
void StopPainter(TGIFImage& Image) {
    ImageState* st = findState(&Image);
    if (!st) return;
    for (;;) {
        TGIFPainter* p;
        {
            std::lock_guard<std::recursive_mutex> g(st->lock);
            p = st->painter;
            if (!p) break;
            if (!p->Terminated()) p->Terminate();
            if (!p->OwnThread()) {
                st->painter = nullptr;  // it ends when its own loop sees the flag
                break;
            }
        }
        // its end runs through the queue, which this wait serves
        vcl::Application().SynchronizeUntil(st->changed);
    }
    st->composed.reset();
}

namespace {

// Terminates every listed painter and waits for those with their own thread to end; with
// stopOnQuit a quit request ends the wait early (the painters stay listed).
void stopAll(ImageState& st, bool stopOnQuit) {
    // Counts the listed painters with their own thread on each round. Painters on the calling
    // thread end in their own loop, so once no threaded one is listed the wait stops, even if
    // those remain listed.
    for (;;) {
        int threaded = 0;
        {
            std::lock_guard<std::recursive_mutex> g(st.lock);
            if (st.painters.empty()) break;
            for (auto it = st.painters.rbegin(); it != st.painters.rend(); ++it) {
                if (!(*it)->Terminated()) (*it)->Terminate();
                if ((*it)->OwnThread()) ++threaded;
            }
        }
        if (threaded == 0 || (stopOnQuit && vcl::Application().Terminated())) break;
        vcl::Application().SynchronizeUntil(st.changed);
    }
    st.composed.reset();
}

}  // namespace

void ImageState::StopPainters(bool Finally) {
    // a picture that goes cannot leave threads behind that still use it
    stopAll(*this, !Finally);
}

void StopPainters(TGIFImage& Image) {
    if (ImageState* st = findState(&Image)) stopAll(*st, true);
}

// A snapshot; the painter can change once the lock is released.
TGIFPainter* CurrentPainter(TGIFImage& Image) {
    ImageState* st = findState(&Image);
    if (!st) return nullptr;
    std::lock_guard<std::recursive_mutex> g(st->lock);
    return st->painter;
}

int PainterCount(TGIFImage& Image) {
    ImageState* st = findState(&Image);
    if (!st) return 0;
    std::lock_guard<std::recursive_mutex> g(st->lock);
    return int(st->painters.size());
}

// Null when no painter composes; dfDirect never creates this bitmap.
TBitmap* PainterBitmap(TGIFImage& Image) {
    ImageState* st = findState(&Image);
    return st ? st->composed.get() : nullptr;
}

namespace {

// Stretches the composed bitmap over Rect, or repeats it at its own size from Rect's top-left: a
// 30-wide bitmap in a 100-wide Rect is drawn at x = 0, 30, 60, 90.
void drawComposed(ImageState& st, TCanvas* Canvas, const TRect& Rect, bool tile) {
    TBitmap* b = st.composed.get();
    if (!b) return;
    if (!tile) {
        Canvas->StretchDraw(Rect, b);
        return;
    }
    for (int y = Rect.Top; y < Rect.Bottom; y += std::max(b->Height(), 1))
        for (int x = Rect.Left; x < Rect.Right; x += std::max(b->Width(), 1)) Canvas->Draw(x, y, b);
}

}  // namespace

void GIFDraw(TGIFImage& Image, TCanvas* Canvas, const TRect& Rect) {
    if (!Canvas || Image.GetEmpty()) return;
    ImageState& st = stateOf(Image);
    if (st.drawing) return;
    st.drawing = true;
    rtl::ScopeGuard reset([&st] { st.drawing = false; });
    const uint16_t opts = Image.DrawOptions;
    const bool tile = opts & dfTile, transparent = opts & dfTransparent;
    // a painter composing on a picture of the screen's size needs that size within the limit
    const bool composable = (opts & dfDirect) || PictureSizeAllowed(Image.GetWidth(), Image.GetHeight());
    // A single frame, no dfAnimate, or a picture too large to compose: frame 0 is drawn directly.
    if (Image.Images().Count() == 1 || !(opts & dfAnimate) || !composable) {
        StretchDrawFrame(*Image.Images().SubImages(0), Canvas, Rect, tile, transparent);
        return;
    }
    // A running painter keeps updating the composed bitmap, so later draws just show its current
    // state.
    if (!(opts & dfDirect) && st.composed) {
        drawComposed(st, Canvas, Rect, tile);
        return;
    }
    TGIFPainter* painter = nullptr;
    {
        std::unique_lock<std::recursive_mutex> g(st.lock);
        // The current painter already draws onto this canvas and rectangle.
        if (st.painter && st.painter->Canvas() == Canvas && st.painter->Rect() == Rect) return;
        if (st.painter) {
            g.unlock();
            StopPainter(Image);
            g.lock();
        }
        TCanvas* target = Canvas;
        TRect targetRect = Rect;
        if (!(opts & dfDirect)) {
            const int w = std::max(Image.GetWidth(), 1), h = std::max(Image.GetHeight(), 1);
            // Starts as the current canvas content under Rect, squeezed to the image's size; the
            // painter then draws into it at that size.
            st.composed = newBuffer(w, h, 0xFFFFFF);
            st.composed->Canvas()->CopyRect(vcl::Rect(0, 0, w, h), Canvas, Rect);
            target = st.composed->Canvas();
            targetRect = vcl::Rect(0, 0, w, h);
        }
        // Unlocked before starting, since a painter without a thread runs the whole animation
        // inside StartPainter.
        g.unlock();
        painter = StartPainter(Image, target, opts, targetRect);
        if (painter) painter->Resume();
    }
    // With dfDirect the painter draws onto the canvas itself, so there is nothing to copy.
    if (opts & dfDirect) return;
    // wait for the first frame, letting the painter's synchronised calls through; the
    // painter signals when it has drawn, is terminated or ends
    while (painter) {
        {
            std::lock_guard<std::recursive_mutex> g(st.lock);
            // Stops waiting once the painter has been replaced or has ended, has drawn, or has
            // been terminated.
            if (st.painter != painter || painter->Drawn() || painter->Terminated()) break;
        }
        if (!vcl::Application().SynchronizeUntil(st.changed)) break;  // a quit request
    }
    drawComposed(st, Canvas, Rect, tile);
}

void TGIFImage::Draw(vcl::TCanvas* ACanvas, const vcl::TRect& Rect) {
    // still pictures at once, animations through a painter
    GIFDraw(*this, ACanvas, Rect);
}

}  // namespace imaging
