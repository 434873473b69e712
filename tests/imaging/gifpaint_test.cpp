// GIF drawing and animation on a manual clock: composed frames of the fixture suite's
// animations, delays, speed, loop counts, one painter per drawing, and clean stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "imaging/gifpaint.h"
#include "imaging_testutil.h"
#include "platform/rtl/scope_guard.h"

using namespace imaging;
using vcl::TBitmap;

namespace {

constexpr vcl::TColor kBackground = 0x563412;  // what the target shows before drawing

class ManualClock {
public:
    ManualClock() { vcl::SetManualClock(&clock); }
    ~ManualClock() { vcl::SetManualClock(nullptr); }
    void Step(int64_t ms) {
        clock.Advance(ms);
        ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
    }
    vcl::TManualClock clock{10000};
};

std::string gifPath(const std::string& name) { return imaging_test::FixturesDir() + "/gif/" + name; }

std::unique_ptr<TGIFImage> loadGif(const std::string& name) {
    auto g = std::make_unique<TGIFImage>();
    g->LoadFromFile(gifPath(name));
    return g;
}

std::unique_ptr<TBitmap> target(int w, int h) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(vcl::TPixelFormat::pf24bit);
    b->SetSize(w, h);
    b->Canvas()->Brush.Color = kBackground;
    b->Canvas()->FillRect(vcl::Rect(0, 0, w, h));
    return b;
}

// Compares the target with an expected RGBA frame; transparent pixels show the background.
::testing::AssertionResult sameFrame(TBitmap& b, const std::string& rgbaFile) {
    std::vector<uint8_t> want = imaging_test::ReadFile(imaging_test::FixturesDir() + "/gif/" + rgbaFile);
    int w = b.Width(), h = b.Height();
    if (want.size() != size_t(w) * size_t(h) * 4) return ::testing::AssertionFailure() << rgbaFile << " has another size";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &want[(size_t(y) * size_t(w) + size_t(x)) * 4];
            vcl::TColor expect = p[3] ? vcl::TColor(p[0] | (p[1] << 8) | (p[2] << 16)) : kBackground;
            vcl::TColor got = b.Canvas()->GetPixel(x, y) & 0xFFFFFF;
            if (got != expect)
                return ::testing::AssertionFailure() << rgbaFile << " at " << x << "," << y << ": got " << std::hex << got
                                                     << " want " << expect;
        }
    return ::testing::AssertionSuccess();
}

bool haveFixtures() { return std::filesystem::exists(gifPath("animation.gif")); }

#define NEED_FIXTURES() \
    if (!haveFixtures()) FAIL() << "GIF fixtures absent at " << gifPath("")

// The frame last painted, recorded by the frame-paint event (the painter's active frame
// moves on to the next one while it waits).
struct PaintedFrame {
    explicit PaintedFrame(TGIFImage& g) {
        AnimationEvents(g).OnFramePaint = [this](rtl::TObject* s) { frame = static_cast<TGIFPainter*>(s)->ActiveImage(); };
    }
    int frame = -1;
};

}  // namespace

TEST(GifPaint, SingleFrameIsDrawnWithoutPainterOrThread) {
    NEED_FIXTURES();
    auto g = loadGif("four-colors.gif");
    auto t = target(2, 2);
    int threads = vcl::Application().RunningThreads();
    g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
    EXPECT_TRUE(sameFrame(*t, "four-colors.rgba"));
    EXPECT_EQ(PainterCount(*g), 0);
    EXPECT_EQ(CurrentPainter(*g), nullptr);
    EXPECT_EQ(vcl::Application().RunningThreads(), threads);
    // a transparent pixel keeps what was there
    auto tr = loadGif("transparent.gif");
    auto t2 = target(2, 2);
    tr->Draw(t2->Canvas(), vcl::Rect(0, 0, 2, 2));
    EXPECT_TRUE(sameFrame(*t2, "four-colors-transparent.rgba"));
}

