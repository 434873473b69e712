// GIF decoding and encoding beside giflib on the same data: a large photo-like image,
// a 100-frame animation, and LZW encoding (speed and size).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/gif.h"

using namespace imaging;

namespace {

using Bytes = std::vector<uint8_t>;

// Smooth gradients with noise and edges, as a photo reduced to 256 colours looks.
Bytes photo(int w, int h, unsigned seed) {
    // The seed drives both the noise and a phase shift of the first sine, so equal seeds give
    // equal bytes and each seed a different picture; every pixel is one byte, an index into a
    // 256-entry table. At x = 0, y = 0, seed 1, v is 128 + 60·sin(1) ≈ 178.5, the shade is 178
    // plus noise, and since (0 + 0) % 3 is 0 the stored byte is 255 minus that shade.
    std::mt19937 rng(seed);
    Bytes d(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 128 + 60 * std::sin(x / 37.0 + seed) * std::cos(y / 23.0) + 40 * std::sin((x + y) / 91.0);
            // Noise lies in -4..4, and the clamp keeps the shade within 0..255 near the extremes.
            int n = int(rng() % 9) - 4;
            int shade = std::clamp(int(v) + n, 0, 255);
            d[size_t(y) * size_t(w) + size_t(x)] = uint8_t(((x / 64 + y / 48) % 3 == 0) ? 255 - shade : shade);
        }
    return d;
}

// Each frame is copied with memcpy of its own size, so it must hold exactly w × h bytes; all
// frames share one global table of 256 colours.
Bytes gifOf(const std::vector<Bytes>& frames, int w, int h) {
    TGIFImage g;
    for (int i = 0; i < 256; ++i) g.GlobalColorMap().AddColor(vcl::TColor(i | ((255 - i) << 8) | ((i * 7 & 255) << 16)));
    for (auto& f : frames) {
        auto s = std::make_unique<TGIFSubImage>(&g);
        s->SetBounds(3, w);
        s->SetBounds(4, h);
        s->AllocateData();
        std::memcpy(s->Data(), f.data(), f.size());
        g.AddFrame(s.release());
    }
    rtl::TMemoryStream out;
    g.SaveToStream(out);
    return out.Bytes();
}

// Cursor over an in-memory file for giflib's read callback; pos never passes the end of data.
struct Reader {
    const Bytes* data;
    size_t pos;
};

// Hands giflib at most n bytes, fewer at the end of the data, and answers how many it copied, so a
// read past the end answers 0.
int readMem(GifFileType* gif, GifByteType* buf, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    size_t k = std::min(size_t(n), r->data->size() - r->pos);
    std::memcpy(buf, r->data->data() + r->pos, k);
    r->pos += k;
    return int(k);
}

// Appends the encoded bytes to the vector given to EGifOpen as UserData and always reports all n
// written.
int writeMem(GifFileType* gif, const GifByteType* buf, int n) {
    static_cast<Bytes*>(gif->UserData)->insert(static_cast<Bytes*>(gif->UserData)->end(), buf, buf + n);
    return n;
}

// Parsing runs from memory each iteration, so no disk reading is timed; pixels counts every frame,
// and Mpx/s divides pixels times iterations by the run's time.
void decodeOurs(benchmark::State& state, const Bytes& file, int64_t pixels) {
    for (auto _ : state) {
        TGIFImage g;
        rtl::TBytesStream s(file.data(), int64_t(file.size()));
        g.LoadFromStream(s);
        benchmark::DoNotOptimize(g.Images().SubImages(0)->Data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    // every run has the same counters, which the CSV output needs: here the file's size
    state.counters["bytes"] = double(file.size());
}

// DGifSlurp decodes every frame into SavedImages, so both decoders do the whole file's work.
void decodeGiflib(benchmark::State& state, const Bytes& file, int64_t pixels) {
    for (auto _ : state) {
        Reader r{&file, 0};
        int err = 0;
        GifFileType* gif = DGifOpen(&r, readMem, &err);
        if (!gif || DGifSlurp(gif) != GIF_OK) state.SkipWithError("giflib failed");
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &err);
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    // every run has the same counters, which the CSV output needs: here the file's size
    state.counters["bytes"] = double(file.size());
}

// Built once on first use and shared, so both decoders read identical bytes and the building stays
// outside every timed loop.
const Bytes& photoFile() {
    static const Bytes f = gifOf({photo(2048, 1536, 1)}, 2048, 1536);
    return f;
}

// Seed i makes each of the 100 frames differ, so no frame repeats the one before it.
const Bytes& animationFile() {
    static const Bytes f = [] {
        std::vector<Bytes> frames;
        for (int i = 0; i < 100; ++i) frames.push_back(photo(320, 240, unsigned(i)));
        return gifOf(frames, 320, 240);
    }();
    return f;
}

void BM_DecodePhoto_Ours(benchmark::State& s) { decodeOurs(s, photoFile(), 2048 * 1536); }
void BM_DecodePhoto_Giflib(benchmark::State& s) { decodeGiflib(s, photoFile(), 2048 * 1536); }
void BM_DecodeAnimation_Ours(benchmark::State& s) { decodeOurs(s, animationFile(), 100 * 320 * 240); }
void BM_DecodeAnimation_Giflib(benchmark::State& s) { decodeGiflib(s, animationFile(), 100 * 320 * 240); }

// The counters report the size of the last iteration's output, and each iteration encodes the same
// 2048 × 1536 indices as the giflib case.
void BM_EncodePhoto_Ours(benchmark::State& state) {
    const int w = 2048, h = 1536;
    static const Bytes px = photo(w, h, 1);
    size_t size = 0;
    for (auto _ : state) {
        rtl::TMemoryStream out;
        GIFCompress(out, 8, 256, px.data(), false, h, w, 0);
        size = size_t(out.Size());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(w) * h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["bytes"] = double(size);
}

void BM_EncodePhoto_Giflib(benchmark::State& state) {
    const int w = 2048, h = 1536;
    static const Bytes px = photo(w, h, 1);
    std::vector<GifColorType> colors(256);
    // The same table gifOf builds: red i, green 255 − i, blue i·7 kept to its low byte by the
    // uint8_t conversion.
    for (int i = 0; i < 256; ++i) colors[size_t(i)] = GifColorType{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
    size_t size = 0, header = 0;
    for (auto _ : state) {
        Bytes out;
        int err = 0;
        GifFileType* gif = EGifOpen(&out, writeMem, &err);
        ColorMapObject* map = GifMakeMapObject(256, colors.data());
        EGifPutScreenDesc(gif, w, h, 8, 0, map);
        header = out.size();
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        header = out.size() - header + 13 + 768;
        // Rows go out one at a time, w indices each; EGifPutLine takes a non-const pointer, hence
        // the cast.
        for (int y = 0; y < h; ++y) EGifPutLine(gif, const_cast<GifPixelType*>(px.data() + size_t(y) * w), w);
        EGifCloseFile(gif, &err);
        GifFreeMapObject(map);
        size = out.size();
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(w) * h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    // the image data alone: file minus signature, screen, table, descriptor and trailer
    state.counters["bytes"] = double(size - 6 - 7 - 768 - 10 - 1);
    (void)header;
}

}  // namespace

// Each pair times ours and giflib on the same bytes, reported in milliseconds.
BENCHMARK(BM_DecodePhoto_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePhoto_Giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAnimation_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAnimation_Giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePhoto_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePhoto_Giflib)->Unit(benchmark::kMillisecond);