TEST(GifPaint, AnimationsComposeEveryFrameAsExpected) {
    NEED_FIXTURES();
    // lead: images before the first expected frame; shown for the default delay (10 units),
    // as an image without a control extension has no delay of its own
    struct Case {
        const char* gif;
        const char* frames;
        int lead;
    } cases[] = {{"animation.gif", "animation", 0},
                 {"dispose-none.gif", "animation-fill", 0},
                 {"dispose-keep.gif", "animation-fill", 0},
                 {"dispose-restore-background.gif", "animation-erase", 0},
                 {"dispose-restore-previous.gif", "animation", 1}};
    for (const Case& c : cases) {
        for (bool direct : {true, false}) {
            SCOPED_TRACE(std::string(c.gif) + (direct ? " direct" : " composed"));
            ManualClock mc;
            auto g = loadGif(c.gif);
            PaintedFrame painted(*g);
            if (direct) g->DrawOptions |= dfDirect;
            auto t = target(2, 2);
            g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
            ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
            if (c.lead) mc.Step(GIFDefaultDelay * GIFDelayExp);
            for (int k = 0; k < 4; ++k) {
                if (k > 0) mc.Step(50 * GIFDelayExp);
                ASSERT_EQ(painted.frame, k + c.lead);
                if (!direct) g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));  // shows the composed picture
                EXPECT_TRUE(sameFrame(*t, std::string(c.frames) + "." + std::to_string(k) + ".rgba")) << "frame " << k;
            }
            EXPECT_EQ(PainterCount(*g), 1);
            g.reset();  // stops its painter
        }
    }
}

TEST(GifPaint, DelaysAndSpeed) {
    NEED_FIXTURES();
    struct Case {
        const char* gif;
        int speed;
        std::vector<int> delaysMs;  // before frames 1, 2, 3 and frame 0 of the next pass
    } cases[] = {{"animation-speed.gif", 100, {300, 600, 1200, 2400}},
                 {"animation-speed.gif", 200, {150, 300, 600, 1200}},
                 {"animation-speed.gif", 50, {600, 1200, 2400, 4800}},
                 {"animation-zero-delays.gif", 100, {120, 120, 120, 120}},
                 {"animation-no-delays.gif", 100, {120, 120, 120, 120}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gif) + " at " + std::to_string(c.speed));
        ManualClock mc;
        auto g = loadGif(c.gif);
        PaintedFrame painted(*g);
        g->AnimationSpeed = c.speed;
        g->DrawOptions |= dfDirect;
        auto t = target(2, 2);
        g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
        ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
        ASSERT_EQ(painted.frame, 0);
        for (size_t k = 0; k < c.delaysMs.size(); ++k) {
            mc.Step(c.delaysMs[k] - 1);
            EXPECT_EQ(painted.frame, int(k)) << "early at step " << k;
            mc.Step(1);
            EXPECT_EQ(painted.frame, int(k + 1) % 4) << "late at step " << k;
        }
    }
}

// A frame whose drawing took long does not shift the frames after it: each one is due its
// delay after the moment the previous one was due, early or late by turns never.
TEST(GifPaint, AFrameHeldUpOnceLeavesTheLaterFramesOnTime) {
    NEED_FIXTURES();
    ManualClock mc;
    auto g = loadGif("animation-speed.gif");  // 300, 600, 1200 and 2400 ms
    int frame = -1;
    bool heldUp = false;
    AnimationEvents(*g).OnFramePaint = [&](rtl::TObject* s) {
        frame = static_cast<TGIFPainter*>(s)->ActiveImage();
        if (frame == 1 && !heldUp) {
            heldUp = true;
            vcl::Sleep(100);  // drawing this frame takes 100 ms of the clock
        }
    };
    g->DrawOptions |= dfDirect;
    auto t = target(2, 2);
    g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
    ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
    ASSERT_EQ(frame, 0);
    mc.Step(300);
    ASSERT_EQ(frame, 1);
    ASSERT_TRUE(heldUp);
    // the clock stands at 400: frame 2 is due at 900, 3 at 2100, 0 at 4500 and 1 at 4800
    const int64_t dues[] = {900, 2100, 4500, 4800, 5400};
    int64_t now = 400;
    for (size_t k = 0; k < std::size(dues); ++k) {
        mc.Step(dues[k] - now - 1);
        EXPECT_EQ(frame, int(k + 1) % 4) << "early before " << dues[k];
        mc.Step(1);
        EXPECT_EQ(frame, int(k + 2) % 4) << "late at " << dues[k];
        now = dues[k];
    }
    g.reset();
}

TEST(GifPaint, ShortDelaysAreRaisedToThreeUnits) {
    NEED_FIXTURES();
    ManualClock mc;
    auto g = loadGif("animation.gif");
    for (int i = 0; i < g->Images().Count(); ++i) g->Images().SubImages(i)->GraphicControlExtension()->SetDelay(1);
    PaintedFrame painted(*g);
    g->DrawOptions |= dfDirect;
    auto t = target(2, 2);
    g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
    ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
    mc.Step(35);
    EXPECT_EQ(painted.frame, 0);
    mc.Step(1);
    EXPECT_EQ(painted.frame, 1);  // 1 unit waits 36 ms at speed 100
}

TEST(GifPaint, LoopCountRunsThatManyPassesAndEndsOnTheLastFrame) {
    NEED_FIXTURES();
    ManualClock mc;
    auto g = loadGif("animation.gif");
    TGIFAppExtNSLoop* loop = nullptr;
    for (int e = 0; e < g->Images().SubImages(0)->Extensions().Count(); ++e)
        if (auto* l = dynamic_cast<TGIFAppExtNSLoop*>(g->Images().SubImages(0)->Extensions().Extensions(e))) loop = l;
    ASSERT_NE(loop, nullptr);
    loop->SetLoops(3);
    int loops = 0, ends = 0, paints = 0;
    AnimationEvents(*g).OnAnimationLoop = [&](rtl::TObject*) { ++loops; };
    AnimationEvents(*g).OnAnimationEnd = [&](rtl::TObject*) { ++ends; };
    AnimationEvents(*g).OnFramePaint = [&](rtl::TObject* s) {
        EXPECT_TRUE(vcl::IsMainThread());
        EXPECT_NE(dynamic_cast<TGIFPainter*>(s), nullptr);
        ++paints;
    };
    g->DrawOptions |= dfDirect;
    auto t = target(2, 2);
    g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
    ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
    for (int i = 0; i < 20 && PainterCount(*g) > 0; ++i) mc.Step(600);
    EXPECT_EQ(PainterCount(*g), 0);
    EXPECT_EQ(paints, 12);
    EXPECT_EQ(loops, 2);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(sameFrame(*t, "animation.3.rgba"));

    // a count of 0 animates without end
    loop->SetLoops(0);
    paints = 0;
    auto t2 = target(2, 2);
    g->Draw(t2->Canvas(), vcl::Rect(0, 0, 2, 2));
    ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
    for (int i = 0; i < 40; ++i) mc.Step(600);
    EXPECT_EQ(PainterCount(*g), 1);
    EXPECT_EQ(paints, 41);
}

TEST(GifPaint, RedrawingDoesNotStartASecondPainter) {
    NEED_FIXTURES();
    ManualClock mc;
    auto g = loadGif("animation.gif");
    g->DrawOptions |= dfDirect;
    auto t = target(2, 2);
    g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
    ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
    TGIFPainter* first = CurrentPainter(*g);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 5; ++i) g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
    EXPECT_EQ(CurrentPainter(*g), first);
    EXPECT_EQ(PainterCount(*g), 1);
    // another rectangle replaces the painter
    auto big = target(4, 4);
    g->Draw(big->Canvas(), vcl::Rect(0, 0, 4, 4));
    ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
    EXPECT_EQ(PainterCount(*g), 1);
    ASSERT_NE(CurrentPainter(*g), nullptr);
    EXPECT_EQ(CurrentPainter(*g)->Canvas(), big->Canvas());
}

TEST(GifPaint, PainterWithoutThreadRunsInsideDraw) {
    NEED_FIXTURES();
    ManualClock mc;
    auto g = loadGif("animation.gif");
    g->DrawOptions = uint16_t((g->DrawOptions & ~dfThreaded) | dfDirect);
    g->DrawOptions &= uint16_t(~dfLoop);  // one pass
    auto t = target(2, 2);
    int64_t start = vcl::GetTickCount();
    bool onUiThread = true;
    AnimationEvents(*g).OnFramePaint = [&](rtl::TObject*) { onUiThread &= vcl::IsMainThread(); };
    g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(PainterCount(*g), 0);
    // its sleeps are the clock's time: one unit before the first frame, then the delays
    EXPECT_EQ(vcl::GetTickCount() - start, GIFDelayExp + 3 * 600);
    EXPECT_TRUE(sameFrame(*t, "animation.3.rgba"));
}

TEST(GifPaint, AnExceptionEndsOnlyThatPainter) {
    NEED_FIXTURES();
    ManualClock mc;
    auto g = loadGif("animation.gif");
    g->DrawOptions |= dfDirect;
    AnimationEvents(*g).OnFramePaint = [](rtl::TObject*) { throw rtl::Exception("handler failed"); };
    auto t = target(2, 2);
    g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
    ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
    EXPECT_EQ(PainterCount(*g), 0);
}

TEST(GifPaint, StartAndStopUnderStress) {
    NEED_FIXTURES();
    auto t = target(2, 2);
    for (int round = 0; round < 30; ++round) {
        std::vector<std::unique_ptr<TGIFImage>> images;
        for (int i = 0; i < 4; ++i) {
            images.push_back(loadGif(i % 2 ? "animation.gif" : "dispose-restore-previous.gif"));
            images.back()->AnimationSpeed = 5000;  // frames every few milliseconds
            if (i % 2) images.back()->DrawOptions |= dfDirect;
            images.back()->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
        }
        for (int k = 0; k < round % 5; ++k) vcl::Application().ProcessMessages();
        if (round % 3 == 0) StopPainters(*images[0]);
        images.clear();  // each image stops and waits for its painters
    }
    for (int i = 0; i < 200 && vcl::Application().RunningThreads() > RenderThreadCount(); ++i) vcl::Sleep(5);
    EXPECT_EQ(vcl::Application().RunningThreads(), RenderThreadCount());
    EXPECT_LE(RenderThreadCount(), 4);
}

// What drawing keeps for an image lives and dies with that image: a new image in the same
// storage starts with nothing of the old one's.
TEST(GifPaint, DrawingStateBelongsToTheImage) {
    NEED_FIXTURES();
    std::optional<TGIFImage> g;
    g.emplace();
    EXPECT_EQ(g->PaintState(), nullptr);
    int paints = 0;
    AnimationEvents(*g).OnFramePaint = [&](rtl::TObject*) { ++paints; };
    EXPECT_NE(g->PaintState(), nullptr);
    TGIFImage other;
    EXPECT_FALSE(AnimationEvents(other).OnFramePaint);
    const TGIFImage* before = &*g;
    g.reset();
    g.emplace();
    ASSERT_EQ(&*g, before);
    EXPECT_EQ(g->PaintState(), nullptr);
    EXPECT_FALSE(AnimationEvents(*g).OnFramePaint);
    // clearing stops the painters but keeps the events
    g->LoadFromFile(gifPath("animation.gif"));
    AnimationEvents(*g).OnFramePaint = [&](rtl::TObject*) { ++paints; };
    g->DrawOptions = uint16_t((g->DrawOptions & ~(dfThreaded | dfLoop)) | dfDirect);
    ManualClock mc;
    auto t = target(2, 2);
    g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
    EXPECT_EQ(paints, 4);
    g->Clear();
    EXPECT_TRUE(AnimationEvents(*g).OnFramePaint);
}

// An image that goes after a quit request still waits for its threaded painters, which
// would otherwise go on using it.
TEST(GifPaint, AnImageGoingAfterAQuitRequestWaitsForItsPainters) {
    NEED_FIXTURES();
    auto t = target(2, 2);
    rtl::ScopeGuard clearQuit([] { vcl::Application().ClearTerminated(); });
    for (int round = 0; round < 10; ++round) {
        auto g = loadGif(round % 2 ? "animation.gif" : "dispose-restore-previous.gif");
        g->AnimationSpeed = 5000;
        g->DrawOptions |= dfDirect;
        g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
        ASSERT_EQ(PainterCount(*g), 1);
        for (int k = 0; k < round % 4; ++k) vcl::Application().ProcessMessages();
        vcl::Application().Terminate();
        g.reset();
        vcl::Application().ClearTerminated();
    }
    for (int i = 0; i < 200 && vcl::Application().RunningThreads() > RenderThreadCount(); ++i) vcl::Sleep(5);
    EXPECT_EQ(vcl::Application().RunningThreads(), RenderThreadCount());
}

// An animation whose screen is beyond the picture limit is shown by its first frame: no
// painter composes on a picture of that size.
TEST(GifPaint, AScreenBeyondThePictureLimitIsDrawnStill) {
    NEED_FIXTURES();
    auto g = loadGif("animation.gif");
    g->SetWidth(65535);
    g->SetHeight(65535);
    ASSERT_FALSE(g->DrawOptions & dfDirect);
    auto t = target(2, 2);
    g->Draw(t->Canvas(), vcl::Rect(0, 0, 2, 2));
    EXPECT_EQ(PainterCount(*g), 0);
    EXPECT_EQ(PainterBitmap(*g), nullptr);
}

TEST(GifPaint, TransparentFramesStretchAndTile) {
    NEED_FIXTURES();
    auto g = loadGif("transparent.gif");
    std::vector<uint8_t> want = imaging_test::ReadFile(gifPath("four-colors-transparent.rgba"));
    ASSERT_EQ(want.size(), 16u);
    auto expectAt = [&](int x, int y) {
        const uint8_t* p = &want[size_t(y * 2 + x) * 4];
        return p[3] ? vcl::TColor(p[0] | (p[1] << 8) | (p[2] << 16)) : kBackground;
    };
    // stretched to twice the size: the masked path that scales
    auto t = target(4, 4);
    g->Draw(t->Canvas(), vcl::Rect(0, 0, 4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(t->Canvas()->GetPixel(x, y) & 0xFFFFFF, expectAt(x / 2, y / 2)) << x << "," << y;
    // tiled at its own size
    g->DrawOptions |= dfTile;
    auto tiled = target(4, 4);
    g->Draw(tiled->Canvas(), vcl::Rect(0, 0, 4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(tiled->Canvas()->GetPixel(x, y) & 0xFFFFFF, expectAt(x % 2, y % 2)) << x << "," << y;
    // without the transparent option every pixel is painted
    g->DrawOptions &= uint16_t(~(dfTile | dfTransparent));
    auto opaque = target(2, 2);
    g->Draw(opaque->Canvas(), vcl::Rect(0, 0, 2, 2));
    int background = 0;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) background += (opaque->Canvas()->GetPixel(x, y) & 0xFFFFFF) == kBackground;
    EXPECT_EQ(background, 0);
}

// A threaded animation of many frames looks for the next frame to prepare from where it
// found rendered ones before: a second pass, over frames all rendered, costs each frame once,
// so four times the frames cost about four times the list work over two passes.
TEST(GifPaint, APassOverRenderedFramesCostsEachFrameOnce) {
    auto work = [](int frames) {
        ManualClock mc;
        TGIFImage g;
        g.GlobalColorMap().AddColor(0);
        g.GlobalColorMap().AddColor(0xFFFFFF);
        for (int i = 0; i < frames; ++i) {
            auto f = std::make_unique<TGIFSubImage>(&g);
            f->SetBounds(3, 1);
            f->SetBounds(4, 1);
            f->AllocateData();
            f->Data()[0] = uint8_t(i & 1);
            if (i == 0) {
                auto loop = std::make_unique<TGIFAppExtNSLoop>(f.get());
                loop->SetLoops(2);
                f->Extensions().Add(std::move(loop));
            }
            auto gce = std::make_unique<TGIFGraphicControlExtension>(f.get());
            gce->SetDelay(3);
            f->Extensions().Add(std::move(gce));
            g.AddFrame(f.release());
        }
        int paints = 0;
        AnimationEvents(g).OnFramePaint = [&](rtl::TObject*) { ++paints; };
        g.DrawOptions |= dfDirect;
        auto t = target(1, 1);
        const uint64_t before = GIFListWork();
        g.Draw(t->Canvas(), vcl::Rect(0, 0, 1, 1));
        EXPECT_TRUE(vcl::Application().ProcessUntilIdle());
        for (int i = 0; i < 3 * frames && PainterCount(g) > 0; ++i) mc.Step(3 * GIFDelayExp);
        EXPECT_EQ(PainterCount(g), 0);
        EXPECT_EQ(paints, 2 * frames);
        return GIFListWork() - before;
    };
    const uint64_t small = work(100), large = work(400);
    EXPECT_GE(small, 200u);
    EXPECT_LE(large, small * 5) << "100 frames: " << small << ", 400 frames: " << large;
}
